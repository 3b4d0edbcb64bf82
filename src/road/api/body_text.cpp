/*
 * Turns the bytes of a response body into UTF-8 text. A byte order mark decides the encoding
 * first, then the charset of the Content-Type, then UTF-8 as the default. A charset label is
 * mapped to an encoding name, and that name selects a decoder: UTF-16, windows-1252 and
 * x-user-defined are decoded here, UTF-8 goes to a shared helper and the rest to iconv. Malformed
 * input does not fail; it leaves replacement characters in the text.
 */
#include "api/body_text.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "core/text.hpp"
#include "core/text_unicode.hpp"

namespace pq::api {

namespace {

// U+FFFD, the replacement character, as UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Labels must be lower case, because encoding_for_label() lowers its input before comparing. The
// encoding name is matched exactly by iconv_name() and decode_body_text(), so a change of spelling
// here has to be made there too.
struct LabelGroup {
  std::string_view encoding;
  std::initializer_list<std::string_view> labels;
};

// The labels of the WHATWG Encoding Standard, by encoding.
const LabelGroup kLabels[] = {
    {"UTF-8", {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    {"IBM866", {"866", "cp866", "csibm866", "ibm866"}},
    {"ISO-8859-2",
     {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
      "latin2"}},
    {"ISO-8859-3",
     {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
      "latin3"}},
    {"ISO-8859-4",
     {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
      "latin4"}},
    {"ISO-8859-5",
     {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
      "iso_8859-5:1988"}},
    {"ISO-8859-6",
     {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6", "iso-8859-6-e",
      "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
    {"ISO-8859-7",
     {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7", "iso88597",
      "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
    {"ISO-8859-8",
     {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8", "iso88598",
      "iso_8859-8", "iso_8859-8:1988", "visual"}},
    {"ISO-8859-8-I", {"csiso88598i", "iso-8859-8-i", "logical"}},
    {"ISO-8859-10", {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
    {"ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
    {"ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
    {"ISO-8859-15", {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
    {"ISO-8859-16", {"iso-8859-16"}},
    {"KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    {"KOI8-U", {"koi8-ru", "koi8-u"}},
    {"macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
    {"windows-874", {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
    {"windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
    {"windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
    {"windows-1252",
     {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1",
      "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
    {"windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
    {"windows-1254",
     {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9", "iso_8859-9:1989",
      "l5", "latin5", "windows-1254", "x-cp1254"}},
    {"windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
    {"windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
    {"windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
    {"windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
    {"x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
    {"GBK", {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
    {"gb18030", {"gb18030"}},
    {"Big5", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    {"EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    {"ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
    {"Shift_JIS", {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
    {"EUC-KR",
     {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
      "ksc_5601", "windows-949"}},
    {"replacement", {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
    {"UTF-16BE", {"unicodefffe", "utf-16be"}},
    {"UTF-16LE", {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
    {"x-user-defined", {"x-user-defined"}},
};

// The converter of the system library for the encodings decoded through it.
std::string_view iconv_name(std::string_view encoding) {
  // Lists the encodings whose iconv name differs, or for which a wider converter is used: GBK goes
  // through its superset GB18030, and EUC-KR through UHC, which adds further Hangul syllables.
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"ISO-8859-8-I", "ISO-8859-8"},
      {"macintosh", "MACINTOSH"},
      {"windows-874", "CP874"},
      {"windows-1250", "CP1250"},
      {"windows-1251", "CP1251"},
      {"windows-1253", "CP1253"},
      {"windows-1254", "CP1254"},
      {"windows-1255", "CP1255"},
      {"windows-1256", "CP1256"},
      {"windows-1257", "CP1257"},
      {"windows-1258", "CP1258"},
      {"x-mac-cyrillic", "MAC-CYRILLIC"},
      {"GBK", "GB18030"},
      {"gb18030", "GB18030"},
      {"Big5", "BIG5-HKSCS"},
      {"Shift_JIS", "WINDOWS-31J"},
      {"EUC-KR", "UHC"},
  };
  for (auto [k, v] : kNames)
    if (k == encoding) return v;
  return encoding;  // IBM866, ISO-8859-n, KOI8-R/U, EUC-JP, ISO-2022-JP share their names
}

// Joins surrogate pairs across loop passes by keeping the first half in `lead`. The units D83D
// DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Output is built even from broken input, with
// a replacement character for each unpaired surrogate.
std::string decode_utf16(std::string_view s, bool big_endian) {
  std::string out;
  out.reserve(s.size());
  std::optional<std::uint16_t> lead;
  std::size_t i = 0;
  for (; i + 1 < s.size(); i += 2) {
    // char may be signed, and a negative value would spoil the shifts and the OR below.
    auto a = std::uint8_t(s[i]), b = std::uint8_t(s[i + 1]);
    std::uint16_t unit = big_endian ? std::uint16_t(a << 8 | b) : std::uint16_t(b << 8 | a);
    if (lead) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((std::uint32_t(*lead) - 0xD800) << 10) + (unit - 0xDC00));
        lead.reset();
        continue;
      }
      // The waiting lead found no partner and is replaced, but the current unit has not been used
      // yet and falls through to the tests below: D83D 0041 gives U+FFFD and then "A". It may also
      // be a new lead.
      out += kReplacement;
      lead.reset();
    }
    if (unit >= 0xD800 && unit <= 0xDBFF)
      lead = unit;
    else if (unit >= 0xDC00 && unit <= 0xDFFF)
      out += kReplacement;
    else
      append_utf8(out, unit);
  }
  // Input that ends after a lead, within a unit, or both gets a single replacement character.
  if (lead || i < s.size()) out += kReplacement;
  return out;
}

// Each byte has a mapping, so this decoder never writes a replacement character. Bytes from 0xA0
// up equal their code points: 0xE9 becomes U+00E9, while 0x80 takes the table's first entry,
// U+20AC.
std::string decode_windows_1252(std::string_view s) {
  // 0x80..0x9F; the five unassigned bytes map to the C1 control of that value.
  static const std::uint16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                          0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  for (char ch : s) {
    auto b = std::uint8_t(ch);
    if (b < 0x80)
      out += ch;
    else if (b < 0xA0)
      append_utf8(out, kHigh[b - 0x80]);
    else
      append_utf8(out, b);
  }
  return out;
}

std::string decode_with_iconv(std::string_view s, std::string_view encoding) {
  std::string from(iconv_name(encoding));
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  // The system library may lack a converter; the body is then read as UTF-8, with bad sequences
  // replaced.
  if (cd == iconv_t(-1)) return utf8_lossy_subparts(s);
  std::string out;
  out.reserve(s.size() * 2);
  // iconv's signature wants a non-const pointer, though it does not write to the input.
  char* in = const_cast<char*>(s.data());
  std::size_t in_left = s.size();
  char buf[4096];
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    std::size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
    // Appended before the error test, because a failing call may already have converted the valid
    // text ahead of the bad bytes.
    out.append(buf, o - buf);
    if (rc == std::size_t(-1)) {
      // The output buffer is full, which is no fault of the input: iconv has advanced `in`, so the
      // next pass goes on from there with an empty buffer.
      if (errno == E2BIG) continue;
      // An invalid or truncated sequence: one replacement, skip one byte.
      out += kReplacement;
      // Skipping a byte guarantees progress; without it the same bad sequence would be met again
      // and the loop would not end.
      ++in;
      --in_left;
      // Puts the converter back in its initial state. In a stateful encoding such as ISO-2022-JP,
      // the text after the error is therefore read as ASCII until the next escape sequence.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* o = buf;
  std::size_t o_left = sizeof buf;
  // A call without input flushes what the converter still holds back, such as a character kept in
  // case a combining mark followed. Without it the end of the text could be lost.
  iconv(cd, nullptr, nullptr, &o, &o_left);
  out.append(buf, o - buf);
  iconv_close(cd);
  return out;
}

}  // namespace

// The result views a string literal from the table, so it outlives the label passed in. " UTF8 "
// gives "UTF-8", and a label not in the table gives none.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (!label.empty() && is_space(label.front())) label.remove_prefix(1);
  while (!label.empty() && is_space(label.back())) label.remove_suffix(1);
  std::string lower = to_lower_ascii(label);
  for (const auto& group : kLabels)
    for (auto l : group.labels)
      if (l == lower) return group.encoding;
  return std::nullopt;
}

std::optional<std::string> charset_parameter(std::string_view ct) {
  // Without a ';' this is npos, which is not below n, so the loop is skipped and the result is
  // none.
  std::size_t i = ct.find(';');
  const std::size_t n = ct.size();
  while (i < n) {
    // Each pass starts with i on a ';', and the paths through the loop leave it on the next one or
    // at the end.
    ++i;  // past ';'
    while (i < n && (ct[i] == ' ' || ct[i] == '\t')) ++i;
    std::size_t name_start = i;
    while (i < n && ct[i] != '=' && ct[i] != ';') ++i;
    std::string_view name = trim_ascii(ct.substr(name_start, i - name_start));
    // A parameter without '=' has no value and is passed over.
    if (i >= n || ct[i] == ';') continue;
    ++i;  // past '='
    std::string value;
    if (i < n && ct[i] == '"') {
      // Inside quotes a ';' belongs to the value, and a backslash makes the next character
      // literal, so "a\"b" in quotes yields a"b. A missing closing quote lets the value run to the
      // end.
      for (++i; i < n && ct[i] != '"'; ++i) {
        if (ct[i] == '\\' && i + 1 < n) ++i;
        value += ct[i];
      }
      while (i < n && ct[i] != ';') ++i;
    } else {
      std::size_t v = i;
      while (i < n && ct[i] != ';') ++i;
      value = std::string(trim_ascii(ct.substr(v, i - v)));
    }
    // The first charset wins, even when its value is empty; an empty label matches no encoding, so
    // the body is then taken as UTF-8.
    if (equals_ignore_ascii_case(name, "charset")) return value;
  }
  return std::nullopt;
}

namespace {

// These must stay the same three marks that decode_body_text() tests, or the shortcut in
// decode_owned_body_text() would return a body with its mark still in front.
bool has_byte_order_mark(std::string_view body) {
  return body.starts_with("\xEF\xBB\xBF") || body.starts_with("\xFE\xFF") || body.starts_with("\xFF\xFE");
}

// The encoding that the Content-Type names, UTF-8 when none or unknown.
std::string_view declared_encoding(std::optional<std::string_view> content_type) {
  if (content_type) {
    if (auto cs = charset_parameter(*content_type))
      if (auto enc = encoding_for_label(*cs)) return *enc;
  }
  return "UTF-8";
}

}  // namespace

// A byte order mark overrides the declared charset and is cut from the text. A body starting with
// FF FE is read as UTF-16LE even if the header says windows-1252.
std::string decode_body_text(std::string_view body, std::optional<std::string_view> content_type) {
  if (body.starts_with("\xEF\xBB\xBF")) return utf8_lossy_subparts(body.substr(3));
  if (body.starts_with("\xFE\xFF")) return decode_utf16(body.substr(2), true);
  if (body.starts_with("\xFF\xFE")) return decode_utf16(body.substr(2), false);

  std::string_view encoding = declared_encoding(content_type);
  if (encoding == "UTF-8") return utf8_lossy_subparts(body);
  if (encoding == "windows-1252") return decode_windows_1252(body);
  if (encoding == "UTF-16BE") return decode_utf16(body, true);
  if (encoding == "UTF-16LE") return decode_utf16(body, false);
  // Encodings in this group are deliberately not decoded: a body of whatever length becomes one
  // U+FFFD, and an empty one stays empty.
  if (encoding == "replacement") return body.empty() ? std::string() : std::string(kReplacement);
  // ASCII passes through and the upper half moves into the private use area: 0x80 becomes U+F780
  // and 0xFF becomes U+F7FF, so the original byte can be recovered.
  if (encoding == "x-user-defined") {
    std::string out;
    for (char ch : body) {
      auto b = std::uint8_t(ch);
      if (b < 0x80)
        out += ch;
      else
        append_utf8(out, 0xF780 + b - 0x80);
    }
    return out;
  }
  return decode_with_iconv(body, encoding);
}

// When the bytes already are the wanted text, the string is moved out instead of being rebuilt,
// which saves a copy of a large body. The validity scan stands last because it reads the whole
// body, and the other two tests can rule it out cheaply.
std::string decode_owned_body_text(std::string body, std::optional<std::string_view> content_type) {
  if (!has_byte_order_mark(body) && declared_encoding(content_type) == "UTF-8" && is_valid_utf8(body)) return body;
  return decode_body_text(body, content_type);
}

}  // namespace pq::api
