#pragma once
// The OS credential store as the program sees it: text values addressed by
// one service name and an entry name, with read, create-or-replace and
// delete. The Linux implementation comes with sign-in; tests and early
// features use the in-memory store below.
#include <map>
#include <mutex>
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

// Entries in process memory. Writes can be made to fail for tests.
class MemoryCredentialStore final : public CredentialStore {
 public:
  std::optional<std::string> read(std::string_view entry) override;
  Status write(std::string_view entry, std::string_view text) override;
  void remove(std::string_view entry) override;

  // While set, every write fails with this text and stores nothing.
  void fail_writes(std::optional<std::string> error_text);
  // While set, every read gives none, as an unavailable store does.
  void fail_reads(bool fail);
  std::map<std::string, std::string> entries() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::optional<std::string> write_error_;
  bool fail_reads_ = false;
};

}  // namespace pq::platform
