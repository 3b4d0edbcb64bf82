#pragma once
// Reading a record from text and writing it back, for table tests.
#include <string>
#include <string_view>

#include "json/codec.hpp"

namespace pq::records::testing {

// The compact text written back from TEXT, or "error: " and the failure
// without its position.
template <class T>
std::string read_write(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r.ok()) {
    std::string e = r.error();
    auto at = e.rfind(" at line ");
    if (at != std::string::npos) e.resize(at);
    return "error: " + e;
  }
  return json::to_text(*r);
}

// The text written from the value form of the record read from TEXT.
template <class T>
std::string read_build(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r.ok()) return "error: " + r.error();
  return json::to_compact(json::build_value(*r));
}

struct Case {
  std::string input;
  std::string expected;
};

}  // namespace pq::records::testing
