// The launch of an owned game from the library, a finished download, a
// lobby invitation or a deep link.
#include "game_launch/game_launch_commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include "downloads/manager.hpp"
#include "game_launch/launch.hpp"
#include "ipc/dispatcher.hpp"
#include "p2p_events/p2p_events.hpp"
#include "runtime/runtime.hpp"
#include "web_stores/web_stores.hpp"

namespace pq::game_launch {

using namespace ipc;

namespace {

// Bundles the shared state into LaunchServices and hands over to launch_owned_game. Parameters are
// taken by value because a coroutine may outlive its caller's arguments.
rt::Task<Status> launch_game_command(
    std::shared_ptr<api::FeatureContext> features, std::shared_ptr<GameLaunchState> sessions,
    std::shared_ptr<sdk_server::SdkTokenRegistry> tokens, std::shared_ptr<p2p_events::P2pEventStore> lobby_events,
    std::shared_ptr<downloads::DownloadManager> downloads, std::shared_ptr<web_stores::LocalStores> local_stores,
    std::string game_id, std::optional<std::vector<std::string>> extra_args, std::optional<std::string> join_code) {
  LaunchServices services{std::move(features), std::move(sessions), std::move(tokens), std::move(lobby_events),
                          std::move(downloads)};
  std::weak_ptr<web_stores::LocalStores> weak = local_stores;
  // Called by the launch only when extra_args is absent or empty. The callback holds the stores
  // weakly, so it does not keep them alive; if they are gone or yield no options, the game starts
  // without arguments.
  services.launch_options = [weak](const std::string& id) {
    auto stores = weak.lock();
    if (!stores) return std::vector<std::string>{};
    return web_stores::read_launch_options(*stores, id).value_or(std::vector<std::string>{});
  };
  // The session runs on beside the program's other tasks, past the command.
  services.spawn = [](rt::Task<void> task) {
    // The runtime is looked up when the session task is handed over, not when the command starts.
    // Without a current one the task is dropped unrun.
    if (auto* runtime = rt::Runtime::current()) runtime->spawn(std::move(task), "launch_session");
  };
  co_return co_await launch_owned_game(std::move(services), std::move(game_id), std::move(extra_args),
                                       std::move(join_code));
}

}  // namespace

void register_game_launch_commands(ipc::CommandTable& table) {
  // The descriptors follow the parameter order of launch_game_command, the six shared states
  // before the three call arguments; a change to one list needs the same change in the other.
  table.add_async(
      "launch_owned_game", &launch_game_command, SharedState<api::FeatureContext>{"features"},
      SharedState<GameLaunchState>{"sessions"}, SharedState<sdk_server::SdkTokenRegistry>{"tokens"},
      SharedState<p2p_events::P2pEventStore>{"lobby_events"}, SharedState<downloads::DownloadManager>{"downloads"},
      SharedState<web_stores::LocalStores>{"local_stores"}, Arg<std::string>{"game_id"},
      Arg<std::optional<std::vector<std::string>>>{"extra_args"}, Arg<std::optional<std::string>>{"join_code"});
}

}  // namespace pq::game_launch
