#pragma once
// The events running games read from the rings, and the pages a read gives.
// Keys are written in declaration order; absent optional values as null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.hpp"

namespace pq::event_rings {

// One presence change of a friend, as a game reads it from its ring.
struct FriendEvent {
  std::uint64_t id = 0;
  std::string type;
  std::string user_id;
  bool online = false;
  std::optional<std::string> playing_game_id;
};
constexpr auto json_describe(json::Of<FriendEvent>) {
  using R = FriendEvent;
  return json::record<R>("FriendEvent", json::required("id", &R::id), json::required("type", &R::type),
                         json::required("user_id", &R::user_id), json::required("online", &R::online),
                         json::optional("playing_game_id", &R::playing_game_id));
}

// One lobby change for the caller: "invite", "member_joined", "member_left"
// or "lobby_closed"; the keys a type does not fill are null.
struct P2pEvent {
  std::uint64_t id = 0;
  std::string type;
  std::string lobby_id;
  std::optional<std::string> join_code;
  std::optional<std::string> from_user_id;
  std::optional<std::string> user_id;
  std::optional<std::string> pseudo;
  std::optional<std::string> payload;
};
constexpr auto json_describe(json::Of<P2pEvent>) {
  using R = P2pEvent;
  return json::record<R>("P2pEvent", json::required("id", &R::id), json::required("type", &R::type),
                         json::required("lobby_id", &R::lobby_id), json::optional("join_code", &R::join_code),
                         json::optional("from_user_id", &R::from_user_id), json::optional("user_id", &R::user_id),
                         json::optional("pseudo", &R::pseudo), json::optional("payload", &R::payload));
}

struct FriendEventPage {
  std::vector<FriendEvent> events;
  std::uint64_t cursor = 0;
  bool dropped = false;
};
constexpr auto json_describe(json::Of<FriendEventPage>) {
  using R = FriendEventPage;
  return json::record<R>("FriendEventPage", json::required("events", &R::events), json::required("cursor", &R::cursor),
                         json::required("dropped", &R::dropped));
}

struct P2pEventPage {
  std::vector<P2pEvent> events;
  std::uint64_t cursor = 0;
  bool dropped = false;
};
constexpr auto json_describe(json::Of<P2pEventPage>) {
  using R = P2pEventPage;
  return json::record<R>("P2pEventPage", json::required("events", &R::events), json::required("cursor", &R::cursor),
                         json::required("dropped", &R::dropped));
}

}  // namespace pq::event_rings
