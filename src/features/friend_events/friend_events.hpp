#pragma once
// Presence changes of the signed-in user's friends, kept per user for running
// games to poll with a cursor.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "json/value.hpp"
#include "p2p_events/event_records.hpp"
#include "p2p_events/event_ring.hpp"

namespace pq::friend_events {

using event_rings::FriendEvent;
using event_rings::FriendEventPage;

// Friend events are kept while at most this many whole seconds old.
inline constexpr std::int64_t kMaxAgeSecs = 299;

using Ring = event_rings::EventRing<FriendEvent>;

// The application keeps one as managed state and empties it when the
// signed-in user changes.
class FriendEventStore {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::friend_events::FriendEventStore";

  explicit FriendEventStore(const Clock& clock) : clock_(clock) {}

  // Stores `event` (its id is assigned here) in the user's ring.
  void push(std::string_view user_id, FriendEvent event);
  FriendEventPage read(std::string_view user_id, std::uint64_t after);
  // One pushed "presence" message of the real-time connection.
  void handle_presence(std::string_view user_id, const json::Value& data);
  // Empties the rings; the counter keeps counting.
  void clear();

 private:
  const Clock& clock_;
  std::mutex mutex_;
  std::map<std::string, Ring, std::less<>> rings_;
  std::uint64_t next_seq_ = 0;
};

}  // namespace pq::friend_events
