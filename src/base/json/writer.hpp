#pragma once
// JSON text writers: compact (no white space) and pretty (two-space indent,
// ": " between key and value, empty containers as {} and []).
//
// Floats are written with the fewest significant digits that read back to the
// same value: plain notation when the decimal exponent E of the first digit
// lies in -5..15 (a whole number keeps ".0"), else d[.ddd]e(+|-)E. NaN and the
// infinities are written as null. f32 values get the shortest f32 digits.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace pq::json {

// Appends the shortest round-trip layout of D (or "null" when not finite).
void append_f64(std::string& out, double d);
void append_f32(std::string& out, float f);
// Appends S as a JSON string literal with the escaping rules.
void append_quoted(std::string& out, std::string_view s);

class Writer {
 public:
  enum class Style { Compact, Pretty };
  explicit Writer(std::string& out, Style style = Style::Compact) : out_(out), style_(style) {}

  void null() {
    before_value();
    out_ += "null";
  }
  void boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
  }
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v) {
    before_value();
    append_f64(out_, v);
  }
  void f32(float v) {
    before_value();
    append_f32(out_, v);
  }
  void number(const Number& n);
  void string(std::string_view s) {
    before_value();
    append_quoted(out_, s);
  }

  void begin_object() { open('{'); }
  void key(std::string_view k);
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void value(const Value& v);
  void value(const Content& c);

  std::string& out() { return out_; }

  // A value that JSON cannot hold as declared (a path that is not UTF-8).
  // The first failure is kept; the text written so far is then worthless.
  void set_error(std::string text) {
    if (error_.empty()) error_ = std::move(text);
  }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  void before_value();
  void open(char c);
  void close(char c);
  void newline_indent(std::size_t level);

  struct Level {
    std::size_t count = 0;
    bool is_object = false;
  };
  std::string& out_;
  Style style_;
  std::vector<Level> stack_;
  bool after_key_ = false;
  std::string error_;
};

std::string to_compact(const Value& v);
std::string to_pretty(const Value& v);

}  // namespace pq::json
