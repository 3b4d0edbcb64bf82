/*
 * Decodes UTF-8 into code points and lower-cases it through GLib, replacing ill-formed input
 * first, and forwards white-space questions to shared helpers.
 */
#include "core/text_unicode.hpp"

#include <glib.h>

#include "core/text.hpp"
#include "core/white_space.hpp"

namespace pq {

std::vector<char32_t> decode_utf8(std::string_view s) {
  std::string valid = utf8_lossy(s);
  std::vector<char32_t> out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    auto b = static_cast<unsigned char>(valid[i]);
    // The lead byte alone gives the length because the text is well-formed by now: C3 A9 has
    // length 2, and 3 << 6 | 0x29 gives U+00E9.
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

bool is_unicode_whitespace(char32_t c) { return is_white_space(c); }

std::string_view trim_unicode_whitespace(std::string_view s) { return trim_white_space(s); }

std::string to_lower_unicode(std::string_view s) {
  std::string valid = utf8_lossy(s);
  gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out = lowered ? lowered : "";
  // The lowered text belongs to the caller; g_free accepts null.
  g_free(lowered);
  return out;
}

}  // namespace pq
