#pragma once
// The argument object of an IPC call as a value tree, and the readers that
// turn one member into a parameter's type, with the reader's failure texts.
//
// This tree is the IPC layer's own until the shared JSON codec kernel is
// merged into this branch; then the kernel's Value and record readers take
// its place behind the same calls.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"

namespace pq::fw {

struct JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

struct JsonValue {
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
               std::shared_ptr<JsonArray>, std::shared_ptr<JsonObject>>
      v;
  bool is_null() const { return v.index() == 0; }
  const JsonObject* object() const;
  const JsonArray* array() const;
  const std::string* string() const { return std::get_if<std::string>(&v); }
};

// Strict JSON text to a tree; the error names what was wrong and where.
Result<JsonValue> parse_json(std::string_view text);

// How a found value is named in failure texts: "null", "boolean `true`",
// "integer `3`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const JsonValue& value);

// Reads `value` into `out`; nullopt on success, else the failure text.
std::optional<std::string> read_value(const JsonValue& value, bool& out);
std::optional<std::string> read_value(const JsonValue& value, std::int32_t& out);
std::optional<std::string> read_value(const JsonValue& value, std::uint32_t& out);
std::optional<std::string> read_value(const JsonValue& value, std::int64_t& out);
std::optional<std::string> read_value(const JsonValue& value, std::uint64_t& out);
std::optional<std::string> read_value(const JsonValue& value, double& out);
std::optional<std::string> read_value(const JsonValue& value, std::string& out);
std::optional<std::string> read_value(const JsonValue& value, JsonValue& out);
template <class T>
std::optional<std::string> read_value(const JsonValue& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  T inner{};
  if (auto e = read_value(value, inner)) return e;
  out = std::move(inner);
  return std::nullopt;
}
template <class T>
std::optional<std::string> read_value(const JsonValue& value, std::vector<T>& out) {
  const JsonArray* items = value.array();
  if (!items) return "invalid type: " + describe(value) + ", expected a sequence";
  std::vector<T> result;
  for (const auto& item : *items) {
    T element{};
    if (auto e = read_value(item, element)) return e;
    result.push_back(std::move(element));
  }
  out = std::move(result);
  return std::nullopt;
}

// Compact JSON text of a tree; object members in key order.
std::string write_json(const JsonValue& value);

// Answer texts: what a command body returns, written as JSON.
struct RawJson {
  std::string text;
};
std::string to_json(std::monostate);
std::string to_json(bool v);
std::string to_json(double v);
std::string to_json(std::int64_t v);
std::string to_json(std::uint64_t v);
inline std::string to_json(std::int32_t v) { return to_json(static_cast<std::int64_t>(v)); }
inline std::string to_json(std::uint32_t v) { return to_json(static_cast<std::uint64_t>(v)); }
std::string to_json(std::string_view v);
inline std::string to_json(const std::string& v) { return to_json(std::string_view(v)); }
inline std::string to_json(const char* v) { return to_json(std::string_view(v)); }
inline std::string to_json(const RawJson& v) { return v.text; }
template <class T>
std::string to_json(const std::optional<T>& v) {
  return v ? to_json(*v) : "null";
}
template <class T>
std::string to_json(const std::vector<T>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    out += to_json(v[i]);
  }
  return out + "]";
}

}  // namespace pq::fw
