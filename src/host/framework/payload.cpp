#include "framework/payload.hpp"

#include <fmt/format.h>

#include <limits>
#include <type_traits>

namespace pq::fw {

namespace {

std::string invalid_type(const JsonValue& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json::describe(v), expected);
}
std::string invalid_value(const JsonValue& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", json::describe(v), expected);
}

template <class T>
std::optional<std::string> read_integer(const JsonValue& value, T& out, std::string_view name) {
  if (!value.is_number() || !value.as_number().is_integer()) return invalid_type(value, name);
  const json::Number& n = value.as_number();
  if (n.type == json::Number::Type::U64) {
    if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return invalid_value(value, name);
    out = static_cast<T>(n.u);
    return std::nullopt;
  }
  if constexpr (std::is_unsigned_v<T>) {
    return invalid_value(value, name);
  } else {
    if (n.i < std::numeric_limits<T>::min()) return invalid_value(value, name);
    out = static_cast<T>(n.i);
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> read_value(const JsonValue& value, bool& out) {
  if (!value.is_bool()) return invalid_type(value, "a boolean");
  out = value.as_bool();
  return std::nullopt;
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
std::optional<std::string> read_value(const JsonValue& value, double& out) {
  if (!value.is_number()) return invalid_type(value, "f64");
  out = value.as_number().as_f64();
  return std::nullopt;
}
std::optional<std::string> read_value(const JsonValue& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.as_string();
  return std::nullopt;
}
std::optional<std::string> read_value(const JsonValue& value, JsonValue& out) {
  out = value;
  return std::nullopt;
}

std::string to_json(double v) {
  std::string out;
  json::append_f64(out, v);
  return out;
}

std::string to_json(std::string_view v) {
  std::string out;
  json::append_quoted(out, v);
  return out;
}

}  // namespace pq::fw
