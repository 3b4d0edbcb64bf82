#pragma once
// Credential entries in process memory. Writes and reads can be made to fail.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/credential_store.hpp"

namespace pq::platform {

class MemoryCredentialStore final : public CredentialStore {
 public:
  std::optional<std::string> read(std::string_view entry) override {
    std::lock_guard lock(mutex_);
    if (fail_reads_) return std::nullopt;
    auto it = entries_.find(entry);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  Status write(std::string_view entry, std::string_view text) override {
    std::lock_guard lock(mutex_);
    if (write_error_) return err(*write_error_);
    entries_.insert_or_assign(std::string(entry), std::string(text));
    return {};
  }
  void remove(std::string_view entry) override {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(entry); it != entries_.end()) entries_.erase(it);
  }

  // While set, every write fails with this text and stores nothing.
  void fail_writes(std::optional<std::string> error_text) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(error_text);
  }
  // While set, every read gives none, as an unavailable store does.
  void fail_reads(bool fail) {
    std::lock_guard lock(mutex_);
    fail_reads_ = fail;
  }
  std::map<std::string, std::string> entries() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::optional<std::string> write_error_;
  bool fail_reads_ = false;
};

}  // namespace pq::platform
