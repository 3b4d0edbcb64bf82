#pragma once
// The routes a running game uses to read its user's friends, friend presence
// and lobby events.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/friends.hpp"
#include "sdk_server/errors.hpp"
#include "sdk_server/friend_cache.hpp"
#include "sdk_server/request.hpp"

namespace pq::sdk_server {

SdkFriend to_sdk_friend(const records::FriendUser& f);
// Whether a failed fetch may be answered with the cached list: the request
// got no answer, or the backend failed (5xx).
bool is_transient_friends_error(const api::Error& failure);
SdkError friends_unreachable_answer(bool offline, std::string details);
SdkError friends_error_answer(bool offline, const api::Error& failure);

// GET /v1/friends: the signed-in user's friends, from the cache while fresh.
rt::Task<SdkResponse> sdk_list_friends(const SdkServerState& state, SdkRequest& request);

// GET /v1/friends/events: the signed-in user's friend presence events after
// the query's cursor.
rt::Task<SdkResponse> sdk_friend_events(const SdkServerState& state, SdkRequest& request);

// GET /v1/games/{game_id}/lobbies/events: the lobby events of the user and
// this game after the query's cursor.
rt::Task<SdkResponse> sdk_lobby_events(const SdkServerState& state, SdkRequest& request);

}  // namespace pq::sdk_server
