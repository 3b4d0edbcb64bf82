#include "friend_events/friend_events.hpp"

#include <optional>

namespace pq::friend_events {

void FriendEventStore::push(std::string_view user_id, FriendEvent event) {
  const std::int64_t now = clock_.boot_nanos();
  std::lock_guard lock(mutex_);
  event.id = ++next_seq_;
  auto it = rings_.find(user_id);
  if (it == rings_.end()) it = rings_.emplace(std::string(user_id), Ring{}).first;
  event_rings::push(it->second, std::move(event), now, kMaxAgeSecs);
}

FriendEventPage FriendEventStore::read(std::string_view user_id, std::uint64_t after) {
  const std::int64_t now = clock_.boot_nanos();
  std::lock_guard lock(mutex_);
  auto it = rings_.find(user_id);
  if (it == rings_.end()) return FriendEventPage{{}, after, false};
  return event_rings::read<FriendEventPage>(it->second, after, now, kMaxAgeSecs);
}

void FriendEventStore::handle_presence(std::string_view user_id, const json::Value& data) {
  auto friend_id = json::text_member(&data, "userId");
  if (!friend_id || friend_id->empty()) return;
  const bool online = json::text_member(&data, "status") == std::optional<std::string>("online");
  auto game = json::text_member(&data, "game_id");
  if (game && game->empty()) game.reset();
  FriendEvent event;
  event.type = "presence";
  event.user_id = *friend_id;
  event.online = online;
  if (online) event.playing_game_id = std::move(game);
  push(user_id, std::move(event));
}

void FriendEventStore::clear() {
  std::lock_guard lock(mutex_);
  rings_.clear();
}

}  // namespace pq::friend_events
