#include "json/writer.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pq::json {

namespace {

// Lays out the shortest scientific form produced by to_chars ("d.ddde+XX")
// into OUT (room for 64 bytes); returns the end of what it wrote.
char* layout(char* out, const char* first, const char* last) {
  const char* p = first;
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  char digits[32];
  int nd = 0;
  for (; p < last && *p != 'e'; ++p) {
    if (*p != '.') digits[nd++] = *p;
  }
  int exp = 0;
  if (p < last) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), last, exp);
  auto copy = [&](const char* from, int n) { out = std::copy(from, from + n, out); };
  if (exp >= -5 && exp <= 15) {
    if (exp >= 0) {
      int int_digits = exp + 1;
      if (nd <= int_digits) {
        copy(digits, nd);
        out = std::fill_n(out, int_digits - nd, '0');
        *out++ = '.';
        *out++ = '0';
      } else {
        copy(digits, int_digits);
        *out++ = '.';
        copy(digits + int_digits, nd - int_digits);
      }
    } else {
      *out++ = '0';
      *out++ = '.';
      out = std::fill_n(out, -exp - 1, '0');
      copy(digits, nd);
    }
    return out;
  }
  *out++ = digits[0];
  if (nd > 1) {
    *out++ = '.';
    copy(digits + 1, nd - 1);
  }
  *out++ = 'e';
  *out++ = exp < 0 ? '-' : '+';
  return std::to_chars(out, out + 8, std::abs(exp)).ptr;
}

