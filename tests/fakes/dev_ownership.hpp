/*
 * Builds each entry in two steps: a payload helper appends its event's fields to a DevEntry
 * through chained calls, then hex() puts the header in front and encodes the whole. The body has
 * no field names or tags, so the order of the appends is the format. Ids made here come from the
 * seed and user index and repeat between runs, while the time is read from the clock, so two calls
 * with equal arguments can give different text.
 */
#pragma once
// Ownership-log entries as the development service prepares them for
// signing: a 94-byte header (version 1, the event, subject, licence and asset
// ids, a time and a 32-byte link) and the event's body, as hex text.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding.hpp"
#include "core/uuid.hpp"
#include "fakes/dev_seed.hpp"

namespace pq::testing {

class DevEntry {
 public:
  DevEntry& u8(std::uint8_t v) {
    body_.push_back(v);
    return *this;
  }
  DevEntry& u64(std::uint64_t v) {
    // Highest byte first: 499 (0x1F3) becomes six zero bytes, then 01 F3.
    for (int i = 7; i >= 0; --i) body_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  DevEntry& bytes(std::span<const std::uint8_t> b) {
    body_.insert(body_.end(), b.begin(), b.end());
    return *this;
  }
  DevEntry& id(const Uuid& u) { return bytes(u.bytes); }
  // Writes no length, so it suits text of a fixed width such as the three-letter currency code.
  DevEntry& raw(std::string_view s) {
    for (char c : s) body_.push_back(static_cast<std::uint8_t>(c));
    return *this;
  }
  // Two length bytes, high one first, go before the text, so a text may hold at most 65535 bytes.
  DevEntry& text(std::string_view s) {
    body_.push_back(static_cast<std::uint8_t>(s.size() >> 8));
    body_.push_back(static_cast<std::uint8_t>(s.size()));
    return raw(s);
  }

  std::string hex(std::uint8_t event, const Uuid& subject, const Uuid& license, const Uuid& asset) const {
    std::vector<std::uint8_t> p{1, 0, 0, event};
    for (const Uuid* u : {&subject, &license, &asset}) {
      p.insert(p.end(), u->bytes.begin(), u->bytes.end());
    }
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    for (int i = 7; i >= 0; --i) p.push_back(static_cast<std::uint8_t>(now >> (8 * i)));
    p.insert(p.end(), 32, 0);
    // The body's length closes the header: 4 + 3 * 16 + 8 + 32 + 2 = 94 bytes.
    p.push_back(static_cast<std::uint8_t>(body_.size() >> 8));
    p.push_back(static_cast<std::uint8_t>(body_.size()));
    p.insert(p.end(), body_.begin(), body_.end());
    return hex_encode(p);
  }

 private:
  std::vector<std::uint8_t> body_;
};

inline Uuid dev_log_subject(std::uint64_t seed, int user_index) {
  return seed_uuid(seed, "log-subject", static_cast<std::uint64_t>(user_index));
}

inline std::string key_add_payload(std::uint64_t seed, int user_index, std::span<const std::uint8_t> fpr,
                                   std::uint8_t key_type_code, std::uint8_t trust_code, std::string_view added_via) {
  DevEntry e;
  // first() needs a count within the span, hence the min: a longer fingerprint is cut to 32 bytes,
  // a shorter one goes in whole, unpadded.
  e.bytes(fpr.first(std::min<std::size_t>(fpr.size(), 32)))
      .u8(key_type_code)
      .u8(trust_code)
      .id(seed_uuid(seed, "device", static_cast<std::uint64_t>(user_index)))
      .text(added_via);
  // Fills both the licence and asset slots; it is derived from the seed and is not an all-zero id.
  const Uuid none = seed_uuid(seed, "none", 0);
  return e.hex(5, dev_log_subject(seed, user_index), none, none);
}

inline std::string key_revoke_payload(std::uint64_t seed, int user_index, std::span<const std::uint8_t> fpr,
                                      std::string_view reason) {
  DevEntry e;
  e.bytes(fpr.first(std::min<std::size_t>(fpr.size(), 32)))
      .id(seed_uuid(seed, "device", static_cast<std::uint64_t>(user_index)))
      .text(reason);
  const Uuid none = seed_uuid(seed, "none", 0);
  return e.hex(6, dev_log_subject(seed, user_index), none, none);
}

// The acquisition of a game licence for `amount` cents, as a purchase prepares it.
inline std::string acquire_payload(std::uint64_t seed, int user_index, const Uuid& license, const Uuid& asset,
                                   std::uint64_t amount) {
  DevEntry e;
  // 16 + 1 + 3 + 8 = 28 body bytes, so the entry is 122 bytes or 244 hex digits.
  e.id(asset).u8(1).raw("USD").u64(amount);
  return e.hex(1, dev_log_subject(seed, user_index), license, asset);
}

// A resale order of `asset` with its indicative price range, in cents.
inline std::string resale_order_payload(std::uint64_t seed, int user_index, const Uuid& license, const Uuid& asset,
                                        std::uint64_t low, std::uint64_t high) {
  DevEntry e;
  e.id(asset).u64(low).u64(high).u64(0).raw("USD").u64(0).id(license);
  return e.hex(9, dev_log_subject(seed, user_index), license, asset);
}

}  // namespace pq::testing
