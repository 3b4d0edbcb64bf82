#include "core/text_unicode.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdint>

#include "core/text.hpp"

namespace pq {

std::vector<char32_t> decode_utf8(std::string_view s) {
  std::string valid = utf8_lossy(s);
  std::vector<char32_t> out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    auto b = static_cast<unsigned char>(valid[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(c);
    i += static_cast<std::size_t>(len);
  }
  return out;
}

std::string utf8_lossy_subparts(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<std::uint8_t>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF)
      need = 1;
    else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < s.size()) {
      auto c = static_cast<std::uint8_t>(s[j]);
      if (c < lo || c > hi) break;
      lo = 0x80;
      hi = 0xBF;
      ++j;
      ++got;
    }
    if (got == need)
      out.append(s.substr(i, j - i));
    else
      out += kReplacement;
    i = j;
  }
  return out;
}

namespace {

std::string lowered_part(std::string_view valid) {
  if (valid.empty()) return {};
  gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out = lowered ? lowered : "";
  g_free(lowered);
  return out;
}

bool is_cased(gunichar c) { return g_unichar_isupper(c) || g_unichar_islower(c) || g_unichar_istitle(c); }

// Unicode's Case_Ignorable: marks, format characters, modifier letters and
// symbols, and the apostrophes and points inside words.
bool is_case_ignorable(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL:
      return true;
    default:
      break;
  }
  switch (c) {
    case '\'':
    case '.':
    case ':':
    case 0x00B7:
    case 0x0387:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The library lower-cases a capital sigma as final whenever no letter follows
// it, a lone one too; Unicode's Final_Sigma also asks for a cased letter
// before it (case-ignorable characters between are passed over). So the text
// is lowered between its capital sigmas, and each sigma by that rule.
std::string to_lower_unicode(std::string_view s) {
  // ASCII text lowers as ASCII. The library's only other answers for ASCII
  // are left to it: a Turkic locale's dotless i for "I", and the end of the
  // text at a NUL.
  if (std::all_of(s.begin(), s.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b > 0 && b < 0x80 && b != 'I';
      })) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  const std::string valid = utf8_lossy(s);
  constexpr std::string_view kCapitalSigma = "\xce\xa3";
  if (valid.find(kCapitalSigma) == std::string::npos) return lowered_part(valid);
  const std::vector<char32_t> cps = decode_utf8(valid);
  std::string out;
  std::size_t part_begin = 0, at = 0;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const std::size_t width = cps[i] < 0x80 ? 1 : cps[i] < 0x800 ? 2 : cps[i] < 0x10000 ? 3 : 4;
    if (cps[i] == 0x3A3) {
      out += lowered_part(std::string_view(valid).substr(part_begin, at - part_begin));
      std::size_t before = i;
      while (before > 0 && is_case_ignorable(cps[before - 1])) --before;
      std::size_t after = i + 1;
      while (after < cps.size() && is_case_ignorable(cps[after])) ++after;
      const bool final = before > 0 && is_cased(cps[before - 1]) && !(after < cps.size() && is_cased(cps[after]));
      out += final ? "\xcf\x82" : "\xcf\x83";
      part_begin = at + width;
    }
    at += width;
  }
  out += lowered_part(std::string_view(valid).substr(part_begin));
  return out;
}

}  // namespace pq
