#include "realtime/routing.hpp"

#include <string_view>

#include "runtime/runtime.hpp"

namespace pq::realtime {

void route_backend_event(api::FeatureContext& features, const WsRoutes& routes, const WsEventPayload& event) {
  const std::string_view type = event.type;
  if (type == "cloud_save_updated") {
    auto* runtime = rt::Runtime::current();
    if (auto pull = routes.cloud_pull.lock(); pull && runtime) {
      save_sync::on_cloud_save_event(*runtime, std::move(pull), event.data);
    }
  }
  const bool presence = type == "presence";
  if (!presence && type.substr(0, 4) != "p2p_") return;
  // The rings are the signed-in user's: nothing without a usable session.
  auto user_id = features.session.backend_user_id();
  if (!user_id) return;
  if (presence) {
    if (auto ring = routes.friend_events.lock()) ring->handle_presence(*user_id, event.data);
  } else if (auto ring = routes.lobby_events.lock()) {
    ring->handle_ws_event(*user_id, type, event.data);
  }
}

void start_catch_up_tasks(const WsRoutes& routes) {
  auto* runtime = rt::Runtime::current();
  if (!runtime) return;
  if (routes.presence_catch_up) runtime->spawn(routes.presence_catch_up(), "ws-presence-catch-up");
  if (routes.save_catch_up) runtime->spawn(routes.save_catch_up(), "ws-save-catch-up");
}

}  // namespace pq::realtime
