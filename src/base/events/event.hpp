#pragma once
// Events to the web interface, declared once: a name and a payload record.
//
//   // in the emitting feature's header, next to the payload record:
//   struct SessionLost { std::string reason; };
//   constexpr auto json_describe(json::Of<SessionLost>) { ... }
//   inline constexpr events::Event<SessionLost> kSessionLost{"auth-session-lost"};
//   // every event the header declares, right below the declarations:
//   inline constexpr events::EventList kSessionEvents{kSessionLost, kStorageError};
//
//   events::emit(sink, kSessionLost, SessionLost{"expired"});   // to all windows
//   events::emit_to(app, "main", kSessionLost, payload);        // to one window
//
// The payload is the record's compact text. The program collects each
// header's event list (program/events.cpp); that gives every event its
// catalogue entry and its place in the web interface's generated event map
// and payload types.
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/event_sink.hpp"
#include "core/result.hpp"
#include "json/codec.hpp"

namespace pq::events {

// An event ready to send: its name and its payload text.
struct EventText {
  std::string_view name;
  std::string payload;
};

// The payload text of a record: its compact JSON, with any text that is not
// UTF-8 made so, since the page reads it as script source.
std::string payload_text(std::string compact);

// The payload of an event that carries nothing: sent as null.
struct NoPayload {};

template <class Payload>
concept EventPayload = json::Described<Payload> || std::is_same_v<Payload, NoPayload>;

template <EventPayload Payload>
struct Event {
  using payload_type = Payload;
  std::string_view name;
  std::string_view doc{};

  EventText text(const Payload& payload) const {
    if constexpr (std::is_same_v<Payload, NoPayload>)
      return EventText{name, "null"};
    else
      return EventText{name, payload_text(json::to_text(payload))};
  }
};

// The events one header declares, kept beside their declarations so that
// declaring an event and listing it happen in the same place.
template <class... Payload>
class EventList {
 public:
  explicit constexpr EventList(const Event<Payload>&... events) : events_(&events...) {}

  // Calls `f` with each event, in the order listed.
  template <class F>
  constexpr void for_each(F&& f) const {
    std::apply([&](const auto*... event) { (f(*event), ...); }, events_);
  }

 private:
  std::tuple<const Event<Payload>*...> events_;
};

template <class Payload>
Status emit(EventSink& sink, const Event<Payload>& event, const Payload& payload) {
  EventText t = event.text(payload);
  return sink.emit(t.name, t.payload);
}

// To the one window `label` of an application handle (anything with
// emit_to(label, event, payload_json)).
template <class Target, class Payload>
Status emit_to(Target& app, std::string_view label, const Event<Payload>& event, const Payload& payload) {
  EventText t = event.text(payload);
  return app.emit_to(label, t.name, t.payload);
}

}  // namespace pq::events
