/*
 * Turns pushed lobby messages into events that a running game polls with a cursor. An invite names
 * its game, so handling one records the lobby's game for that user and then stores the event; the
 * later joined, left and closed messages are matched to a ring through that record. Rings and
 * lobby map have a lock apiece, and one is released before the other is taken.
 */
#include "p2p_events/p2p_events.hpp"

namespace pq::p2p_events {
namespace {

using Key = std::pair<std::string, std::string>;

Key key_of(std::string_view a, std::string_view b) { return {std::string(a), std::string(b)}; }

const json::Value* object_member(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.find(key) : nullptr;
}

}  // namespace

void P2pEventStore::push(std::string_view user_id, std::string_view game_id, P2pEvent event) {
  const std::int64_t now = clock_.boot_nanos();
  std::lock_guard lock(rings_mutex_);
  // One counter serves all the rings and is raised under their lock, so ids rise within a ring, as
  // the cursor comparison in read needs. The first id is 1, so a cursor of 0 starts before
  // everything.
  event.id = ++next_seq_;
  auto it = rings_.find(key_of(user_id, game_id));
  if (it == rings_.end()) it = rings_.emplace(key_of(user_id, game_id), Ring{}).first;
  event_rings::push(it->second, std::move(event), now, kMaxAgeSecs);
}

P2pEventPage P2pEventStore::read(std::string_view user_id, std::string_view game_id, std::uint64_t after) {
  const std::int64_t now = clock_.boot_nanos();
  std::lock_guard lock(rings_mutex_);
  auto it = rings_.find(key_of(user_id, game_id));
  // A pair without a ring gets an empty page with its own cursor back, not an error, and polling
  // creates no ring.
  if (it == rings_.end()) return P2pEventPage{{}, after, false};
  return event_rings::read<P2pEventPage>(it->second, after, now, kMaxAgeSecs);
}

void P2pEventStore::remember_lobby_game(std::string_view user_id, std::string_view lobby_id, std::string_view game_id) {
  std::lock_guard lock(lobbies_mutex_);
  lobby_games_[key_of(user_id, lobby_id)] = std::string(game_id);
}

std::optional<std::string> P2pEventStore::lobby_game_of(std::string_view user_id, std::string_view lobby_id) {
  std::lock_guard lock(lobbies_mutex_);
  auto it = lobby_games_.find(key_of(user_id, lobby_id));
  if (it == lobby_games_.end()) return std::nullopt;
  return it->second;
}

void P2pEventStore::forget_lobby(std::string_view user_id, std::string_view lobby_id) {
  std::lock_guard lock(lobbies_mutex_);
  lobby_games_.erase(key_of(user_id, lobby_id));
}

void P2pEventStore::handle_ws_event(std::string_view user_id, std::string_view type, const json::Value& data) {
  auto lobby_id = json::text_member(&data, "lobby_id");
  if (!lobby_id || lobby_id->empty()) return;
  if (type == "p2p_invite") {
    auto game_id = json::text_member(&data, "game_id");
    if (!game_id) return;
    remember_lobby_game(user_id, *lobby_id, *game_id);
    P2pEvent event;
    event.type = "invite";
    event.lobby_id = *lobby_id;
    event.join_code = json::text_member(&data, "join_code");
    const json::Value* from = object_member(data, "from");
    event.from_user_id = json::text_member(from, "id");
    event.pseudo = json::text_member(from, "pseudo");
    push(user_id, *game_id, std::move(event));
    return;
  }
  if (type != "p2p_member_left" && type != "p2p_lobby_closed" && type != "p2p_member_joined") return;
  auto game = lobby_game_of(user_id, *lobby_id);
  // A lobby whose game was not recorded has no ring to go to, so its message is dropped.
  if (!game) return;
  P2pEvent event;
  event.lobby_id = *lobby_id;
  if (type == "p2p_member_left") {
    event.type = "member_left";
    event.user_id = json::text_member(&data, "user_id");
    push(user_id, *game, std::move(event));
  } else if (type == "p2p_lobby_closed") {
    event.type = "lobby_closed";
    push(user_id, *game, std::move(event));
    // Comes after the lookup and the push; later messages for this lobby are then dropped until
    // its game is recorded again.
    forget_lobby(user_id, *lobby_id);
  } else {
    event.type = "member_joined";
    const json::Value* member = object_member(data, "member");
    event.user_id = json::text_member(member, "user_id");
    event.pseudo = json::text_member(member, "pseudo");
    event.payload = json::text_member(member, "payload");
    push(user_id, *game, std::move(event));
  }
}

void P2pEventStore::clear() {
  {
    // The inner scope ends this lock before the lobby lock is taken.
    std::lock_guard lock(rings_mutex_);
    rings_.clear();
  }
  std::lock_guard lock(lobbies_mutex_);
  lobby_games_.clear();
}

}  // namespace pq::p2p_events
