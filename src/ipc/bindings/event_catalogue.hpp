#pragma once
// The event catalogue: one entry per event the program emits to the web
// interface, with the shape of its payload record.
#include <string_view>

#include "bindings/describe.hpp"
#include "bindings/type_model.hpp"

namespace pq::bindings {

struct EventSignature {
  std::string_view name;  // as the web interface listens for it
  TypeShape payload;
  std::string_view docs;
};

// The entry of a declared event (events::Event<P>): its name, doc text and
// payload record, entered into `types`. An event whose payload is no record
// (events::NoPayload) carries null.
template <class Event>
EventSignature describe_event(const Event& event, TypeSet& types) {
  using Payload = typename Event::payload_type;
  if constexpr (json::Described<Payload>)
    return EventSignature{event.name, shape_of<Payload>(types), event.doc};
  else
    return EventSignature{event.name, TypeShape::unit(), event.doc};
}

}  // namespace pq::bindings
