/*
 * Issues random bearer tokens to games and resolves them back to a game id. The map is keyed by
 * the hash of the token's text, so issuing, looking up and revoking must all derive the same key
 * from it. Changes take the lock exclusively, lookups and counts share it, and hashing is done
 * before locking.
 */
#include "sdk_server/tokens.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <vector>

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "core/encoding.hpp"
#include "core/hash.hpp"

namespace pq::sdk_server {

namespace {

// Fills `out` from the kernel's secure random source; the error text on failure.
std::optional<std::string> fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may deliver fewer bytes than asked: if 20 of 32 arrive, the next round asks for 12
    // at offset 20. A call interrupted by a signal is simply repeated.
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string(std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// The registry key of a token, lower-case hex of its SHA-256, built without
// touching the heap: a lookup runs on every request.
std::array<char, 64> token_key(std::string_view token) {
  static constexpr char kHex[] = "0123456789abcdef";
  const Sha256Digest digest = sha256(token);
  std::array<char, 64> key{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // High half first: byte 0xAF becomes 'a', 'f'. The text must equal what sha256_hex() gives in
    // issue(), or no lookup would match.
    key[2 * i] = kHex[digest[i] >> 4];
    key[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return key;
}

}  // namespace

Result<std::string> SdkTokenRegistry::issue(std::string_view game_id, std::optional<std::string> user_id) {
  std::array<std::uint8_t, 32> bytes{};
  if (auto failure = fill_random(bytes)) return err("launch token: " + *failure);
  std::string token = hex_encode(bytes);
  // The hash covers the 64 hex characters, not the 32 raw bytes, because the characters are what a
  // game sends back.
  std::string key = sha256_hex(token);
  std::lock_guard lock(mu_);
  std::vector<decltype(entries_)::iterator> same;
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->second.game_id == game_id) same.push_back(it);
  if (same.size() >= kMaxTokensPerGame) {
    std::sort(same.begin(), same.end(), [](const auto& a, const auto& b) {
      return std::tie(a->second.issued_at, a->second.order) < std::tie(b->second.issued_at, b->second.order);
    });
    // Leaves room for one more: with 8 entries only i = 0 satisfies i + 7 < 8, so the oldest goes
    // and the insertion below brings the count back to 8. Erasing from a map keeps the other
    // collected iterators valid.
    for (std::size_t i = 0; i + (kMaxTokensPerGame - 1) < same.size(); ++i) entries_.erase(same[i]);
  }
  entries_.insert_or_assign(
      std::move(key), Entry{std::string(game_id), std::move(user_id), std::chrono::steady_clock::now(), ++issued_});
  return token;
}

std::optional<std::string> SdkTokenRegistry::game_for(std::string_view token) const {
  const std::array<char, 64> key = token_key(token);
  std::shared_lock lock(mu_);
  // The map's transparent comparison allows a search by string_view, without building a string.
  auto it = entries_.find(std::string_view(key.data(), key.size()));
  if (it == entries_.end()) return std::nullopt;
  return it->second.game_id;
}

std::optional<std::string> SdkTokenRegistry::game_for(std::string_view token,
                                                      const std::optional<std::string>& signed_in_user) const {
  const std::array<char, 64> key = token_key(token);
  std::shared_lock lock(mu_);
  auto it = entries_.find(std::string_view(key.data(), key.size()));
  if (it == entries_.end()) return std::nullopt;
  // An entry with no user skips this test. One bound to a user fails it when nobody is signed in,
  // yet stays registered for that user's return.
  if (it->second.user_id && it->second.user_id != signed_in_user) return std::nullopt;
  return it->second.game_id;
}

std::size_t SdkTokenRegistry::count_for(std::string_view game_id) const {
  std::shared_lock lock(mu_);
  std::size_t n = 0;
  for (const auto& [key, entry] : entries_) n += entry.game_id == game_id ? 1 : 0;
  return n;
}

void SdkTokenRegistry::revoke(std::string_view token) {
  const std::string key = sha256_hex(token);
  std::lock_guard lock(mu_);
  entries_.erase(key);
}

void SdkTokenRegistry::clear() {
  std::lock_guard lock(mu_);
  // The issue counter is not reset, so later entries still get higher order numbers.
  entries_.clear();
}

}  // namespace pq::sdk_server
