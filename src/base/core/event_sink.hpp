#pragma once
// Where events to the web interface go. The application implements it (emit
// to all windows); a feature that emits needs only this one operation. Typed
// events and their payload records are declared with events::Event
// (events/event.hpp).
#include <string_view>

#include "core/result.hpp"

namespace pq {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends the event with its JSON payload text to all windows.
  virtual Status emit(std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace pq
