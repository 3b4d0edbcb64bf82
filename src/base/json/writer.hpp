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
    if (b) {
      out_.append("true", 4);
    } else {
      out_.append("false", 5);
    }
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
  // A key that needs no escape, with its piece ,"K": as the compact writer
  // puts it after an earlier member.
  void plain_key(std::string_view k, std::string_view piece) {
    if (style_ != Style::Compact) {
      key(k);
      return;
    }
    const bool comma = stack_.back().count++ > 0;
    out_.append(piece.data() + (comma ? 0 : 1), piece.size() - (comma ? 0 : 1));
    after_key_ = true;
  }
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
  // (Inline: they run around every value.)
  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (stack_.empty()) return;
    Level& top = stack_.back();
    if (top.count++ > 0) out_ += ',';
    if (style_ == Style::Pretty) newline_indent(stack_.size());
  }
  void open(char c) {
    before_value();
    out_ += c;
    stack_.push_back(Level{0, c == '{'});
  }
  void close(char c) {
    const std::size_t count = stack_.back().count;
    stack_.pop_back();
    if (style_ == Style::Pretty && count > 0) newline_indent(stack_.size());
    out_ += c;
  }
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
