/*
 * Assembles payload bytes field by field and returns them raw or as hex. The chained calls append
 * to body, integers high byte first, and payload() puts a 94-byte header ending in the body's
 * length in front of it. The order of calls is therefore the order of the bytes, and nothing
 * checks it against the event type.
 */
#pragma once
// Hand-built ownership-log payloads for the key tests.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding.hpp"

namespace pq::testing {

struct PayloadBuilder {
  std::vector<std::uint8_t> body;

  PayloadBuilder& u8(std::uint8_t v) {
    body.push_back(v);
    return *this;
  }
  PayloadBuilder& fill(std::size_t n, std::uint8_t v) {
    body.resize(body.size() + n, v);
    return *this;
  }
  PayloadBuilder& bytes(std::span<const std::uint8_t> b) {
    for (auto v : b) body.push_back(v);
    return *this;
  }
  PayloadBuilder& u64(std::uint64_t v) {
    // Big-endian: 1999 is 0x07CF, so the last two bytes are 07 and CF.
    for (int i = 7; i >= 0; --i) body.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  PayloadBuilder& raw(std::string_view s) {
    for (char c : s) body.push_back(static_cast<std::uint8_t>(c));
    return *this;
  }
  PayloadBuilder& text(std::string_view s) {
    // Two length bytes go first, so "device" starts with 00 06.
    body.push_back(static_cast<std::uint8_t>(s.size() >> 8));
    body.push_back(static_cast<std::uint8_t>(s.size()));
    return raw(s);
  }

  // The whole payload: header with subject 11.., licence 22.., asset 33...
  std::vector<std::uint8_t> payload(std::uint8_t event_type) const {
    std::vector<std::uint8_t> p{1, 0, 0, event_type};
    p.insert(p.end(), 16, 0x11);
    p.insert(p.end(), 16, 0x22);
    p.insert(p.end(), 16, 0x33);
    p.insert(p.end(), 8, 0x00);
    p.insert(p.end(), 32, 0x44);
    // The length field has two bytes, so a body must stay within 65535.
    p.push_back(static_cast<std::uint8_t>(body.size() >> 8));
    p.push_back(static_cast<std::uint8_t>(body.size()));
    p.insert(p.end(), body.begin(), body.end());
    return p;
  }
  std::string hex(std::uint8_t event_type) const { return hex_encode(payload(event_type)); }
};

inline PayloadBuilder acquire_body(std::uint8_t asset_kind, std::uint64_t amount, std::string_view currency) {
  PayloadBuilder b;
  // Currency goes before amount, unlike in the parameter list.
  b.fill(16, 0x55).u8(asset_kind).raw(currency).u64(amount);
  return b;
}

// A key_add body naming the given 32-byte fingerprint.
inline PayloadBuilder key_add_body(std::span<const std::uint8_t> fpr, std::string_view via = "device") {
  PayloadBuilder b;
  b.bytes(fpr).u8(1).u8(1).fill(16, 0x66).text(via);
  return b;
}

// Text forms of the 16-byte ids that payload() writes.
inline constexpr const char* kSubject = "11111111-1111-1111-1111-111111111111";
inline constexpr const char* kLicense = "22222222-2222-2222-2222-222222222222";
inline constexpr const char* kAsset = "33333333-3333-3333-3333-333333333333";

}  // namespace pq::testing
