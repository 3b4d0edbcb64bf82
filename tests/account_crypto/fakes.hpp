/*
 * Builds a key store whose storage, clock, randomness and record format a test controls.
 * KeyStoreRig wires the doubles together: SecretStore works on the store, random source, clock and
 * codecs, and AccountKeys works on SecretStore. A test prepares these members, for instance by
 * queueing bytes, and then calls the keys. FakeSession is not part of the rig and is made
 * separately where an account is needed.
 */
#pragma once
// Test doubles of the key store's surroundings: a scripted random source, a
// signed-in session, and a plain text form of the stored records (the real
// codecs are the JSON ones).
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "account_crypto/key_store.hpp"
#include "account_crypto/primitives.hpp"
#include "account_crypto/records.hpp"
#include "account_crypto/secret_store.hpp"
#include "core/clock.hpp"
#include "secret_store/credential_store.hpp"

namespace pq::testing {

// Hands out queued byte strings first, then OS randomness; can be set to fail.
class ScriptedRandom final : public account_crypto::RandomSource {
 public:
  void queue(std::vector<std::uint8_t> bytes) { queue_.push_back(std::move(bytes)); }
  // Each later fill fails with this text until nullopt is passed; queued bytes are kept meanwhile.
  void fail_with(std::optional<std::string> text) { failure_ = std::move(text); }
  // Uses one queued string per call, whatever its length. With 4 bytes queued and 32 asked for,
  // the first 4 are written and the other 28 keep what they held; surplus bytes of a longer string
  // are dropped.
  Status fill(std::span<std::uint8_t> out) override {
    if (failure_) return err(*failure_);
    if (!queue_.empty()) {
      auto bytes = std::move(queue_.front());
      queue_.pop_front();
      std::copy_n(bytes.begin(), std::min(bytes.size(), out.size()), out.begin());
      return {};
    }
    return account_crypto::OsRandom::instance().fill(out);
  }

 private:
  std::deque<std::vector<std::uint8_t>> queue_;
  std::optional<std::string> failure_;
};

// Starts signed out unless an id is given, and then answers with the key store's own
// not-authenticated text.
class FakeSession final : public account_crypto::SignedInAccount {
 public:
  explicit FakeSession(std::optional<std::string> id = std::nullopt) : id_(std::move(id)) {}
  void sign_in(std::string id) { id_ = std::move(id); }
  void sign_out() { id_.reset(); }
  Result<std::string> current_account_id() const override {
    if (!id_) return err(std::string(account_crypto::kNotAuthenticated));
    return *id_;
  }

 private:
  std::optional<std::string> id_;
};

// Records as "name=value" lines; "~" stands for none. Unparsable text gives none.
class PlainRecordCodecs final : public account_crypto::StoredRecordCodecs {
 public:
  using PinAttempts = account_crypto::PinAttempts;
  using WalletMeta = account_crypto::WalletMeta;
  using AccountKeyMeta = account_crypto::AccountKeyMeta;

  std::string write_pin_attempts(const PinAttempts& r) const override {
    return "failures=" + std::to_string(r.failures) + "\nlocked_until=" + std::to_string(r.locked_until);
  }
  // Expects exactly the two lines in the order write_pin_attempts gives them, such as failures=3
  // and then locked_until=0.
  std::optional<PinAttempts> read_pin_attempts(std::string_view text) const override {
    auto f = fields(text);
    if (f.size() != 2 || f[0].first != "failures" || f[1].first != "locked_until") return std::nullopt;
    return PinAttempts{static_cast<std::uint32_t>(std::stoul(*f[0].second)),
                       std::stoull(*f[1].second)};
  }
  // An absent address is written as "~" and comes back as none, so a real value must not be "~".
  std::string write_wallet_meta(const WalletMeta& r) const override {
    return "address=" + r.address.value_or("~") + "\nhas_key=" + (r.has_key ? "1" : "0");
  }
  std::optional<WalletMeta> read_wallet_meta(std::string_view text) const override {
    auto f = fields(text);
    if (f.size() != 2 || f[0].first != "address" || f[1].first != "has_key") return std::nullopt;
    return WalletMeta{f[0].second, f[1].second == "1"};
  }
  // The order of the lines is part of the format, because the reader assigns the values by
  // position.
  std::string write_account_key_meta(const AccountKeyMeta& r) const override {
    return "key_id=" + r.key_id.value_or("~") + "\nkey_type=" + r.key_type.value_or("~") +
           "\ntrust_level=" + r.trust_level.value_or("~") + "\nspki=" +
           r.public_key_spki_hex.value_or("~") + "\nfpr=" + r.public_key_fpr_hex.value_or("~") +
           "\nhas_software_key=" + (r.has_software_key ? "1" : "0");
  }
  std::optional<AccountKeyMeta> read_account_key_meta(std::string_view text) const override {
    auto f = fields(text);
    // Only the last name is checked; the five before it are taken by their place.
    if (f.size() != 6 || f[5].first != "has_software_key") return std::nullopt;
    return AccountKeyMeta{f[0].second, f[1].second, f[2].second, f[3].second, f[4].second,
                          f[5].second == "1"};
  }

 private:
  // Returns the pairs in line order. One line without "=" empties the whole result, which the
  // readers then refuse by its size.
  static std::vector<std::pair<std::string, std::optional<std::string>>> fields(std::string_view text) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
      auto eq = line.find('=');
      if (eq == std::string::npos) return {};
      // Splits at the first "=", so a value may contain further ones: "a=b=c" gives "a" and "b=c".
      std::string value = line.substr(eq + 1);
      out.emplace_back(line.substr(0, eq),
                       value == "~" ? std::nullopt : std::optional<std::string>(value));
    }
    return out;
  }
};

// The key store with every dependency faked, as one object.
struct KeyStoreRig {
  // The order of the members matters: secrets is built from the four above it and keys from
  // secrets, and destruction runs the other way.
  secret_store::MemoryCredentialStore store;
  FakeClock clock;
  ScriptedRandom random;
  PlainRecordCodecs codecs;
  account_crypto::SecretStore secrets{store, random, clock, codecs};
  account_crypto::AccountKeys keys{secrets};
};

}  // namespace pq::testing
