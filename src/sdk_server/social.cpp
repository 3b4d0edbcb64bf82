/*
 * Answers reads of friend events and of one game's lobby events. Each handler settles the user
 * first and returns the error answer if there is none; otherwise it reads with the request's
 * cursor and wraps the result as JSON.
 */
#include "sdk_server/social.hpp"

#include "friend_events/friend_events.hpp"
#include "p2p_events/p2p_events.hpp"
#include "sdk_server/errors.hpp"

namespace pq::sdk_server {
namespace {

// The signed-in user for the routes that are not tied to a game.
Result<std::string, SdkError> session_user(const SdkServerState& state) {
  if (!state.session || !state.session->has_usable_session()) {
    return make_err(sdk_error(401, code::kNotAuthenticated, message::kNoSession));
  }
  auto user = state.session->usable_session_user_id();
  // A usable session may still give no user id, which gets its own message under the same 401.
  if (!user) return make_err(sdk_error(401, code::kNotAuthenticated, message::kNoUserId));
  return std::move(*user);
}

// A request without a query, or without "after" in it, reads from cursor 0.
std::uint64_t cursor_of(const SdkRequest& request) {
  return request.events_query ? request.events_query->after.value_or(0) : 0;
}

}  // namespace

rt::Task<SdkResponse> sdk_friend_events(const SdkServerState& state, SdkRequest& request) {
  auto user = session_user(state);
  if (!user.ok()) co_return sdk_error_answer(user.error());
  co_return json_answer(friend_events::read_friend_events(user.value(), cursor_of(request)));
}

rt::Task<SdkResponse> sdk_lobby_events(const SdkServerState& state, SdkRequest& request) {
  auto user = session_user_for_game(state, request.game_id);
  if (!user.ok()) co_return sdk_error_answer(user.error());
  co_return json_answer(p2p_events::read_p2p_events(user.value(), request.game_id, cursor_of(request)));
}

}  // namespace pq::sdk_server
