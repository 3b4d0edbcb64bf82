#pragma once
// Play-session reports and presence: one report goes to the backend or,
// while it cannot be reached, into the SDK sync queue; presence names the
// game being played.
#include <optional>
#include <string>

#include "api/error.hpp"
#include "api/feature_context.hpp"
#include "game_launch/state.hpp"
#include "runtime/task.hpp"

namespace pq::game_launch {

// The signed-in user's backend id while the session is usable.
std::optional<std::string> usable_session_user_id(api::SessionAccess& session);

// A failure that may pass: no answer at all (no connection, no usable access
// token, a request that could not be sent).
bool is_retryable_flush_error(const api::Error& error);

enum class Delivery { Sent, Queued, Refused };

// Sends the report, or queues it (offline, another user or none signed in, a
// failure that may pass), or drops it with an error line when the backend
// refuses it. "library-playtime-updated" follows a sent one.
rt::Task<Delivery> report_play_session(api::FeatureContext& features, GameLaunchState& state, PlaySessionFlush flush);

// PUT "/presence/me" with the game, or null; a failure is only logged.
rt::Task<void> update_presence(api::FeatureContext& features, std::optional<std::string> game_id);

}  // namespace pq::game_launch
