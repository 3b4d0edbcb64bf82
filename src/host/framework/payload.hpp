#pragma once
// The argument object of an IPC call as a JSON value tree, and the readers
// that turn one member into a parameter's type, with the reader's failure
// texts ("invalid type: {}, expected {}", "invalid value: {}, expected {}").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "json/codec.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace pq::fw {

using JsonValue = json::Value;
using JsonArray = json::Array;
using JsonObject = json::Object;

inline Result<JsonValue> parse_json(std::string_view text) { return json::parse(text); }
// Compact JSON text of a tree; object members in key order.
inline std::string write_json(const JsonValue& value) { return json::to_compact(value); }

inline const JsonObject* object_of(const JsonValue& v) { return v.is_object() ? &v.as_object() : nullptr; }
inline const JsonArray* array_of(const JsonValue& v) { return v.is_array() ? &v.as_array() : nullptr; }
inline const std::string* string_of(const JsonValue& v) { return v.is_string() ? &v.as_string() : nullptr; }

// Reads `value` into `out`; nullopt on success, else the failure text.
std::optional<std::string> read_value(const JsonValue& value, bool& out);
std::optional<std::string> read_value(const JsonValue& value, std::int32_t& out);
std::optional<std::string> read_value(const JsonValue& value, std::uint32_t& out);
std::optional<std::string> read_value(const JsonValue& value, std::int64_t& out);
std::optional<std::string> read_value(const JsonValue& value, std::uint64_t& out);
std::optional<std::string> read_value(const JsonValue& value, double& out);
std::optional<std::string> read_value(const JsonValue& value, std::string& out);
std::optional<std::string> read_value(const JsonValue& value, JsonValue& out);
// Records and enums with a JSON descriptor read through their codec.
template <json::Described T>
std::optional<std::string> read_value(const JsonValue& value, T& out) {
  auto r = json::from_value<T>(value);
  if (!r) return std::move(r).error();
  out = std::move(*r);
  return std::nullopt;
}
template <class T>
std::optional<std::string> read_value(const JsonValue& value, std::vector<T>& out);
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
  if (!value.is_array()) return "invalid type: " + json::describe(value) + ", expected a sequence";
  std::vector<T> result;
  for (const auto& item : value.as_array()) {
    T element{};
    if (auto e = read_value(item, element)) return e;
    result.push_back(std::move(element));
  }
  out = std::move(result);
  return std::nullopt;
}

// Answer texts: what a command body returns, written as JSON.
struct RawJson {
  std::string text;
};
inline std::string to_json(std::monostate) { return "null"; }
inline std::string to_json(bool v) { return v ? "true" : "false"; }
std::string to_json(double v);
inline std::string to_json(std::int64_t v) { return std::to_string(v); }
inline std::string to_json(std::uint64_t v) { return std::to_string(v); }
inline std::string to_json(std::int32_t v) { return to_json(static_cast<std::int64_t>(v)); }
inline std::string to_json(std::uint32_t v) { return to_json(static_cast<std::uint64_t>(v)); }
std::string to_json(std::string_view v);
inline std::string to_json(const std::string& v) { return to_json(std::string_view(v)); }
inline std::string to_json(const char* v) { return to_json(std::string_view(v)); }
inline std::string to_json(const RawJson& v) { return v.text; }
inline std::string to_json(const JsonValue& v) { return write_json(v); }
template <json::Described T>
std::string to_json(const T& v) {
  return json::to_text(v);
}
// A list of records is written by one writer into one text, made as large
// as its first record suggests for all of them once that is written: a long
// list (a library of thousands of games) then neither copies each record's
// text nor grows through fresh memory by doubling.
template <json::Described T>
std::string to_json(const std::vector<T>& v) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (std::size_t i = 0; i < v.size(); ++i) {
    json::write(w, v[i]);
    if (i == 0 && v.size() > 1) out.reserve(out.size() * v.size() + out.size() * v.size() / 4 + 2);
  }
  w.end_array();
  return out;
}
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
