/*
 * Parses URL text into its parts the way browsers do, resolves references against a base, and
 * joins the parts back into text. Parser::run is a character-driven state machine, and both parse
 * overloads end in it: the one with a base first rewrites the reference as absolute text. Hosts go
 * through parse_host, which picks IPv6, opaque, or domain handling, and a domain ending in a
 * number becomes IPv4. Parts are stored already percent-encoded and normalised, so href and
 * pathname only concatenate, and decoding waits until parse_form splits a query. A failure
 * anywhere gives nullopt, not a partly filled Url.
 */
#include "url/url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <climits>
#include <cstring>

#include "core/encoding.hpp"
#include "core/text.hpp"

namespace pq::url {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Relies on hex_value giving a negative number for a character that is not a hex digit.
bool is_hex(char c) { return hex_value(c) >= 0; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Percent-encode sets, cumulative as browsers define them.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Tells whether a byte must be escaped in the given part of a URL. '%' is in none of the sets, so
// escapes already present pass through unchanged and encoding a serialised part again does not
// double them.
bool in_set(unsigned char c, Set set) {
  // Controls, DEL (0x7F) and each byte of a non-ASCII UTF-8 sequence are escaped whatever the set.
  if (c < 0x20 || c > 0x7E) return true;
  if (set == Set::C0) return false;
  // Fragment stands beside the chain rather than in it: it escapes '`' but leaves '#', while Query
  // does the reverse. From Query on, each set contains the one before it.
  if (set == Set::Fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == Set::Query) return query;
  if (set == Set::SpecialQuery) return query || c == '\'';
  bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
  if (set == Set::Path) return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
         c == '|';
}

void encode_into(std::string& out, char ch, Set set) {
  // The unsigned copy matters: with a signed char, bytes from 0x80 up would be negative and index
  // kHex out of range. For example 0xE9 is written as "%E9".
  auto c = static_cast<unsigned char>(ch);
  if (!in_set(c, set)) {
    out.push_back(ch);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// Special schemes treat '\' as '/', need a non-empty host (except file) and have their host
// handled as a domain. The comparison is exact, so the caller passes a lower-cased scheme.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Bytes refused in an opaque host. They would end the host or change how the URL splits when its
// text is read again.
bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}
// Stricter than forbidden_host because it runs after percent-decoding: a '%' still present here
// was not part of a valid escape, or was itself escaped.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// Accepts "C|" as well as "C:". The path code rewrites the first form to the second, which is the
// only one is_normalized_drive_letter takes.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }

// Dot segments are recognised in escaped form too, since the path buffer keeps "%2e" as written.
// Without this "/a/%2e%2e/b" would keep a segment that other readers may take for "..".
bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_ascii_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_ascii_case(s, ".%2e") || equals_ignore_ascii_case(s, "%2e.") ||
         equals_ignore_ascii_case(s, "%2e%2e");
}

// ---- hosts ----

// nullopt: not a number; the flag tells a number that does not fit.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part is no number, so "1..2" fails as an address. That differs from a bare "0x",
  // which counts as zero below.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // The prefix picks the radix: "0x10" is 16, "010" is 8, "10" is 10. A lone "0" is too short for
  // either prefix and stays decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else if (radix == 10 && is_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Clamping keeps a long digit string from wrapping round to a small, valid-looking value. 2^40
    // is above the largest limit parse_ipv4 uses (2^32), and 2^40 * 16 + 15 still fits in 64 bits.
    if (v > (std::uint64_t{1} << 40)) v = std::uint64_t{1} << 40;  // stays too big
  }
  return v;
}

