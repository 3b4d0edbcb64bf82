/*
 * Turns JSON text into JsonValue trees, converts those into C++ types and writes them back as
 * compact text. JsonParser works by recursive descent over one shared position, and read_value
 * then takes a parsed value into a bool, number, string or JsonValue. Parsing steps and read_value
 * signal success with an empty optional and failure with a message; parse_json turns such a
 * message into a failed Result. Integers and floating-point numbers stay distinct the whole way,
 * which decides what read_value accepts and how to_json prints.
 */
#include "framework/payload.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/text.hpp"
#include "framework/invoke.hpp"

namespace pq::fw {

// The pointer is borrowed from this value, and nullptr means that it holds some other type.
const JsonObject* JsonValue::object() const {
  auto p = std::get_if<std::shared_ptr<JsonObject>>(&v);
  return p ? p->get() : nullptr;
}
const JsonArray* JsonValue::array() const {
  auto p = std::get_if<std::shared_ptr<JsonArray>>(&v);
  return p ? p->get() : nullptr;
}

namespace {

// Keeps a view of the text, so the text must outlive the parser. Each step starts at p_ and, on
// success, leaves it just behind what it read; after a failure p_ only serves to give the byte in
// the message.
class JsonParser {
 public:
  explicit JsonParser(std::string_view s) : s_(s) {}

  Result<JsonValue> document() {
    JsonValue v;
    if (auto e = value(v, 0)) return err(*e);
    skip_ws();
    // Only white space may follow the value: "1 2" fails with "trailing characters at byte 2".
    if (p_ != s_.size()) return err(fail("trailing characters"));
    return v;
  }

 private:
  std::string_view s_;
  std::size_t p_ = 0;

