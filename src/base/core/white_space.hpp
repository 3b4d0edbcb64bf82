#pragma once
// Trimming by the Unicode White_Space property, for texts that come from
// outside (addresses, titles, identifiers). Ill-formed UTF-8 is never trimmed.
#include <cstddef>
#include <string_view>

namespace pq {

inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace detail {
// The code point of the well-formed sequence starting at s[i] and its length;
// length 0 when the bytes there are not one well-formed sequence.
inline std::size_t utf8_sequence_at(std::string_view s, std::size_t i, char32_t& c) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cont & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  c = cp;
  return len;
}
}  // namespace detail

inline std::string_view trim_white_space(std::string_view s) {
  std::size_t b = 0;
  char32_t c = 0;
  while (b < s.size()) {
    std::size_t len = detail::utf8_sequence_at(s, b, c);
    if (len == 0 || !is_white_space(c)) break;
    b += len;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len = detail::utf8_sequence_at(s, start, c);
    if (len == 0 || start + len != e || !is_white_space(c)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

}  // namespace pq
