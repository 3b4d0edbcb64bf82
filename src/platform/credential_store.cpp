#include "platform/credential_store.hpp"

namespace pq::platform {

std::optional<std::string> MemoryCredentialStore::read(std::string_view entry) {
  std::lock_guard lock(mutex_);
  if (fail_reads_) return std::nullopt;
  auto it = entries_.find(entry);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

Status MemoryCredentialStore::write(std::string_view entry, std::string_view text) {
  std::lock_guard lock(mutex_);
  if (write_error_) return err(*write_error_);
  entries_.insert_or_assign(std::string(entry), std::string(text));
  return {};
}

void MemoryCredentialStore::remove(std::string_view entry) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(entry); it != entries_.end()) entries_.erase(it);
}

void MemoryCredentialStore::fail_writes(std::optional<std::string> error_text) {
  std::lock_guard lock(mutex_);
  write_error_ = std::move(error_text);
}

void MemoryCredentialStore::fail_reads(bool fail) {
  std::lock_guard lock(mutex_);
  fail_reads_ = fail;
}

std::map<std::string, std::string> MemoryCredentialStore::entries() const {
  std::lock_guard lock(mutex_);
  return {entries_.begin(), entries_.end()};
}

}  // namespace pq::platform