// The text of D as append_f64 writes it, into OUT (64 bytes); returns its end.
char* f64_text(char* out, double d) {
  if (!std::isfinite(d)) return std::copy_n("null", 4, out);
  // A whole number below 10^15 (prices, counts) is its integer digits and
  // ".0", as the layout below would put it, without the shortest-digits
  // search.
  if (d > -1e15 && d < 1e15) {
    const auto whole = static_cast<std::int64_t>(d);
    if (static_cast<double>(whole) == d && (whole != 0 || !std::signbit(d))) {
      out = std::to_chars(out, out + 24, whole).ptr;
      *out++ = '.';
      *out++ = '0';
      return out;
    }
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  return layout(out, buf, r.ptr);
}

char* f32_text(char* out, float f) {
  if (!std::isfinite(f)) return std::copy_n("null", 4, out);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  return layout(out, buf, r.ptr);
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void append_f64(std::string& out, double d) {
  char text[64];
  out.append(text, f64_text(text, d));
}

void append_f32(std::string& out, float f) {
  char text[64];
  out.append(text, f32_text(text, f));
}

namespace {

template <class W>
W load(const char* p) {
  W w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The high bit of each byte of X that is a quote, a backslash or a control
// character, and maybe of bytes above the first such one (little-endian
// order: the lowest flagged byte is always a true one).
template <class W>
W escape_flags(W x) {
  constexpr W kOnes = static_cast<W>(0x0101010101010101ULL);
  constexpr W kHighs = static_cast<W>(0x8080808080808080ULL);
  const W quote = x ^ (kOnes * W{'"'});
  const W backslash = x ^ (kOnes * W{'\\'});
  const W control = x - kOnes * W{0x20};
  return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | (control & ~x)) & kHighs;
}

// The first byte at or after `i` that a string literal must escape (a quote,
// a backslash or a control character), or the size of `s`. Sixteen bytes at
// a time where the processor allows.
std::size_t next_to_escape(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  auto stops = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control);
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)))));
  };
  for (; i + 16 <= n; i += 16) {
    if (const unsigned mask = stops(i)) return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
  if (i < n && n >= 16) {
    // The last bytes as the end of one more block of sixteen, those before I
    // left out.
    const std::size_t at = n - 16;
    const unsigned mask = stops(at) & (~0u << (i - at));
    return mask ? at + static_cast<std::size_t>(std::countr_zero(mask)) : n;
  }
#endif
  // Eight bytes at a time (the last word overlapping the one before), then
  // four, then byte by byte: most strings are shorter than sixteen bytes.
  // In each word the lowest byte flagged is the first to escape (a false
  // flag only ever sits above a true one).
  if constexpr (std::endian::native != std::endian::little) {
    for (; i < n; ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 || c == '"' || c == '\\') return i;
    }
    return i;
  }
  if (n - i >= 8) {
    for (; i + 8 <= n; i += 8) {
      if (const std::uint64_t mask = escape_flags(load<std::uint64_t>(s.data() + i)))
        return i + static_cast<std::size_t>(std::countr_zero(mask)) / 8;
    }
    if (i == n) return n;
    const std::size_t at = n - 8;
    const std::uint64_t mask = escape_flags(load<std::uint64_t>(s.data() + at));
    return mask ? at + static_cast<std::size_t>(std::countr_zero(mask)) / 8 : n;
  }
  if (n - i >= 4) {
    if (const std::uint32_t mask = escape_flags(load<std::uint32_t>(s.data() + i)))
      return i + static_cast<std::size_t>(std::countr_zero(mask)) / 8;
    const std::size_t at = n - 4;
    const std::uint32_t mask = escape_flags(load<std::uint32_t>(s.data() + at));
    return mask ? at + static_cast<std::size_t>(std::countr_zero(mask)) / 8 : n;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') return i;
  }
  return i;
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  const std::size_t first = next_to_escape(s, 0);
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = first; i < s.size(); i = next_to_escape(s, i + 1)) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    out.append(s.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

void Writer::grow(std::size_t n) {
  const std::size_t used = static_cast<std::size_t>(cur_ - out_.data());
  // Up to the storage OUT has, else double it; sized so, the string fills
  // only what is about to be written over.
  std::size_t size = std::max(used + n, std::min(out_.capacity(), used + kStep));
  if (size > out_.capacity()) size = std::max(size, 2 * out_.capacity());
  out_.resize(size);
  cur_ = out_.data() + used;
  end_ = out_.data() + out_.size();
}

void Writer::f64(double v) {
  before_value();
  char text[64];
  put(text, static_cast<std::size_t>(f64_text(text, v) - text));
}

void Writer::f32(float v) {
  before_value();
  char text[64];
  put(text, static_cast<std::size_t>(f32_text(text, v) - text));
}

void Writer::quoted(std::string_view s) {
  if (cur_ == nullptr) {
    append_quoted(out_, s);
    return;
  }
  const std::size_t n = s.size();
#ifdef __SSE2__
  // Sixteen bytes at a time, each block checked and copied in one pass
  // (the last one overlapping the one before); the first block that holds
  // an escape leaves the rest to the steps below.
  if (n >= 16) {
    room(n + 2);
    char* const to = cur_ + 1;
    std::size_t i = 0;
    bool plain = true;
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      if (escapes_in(v) != 0) {
        plain = false;
        break;
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
    }
    if (plain && i < n) {
      const std::size_t at = n - 16;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
      if (escapes_in(v) != 0) {
        plain = false;
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), v);
      }
    }
    if (plain) {
      *cur_ = '"';
      to[n] = '"';
      cur_ = to + n + 1;
      return;
    }
  }
#endif
  std::size_t i = next_to_escape(s, 0);
  if (i == n) {
    room(n + 2);
    *cur_++ = '"';
    std::memcpy(cur_, s.data(), n);
    cur_ += n;
    *cur_++ = '"';
    return;
  }
  put('"');
  std::size_t start = 0;
  for (; i < s.size(); i = next_to_escape(s, i + 1)) {
    put(s.data() + start, i - start);
    start = i + 1;
    const auto c = static_cast<unsigned char>(s[i]);
    char escape[6] = {'\\', 0, 0, 0, 0, 0};
    std::size_t n = 2;
    switch (c) {
      case '"':
        escape[1] = '"';
        break;
      case '\\':
        escape[1] = '\\';
        break;
      case '\b':
        escape[1] = 'b';
        break;
      case '\t':
        escape[1] = 't';
        break;
      case '\n':
        escape[1] = 'n';
        break;
      case '\f':
        escape[1] = 'f';
        break;
      case '\r':
        escape[1] = 'r';
        break;
      default:
        escape[1] = 'u';
        escape[2] = '0';
        escape[3] = '0';
        escape[4] = kHex[c >> 4];
        escape[5] = kHex[c & 0xF];
        n = 6;
    }
    put(escape, n);
  }
  put(s.data() + start, s.size() - start);
  put('"');
}

