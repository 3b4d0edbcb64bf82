#pragma once
// The events the program emits to the web interface. Each is declared once,
// next to its payload record, in the feature that emits it (an
// events::Event); listing it here gives it its catalogue entry and its place
// in the web interface's generated event map and payload types.
#include <vector>

#include "bindings/event_catalogue.hpp"

namespace pq::program {

// Every emitted event, in catalogue order; the payload records are entered
// into `types`.
std::vector<bindings::EventSignature> describe_events(bindings::TypeSet& types);

}  // namespace pq::program
