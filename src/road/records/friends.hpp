#pragma once
// A friend of the signed-in user as the backend lists it (GET "/friends").
#include <optional>
#include <string>

#include "json/codec.hpp"

namespace pq::records {

// The other user of a friendship.
struct FriendRequestUser {
  std::string id;
  std::string pseudo;
  std::string email;
  std::optional<std::string> avatar_url;
};
constexpr auto json_describe(json::Of<FriendRequestUser>) {
  using R = FriendRequestUser;
  return json::record<R>("FriendRequestUser", json::required("id", &R::id), json::required("pseudo", &R::pseudo),
                         json::required("email", &R::email), json::defaulted("avatar_url", &R::avatar_url));
}

// `is_online` and `online` say the same thing and are kept apart; so are
// `playing_game_id` and `current_game_id`.
struct FriendUser {
  std::string friendship_id;
  FriendRequestUser user;
  std::optional<std::string> since;
  bool is_online = false;
  bool online = false;
  std::optional<std::string> playing_game_id;
  std::optional<std::string> lobby_id;
  bool joinable = false;
  std::optional<std::string> current_game_id;
  std::optional<std::string> current_game_title;
  std::optional<std::string> current_game_cover;
};
constexpr auto json_describe(json::Of<FriendUser>) {
  using R = FriendUser;
  return json::record<R>(
      "FriendUser", json::required("friendship_id", &R::friendship_id), json::required("user", &R::user),
      json::optional("since", &R::since), json::required("is_online", &R::is_online),
      json::defaulted("online", &R::online), json::defaulted("playing_game_id", &R::playing_game_id),
      json::defaulted("lobby_id", &R::lobby_id), json::defaulted("joinable", &R::joinable),
      json::defaulted("current_game_id", &R::current_game_id)
          .doc(" Game the friend is currently playing (when known). Backend may leave\n these unset; the frontend "
               "tolerates `null`."),
      json::defaulted("current_game_title", &R::current_game_title),
      json::defaulted("current_game_cover", &R::current_game_cover));
}

}  // namespace pq::records

PQ_JSON_DECLARE_CODEC(pq::records::FriendRequestUser);
PQ_JSON_DECLARE_CODEC(pq::records::FriendUser);
