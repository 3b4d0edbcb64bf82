#pragma once
// Test doubles of the key store's surroundings: a scripted random source and
// a signed-in session. The stored records keep their real JSON forms.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "account_crypto/key_store.hpp"
#include "account_crypto/primitives.hpp"
#include "account_crypto/records.hpp"
#include "account_crypto/secret_store.hpp"
#include "core/clock.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/memory_credential_store.hpp"
#include "platform/credential_store.hpp"

namespace pq::testing {

// Hands out queued byte strings first, then OS randomness; can be set to fail.
class ScriptedRandom final : public account_crypto::RandomSource {
 public:
  void queue(std::vector<std::uint8_t> bytes) { queue_.push_back(std::move(bytes)); }
  void fail_with(std::optional<std::string> text) { failure_ = std::move(text); }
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

// The key store with every dependency faked, as one object.
struct KeyStoreRig {
  platform::MemoryCredentialStore store;
  FakeClock clock;
  ScriptedRandom random;
  account_crypto::SecretStore secrets{store, random, clock};
  account_crypto::AccountKeys keys{secrets};
};

}  // namespace pq::testing
