#pragma once
// Events to the web interface. The application framework implements
// EventSink (emit to all windows); this library only needs the one operation.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace pq::api {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends the event with its JSON payload text to all windows.
  virtual Status emit(std::string_view event, std::string_view payload_json) = 0;
};

// The process-wide cell of the application handle used for "api-error". It is
// filled at most once (a later attempt leaves the first sink in place) by the
// set-up hook; the sink must live until the process ends. Until it is filled,
// api-error events are dropped. Returns true when this call filled it.
bool set_api_error_sink(EventSink* sink);
EventSink* api_error_sink();

// The payload of "api-error".
struct ApiErrorEvent {
  std::string kind;  // "server", "validation" or "parse"
  std::string method;
  std::string path;  // cut before its first "?"
  std::uint16_t status = 0;
  std::optional<std::string> code;
  std::optional<std::string> trace_id;

  // {"kind":..,"method":..,"path":..,"status":..,"code":..,"trace_id":..}
  std::string to_json() const;
  bool operator==(const ApiErrorEvent&) const = default;
};

// Decides whether a decoded answer is reported, and with what. `decoded` is
// true exactly when the answer became a value of the expected type.
std::optional<ApiErrorEvent> api_error_event(std::string_view method, std::string_view path, std::uint16_t status,
                                             std::string_view body, std::optional<std::string> trace_id, bool decoded);

// Reports the answer through the api-error cell when it qualifies. Never fails.
void emit_api_error(std::string_view method, std::string_view path, std::uint16_t status, std::string_view body,
                    std::optional<std::string> trace_id, bool decoded);

// The top-level "code" member of a JSON object body when it is a string.
std::optional<std::string> top_level_code(std::string_view body);

}  // namespace pq::api
