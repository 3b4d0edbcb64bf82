#pragma once

#include <optional>

#include "fakes/dev_service.hpp"
#include "json/codec.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace pq::testing {

// The request's body read as a B; none when it does not read. Read in
// place: no Result<B> is compiled per body.
template <class B>
std::optional<B> dev_read_body(const DevRequest& r) {
  std::optional<B> out(std::in_place);
  if (!json::read_text(r.http.body, *out).ok()) return std::nullopt;
  return out;
}

// A 200 answer holding `value`.
template <class T>
FakeReply dev_answer(const T& value) {
  return dev_json(200, json::to_text(value));
}

}  // namespace pq::testing
