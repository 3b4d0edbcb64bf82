#pragma once
// The events the request road emits: "api-error" for answers the web
// interface should hear about, "auth-offline-changed" for the offline flag.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/event_sink.hpp"
#include "core/result.hpp"
#include "events/event.hpp"

namespace pq::api {

using pq::EventSink;

// The payload of "api-error".
struct ApiErrorEvent {
  std::string kind;  // "server", "validation" or "parse"
  std::string method;
  std::string path;  // cut before its first "?"
  std::uint16_t status = 0;
  std::optional<std::string> code;
  std::optional<std::string> trace_id;

  bool operator==(const ApiErrorEvent&) const = default;
};

constexpr auto json_describe(json::Of<ApiErrorEvent>) {
  using R = ApiErrorEvent;
  return json::record<R>("ApiErrorEvent", json::required("kind", &R::kind).doc(R"( "server", "validation" or "parse")"),
                         json::required("method", &R::method),
                         json::required("path", &R::path).doc(" The request path without its query."),
                         json::required("status", &R::status), json::required("code", &R::code),
                         json::required("trace_id", &R::trace_id));
}

// {"kind":..,"method":..,"path":..,"status":..,"code":..,"trace_id":..}
inline constexpr events::Event<ApiErrorEvent> kApiError{"api-error",
                                                        " A backend answer failed on the server, in validation or in "
                                                        "decoding."};

// The payload of "auth-offline-changed".
struct OfflineChanged {
  bool offline = false;
  bool operator==(const OfflineChanged&) const = default;
};

constexpr auto json_describe(json::Of<OfflineChanged>) {
  using R = OfflineChanged;
  return json::record<R>("OfflineChanged", json::required("offline", &R::offline));
}

inline constexpr events::Event<OfflineChanged> kAuthOfflineChanged{"auth-offline-changed",
                                                                   " The application went offline or back online."};

inline constexpr events::EventList kApiEvents{kApiError, kAuthOfflineChanged};

// Decides whether a decoded answer is reported, and with what. `decoded` is
// true exactly when the answer became a value of the expected type.
std::optional<ApiErrorEvent> api_error_event(std::string_view method, std::string_view path, std::uint16_t status,
                                             std::string_view body, std::optional<std::string> trace_id, bool decoded);

// Reports the answer to `sink` when it qualifies; without a sink nothing is
// reported. Never fails.
void emit_api_error(EventSink* sink, std::string_view method, std::string_view path, std::uint16_t status,
                    std::string_view body, std::optional<std::string> trace_id, bool decoded);

// The top-level "code" member of a JSON object body when it is a string.
std::optional<std::string> top_level_code(std::string_view body);

}  // namespace pq::api

PQ_JSON_DECLARE_CODEC(pq::api::ApiErrorEvent);
PQ_JSON_DECLARE_CODEC(pq::api::OfflineChanged);
