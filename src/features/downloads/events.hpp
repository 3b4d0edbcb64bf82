#pragma once
// The events of downloads and installs: the progress of an install's
// integrity check.
#include <cstdint>
#include <string>

#include "events/event.hpp"
#include "json/codec.hpp"

namespace pq::downloads {

// The payload of "verify-progress": `checked` files of `total` verified so
// far, `current_path` the one being checked ("" in the last event).
struct VerifyProgressEvent {
  std::string game_id;
  std::uint32_t checked = 0;
  std::uint32_t total = 0;
  std::string current_path;
  bool operator==(const VerifyProgressEvent&) const = default;
};

constexpr auto json_describe(json::Of<VerifyProgressEvent>) {
  using R = VerifyProgressEvent;
  return json::record<R>("VerifyProgressEvent", json::required("game_id", &R::game_id),
                         json::required("checked", &R::checked), json::required("total", &R::total),
                         json::required("current_path", &R::current_path));
}

inline constexpr events::Event<VerifyProgressEvent> kVerifyProgress{"verify-progress"};
inline constexpr events::EventList kVerifyEvents{kVerifyProgress};

}  // namespace pq::downloads

PQ_JSON_DECLARE_CODEC(pq::downloads::VerifyProgressEvent);
