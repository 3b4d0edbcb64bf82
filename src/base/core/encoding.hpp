#pragma once
// Byte-to-text encodings: percent-encoding, base64, hex.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pq {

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
