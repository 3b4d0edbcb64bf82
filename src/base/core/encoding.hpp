#pragma once
// Byte-to-text encodings: percent-encoding, base64, hex.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pq {

namespace detail {
inline constexpr std::array<signed char, 256> kHexValues = [] {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<signed char>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<signed char>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<signed char>(c - 'A' + 10);
  return t;
}();
}  // namespace detail

// The value of one hex digit of either case; -1 for any other byte.
constexpr int hex_value(char c) { return detail::kHexValues[static_cast<unsigned char>(c)]; }

using Bytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// One URL path segment: everything but the unreserved set A-Z a-z 0-9 - . _ ~
// is percent-encoded (upper-case hex), so "/" and "?" can never leave the segment.
std::string percent_encode_path_segment(std::string_view s);
// A query key or value: unreserved set kept, everything else encoded (space as %20).
std::string percent_encode_query(std::string_view s);
// application/x-www-form-urlencoded: unreserved set plus "*" kept, space as "+".
std::string form_urlencode(std::string_view s);
// Decodes %XX escapes; with plus_as_space also "+". nullopt on a bad escape.
std::optional<std::string> percent_decode(std::string_view s, bool plus_as_space = false);

std::string base64_encode(std::span<const std::uint8_t> data);
std::string base64url_encode(std::span<const std::uint8_t> data, bool pad = false);
// Strict: the alphabet of the form, padding optional but correct when present.
std::optional<Bytes> base64_decode(std::string_view s);
std::optional<Bytes> base64url_decode(std::string_view s);

std::string hex_encode(std::span<const std::uint8_t> data);  // lower case
std::optional<Bytes> hex_decode(std::string_view s);         // either case

}  // namespace pq
