#pragma once
// What every route handler is given: the server state shared by all requests,
// and the caller the guard found for this request.
#include <memory>
#include <optional>
#include <string>

#include "friend_events/friend_events.hpp"
#include "p2p_events/p2p_events.hpp"
#include "sdk_server/friend_cache.hpp"
#include "sdk_server/play_routes.hpp"
#include "sdk_server/tokens.hpp"

namespace pq::api {
struct FeatureContext;
class SessionAccess;
}  // namespace pq::api

namespace pq::sdk_server {

// Built once by the application's set-up and shared read-only by every
// request; mutable state lives behind the locks of its owners.
//
// The registry, the friend cache and the two event stores belong to the
// signed-in user: the application builds them as managed state, hands the
// same objects here and empties them whenever that user changes. Left as
// they are, each server state has fresh ones of its own (tests).
struct SdkServerState {
  // The signed-in session: the routes read whether it is usable and the
  // user's backend id from it; none in tests that need no session.
  std::shared_ptr<api::SessionAccess> session;
  // Backend access, events to the web interface, clock and app data for the
  // routes that need them; none in tests of the frame.
  std::shared_ptr<api::FeatureContext> features;
  std::shared_ptr<SdkTokenRegistry> tokens = std::make_shared<SdkTokenRegistry>();
  std::shared_ptr<FriendListCache> friends = std::make_shared<FriendListCache>();
  std::shared_ptr<p2p_events::P2pEventStore> lobby_events =
      std::make_shared<p2p_events::P2pEventStore>(SystemClock::instance());
  std::shared_ptr<friend_events::FriendEventStore> friend_events =
      std::make_shared<friend_events::FriendEventStore>(SystemClock::instance());
  // The play-session and achievement routes; none: they answer 501.
  std::shared_ptr<PlayRoutes> play;
};

// The caller the guard attached to an admitted request: the game its bearer
// token was issued for, or none without a registered token.
struct SdkCaller {
  std::optional<std::string> game_id;
};

}  // namespace pq::sdk_server
