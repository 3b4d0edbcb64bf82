#pragma once
// Starting an installed owned game with its SDK environment: a per-launch
// token, the game and user ids, a lobby join code handed to a running copy or
// kept for the one about to start, and a watcher of the process.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/feature_context.hpp"
#include "core/result.hpp"
#include "game_launch/state.hpp"
#include "runtime/task.hpp"
#include "sdk_server/tokens.hpp"

namespace pq::downloads {
class DownloadManager;
}
namespace pq::p2p_events {
class P2pEventStore;
}

namespace pq::game_launch {

inline constexpr std::string_view kLaunchNoSession = "Sign in to the Pylora desktop app, then try again.";
inline constexpr std::string_view kLaunchGameNotFound = "Game was not found.";
// A game whose process ends with a failure status within this window of its
// start did not start: the launch fails and no play session is kept.
inline constexpr std::chrono::milliseconds kLaunchStartWindow{1500};
inline constexpr std::chrono::milliseconds kLaunchStartPoll{50};

// What a launch works with; the program fills it from its managed state.
struct LaunchServices {
  std::shared_ptr<api::FeatureContext> features;
  std::shared_ptr<GameLaunchState> sessions;
  std::shared_ptr<sdk_server::SdkTokenRegistry> tokens;
  std::shared_ptr<p2p_events::P2pEventStore> lobby_events;
  std::shared_ptr<downloads::DownloadManager> downloads;
  // The game's saved launch options as arguments; unset: none.
  std::function<std::vector<std::string>(const std::string& game_id)> launch_options;
  // Runs a launch session task detached; unset: the task is not run.
  std::function<void(rt::Task<void>)> spawn;
};

// The launch itself. Fails with the text the page shows.
rt::Task<Status> launch_owned_game(LaunchServices services, std::string game_id,
                                   std::optional<std::vector<std::string>> extra_args,
                                   std::optional<std::string> join_code);

}  // namespace pq::game_launch
