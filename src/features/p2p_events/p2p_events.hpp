#pragma once
// Lobby events for running games: the rings per (user, game) that the
// real-time connection fills and the SDK server reads with a cursor, and the
// map that tells which game a lobby belongs to.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/clock.hpp"
#include "json/value.hpp"
#include "p2p_events/event_records.hpp"
#include "p2p_events/event_ring.hpp"

namespace pq::p2p_events {

using event_rings::P2pEvent;
using event_rings::P2pEventPage;

// Lobby events are kept while at most this many whole seconds old.
inline constexpr std::int64_t kMaxAgeSecs = 599;

using Ring = event_rings::EventRing<P2pEvent>;

// The application keeps one as managed state and empties it when the
// signed-in user changes.
class P2pEventStore {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::p2p_events::P2pEventStore";

  explicit P2pEventStore(const Clock& clock) : clock_(clock) {}

  // Stores `event` (its id is assigned here) in the ring of (user, game).
  void push(std::string_view user_id, std::string_view game_id, P2pEvent event);
  P2pEventPage read(std::string_view user_id, std::string_view game_id, std::uint64_t after);
  void remember_lobby_game(std::string_view user_id, std::string_view lobby_id, std::string_view game_id);
  std::optional<std::string> lobby_game_of(std::string_view user_id, std::string_view lobby_id);
  // One pushed "p2p_…" message of the real-time connection.
  void handle_ws_event(std::string_view user_id, std::string_view type, const json::Value& data);
  // Empties the rings, then the lobby map; the counter keeps counting.
  void clear();

 private:
  void forget_lobby(std::string_view user_id, std::string_view lobby_id);

  const Clock& clock_;
  // Lock A: rings and counter. Lock B: lobby map. Never held together.
  std::mutex rings_mutex_;
  std::map<std::pair<std::string, std::string>, Ring, std::less<>> rings_;
  std::uint64_t next_seq_ = 0;
  std::mutex lobbies_mutex_;
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> lobby_games_;
};

}  // namespace pq::p2p_events
