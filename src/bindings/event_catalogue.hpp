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
// payload record, entered into `types`.
template <class Event>
EventSignature describe_event(const Event& event, TypeSet& types) {
  return EventSignature{event.name, shape_of<typename Event::payload_type>(types), event.doc};
}

}  // namespace pq::bindings
