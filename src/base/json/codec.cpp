#include "json/codec.hpp"

namespace pq::json::detail {

std::string backquoted_list(const std::string_view* names, std::size_t n) {
  if (n == 0) return "there are no variants";
  auto q = [](std::string_view s) { return "`" + std::string(s) + "`"; };
  if (n == 1) return q(names[0]);
  if (n == 2) return q(names[0]) + " or " + q(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ", ";
    out += q(names[i]);
  }
  return out;
}

std::string unknown_variant(std::string_view found, const std::string_view* names, std::size_t n) {
  if (n == 0) return "unknown variant `" + std::string(found) + "`, there are no variants";
  return "unknown variant `" + std::string(found) + "`, expected " + backquoted_list(names, n);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string record_expecting(bool variant, std::string_view name) {
  return (variant ? "struct variant " : "struct ") + std::string(name);
}

std::string record_array_expecting(bool variant, std::string_view name, std::size_t fields) {
  return record_expecting(variant, name) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

std::string invalid_length(std::size_t index, bool variant, std::string_view name, std::size_t fields) {
  return "invalid length " + std::to_string(index) + ", expected " + record_array_expecting(variant, name, fields);
}

void put_member(Object& o, std::string_view key, Value&& v) { o.insert_or_assign(std::string(key), std::move(v)); }

}  // namespace pq::json::detail
