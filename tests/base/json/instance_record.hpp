#pragma once
// A record whose codecs are compiled once, in instance_record.cpp.
#include <string>
#include <vector>

#include "json/codec.hpp"

namespace pq::json::instance_test {

struct Shelf {
  std::string title;
  std::vector<std::string> items;
};
constexpr auto json_describe(Of<Shelf>) {
  return record<Shelf>("Shelf", required("title", &Shelf::title), defaulted("items", &Shelf::items));
}

}  // namespace pq::json::instance_test

PQ_JSON_DECLARE_CODEC(pq::json::instance_test::Shelf);
