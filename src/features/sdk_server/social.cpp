/*
 * Answers a running game's requests for its user's friends, friend presence events and lobby
 * events. A handler first settles who the user is and turns a failure there into an error answer;
 * the two event routes then read their store from the request's cursor. The friends route goes
 * through a per-user cache: a fresh entry is served without a backend call, an older one stands in
 * when the backend can't be reached, and a successful fetch replaces it. The cache's mutex is held
 * within its own methods, so never across the wait for the backend.
 */
#include "sdk_server/social.hpp"

#include "api/feature_context.hpp"
#include "api/request.hpp"
#include "api/session_access.hpp"
#include "core/clock.hpp"
#include "friend_events/friend_events.hpp"
#include "p2p_events/p2p_events.hpp"
#include "sdk_server/errors.hpp"

namespace pq::sdk_server {
namespace {

// The signed-in user for the routes that are not tied to a game.
Result<std::string, SdkError> session_user(const SdkServerState& state) {
  // Two cases give 401 here: no session at all, or one without an account. The null test must come
  // first, as the next operand dereferences the session.
  if (!state.session || !state.session->account_id()) {
    return make_err(sdk_error(401, code::kNotAuthenticated, message::kNoSession));
  }
  // An account can be present while its backend id is not; that gets its own message.
  auto user = state.session->backend_user_id();
  if (!user) return make_err(sdk_error(401, code::kNotAuthenticated, message::kNoUserId));
  return std::move(*user);
}

// A request without a query, or with a query but no `after`, reads from cursor 0.
std::uint64_t cursor_of(const SdkRequest& request) {
  return request.events_query ? request.events_query->after.value_or(0) : 0;
}

}  // namespace

std::optional<std::vector<SdkFriend>> FriendListCache::fresh_friend_list(std::string_view user_id,
                                                                         std::int64_t now) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(user_id);
  if (it == entries_.end()) return std::nullopt;
  // An entry aged exactly `kFreshSecs` still counts as fresh. A stale one is left in place,
  // because cached_friend_list() may need it as a fallback.
  if (event_rings::age_secs(now, it->second.fetched_at) > kFreshSecs) return std::nullopt;
  return it->second.friends;
}

// Ignores the entry's age: the caller has to tell the game that the list may be old.
std::optional<std::vector<SdkFriend>> FriendListCache::cached_friend_list(std::string_view user_id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(user_id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.friends;
}

void FriendListCache::store_friend_list(std::string_view user_id, std::vector<SdkFriend> friends, std::int64_t now) {
  std::lock_guard lock(mutex_);
  // Replaces the user's earlier entry whole, so its age starts again at `now`. That must come from
  // the same clock as the `now` given to fresh_friend_list().
  entries_.insert_or_assign(std::string(user_id), Entry{now, std::move(friends)});
}

void FriendListCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

SdkFriend to_sdk_friend(const records::FriendUser& f) {
  // Either of the two online flags is enough to show the friend as online.
  return SdkFriend{f.user.id, f.user.pseudo, f.online || f.is_online, f.playing_game_id};
}

bool is_transient_friends_error(const api::Error& failure) {
  if (failure.got_no_answer()) return true;
  // A status of 500 or 503 passes, 404 or 401 does not; nor does a failure of another kind once an
  // answer came.
  return failure.kind() == api::ErrorKind::Http && failure.status() >= 500;
}

SdkError friends_unreachable_answer(bool offline, std::string details) {
  if (offline) return sdk_error(502, code::kOffline, message::kFriendsOffline, std::move(details));
  return sdk_error(502, code::kCloudError, message::kCloudUnreachable, std::move(details));
}

SdkError friends_error_answer(bool offline, const api::Error& failure) {
  // Failures without an HTTP status are sorted out first, since the lines below rely on status()
  // and body(). After that 401 stays 401, while for example 403 or 500 reaches the game as 502.
  if (failure.kind() != api::ErrorKind::Http) return friends_unreachable_answer(offline, failure.text());
  if (failure.status() == 401) return sdk_error(401, code::kNotAuthenticated, message::kSessionInvalid);
  return sdk_error(502, code::kCloudError, cloud_status_message(failure.status()), failure.body());
}

rt::Task<SdkResponse> sdk_list_friends(const SdkServerState& state, SdkRequest&) {
  auto user_or = session_user(state);
  if (!user_or.ok()) co_return sdk_error_answer(user_or.error());
  const std::string user = std::move(user_or).value();
  if (!state.features) co_return sdk_error_answer(friends_unreachable_answer(false, "no backend access"));
  api::FeatureContext& features = *state.features;
  // Asked anew at each use: the network state may change while the fetch is awaited, and the error
  // answer should reflect the later state.
  auto offline = [&] { return features.session.network().offline(); };
  FriendListCache& cache = *state.friends;

  if (auto fresh = cache.fresh_friend_list(user, features.clock.boot_nanos())) {
    co_return json_answer(SdkFriendList{std::move(*fresh), false});
  }
  // Offline, a cached list of whatever age is served, flagged true; without one the answer is an
  // error and no request is sent.
  if (offline()) {
    if (auto cached = cache.cached_friend_list(user)) co_return json_answer(SdkFriendList{std::move(*cached), true});
    co_return sdk_error_answer(friends_unreachable_answer(true, "desktop session is offline"));
  }
  auto fetched = co_await api::authorized_get<std::vector<records::FriendUser>>(features.session, "/friends");
  if (fetched.ok()) {
    std::vector<SdkFriend> friends;
    friends.reserve(fetched.value().size());
    for (const auto& f : fetched.value()) friends.push_back(to_sdk_friend(f));
    // Stores a copy, as `friends` is still needed for the answer below. The clock is read after
    // the fetch, so the age counts from the list's arrival.
    cache.store_friend_list(user, friends, features.clock.boot_nanos());
    co_return json_answer(SdkFriendList{std::move(friends), false});
  }
  const api::Error& failure = fetched.error();
  // A refusal such as 401 is passed on even when a list is cached, so old data does not hide an
  // ended session.
  if (auto cached = cache.cached_friend_list(user); cached && is_transient_friends_error(failure)) {
    co_return json_answer(SdkFriendList{std::move(*cached), true});
  }
  co_return sdk_error_answer(friends_error_answer(offline(), failure));
}

rt::Task<SdkResponse> sdk_friend_events(const SdkServerState& state, SdkRequest& request) {
  auto user = session_user(state);
  if (!user.ok()) co_return sdk_error_answer(user.error());
  co_return json_answer(state.friend_events->read(user.value(), cursor_of(request)));
}

rt::Task<SdkResponse> sdk_lobby_events(const SdkServerState& state, SdkRequest& request) {
  // The game id takes part twice: in finding the user and in choosing which lobby events are read.
  auto user = session_user_for_game(state, request.game_id);
  if (!user.ok()) co_return sdk_error_answer(user.error());
  co_return json_answer(state.lobby_events->read(user.value(), request.game_id, cursor_of(request)));
}

}  // namespace pq::sdk_server
