#include "realtime/realtime_commands.hpp"

#include <memory>

#include "api/feature_context.hpp"
#include "realtime/connection.hpp"

namespace pq::realtime {

using namespace ipc;

namespace {

rt::Task<api::ApiStatus> connect(std::shared_ptr<api::FeatureContext> features, std::shared_ptr<WsState> state) {
  co_return co_await ws_connect(std::move(state), std::move(features));
}

rt::Task<api::ApiStatus> disconnect(std::shared_ptr<WsState> state) {
  co_await ws_disconnect(std::move(state));
  co_return api::ApiStatus{};
}

}  // namespace

void register_realtime_commands(ipc::CommandTable& table) {
  table.add_async("ws_connect", &connect, SharedState<api::FeatureContext>{"features"}, SharedState<WsState>{"ws"});
  table.add_async("ws_disconnect", &disconnect, SharedState<WsState>{"ws"});
}

}  // namespace pq::realtime
