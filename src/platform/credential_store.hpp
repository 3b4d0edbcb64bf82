#pragma once
// The OS credential store as the program sees it: text values addressed by
// one service name and an entry name, with read, create-or-replace and
// delete. The Linux implementation is libsecret_store.hpp; tests use the
// in-memory store of tests/fakes/memory_credential_store.hpp.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pq::platform {

// The service under which every entry of the program lives.
inline constexpr std::string_view kCredentialService = "pylora-quenfel";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The text under the entry; none when absent or unreadable.
  virtual std::optional<std::string> read(std::string_view entry) = 0;
  // Creates or replaces the entry; fails with the store's own error text.
  virtual Status write(std::string_view entry, std::string_view text) = 0;
  // Removes the entry; failures, an absent entry included, are ignored.
  virtual void remove(std::string_view entry) = 0;
};

}  // namespace pq::platform
