#pragma once
// JSON text writers: compact (no white space) and pretty (two-space indent,
// ": " between key and value, empty containers as {} and []).
//
// Floats are written with the fewest significant digits that read back to the
// same value: plain notation when the decimal exponent E of the first digit
// lies in -5..15 (a whole number keeps ".0"), else d[.ddd]e(+|-)E. NaN and the
// infinities are written as null. f32 values get the shortest f32 digits.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pq::json {

// Appends the shortest round-trip layout of D (or "null" when not finite).
void append_f64(std::string& out, double d);
void append_f32(std::string& out, float f);
// Appends S as a JSON string literal with the escaping rules.
void append_quoted(std::string& out, std::string_view s);

class Writer {
 public:
  enum class Style { Compact, Pretty };
  // Direct: the writer alone writes into OUT while it lives (nothing else
  // reads or changes OUT until the writer is gone or has flushed): it then
  // writes into OUT's storage itself, sized ahead in steps, instead of
  // appending each piece.
  enum class Access { Shared, Direct };
  explicit Writer(std::string& out, Style style = Style::Compact, Access access = Access::Shared)
      : out_(out), style_(style) {
    if (access == Access::Direct) {
      const std::size_t size = out_.size();
      out_.resize(size + kStep);
      cur_ = out_.data() + size;
      end_ = out_.data() + out_.size();
    }
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { flush(); }

  // OUT holds exactly the text written so far (and is the caller's again).
  void flush() {
    if (cur_ != nullptr) {
      out_.resize(static_cast<std::size_t>(cur_ - out_.data()));
      cur_ = end_ = nullptr;
    }
  }

  void null() {
    before_value();
    put("null", 4);
  }
  void boolean(bool b) {
    before_value();
    if (b) {
      put("true", 4);
    } else {
      put("false", 5);
    }
  }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);
  void f32(float v);
  void number(const Number& n);
  void string(std::string_view s) {
    before_value();
    quoted(s);
  }
  // The same for a std::string. Its storage always holds at least 16 bytes
  // (the buffer inside the string, or a block of more than 15 bytes), so a
  // string shorter than 16 bytes is checked for escapes and copied as one
  // block of sixteen. That holds for the C++ library's string of today's
  // ABI only; any other takes the general path.
  void string_of(const std::string& s) {
    before_value();
#if defined(__SSE2__) && defined(_GLIBCXX_USE_CXX11_ABI) && _GLIBCXX_USE_CXX11_ABI
    const std::size_t n = s.size();
    if (cur_ != nullptr && n < 16) {
      room(17);
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data()));
      if ((escapes_in(v) & ((1u << n) - 1)) == 0) {
        cur_[0] = '"';
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cur_ + 1), v);
        cur_[n + 1] = '"';
        cur_ += n + 2;
        return;
      }
    }
#endif
    quoted(s);
  }

  void begin_object() { open('{'); }
  void key(std::string_view k);
  // A key that needs no escape, with its piece ,"K": as the compact writer
  // puts it after an earlier member.
  void plain_key(std::string_view k, std::string_view piece) {
    if (style_ != Style::Compact) {
      key(k);
      return;
    }
    const bool comma = stack_.back().count++ > 0;
    put(piece.data() + (comma ? 0 : 1), piece.size() - (comma ? 0 : 1));
    after_key_ = true;
  }
  // The same with the piece's size (N, its comma included) fixed where it
  // is compiled: the piece is then copied without a call.
  template <std::size_t N>
  void plain_key(std::string_view k, const char* piece) {
    static_assert(N >= 2);
    if (style_ != Style::Compact) {
      key(k);
      return;
    }
    const bool comma = stack_.back().count++ > 0;
    after_key_ = true;
    if (cur_ == nullptr) {
      out_.append(piece + (comma ? 0 : 1), N - (comma ? 0 : 1));
      return;
    }
    room(N);
    if (comma) {
      std::memcpy(cur_, piece, N);
      cur_ += N;
    } else {
      std::memcpy(cur_, piece + 1, N - 1);
      cur_ += N - 1;
    }
  }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void value(const Value& v);
  void value(const Content& c);

  std::string& out() {
    flush();
    return out_;
  }

  // A value that JSON cannot hold as declared (a path that is not UTF-8).
  // The first failure is kept; the text written so far is then worthless.
  void set_error(std::string text) {
    if (error_.empty()) error_ = std::move(text);
  }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  // (Inline: they run around every value.)
  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (stack_.empty()) return;
    Level& top = stack_.back();
    if (top.count++ > 0) put(',');
    if (style_ == Style::Pretty) newline_indent(stack_.size());
  }
  void open(char c) {
    before_value();
    put(c);
    stack_.push_back(Level{0, c == '{'});
  }
  void close(char c) {
    const std::size_t count = stack_.back().count;
    stack_.pop_back();
    if (style_ == Style::Pretty && count > 0) newline_indent(stack_.size());
    put(c);
  }
  void newline_indent(std::size_t level);
  // S as a string literal, after the separator.
  void quoted(std::string_view s);
#ifdef __SSE2__
  // A bit for each of the sixteen bytes that a string literal must escape.
  static unsigned escapes_in(__m128i v) {
    const __m128i last_control = _mm_set1_epi8(0x1F);
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control);
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))));
  }
#endif

  // The storage grows by at least this much at a time in direct access.
  static constexpr std::size_t kStep = 4096;
  // Room for a 64-bit integer's text.
  static constexpr std::size_t kNumberRoom = 24;
  // Room for N more bytes at cur_ (direct access).
  void room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
  }
  void grow(std::size_t n);
  void put(char c) {
    if (cur_ != nullptr) {
      room(1);
      *cur_++ = c;
    } else {
      out_ += c;
    }
  }
  void put(const char* p, std::size_t n) {
    if (cur_ != nullptr) {
      room(n);
      std::memcpy(cur_, p, n);
      cur_ += n;
    } else {
      out_.append(p, n);
    }
  }

  struct Level {
    std::size_t count = 0;
    bool is_object = false;
  };
  std::string& out_;
  // Direct access: where the text ends in OUT's storage and where that
  // storage ends (OUT's size); null otherwise.
  char* cur_ = nullptr;
  char* end_ = nullptr;
  Style style_;
  std::vector<Level> stack_;
  bool after_key_ = false;
  std::string error_;
};

std::string to_compact(const Value& v);
std::string to_pretty(const Value& v);

}  // namespace pq::json