// Decides whether a host must be an IPv4 address. Once this is true there is no falling back to a
// name: if parse_ipv4 then fails, the whole host is refused.
bool ends_in_number(std::string_view s) {
  auto parts = split(s, '.');
  // One trailing dot is ignored, so "1.2.3.4." is judged by its "4".
  if (!parts.empty() && parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.empty() ? std::string_view{} : parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  auto parts = split(s, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part may use 5 - n bytes: with four parts the limit is 2^8, with one part 2^32. There
  // is at least one number here, so the shift is at most 32.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return std::to_string((v >> 24) & 255) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

// Parses the text between the brackets into eight 16-bit fields, then writes it in its shortest
// form, brackets included. Different spellings of one address therefore give the same host text.
std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> a{};
  int field = 0;
  // The field index just after the "::", or -1 while none was seen. A second "::" is refused,
  // since the split of the missing zeros would be ambiguous.
  int compress = -1;
  std::size_t p = 0;
  // Reads past the end give '\0', which matches no digit, ':' or '.', so the lookahead below needs
  // no bounds checks of its own.
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    // An address may start with "::" but not with a single ':'.
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++field;
  }
  while (p < in.size()) {
    // Also guards the array: text that goes on after eight fields is refused before a ninth can be
    // written.
    if (field == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++field;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < in.size() && is_hex(in[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex were really the first decimal number of an embedded IPv4
      // address, so go back and read them again as decimal.
      p -= static_cast<std::size_t>(length);
      // The embedded address fills two fields, so it can start at index 6 at the latest.
      if (field > 6) return std::nullopt;
      int seen = 0;
      while (p < in.size()) {
        int v4 = -1;
        if (seen > 0) {
          if (in[p] == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int n = in[p] - '0';
          if (v4 == -1)
            v4 = n;
          else if (v4 == 0)
            return std::nullopt;
          else
            v4 = v4 * 10 + n;
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        a[static_cast<std::size_t>(field)] =
            static_cast<std::uint16_t>(a[static_cast<std::size_t>(field)] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++field;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ':' must be followed by something, so "1:" fails, while in "1::" the second ':'
      // is still left to read.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    a[static_cast<std::size_t>(field)] = static_cast<std::uint16_t>(value);
    ++field;
  }
  // Moves the fields read after "::" to the end, leaving zeros in the gap. For "::1", field is 2
  // and compress 1, so one swap exchanges a[7] and a[1], giving seven zeros and a 1.
  if (compress != -1) {
    int swaps = field - compress;
    field = 7;
    while (field != 0 && swaps > 0) {
      std::swap(a[static_cast<std::size_t>(field)], a[static_cast<std::size_t>(compress + swaps - 1)]);
      --field;
      --swaps;
    }
  } else if (field != 8) {
    return std::nullopt;
  }
  // Serialise: the first longest run of two or more zero fields becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[static_cast<std::size_t>(j)] == 0) ++j;
    // The strict comparison keeps the first of equally long runs, and starting best_len at 1 means
    // a single zero field is written as "0", not compressed.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // After an earlier field its ':' is already written, so one more completes the "::". At
      // index 0 nothing precedes it and both are needed. The remaining zeros of the run are then
      // skipped through ignore0.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::snprintf(buf, sizeof buf, "%x", a[static_cast<std::size_t>(i)]);
    out += buf;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// UTS 46 processing as browsers configure it: non-transitional (ß, ς and the
// joiners are kept, not mapped away), the bidi rule and the joiner rules
// checked, no STD3 rules. Built once; a converter is safe to share between
// threads.
const UIDNA* uts46() {
  static const UIDNA* const converter = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    // A failed open is kept as null for the life of the process. domain_to_ascii then refuses the
    // domains that need the converter, while plain ASCII ones still work.
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return converter;
}

// The checks browsers leave out: hyphens where DNS would not take them, and
// DNS's lengths (empty labels, 63 bytes a label, 253 a name).
constexpr std::uint32_t kLenientIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// A label of `domain` begins with "xn--" in any case: an A-label to decode and check.
bool has_ace_label(std::string_view domain) {
  for (auto label : split(domain, '.'))
    if (label.size() >= 4 && equals_ignore_ascii_case(label.substr(0, 4), "xn--")) return true;
  return false;
}

// Gives the lower-case ASCII form of a domain, with non-ASCII labels turned into "xn--" ones.
// nullopt means that the name is not valid or the converter could not be used.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  // Plain ASCII names need only lower-casing and skip ICU. One with an "xn--" label goes the long
  // way, because its encoded content has to be checked too.
  if (ascii && !has_ace_label(domain)) return to_lower_ascii(domain);
  const UIDNA* converter = uts46();
  // ICU takes 32-bit lengths. This bound keeps both the input size and the buffer size of twice
  // that plus 16 within an int32_t.
  if (!converter || domain.size() > INT_MAX / 4) return std::nullopt;
  std::string out(domain.size() * 2 + 16, '\0');
  // The first buffer is a guess. On overflow ICU reports the length it needs, so the second
  // attempt runs with a buffer of that size.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uidna_nameToASCII_UTF8(converter, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    // ICU reports problems with the name itself in info.errors, not in status, so both must be
    // looked at.
    if (U_FAILURE(status) || (info.errors & ~kLenientIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// Turns the raw host text, without port or userinfo, into its serialised form. opaque is set for
// schemes that are not special: their host is only escaped, so its case is kept and "1.2.3" stays
// as it is.
std::optional<std::string> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" also fails here, its last character being '[', so the substr below has at least
    // both brackets to remove.
    if (input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (opaque) {
    std::string out;
    for (char c : input) {
      if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
      encode_into(out, c, Set::C0);
    }
    return out;
  }
  // Decoding comes before the IDNA step and the forbidden-character check, so an escaped delimiter
  // cannot slip through: "a%2Fb" becomes "a/b" and is refused.
  std::string domain = utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::nullopt;
  // Checked on the converted text, since IDNA mapping can turn a non-ASCII character into an ASCII
  // one that is forbidden, and STD3 rules are off in the converter.
  for (unsigned char c : *ascii)
    if (forbidden_domain(c)) return std::nullopt;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace

// The port left out when a URL of this scheme is written. nullopt for file and for schemes not
// listed, whose explicit port is kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Decodes one pass only, so "%2541" gives "%41". A '%' without two hex digits after it is kept as
// it stands. The result is raw bytes and may be invalid UTF-8, which is why callers here pass it
// to utf8_lossy.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Splits "a=1&b" into pairs in their order, keeping duplicates. Empty fields are dropped, a field
// without '=' gets an empty value, and only the first '=' separates, so "a=b=c" gives the value
// "b=c".
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view s) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto field : split(s, '&')) {
    if (field.empty()) continue;
    std::string_view name = field, value;
    if (auto eq = field.find('='); eq != std::string_view::npos) {
      name = field.substr(0, eq);
      value = field.substr(eq + 1);
    }
    auto decode = [](std::string_view t) {
      // '+' must become a space before percent-decoding; the other way round, an escaped "%2B"
      // would end up as a space too.
      std::string plus(t);
      for (char& c : plus)
        if (c == '+') c = ' ';
      return utf8_lossy(percent_decode(plus));
    };
    out.emplace_back(decode(name), decode(value));
  }
  return out;
}

// Holds the state machine that fills in a Url's members; it has no state of its own, as run keeps
// everything in locals.
class Parser {
 public:
  static std::optional<Url> run(std::string_view raw);
};

std::optional<Url> Url::parse(std::string_view input) { return Parser::run(input); }

namespace {

// The input as the parser sees it: outer C0 controls and spaces trimmed, tabs
// and newlines removed.
std::string cleaned_input(std::string_view raw) {
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string out;
  for (char c : raw.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// The scheme the text starts with (lower-cased, without ':'), or "".
std::string leading_scheme(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return {};
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == ':') {
      std::string out;
      for (char c : s.substr(0, i)) out.push_back(lower(c));
      return out;
    }
    if (!is_alpha(s[i]) && !is_digit(s[i]) && s[i] != '+' && s[i] != '-' && s[i] != '.') return {};
  }
  return {};
}

bool is_slash(char c) { return c == '/' || c == '\\'; }

}  // namespace

// Resolves a reference by building an absolute text and parsing that, so dot segments, escaping
// and host checks follow the same rules as for a full URL. The input is cleaned first because the
// tests below look at its leading characters.
std::optional<Url> Url::parse(std::string_view input, const Url& base) {
  std::string in = cleaned_input(input);
  const std::string scheme = leading_scheme(in);
  // A different scheme means the input is absolute and the base plays no part.
  if (!scheme.empty() && scheme != base.scheme_) return Parser::run(in);
  // References are joined only to a base with a special scheme other than file and with a host.
  if (!base.is_special() || base.scheme_ == "file" || !base.host_) return std::nullopt;
  // The base's own scheme repeated ("http:x" against an http base) is a
  // reference like any other.
  std::string_view rest = std::string_view(in).substr(scheme.empty() ? 0 : scheme.size() + 1);

  // Rebuild the reference as an absolute text from the base's parts (which are
  // already in their serialised form, so parsing them again keeps them), then
  // let the parser do the rest.
  std::string out = base.scheme_ + ":";
  // "//host/path" replaces everything but the scheme, so the base's userinfo and port must not be
  // added before this point.
  if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) return Parser::run(out + std::string(rest));
  out += "//";
  if (!base.username_.empty() || !base.password_.empty()) {
    out += base.username_;
    if (!base.password_.empty()) out += ":" + base.password_;
    out += "@";
  }
  out += *base.host_;
  if (base.port_) out += ":" + std::to_string(*base.port_);
  // A path from the root keeps the authority and drops the base's path and query.
  if (!rest.empty() && is_slash(rest[0])) return Parser::run(out + std::string(rest));
  std::string path;
  for (const auto& segment : base.path_) path += "/" + segment;
  if (rest.empty() || rest[0] == '?') {
    out += path.empty() ? "/" : path;
    // The base's query survives only an empty reference or one that is just a fragment; a
    // reference starting with '?' replaces it. The base's fragment is never carried over.
    if (rest.empty() && base.query_) out += "?" + *base.query_;
    return Parser::run(out + std::string(rest));
  }
  if (rest[0] == '#') {
    out += path.empty() ? "/" : path;
    if (base.query_) out += "?" + *base.query_;
    return Parser::run(out + std::string(rest));
  }
  // A relative path replaces the base's last segment.
  if (!base.path_.empty()) path.resize(path.size() - base.path_.back().size());
  if (path.empty()) path = "/";
  return Parser::run(out + path + std::string(rest));
}

// Reads the text one byte at a time, switching on the current state. A state that meets a
// character belonging to the next one changes state and steps p back, so the loop's ++p presents
// the same character again.
std::optional<Url> Parser::run(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and
  // newlines anywhere.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string cleaned;
  for (char c : raw.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  std::string in = utf8_lossy(cleaned);

  enum class S {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment
  };
  Url url;
  S state = S::SchemeStart;
  std::string buffer;
  // at_seen and password_seen last for the whole authority, across several '@'. inside_brackets
  // keeps the colons of an IPv6 address from being taken for the port separator.
  bool at_seen = false, inside_brackets = false, password_seen = false;
  const std::size_t n = in.size();
  bool special = false;

  // Removes the last segment for "..". A file path holding just a drive letter such as "C:" is
  // left alone, and at an empty path ".." does nothing.
  auto shorten = [&] {
    if (url.scheme_ == "file" && url.path_.size() == 1 && is_normalized_drive_letter(url.path_[0])) return;
    if (!url.path_.empty()) url.path_.pop_back();
  };

  // Runs one step past the last character, so that each state can finish its buffer at the end. c
  // is '\0' there, and as the input may hold a real NUL, eof is the test for the end.
  for (std::size_t p = 0; p <= n; ++p) {
    const bool eof = p == n;
    const char c = eof ? '\0' : in[p];
    const auto remaining = [&]() { return eof ? std::string_view{} : std::string_view(in).substr(p + 1); };
    switch (state) {
      case S::SchemeStart:
        if (!eof && is_alpha(c)) {
          buffer.push_back(lower(c));
          state = S::Scheme;
        } else {
          return std::nullopt;  // no scheme: a relative reference
        }
        break;
      case S::Scheme:
        if (!eof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(lower(c));
        } else if (c == ':' && !eof) {
          url.scheme_ = buffer;
          buffer.clear();
          special = is_special_scheme(url.scheme_);
          if (url.scheme_ == "file") {
            state = S::File;
          } else if (special) {
            state = S::SpecialAuthoritySlashes;
          } else if (!remaining().empty() && remaining().front() == '/') {
            state = S::PathOrAuthority;
            ++p;
          } else {
            // With no '/' after the scheme, as in "mailto:x", the rest is one opaque string
            // without segments, kept in opaque_.
            url.opaque_path_ = true;
            state = S::OpaquePath;
          }
        } else {
          return std::nullopt;
        }
        break;
      case S::SpecialAuthoritySlashes:
        state = S::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && !remaining().empty() && remaining().front() == '/')
          ++p;
        else
          --p;
        break;
      case S::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = S::Authority;
          --p;
        }
        break;
      case S::PathOrAuthority:
        if (c == '/' && !eof) {
          state = S::Authority;
        } else {
          state = S::Path;
          --p;
        }
        break;
      case S::Authority:
        if (c == '@' && !eof) {
          // An earlier '@' turns out to belong to the userinfo, so it is put back in escaped form.
          // "a@b@h" has the username "a%40b" and the host "h".
          if (at_seen) buffer.insert(0, "%40");
          at_seen = true;
          for (char ch : buffer) {
            if (ch == ':' && !password_seen) {
              password_seen = true;
              continue;
            }
            encode_into(password_seen ? url.password_ : url.username_, ch, Set::Userinfo);
          }
          buffer.clear();
        } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_seen && buffer.empty()) return std::nullopt;
          // The buffer holds the text since the last '@', which is really host and port. Going
          // back by its length plus one lets ++p land on its first character, to be read again by
          // the Host state.
          p -= buffer.size() + 1;
          buffer.clear();
          state = S::Host;
        } else {
          buffer.push_back(c);
        }
        break;
      case S::Host:
        if (c == ':' && !eof && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host_ = std::move(*host);
          buffer.clear();
          state = S::Port;
        } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          url.host_ = std::move(*host);
          buffer.clear();
          state = S::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;
      case S::Port:
        if (!eof && is_digit(c)) {
          buffer.push_back(c);
        } else if (eof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // A ':' with no digits after it is accepted and leaves the port unset.
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Tested after each digit, so the value cannot overflow however many digits there
              // are, and leading zeros do no harm.
              if (port > 65535) return std::nullopt;
            }
            auto def = default_port(url.scheme_);
            if (def && *def == port)
              url.port_.reset();
            else
              url.port_ = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = S::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;
      case S::File:
        url.host_ = std::string();
        if (!eof && (c == '/' || c == '\\')) {
          state = S::FileSlash;
        } else {
          state = S::Path;
          --p;
        }
        break;
      case S::FileSlash:
        if (!eof && (c == '/' || c == '\\')) {
          state = S::FileHost;
        } else {
          state = S::Path;
          --p;
        }
        break;
      case S::FileHost:
        if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = S::Path;  // the drive letter stays in the buffer
          } else if (buffer.empty()) {
            url.host_ = std::string();
            state = S::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            if (*host == "localhost") host->clear();
            url.host_ = std::move(*host);
            buffer.clear();
            state = S::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      case S::PathStart:
        if (special) {
          state = S::Path;
          if (eof || (c != '/' && c != '\\')) --p;
        } else if (!eof && c == '?') {
          url.query_ = std::string();
          state = S::Query;
        } else if (!eof && c == '#') {
          url.fragment_ = std::string();
          state = S::Fragment;
        } else if (!eof) {
          state = S::Path;
          if (c != '/') --p;
        }
        break;
      case S::Path: {
        bool slash = !eof && (c == '/' || (special && c == '\\'));
        if (eof || slash || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten();
            // A ".." at the end of the path leaves an empty segment so that the trailing slash
            // stays: "/a/b/.." becomes "/a/". When a slash follows, the next segment takes that
            // place.
            if (!slash) url.path_.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path_.emplace_back();
          } else if (!is_single_dot(buffer)) {
            if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path_.push_back(buffer);
          }
          buffer.clear();
          if (!eof && c == '?') {
            url.query_ = std::string();
            state = S::Query;
          } else if (!eof && c == '#') {
            url.fragment_ = std::string();
            state = S::Fragment;
          }
        } else {
          // Escaped while being buffered, so path_ holds serialised segments and the dot checks
          // above see the escaped text.
          encode_into(buffer, c, Set::Path);
        }
        break;
      }
      case S::OpaquePath:
        if (!eof && c == '?') {
          url.query_ = std::string();
          state = S::Query;
        } else if (!eof && c == '#') {
          url.fragment_ = std::string();
          state = S::Fragment;
        } else if (!eof && c == ' ' && p + 1 < n && (in[p + 1] == '?' || in[p + 1] == '#')) {
          // Kept as written, the space before the query or fragment would
          // be trimmed away when the URL is read again.
          url.opaque_ += "%20";
        } else if (!eof) {
          encode_into(url.opaque_, c, Set::C0);
        }
        break;
      case S::Query:
        if (eof || c == '#') {
          // Encoded once the whole query is read; for special schemes the quote ' is escaped as
          // well.
          for (char ch : buffer) encode_into(*url.query_, ch, special ? Set::SpecialQuery : Set::Query);
          buffer.clear();
          if (!eof) {
            url.fragment_ = std::string();
            state = S::Fragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      case S::Fragment:
        if (!eof) encode_into(*url.fragment_, c, Set::Fragment);
        break;
    }
  }
  return url;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

// Each segment gets a leading '/', so a path with one empty segment gives "/" and no segments give
// "".
std::string Url::pathname() const {
  if (opaque_path_) return opaque_;
  std::string out;
  for (const auto& s : path_) {
    out.push_back('/');
    out += s;
  }
  return out;
}

// Writes the serialised form. A present but empty query or fragment keeps its '?' or '#', which is
// why these are optionals and not plain strings.
std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without a host, a path starting with an empty segment would begin with "//" and be read back
    // as an authority. "foo:/..//a" has the segments "" and "a", and is written "foo:/.//a";
    // parsing drops the "." again.
    out += "/.";
  }
  out += pathname();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

std::vector<std::pair<std::string, std::string>> Url::query_pairs() const {
  if (!query_) return {};
  return parse_form(*query_);
}

// Returns the first pair with this decoded name, so later duplicates are ignored. The query is
// parsed anew on each call; for several lookups take query_pairs once.
std::optional<std::string> Url::query_value(std::string_view key) const {
  for (auto& [k, v] : query_pairs())
    if (k == key) return v;
  return std::nullopt;
}

}  // namespace pq::url
