#pragma once
// In-memory JSON trees.
//
// `Value` is the parsed form: objects hold each key once, ordered by the bytes
// of the key (inserting a key that is there already replaces its value), so
// any text written from a Value lists keys in ascending byte order.
//
// `Content` is the buffered form used while decoding tagged, untagged,
// flattened and catch-all records: objects keep every member in source order,
// duplicates included.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pq::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

// A JSON number: an integer that is not negative is held as u64, a negative
// one as i64, anything with a fraction or exponent (or beyond the 64-bit
// integer range) as f64.
struct Number {
  enum class Type { U64, I64, F64 };
  Type type = Type::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  static Number from_u64(std::uint64_t v) { return Number{Type::U64, v, 0, 0}; }
  static Number from_i64(std::int64_t v) {
    return v >= 0 ? from_u64(static_cast<std::uint64_t>(v)) : Number{Type::I64, 0, v, 0};
  }
  static Number from_f64(double v) { return Number{Type::F64, 0, 0, v}; }

  bool is_integer() const { return type != Type::F64; }
  double as_f64() const;
  bool operator==(const Number& o) const;
};

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}                                  // NOLINT
  Value(bool b) : v_(b) {}                                  // NOLINT
  Value(int n) : v_(Number::from_i64(n)) {}                 // NOLINT
  Value(long n) : v_(Number::from_i64(n)) {}                // NOLINT
  Value(long long n) : v_(Number::from_i64(n)) {}           // NOLINT
  Value(unsigned n) : v_(Number::from_u64(n)) {}            // NOLINT
  Value(unsigned long n) : v_(Number::from_u64(n)) {}       // NOLINT
  Value(unsigned long long n) : v_(Number::from_u64(n)) {}  // NOLINT
  Value(double d) : v_(Number::from_f64(d)) {}              // NOLINT
  Value(Number n) : v_(n) {}                                // NOLINT
  Value(std::string s) : v_(std::move(s)) {}                // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}         // NOLINT
  Value(const char* s) : v_(std::string(s)) {}              // NOLINT
  Value(Array a) : v_(std::move(a)) {}                      // NOLINT
  Value(Object o) : v_(std::move(o)) {}                     // NOLINT

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors; calling the wrong one for the kind throws std::bad_variant_access.
  bool as_bool() const { return std::get<bool>(v_); }
  const Number& as_number() const { return std::get<Number>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // The member under KEY of an object, or nullptr (also when not an object).
  const Value* find(std::string_view key) const;
  // The member under KEY; a null value becomes an empty object first.
  Value& operator[](std::string_view key);

  bool operator==(const Value& o) const { return v_ == o.v_; }

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

// The member under KEY when it is a string; nullopt when it is absent or of
// another kind, and when the value is no object or a nullptr.
std::optional<std::string> text_member(const Object& object, std::string_view key);
std::optional<std::string> text_member(const Value* object, std::string_view key);

// Buffered JSON: every member of an object in source order.
struct Content {
  using Member = std::pair<std::string, Content>;
  Kind kind = Kind::Null;
  bool b = false;
  Number number;
  std::string text;             // String
  std::vector<Content> items;   // Array
  std::vector<Member> members;  // Object

  static Content null() { return {}; }
  static Content boolean(bool v) {
    Content c;
    c.kind = Kind::Bool;
    c.b = v;
    return c;
  }
  static Content num(Number n) {
    Content c;
    c.kind = Kind::Number;
    c.number = n;
    return c;
  }
  static Content string(std::string s) {
    Content c;
    c.kind = Kind::String;
    c.text = std::move(s);
    return c;
  }
  static Content array(std::vector<Content> v = {}) {
    Content c;
    c.kind = Kind::Array;
    c.items = std::move(v);
    return c;
  }
  static Content object(std::vector<Member> m = {}) {
    Content c;
    c.kind = Kind::Object;
    c.members = std::move(m);
    return c;
  }

  bool operator==(const Content& o) const;
};

// Conversions between the two trees. Content -> Value keeps the last of
// duplicated keys.
Content to_content(const Value& v);
Value to_value(const Content& c);

// How a value is named in "invalid type: {}, expected {}": null, boolean
// `true`, integer `5`, floating point `1.5`, string "text", sequence, map.
std::string describe(const Value& v);
std::string describe(const Content& c);
std::string describe_number(const Number& n);
std::string describe_string(std::string_view s);

}  // namespace pq::json