void Writer::newline_indent(std::size_t level) {
  put('\n');
  for (std::size_t i = 0; i < level; ++i) put("  ", 2);
}

void Writer::key(std::string_view k) {
  Level& top = stack_.back();
  const bool comma = top.count++ > 0;
  char piece[64];
  if (style_ == Style::Compact && k.size() + 4 <= sizeof piece && next_to_escape(k, 0) == k.size()) {
    // A plain key (every declared one): separator, key and colon in one piece.
    char* p = piece;
    if (comma) *p++ = ',';
    *p++ = '"';
    p = std::copy(k.begin(), k.end(), p);
    *p++ = '"';
    *p++ = ':';
    put(piece, static_cast<std::size_t>(p - piece));
    after_key_ = true;
    return;
  }
  if (comma) put(',');
  if (style_ == Style::Pretty) newline_indent(stack_.size());
  // The key as a string literal (string() would take it for a value).
  after_key_ = true;
  string(k);
  if (style_ == Style::Pretty) {
    put(": ", 2);
  } else {
    put(':');
  }
  after_key_ = true;
}

// In direct access the digits go straight into the storage (a number has
// at most 20 of them and a sign), without a copy through a buffer.
void Writer::u64(std::uint64_t v) {
  before_value();
  if (cur_ != nullptr) {
    room(kNumberRoom);
    cur_ = std::to_chars(cur_, cur_ + kNumberRoom, v).ptr;
    return;
  }
  char buf[kNumberRoom];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  put(buf, static_cast<std::size_t>(r.ptr - buf));
}

void Writer::i64(std::int64_t v) {
  before_value();
  if (cur_ != nullptr) {
    room(kNumberRoom);
    cur_ = std::to_chars(cur_, cur_ + kNumberRoom, v).ptr;
    return;
  }
  char buf[kNumberRoom];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  put(buf, static_cast<std::size_t>(r.ptr - buf));
}

void Writer::number(const Number& n) {
  switch (n.type) {
    case Number::Type::U64:
      u64(n.u);
      break;
    case Number::Type::I64:
      i64(n.i);
      break;
    case Number::Type::F64:
      f64(n.f);
      break;
  }
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      null();
      break;
    case Kind::Bool:
      boolean(v.as_bool());
      break;
    case Kind::Number:
      number(v.as_number());
      break;
    case Kind::String:
      string(v.as_string());
      break;
    case Kind::Array:
      begin_array();
      for (const Value& e : v.as_array()) value(e);
      end_array();
      break;
    case Kind::Object:
      begin_object();
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      break;
  }
}

void Writer::value(const Content& c) {
  switch (c.kind) {
    case Kind::Null:
      null();
      break;
    case Kind::Bool:
      boolean(c.b);
      break;
    case Kind::Number:
      number(c.number);
      break;
    case Kind::String:
      string(c.text);
      break;
    case Kind::Array:
      begin_array();
      for (const Content& e : c.items) value(e);
      end_array();
      break;
    case Kind::Object:
      begin_object();
      for (const auto& [k, e] : c.members) {
        key(k);
        value(e);
      }
      end_object();
      break;
  }
}

std::string to_compact(const Value& v) {
  std::string out;
  Writer w(out);
  w.value(v);
  return out;
}

std::string to_pretty(const Value& v) {
  std::string out;
  Writer w(out, Writer::Style::Pretty);
  w.value(v);
  return out;
}

}  // namespace pq::json
