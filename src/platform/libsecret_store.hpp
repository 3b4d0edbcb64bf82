#pragma once
// The credential store on Linux: the desktop's Secret Service (through
// libsecret), one item per entry, found by the service name and the entry
// name. Calls may wait for the keyring daemon or an unlock prompt: never call
// them on the UI thread.
#include <functional>
#include <string>

#include "platform/credential_store.hpp"

namespace pq::platform {

class LibsecretCredentialStore final : public CredentialStore {
 public:
  // `service_name` is asked on every call, so that an identifier stored
  // after start-up applies to later reads and writes.
  explicit LibsecretCredentialStore(std::function<std::string()> service_name);

  std::optional<std::string> read(std::string_view entry) override;
  Status write(std::string_view entry, std::string_view text) override;
  void remove(std::string_view entry) override;

 private:
  std::function<std::string()> service_name_;
};

}  // namespace pq::platform
