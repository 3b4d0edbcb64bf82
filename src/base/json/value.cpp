/*
 * Implements lookup, comparison, conversion and error wording for the two JSON trees. Lookups in a
 * Value go through its sorted map, and the conversions walk a tree recursively, building a
 * separate copy in the other form. Going from Content to Value drops source order and repeated
 * keys, so that direction can lose information. The describe functions borrow the writer's number
 * and string formatting, so messages show scalars as JSON output would.
 */
#include "json/value.hpp"

#include "json/writer.hpp"

namespace pq::json {

// Integers of magnitude above 2^53 may be rounded, as a double has 53 bits of precision.
double Number::as_f64() const {
  switch (type) {
    case Type::U64:
      return static_cast<double>(u);
    case Type::I64:
      return static_cast<double>(i);
    case Type::F64:
      return f;
  }
  return f;
}

// The type is part of the value: u64 1 and f64 1.0 differ. Two f64 values follow the floating
// point rules, so NaN is unequal to itself and 0.0 equals -0.0.
bool Number::operator==(const Number& o) const {
  if (type != o.type) return false;
  switch (type) {
    case Type::U64:
      return u == o.u;
    case Type::I64:
      return i == o.i;
    case Type::F64:
      return f == o.f;
  }
  return false;
}

// The pointer refers into the map node: inserting other keys leaves it valid, erasing this member
// or replacing the object does not.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

std::optional<std::string> text_member(const Object& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->second.is_string()) return std::nullopt;
  return it->second.as_string();
}

// Accepting nullptr lets the result of find() be passed straight in, so a missing outer member
// reads as a missing text.
std::optional<std::string> text_member(const Value* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return std::nullopt;
  return text_member(object->as_object(), key);
}

// A missing key is inserted with a null value, so even a read through this can change the tree. On
// a null value, v["a"]["b"] = 1 builds both levels; on a non-null value that is no object,
// as_object() throws.
Value& Value::operator[](std::string_view key) {
  if (is_null()) v_ = Object{};
  Object& o = as_object();
  auto it = o.find(key);
  if (it == o.end()) it = o.emplace(std::string(key), Value()).first;
  return it->second;
}

// Members compare in order, so {"a":1,"b":2} and {"b":2,"a":1} differ here but are equal as
// Values.
bool Content::operator==(const Content& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return b == o.b;
    case Kind::Number:
      return number == o.number;
    case Kind::String:
      return text == o.text;
    case Kind::Array:
      return items == o.items;
    case Kind::Object:
      return members == o.members;
  }
  return false;
}

Content to_content(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return Content::null();
    case Kind::Bool:
      return Content::boolean(v.as_bool());
    case Kind::Number:
      return Content::num(v.as_number());
    case Kind::String:
      return Content::string(v.as_string());
    case Kind::Array: {
      std::vector<Content> items;
      items.reserve(v.as_array().size());
      for (const Value& e : v.as_array()) items.push_back(to_content(e));
      return Content::array(std::move(items));
    }
    case Kind::Object: {
      std::vector<Content::Member> members;
      members.reserve(v.as_object().size());
      for (const auto& [k, e] : v.as_object()) members.emplace_back(k, to_content(e));
      return Content::object(std::move(members));
    }
  }
  return Content::null();
}

Value to_value(const Content& c) {
  switch (c.kind) {
    case Kind::Null:
      return Value();
    case Kind::Bool:
      return Value(c.b);
    case Kind::Number:
      return Value(c.number);
    case Kind::String:
      return Value(c.text);
    case Kind::Array: {
      Array items;
      items.reserve(c.items.size());
      for (const Content& e : c.items) items.push_back(to_value(e));
      return Value(std::move(items));
    }
    case Kind::Object: {
      Object members;
      // Assigning over an earlier entry makes the last duplicate win: {"a":1,"a":3} becomes
      // {"a":3}.
      for (const auto& [k, e] : c.members) members.insert_or_assign(k, to_value(e));
      return Value(std::move(members));
    }
  }
  return Value();
}

std::string describe_number(const Number& n) {
  switch (n.type) {
    case Number::Type::U64:
      return "integer `" + std::to_string(n.u) + "`";
    case Number::Type::I64:
      return "integer `" + std::to_string(n.i) + "`";
    case Number::Type::F64: {
      std::string out = "floating point `";
      // A whole f64 keeps its ".0", so 5.0 reads as floating point `5.0`, distinct from integer
      // `5`.
      append_f64(out, n.f);
      out += '`';
      return out;
    }
  }
  return {};
}

std::string describe_string(std::string_view s) {
  std::string out = "string ";
  append_quoted(out, s);
  return out;
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
      return describe_number(v.as_number());
    case Kind::String:
      return describe_string(v.as_string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return {};
}

std::string describe(const Content& c) {
  switch (c.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return c.b ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
      return describe_number(c.number);
    case Kind::String:
      return describe_string(c.text);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return {};
}

}  // namespace pq::json
