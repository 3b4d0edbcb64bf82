#include "events/event.hpp"

#include "core/text.hpp"

namespace pq::events {

std::string payload_text(std::string compact) {
  // JSON's structure is ASCII and never part of a multi-byte sequence, so
  // mending the whole text mends exactly the strings inside it.
  return utf8_lossy(compact);
}

}  // namespace pq::events
