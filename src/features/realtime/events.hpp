#pragma once
// The events of the backend's real-time connection: whether it is open, and
// every event the backend pushes, passed on as it came.
#include <string>

#include "events/event.hpp"
#include "json/codec.hpp"
#include "json/value.hpp"

namespace pq::realtime {

// The payload of "ws-status".
struct WsStatusPayload {
  bool connected = false;
};
constexpr auto json_describe(json::Of<WsStatusPayload>) {
  using R = WsStatusPayload;
  return json::record<R>("WsStatusPayload", json::required("connected", &R::connected));
}

// One event the backend pushed: the payload of "ws-event". `data` is any JSON
// value (null included); its objects are written with their keys in byte
// order, and keys the backend sent beside "type" and "data" are dropped.
struct WsEventPayload {
  std::string type;
  json::Value data;
};
constexpr auto json_describe(json::Of<WsEventPayload>) {
  using R = WsEventPayload;
  return json::record<R>("WsEventPayload", json::required("type", &R::type), json::required("data", &R::data));
}

inline constexpr events::Event<WsStatusPayload> kWsStatus{
    "ws-status", " Whether the launcher's real-time connection to the backend is open."};
inline constexpr events::Event<WsEventPayload> kWsEvent{"ws-event", " An event the backend pushed, as it came."};

inline constexpr events::EventList kRealtimeEvents{kWsStatus, kWsEvent};

}  // namespace pq::realtime

PQ_JSON_DECLARE_CODEC(pq::realtime::WsStatusPayload);
PQ_JSON_DECLARE_CODEC(pq::realtime::WsEventPayload);
