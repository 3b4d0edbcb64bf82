#pragma once
// The friends records: a friend of the signed-in user as the backend lists it
// (GET "/friends"), the pending requests, the invite code and the request body
// of a new friendship.
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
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

// One pending friend request; `user` is the sender of an incoming one and the
// addressee of an outgoing one.
struct FriendRequest {
  std::string friendship_id;
  FriendRequestUser user;
  std::optional<std::string> created_at;
};
constexpr auto json_describe(json::Of<FriendRequest>) {
  using R = FriendRequest;
  return json::record<R>("FriendRequest", json::required("friendship_id", &R::friendship_id),
                         json::required("user", &R::user), json::optional("created_at", &R::created_at));
}

// GET "/friends/requests": the pending requests in both directions.
struct FriendRequests {
  std::vector<FriendRequest> incoming;
  std::vector<FriendRequest> outgoing;
};
constexpr auto json_describe(json::Of<FriendRequests>) {
  using R = FriendRequests;
  return json::record<R>("FriendRequests", json::required("incoming", &R::incoming),
                         json::required("outgoing", &R::outgoing));
}

// GET "/friends/invite-code": the signed-in user's own code.
struct InviteCodeResponse {
  std::string invite_code;
};
constexpr auto json_describe(json::Of<InviteCodeResponse>) {
  using R = InviteCodeResponse;
  return json::record<R>("InviteCodeResponse", json::required("invite_code", &R::invite_code));
}

// The body of POST "/friends/request": a pseudo or a 9-digit invite code, sent
// as the user typed it.
struct SendFriendRequestBody {
  std::string pseudo;
};
constexpr auto json_describe(json::Of<SendFriendRequestBody>) {
  using R = SendFriendRequestBody;
  return json::record<R>("SendFriendRequestBody", json::required("pseudo", &R::pseudo));
}

}  // namespace pq::records

PQ_JSON_DECLARE_CODEC(pq::records::FriendRequestUser);
PQ_JSON_DECLARE_CODEC(pq::records::FriendUser);
PQ_JSON_DECLARE_CODEC(pq::records::FriendRequest);
PQ_JSON_DECLARE_CODEC(pq::records::FriendRequests);
PQ_JSON_DECLARE_CODEC(pq::records::InviteCodeResponse);
PQ_JSON_DECLARE_CODEC(pq::records::SendFriendRequestBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::FriendRequestUser);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::FriendUser);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::FriendRequest);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::FriendRequests);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::InviteCodeResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::SendFriendRequestBody);
