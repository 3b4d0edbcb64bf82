/*
 * Decodes, trims and lowercases UTF-8 text by code point instead of by byte. Decoding and
 * lowercasing pass their input through utf8_lossy first, while trimming leaves the bytes as they
 * are and stops at the first malformed sequence from either end.
 */
#include "app/text_unicode.hpp"

#include <glib.h>

#include "core/text.hpp"

namespace pq::app {

std::vector<char32_t> decode_utf8(std::string_view s) {
  std::string valid = utf8_lossy(s);
  std::vector<char32_t> out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    auto b = static_cast<unsigned char>(valid[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // The lead byte gives its low bits and each following byte adds six: E2 82 AC starts as 0x2,
    // becomes 0x82, then 0x20AC.
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

namespace {

// Length of the UTF-8 sequence that starts at s[i] when it is well formed, else 0.
std::size_t sequence_at(std::string_view s, std::size_t i, char32_t& c) {
  // `c` is written only on success, so callers test the length before they read it.
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size() || !is_valid_utf8(s.substr(i, len))) return 0;
  c = decode_utf8(s.substr(i, len)).front();
  return len;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view s) {
  std::size_t b = 0;
  char32_t c = 0;
  while (b < s.size()) {
    std::size_t len = sequence_at(s, b, c);
    if (len == 0 || !is_unicode_whitespace(c)) break;
    b += len;
  }
  std::size_t e = s.size();
  while (e > b) {
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len = sequence_at(s, start, c);
    // The sequence must end exactly at `e`. In "a", space, stray 0x80, the walk back lands on the
    // space, but 1 + 1 is not 3, so nothing is cut.
    if (len == 0 || start + len != e || !is_unicode_whitespace(c)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::string to_lower_unicode(std::string_view s) {
  std::string valid = utf8_lossy(s);
  gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out = lowered ? lowered : "";
  g_free(lowered);
  return out;
}

}  // namespace pq::app
