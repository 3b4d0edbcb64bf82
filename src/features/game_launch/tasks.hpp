#pragma once
// The two background tasks of play sessions: the ticker that ends silent
// sessions, reports changed ones and replays the queue once the launcher is
// back online, and the task that follows one launched game.
#include <functional>
#include <memory>
#include <string>

#include "api/feature_context.hpp"
#include "game_launch/state.hpp"
#include "runtime/task.hpp"
#include "sdk_server/tokens.hpp"

namespace pq::game_launch {

inline constexpr std::chrono::seconds kTickerPeriod{60};
inline constexpr std::chrono::seconds kLaunchPollPeriod{10};
// The launch task writes a running game's seconds this often.
inline constexpr std::int64_t kLaunchTouchSecs = 60;

// Presence for every open game, oldest first, so the last one sent names the
// game seen most recently. Never clears presence.
rt::Task<void> refresh_presence(api::FeatureContext& features, GameLaunchState& state);

// One pass of the ticker. `previous_offline` is the offline state the
// previous pass saw; the pass stores the one it saw.
rt::Task<void> play_session_ticker_pass(api::FeatureContext& features, GameLaunchState& state, bool& previous_offline);
// A pass at once, then one every 60 s (missed ones at once); never ends.
rt::Task<void> run_play_session_ticker(std::shared_ptr<api::FeatureContext> features,
                                       std::shared_ptr<GameLaunchState> state);

// One launched game while a user id is known.
struct LaunchedGame {
  std::string game_id;
  std::string user_id;
  std::string token;
  // Whether the game's process has ended; asked without blocking.
  std::function<bool()> exited;
  // The launcher-tracked session opened before the game started, so a game
  // that opens its own at once takes this one over; empty: the task opens it.
  std::string session_id;
};

// Opens a launcher-tracked session (unless the launch did), polls the process every 10 s, and when
// it has ended reports the session (unless the game took it over), stops the
// save observer, revokes the token and clears presence when nothing else
// runs.
rt::Task<void> run_launch_session(std::shared_ptr<api::FeatureContext> features, std::shared_ptr<GameLaunchState> state,
                                  std::shared_ptr<sdk_server::SdkTokenRegistry> tokens, LaunchedGame game);

}  // namespace pq::game_launch
