#pragma once
// What a pushed event feeds before it reaches the page: a changed cloud save
// starts a pull of that title, lobby ("p2p_...") and "presence" events go to
// the rings games read through the SDK server, for the signed-in user. Each
// new connection also starts two catch-up tasks: presence for the open games,
// and the external-library sync followed by a reconcile pass.
#include <functional>
#include <memory>

#include "api/feature_context.hpp"
#include "friend_events/friend_events.hpp"
#include "p2p_events/p2p_events.hpp"
#include "realtime/events.hpp"
#include "runtime/task.hpp"
#include "save_sync/queue/replay.hpp"

namespace pq::realtime {

// Held weakly: the program owns each of them.
struct WsRoutes {
  std::weak_ptr<p2p_events::P2pEventStore> lobby_events;
  std::weak_ptr<friend_events::FriendEventStore> friend_events;
  std::weak_ptr<const save_sync::CloudEventPull> cloud_pull;
  // The two catch-up tasks of a new connection; unset: skipped.
  std::function<rt::Task<void>()> presence_catch_up;
  std::function<rt::Task<void>()> save_catch_up;
};

// Never fails; anything slow runs as its own task.
void route_backend_event(api::FeatureContext& features, const WsRoutes& routes, const WsEventPayload& event);
// Starts the catch-up tasks, each detached, and returns at once.
void start_catch_up_tasks(const WsRoutes& routes);

}  // namespace pq::realtime
