#pragma once
// The bounded, age-limited ring of events kept per key for running games to
// poll with a cursor. Both event stores share this shape; the caller holds its
// store's lock around every call.
#include <cstdint>
#include <deque>
#include <vector>

namespace pq::event_rings {

inline constexpr std::size_t kRingCapacity = 256;

template <class Event>
struct EventRing {
  struct Stored {
    Event event;
    std::int64_t at = 0;  // monotonic nanoseconds when stored
  };
  std::deque<Stored> events;  // oldest first, ids rising
  std::uint64_t highest_dropped = 0;
};

// Age in whole seconds, truncated; an instant later than `now` is age 0.
inline std::int64_t age_secs(std::int64_t now, std::int64_t at) { return now <= at ? 0 : (now - at) / 1'000'000'000; }

// Removes front events older than `max_age_secs` whole seconds, stopping at
// the first one young enough.
template <class Event>
void prune(EventRing<Event>& ring, std::int64_t now, std::int64_t max_age_secs) {
  while (!ring.events.empty()) {
    const auto& front = ring.events.front();
    if (age_secs(now, front.at) <= max_age_secs) return;
    if (front.event.id > ring.highest_dropped) ring.highest_dropped = front.event.id;
    ring.events.pop_front();
  }
}

// Prunes, drops the oldest when full, then appends `event` (its id already set).
template <class Event>
void push(EventRing<Event>& ring, Event event, std::int64_t now, std::int64_t max_age_secs) {
  prune(ring, now, max_age_secs);
  if (ring.events.size() >= kRingCapacity) {
    ring.highest_dropped = ring.events.front().event.id;
    ring.events.pop_front();
  }
  ring.events.push_back({std::move(event), now});
}

// The page after `after`: prunes, then copies the newer events.
template <class Page, class Event>
Page read(EventRing<Event>& ring, std::uint64_t after, std::int64_t now, std::int64_t max_age_secs) {
  prune(ring, now, max_age_secs);
  Page page;
  page.cursor = after;
  for (const auto& stored : ring.events) {
    if (stored.event.id > after) page.events.push_back(stored.event);
  }
  if (!page.events.empty()) page.cursor = page.events.back().id;
  page.dropped = after < ring.highest_dropped;
  return page;
}

}  // namespace pq::event_rings
