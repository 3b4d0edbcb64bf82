#pragma once
// The routes a running game uses to read its user's friends, friend presence
// and lobby events.
#include "sdk_server/request.hpp"

namespace pq::sdk_server {

// GET /v1/friends/events: the signed-in user's friend presence events after
// the query's cursor.
rt::Task<SdkResponse> sdk_friend_events(const SdkServerState& state, SdkRequest& request);

// GET /v1/games/{game_id}/lobbies/events: the lobby events of the user and
// this game after the query's cursor.
rt::Task<SdkResponse> sdk_lobby_events(const SdkServerState& state, SdkRequest& request);

}  // namespace pq::sdk_server
