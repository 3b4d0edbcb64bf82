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

// Lays out the shortest scientific form produced by to_chars ("d.ddde+XX").
void layout(std::string& out, const char* first, const char* last) {
  const char* p = first;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[32];
  int nd = 0;
  for (; p < last && *p != 'e'; ++p) {
    if (*p != '.') digits[nd++] = *p;
  }
  int exp = 0;
  if (p < last) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), last, exp);
  if (exp >= -5 && exp <= 15) {
    if (exp >= 0) {
      int int_digits = exp + 1;
      if (nd <= int_digits) {
        out.append(digits, static_cast<std::size_t>(nd));
        out.append(static_cast<std::size_t>(int_digits - nd), '0');
        out += ".0";
      } else {
        out.append(digits, static_cast<std::size_t>(int_digits));
        out += '.';
        out.append(digits + int_digits, static_cast<std::size_t>(nd - int_digits));
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out.append(digits, static_cast<std::size_t>(nd));
    }
    return;
  }
  out += digits[0];
  if (nd > 1) {
    out += '.';
    out.append(digits + 1, static_cast<std::size_t>(nd - 1));
  }
  out += exp < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(exp));
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void append_f64(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  layout(out, buf, r.ptr);
}

void append_f32(std::string& out, float f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  layout(out, buf, r.ptr);
}

namespace {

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

void Writer::newline_indent(std::size_t level) {
  out_ += '\n';
  out_.append(level * 2, ' ');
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
    out_.append(piece, static_cast<std::size_t>(p - piece));
    after_key_ = true;
    return;
  }
  if (comma) out_ += ',';
  if (style_ == Style::Pretty) newline_indent(stack_.size());
  append_quoted(out_, k);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::u64(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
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
