#pragma once
// The three operations on the OS credential store that every user of the
// secret store goes through, and the rule that names the store's service
// after the application identifier.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "account_crypto/wallet_error.hpp"
#include "core/paths.hpp"
#include "core/result.hpp"
#include "platform/credential_store.hpp"

namespace pq::auth {

using account_crypto::WalletError;
using WalletStatus = Result<void, WalletError>;
template <class T>
using WalletResult = Result<T, WalletError>;

// The identifier the program is built with.
inline constexpr std::string_view kBuiltInIdentifier = kAppIdentifier;

// "pylora-quenfel" for the built-in identifier; "pylora-quenfel@<identifier>"
// for any other, so that such a build keeps entries of its own.
std::string service_name_for(std::string_view identifier);

// The identifier the program runs under, from the application's
// configuration: it names the credential store's service and the folder of
// the roster file. The program builds one at start-up and keeps it as
// managed state.
class AppIdentifier {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::auth::AppIdentifier";

  explicit AppIdentifier(std::string identifier = std::string(kBuiltInIdentifier))
      : identifier_(std::move(identifier)) {}
  const std::string& value() const { return identifier_; }
  // The credential store's service name of this identifier.
  std::string credential_service_name() const { return service_name_for(identifier_); }

 private:
  std::string identifier_;
};

class Credentials {
 public:
  explicit Credentials(platform::CredentialStore& store) : store_(store) {}

  // The entry's text; none on any failure.
  std::optional<std::string> read_credential(std::string_view entry) const { return store_.read(entry); }
  // Creates or replaces the entry; "Keyring error: {}" on failure.
  WalletStatus write_credential(std::string_view entry, std::string_view text) const {
    auto st = store_.write(entry, text);
    if (!st) return make_err(WalletError::credential_store(st.error()));
    return {};
  }
  // Removes the entry; every failure is ignored.
  void delete_credential(std::string_view entry) const { store_.remove(entry); }

 private:
  platform::CredentialStore& store_;
};

}  // namespace pq::auth