  std::string fail(std::string_view what) const { return fmt::format("{} at byte {}", what, p_); }
  void skip_ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r'))
      ++p_;
  }
  // Moves p_ only on a match. A misspelt word such as "tru" therefore falls through to the end of
  // value and is reported as an unexpected character.
  bool literal(std::string_view word) {
    if (s_.substr(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  std::optional<std::string> value(JsonValue& out, int depth) {
    // Bounds the recursion, and so the stack, on deeply nested input. A value inside 128 arrays
    // has depth 128 and still passes; one level more fails.
    if (depth > 128) return fail("nesting too deep");
    skip_ws();
    if (p_ >= s_.size()) return fail("unexpected end of input");
    char c = s_[p_];
    // Null leaves out untouched, so callers must pass a freshly made JsonValue, as document and
    // both loops below do.
    if (c == 'n' && literal("null")) return std::nullopt;
    if (c == 't' && literal("true")) {
      out.v = true;
      return std::nullopt;
    }
    if (c == 'f' && literal("false")) {
      out.v = false;
      return std::nullopt;
    }
    if (c == '"') {
      std::string text;
      if (auto e = string(text)) return e;
      out.v = std::move(text);
      return std::nullopt;
    }
    if (c == '[') {
      ++p_;
      auto items = std::make_shared<JsonArray>();
      skip_ws();
      if (p_ < s_.size() && s_[p_] == ']') {
        ++p_;
      } else {
        for (;;) {
          JsonValue item;
          if (auto e = value(item, depth + 1)) return e;
          items->push_back(std::move(item));
          skip_ws();
          // After a comma the loop reads another value, so a trailing comma as in [1,] fails at
          // the bracket with "unexpected character".
          if (p_ < s_.size() && s_[p_] == ',') ++p_;
          else if (p_ < s_.size() && s_[p_] == ']') {
            ++p_;
            break;
          } else return fail("expected ',' or ']'");
        }
      }
      out.v = std::move(items);
      return std::nullopt;
    }
    if (c == '{') {
      ++p_;
      auto members = std::make_shared<JsonObject>();
      skip_ws();
      if (p_ < s_.size() && s_[p_] == '}') {
        ++p_;
      } else {
        for (;;) {
          skip_ws();
          std::string key;
          // This check also refuses a trailing comma, as in {"a":1,}, and it guarantees that
          // string starts on a quote.
          if (p_ >= s_.size() || s_[p_] != '"') return fail("expected a key");
          if (auto e = string(key)) return e;
          skip_ws();
          if (p_ >= s_.size() || s_[p_] != ':') return fail("expected ':'");
          ++p_;
          JsonValue item;
          if (auto e = value(item, depth + 1)) return e;
          // A repeated key keeps its last value.
          (*members)[std::move(key)] = std::move(item);
          skip_ws();
          if (p_ < s_.size() && s_[p_] == ',') ++p_;
          else if (p_ < s_.size() && s_[p_] == '}') {
            ++p_;
            break;
          } else return fail("expected ',' or '}'");
        }
      }
      out.v = std::move(members);
      return std::nullopt;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(out);
    return fail("unexpected character");
  }

  // Checks the JSON grammar by hand first, because the C conversion functions also take forms that
  // JSON forbids. Numbers without fraction or exponent become uint64_t, or int64_t if they start
  // with a minus sign; everything else becomes a double. The caller has already seen a minus sign
  // or digit at p_.
  std::optional<std::string> number(JsonValue& out) {
    std::size_t start = p_;
    bool negative = s_[p_] == '-';
    if (negative) ++p_;
    auto digits = [&] {
      std::size_t b = p_;
      while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
      return p_ - b;
    };
    if (p_ >= s_.size()) return fail("invalid number");
    // A leading zero ends the integer part at once, so "01" is read as 0 and the 1 left over is
    // refused by whatever reads next.
    if (s_[p_] == '0') ++p_;
    else if (digits() == 0) return fail("invalid number");
    bool is_float = false;
    if (p_ < s_.size() && s_[p_] == '.') {
      ++p_;
      if (digits() == 0) return fail("invalid number");
      is_float = true;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (digits() == 0) return fail("invalid number");
      is_float = true;
    }
    // The copy supplies the terminating null that the C functions need; the view itself may run on
    // into further text.
    std::string text(s_.substr(start, p_ - start));
    if (!is_float) {
      // strtoll and strtoull set errno on overflow but do not clear it on success, so an old value
      // would look like an overflow.
      errno = 0;
      if (negative) {
        long long v = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == 0) {
          out.v = static_cast<std::int64_t>(v);
          return std::nullopt;
        }
      } else {
        unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
        if (errno == 0) {
          out.v = static_cast<std::uint64_t>(v);
          return std::nullopt;
        }
      }
    }
    // Integers too large for 64 bits arrive here as well: 18446744073709551615 stays an integer,
    // while 18446744073709551616 becomes a double and may lose digits. A number beyond the range
    // of double, such as 1e400, turns infinite and is refused.
    double d = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(d)) return fail("number out of range");
    out.v = d;
    return std::nullopt;
  }

  // Reads exactly four hex digits of either case and leaves p_ behind them. The length is checked
  // once at the start, so the loop can index freely.
  std::optional<std::string> hex4(unsigned& v) {
    if (p_ + 4 > s_.size()) return fail("invalid escape");
    v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[p_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return fail("invalid escape");
    }
    return std::nullopt;
  }

  // Expects p_ on the opening quote. Stretches without escapes are appended in one piece, with run
  // marking where the current one begins; each escape first flushes the stretch before it and then
  // restarts run behind itself. On failure out may hold part of the text.
  std::optional<std::string> string(std::string& out) {
    ++p_;
    std::size_t run = p_;
    for (;;) {
      if (p_ >= s_.size()) return fail("unterminated string");
      char c = s_[p_];
      if (c == '"') {
        out.append(s_.substr(run, p_ - run));
        ++p_;
        break;
      }
      // The cast matters where char is signed: bytes of 0x80 and above would otherwise compare as
      // negative and be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character in string");
      if (c != '\\') {
        ++p_;
        continue;
      }
      out.append(s_.substr(run, p_ - run));
      ++p_;
      if (p_ >= s_.size()) return fail("unterminated string");
      char e = s_[p_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = 0;
          if (auto err = hex4(cp)) return err;
          if (cp >= 0xD800 && cp < 0xDC00) {
            unsigned low = 0;
            if (s_.substr(p_, 2) != "\\u") return fail("lone surrogate");
            p_ += 2;
            if (auto err = hex4(low)) return err;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return fail("lone surrogate");
          }
          char buf[4];
          int n = 0;
          // Encodes the code point as one to four UTF-8 bytes, six bits in each byte after the
          // first. 0x20AC becomes E2 82 AC, and 0x1F600 becomes F0 9F 98 80.
          if (cp < 0x80) buf[n++] = static_cast<char>(cp);
          else if (cp < 0x800) {
            buf[n++] = static_cast<char>(0xC0 | (cp >> 6));
            buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
          } else if (cp < 0x10000) {
            buf[n++] = static_cast<char>(0xE0 | (cp >> 12));
            buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            buf[n++] = static_cast<char>(0xF0 | (cp >> 18));
            buf[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            buf[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buf[n++] = static_cast<char>(0x80 | (cp & 0x3F));
          }
          out.append(buf, static_cast<std::size_t>(n));
          break;
        }
        default:
          return fail("invalid escape");
      }
      run = p_;
    }
    // Raw bytes were copied unchecked above, so the finished text is validated once here; the byte
    // in the message is the one behind the closing quote.
    if (!is_valid_utf8(out)) return fail("invalid UTF-8 in string");
    return std::nullopt;
  }
};

std::string invalid_type(const JsonValue& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}
std::string invalid_value(const JsonValue& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}

// A number of the wrong size gives "invalid value", anything that is no integer gives "invalid
// type". For i32, 3000000000 is an invalid value because it exceeds 2147483647, while 5.0 is an
// invalid type because it was parsed as a double. On failure out keeps its old value.
template <class T>
std::optional<std::string> read_integer(const JsonValue& value, T& out, std::string_view name) {
  if (auto u = std::get_if<std::uint64_t>(&value.v)) {
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return invalid_value(value, name);
    out = static_cast<T>(*u);
    return std::nullopt;
  }
  if (auto i = std::get_if<std::int64_t>(&value.v)) {
    // The parser produces int64_t only for numbers with a minus sign, so unsigned targets refuse
    // that alternative without looking at the number.
    if constexpr (std::is_unsigned_v<T>) {
      return invalid_value(value, name);
    } else {
      if (*i < std::numeric_limits<T>::min() || *i > std::numeric_limits<T>::max())
        return invalid_value(value, name);
      out = static_cast<T>(*i);
      return std::nullopt;
    }
  }
  return invalid_type(value, name);
}

}  // namespace

Result<JsonValue> parse_json(std::string_view text) { return JsonParser(text).document(); }

// Supplies the "found" part of type errors. Scalars show their content, but arrays and objects
// only their kind, which keeps messages short.
std::string describe(const JsonValue& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool b) const { return fmt::format("boolean `{}`", b); }
    std::string operator()(std::int64_t i) const { return fmt::format("integer `{}`", i); }
    std::string operator()(std::uint64_t u) const { return fmt::format("integer `{}`", u); }
    std::string operator()(double d) const { return fmt::format("floating point `{}`", to_json(d)); }
    std::string operator()(const std::string& s) const { return "string " + json_quote(s); }
    std::string operator()(const std::shared_ptr<JsonArray>&) const { return "sequence"; }
    std::string operator()(const std::shared_ptr<JsonObject>&) const { return "map"; }
  };
  return std::visit(Visitor{}, value.v);
}

std::optional<std::string> read_value(const JsonValue& value, bool& out) {
  if (auto b = std::get_if<bool>(&value.v)) {
    out = *b;
    return std::nullopt;
  }
  return invalid_type(value, "a boolean");
}
std::optional<std::string> read_value(const JsonValue& value, std::int32_t& out) {
  return read_integer(value, out, "i32");
}
std::optional<std::string> read_value(const JsonValue& value, std::uint32_t& out) {
  return read_integer(value, out, "u32");
}
std::optional<std::string> read_value(const JsonValue& value, std::int64_t& out) {
  return read_integer(value, out, "i64");
}
std::optional<std::string> read_value(const JsonValue& value, std::uint64_t& out) {
  return read_integer(value, out, "u64");
}
// Accepts integers too, so 3 can be read where a double is wanted; integers beyond 2^53 may be
// rounded.
std::optional<std::string> read_value(const JsonValue& value, double& out) {
  if (auto d = std::get_if<double>(&value.v)) out = *d;
  else if (auto i = std::get_if<std::int64_t>(&value.v)) out = static_cast<double>(*i);
  else if (auto u = std::get_if<std::uint64_t>(&value.v)) out = static_cast<double>(*u);
  else return invalid_type(value, "f64");
  return std::nullopt;
}
std::optional<std::string> read_value(const JsonValue& value, std::string& out) {
  if (auto s = value.string()) {
    out = *s;
    return std::nullopt;
  }
  return invalid_type(value, "a string");
}
// Accepts whatever was parsed, null included, so it cannot fail.
std::optional<std::string> read_value(const JsonValue& value, JsonValue& out) {
  out = value;
  return std::nullopt;
}

// Adds no white space and recurses through arrays and objects; members come out in the iteration
// order of JsonObject.
std::string write_json(const JsonValue& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool b) const { return to_json(b); }
    std::string operator()(std::int64_t i) const { return to_json(i); }
    std::string operator()(std::uint64_t u) const { return to_json(u); }
    std::string operator()(double d) const { return to_json(d); }
    std::string operator()(const std::string& s) const { return to_json(s); }
    std::string operator()(const std::shared_ptr<JsonArray>& a) const {
      std::string out = "[";
      for (std::size_t i = 0; i < a->size(); ++i) out += (i ? "," : "") + write_json((*a)[i]);
      return out + "]";
    }
    std::string operator()(const std::shared_ptr<JsonObject>& o) const {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, val] : *o) {
        out += (first ? "" : ",") + to_json(k) + ":" + write_json(val);
        first = false;
      }
      return out + "}";
    }
  };
  return std::visit(Visitor{}, v.v);
}

std::string to_json(std::monostate) { return "null"; }
std::string to_json(bool v) { return v ? "true" : "false"; }
std::string to_json(double v) {
  // JSON has no spelling for infinity or NaN, so both are written as null.
  if (!std::isfinite(v)) return "null";
  std::string s = fmt::format("{}", v);
  // Marks whole numbers as floating point: 5 is written as 5.0, so parse_json reads a double again
  // and not an integer. A form with an exponent, such as 1e+20, already does so and stays as it
  // is.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}
std::string to_json(std::int64_t v) { return std::to_string(v); }
std::string to_json(std::uint64_t v) { return std::to_string(v); }
std::string to_json(std::string_view v) { return json_quote(v); }

}  // namespace pq::fw
