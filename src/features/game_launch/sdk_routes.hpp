#pragma once
// The SDK server's play-session and achievement routes, the unlock rules and
// the replay of the SDK sync queue.
#include <memory>
#include <string>
#include <string_view>

#include "api/error.hpp"
#include "api/feature_context.hpp"
#include "game_launch/state.hpp"
#include "runtime/task.hpp"
#include "sdk_server/errors.hpp"
#include "sdk_server/play_routes.hpp"

namespace pq::game_launch {

// The routes over the state, for the server state's `play`.
std::shared_ptr<sdk_server::PlayRoutes> make_play_routes(std::shared_ptr<GameLaunchState> state);

// 1 to 64 bytes of [a-z0-9] groups joined by single hyphens.
bool is_valid_achievement_key(std::string_view key);
// A failed unlock that is queued instead of refused: no answer at all, or
// the backend answered 401 or 500 and above.
bool is_retryable_unlock_error(const api::Error& error);
// The refusal of a failed list or unlock call.
sdk_server::SdkError achievement_error_answer(const api::Error& error);

// Sends what the SDK sync queue holds: the play-session reports first, then
// the unlocks of the signed-in user. An entry leaves the queue only once it
// was sent or finally refused.
rt::Task<void> replay_sync_queue(api::FeatureContext& features, GameLaunchState& state);
// The start-up replay, as a task that owns what it uses.
rt::Task<void> replay_queued_unlocks_at_start(std::shared_ptr<api::FeatureContext> features,
                                              std::shared_ptr<GameLaunchState> state);

}  // namespace pq::game_launch
