#include "game_launch/sdk_routes.hpp"

#include <vector>

#include "api/path.hpp"
#include "api/request.hpp"
#include "api/session_access.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "game_launch/reports.hpp"
#include "sdk_server/request.hpp"

namespace pq::game_launch {

namespace sdk = sdk_server;
namespace code = sdk_server::code;
namespace message = sdk_server::message;

namespace {

sdk::SdkError no_session() { return sdk::sdk_error(401, code::kNotAuthenticated, message::kNoSession); }
sdk::SdkError no_user_id() { return sdk::sdk_error(401, code::kNotAuthenticated, message::kNoUserId); }
sdk::SdkError game_not_found() { return sdk::sdk_error(404, code::kGameNotFound, message::kGameNotFound); }
sdk::SdkError unknown_session() { return sdk::sdk_error(404, code::kUnknownSession, message::kUnknownSession); }
sdk::SdkError invalid_key() { return sdk::sdk_error(400, code::kInvalidKey, message::kInvalidKey); }

bool has_usable_session(const sdk::SdkServerState& server) {
  return server.session && server.session->account_id().has_value();
}

std::vector<QueuedSample> samples_of(const sdk::SessionReportBody& body) {
  std::vector<QueuedSample> out;
  out.reserve(body.samples.size());
  for (const auto& s : body.samples) out.push_back(to_queued_sample(s));
  return out;
}

// The unlock path of the game and key, each one segment.
Result<std::string> unlock_path(const std::string& game_id, const std::string& key) {
  return api::api_path("/library/me/{}/achievements/{}/unlock", game_id, key);
}

sdk::UnlockAchievementResponse queue_unlock_and_answer(api::FeatureContext& features, GameLaunchState& state,
                                                       const std::string& user_id, const std::string& game_id,
                                                       const std::string& key) {
  const UtcTime now = features.clock.now_utc();
  state.queue.queue_achievement_unlock(AchievementUnlock{user_id, game_id, game_id, key, now.secs}, now.secs);
  state.achievements.forget(user_id, game_id);
  return sdk::UnlockAchievementResponse{key, format_rfc3339(now, UtcSuffix::PlusZero), false, true};
}

class SessionRoutes final : public sdk::PlayRoutes {
 public:
  explicit SessionRoutes(std::shared_ptr<GameLaunchState> state) : state_(std::move(state)) {}

  rt::Task<sdk::SdkResponse> session_start(const sdk::SdkServerState& server, sdk::SdkRequest& request) override {
    if (!has_usable_session(server) || !server.features) co_return sdk::sdk_error_answer(no_session());
    auto user = server.session->backend_user_id();
    if (!user) co_return sdk::sdk_error_answer(no_user_id());
    if (!sdk::is_canonical_uuid(request.game_id)) co_return sdk::sdk_error_answer(game_not_found());
    const bool fps_sampling = state_->share_performance_data();
    api::FeatureContext& features = *server.features;
    const std::string session_id = state_->tracker->begin_session(request.game_id, *user, features.clock.boot_nanos());
    if (state_->hooks.start_observer) state_->hooks.start_observer(request.game_id);
    co_await update_presence(features, request.game_id);
    co_return sdk::json_answer(sdk::SessionStartAnswer{session_id, *user, request.game_id, fps_sampling});
  }

  rt::Task<sdk::SdkResponse> session_heartbeat(const sdk::SdkServerState& server, sdk::SdkRequest& request) override {
    if (!has_usable_session(server) || !server.features) co_return sdk::sdk_error_answer(no_session());
    const sdk::SessionReportBody& body = *request.session_report;
    SessionTracker& tracker = *state_->tracker;
    if (!tracker.session_exists(body.session_id, request.game_id)) co_return sdk::sdk_error_answer(unknown_session());
    const bool fps_sampling = state_->share_performance_data();
    if (!tracker.record_heartbeat(body.session_id, body.seconds, samples_of(body), fps_sampling,
                                  server.features->clock.boot_nanos()))
      co_return sdk::sdk_error_answer(unknown_session());
    co_return sdk::json_answer(sdk::HeartbeatAnswer{true, fps_sampling});
  }

  rt::Task<sdk::SdkResponse> session_end(const sdk::SdkServerState& server, sdk::SdkRequest& request) override {
    if (!has_usable_session(server) || !server.features) co_return sdk::sdk_error_answer(no_session());
    const sdk::SessionReportBody& body = *request.session_report;
    api::FeatureContext& features = *server.features;
    SessionTracker& tracker = *state_->tracker;
    if (tracker.session_exists(body.session_id, request.game_id)) {
      const bool fps_sampling = state_->share_performance_data();
      auto flush = tracker.end_session(body.session_id, body.seconds, samples_of(body), fps_sampling,
                                       features.clock.boot_nanos());
      if (flush) co_await report_play_session(features, *state_, std::move(*flush));
    }
    if (state_->hooks.stop_observing_game) state_->hooks.stop_observing_game(request.game_id);
    if (state_->hooks.play_ended) state_->hooks.play_ended(request.game_id);
    co_await update_presence(features, std::nullopt);
    co_return sdk::json_answer(sdk::OkAnswer{true});
  }

  rt::Task<sdk::SdkResponse> launch_context(const sdk::SdkServerState& server, sdk::SdkRequest& request) override {
    auto user = sdk::session_user_for_game(server, request.game_id);
    if (!user.ok()) co_return sdk::sdk_error_answer(user.error());
    const std::int64_t now =
        server.features ? server.features->clock.boot_nanos() : SystemClock::instance().boot_nanos();
    co_return sdk::json_answer(
        sdk::LaunchContextAnswer{state_->tracker->take_pending_join_code(user.value(), request.game_id, now)});
  }

  rt::Task<sdk::SdkResponse> list_achievements(const sdk::SdkServerState& server, sdk::SdkRequest& request) override {
    if (!has_usable_session(server) || !server.features) co_return sdk::sdk_error_answer(no_session());
    auto user = server.session->backend_user_id();
    if (!user) co_return sdk::sdk_error_answer(no_user_id());
    if (!sdk::is_canonical_uuid(request.game_id)) co_return sdk::sdk_error_answer(game_not_found());
    api::FeatureContext& features = *server.features;
    if (auto cached = state_->achievements.cached(*user, request.game_id, features.clock.boot_nanos()))
      co_return sdk::json_answer(sdk::AchievementsResponse{std::move(*cached)});
    auto path = api::api_path("/library/me/{}/achievements", request.game_id);
    if (!path.ok()) co_return sdk::sdk_error_answer(achievement_error_answer(api::Error::local(path.error())));
    auto listed =
        co_await api::authorized_get<std::vector<sdk::SdkAchievement>>(features.session, std::move(path).value());
    if (!listed.ok()) co_return sdk::sdk_error_answer(achievement_error_answer(listed.error()));
    state_->achievements.store(*user, request.game_id, listed.value(), features.clock.boot_nanos());
    co_return sdk::json_answer(sdk::AchievementsResponse{std::move(listed).value()});
  }

  rt::Task<sdk::SdkResponse> unlock_achievement(const sdk::SdkServerState& server, sdk::SdkRequest& request) override {
    if (!has_usable_session(server) || !server.features) co_return sdk::sdk_error_answer(no_session());
    if (!is_valid_achievement_key(request.key)) co_return sdk::sdk_error_answer(invalid_key());
    if (!sdk::is_canonical_uuid(request.game_id)) co_return sdk::sdk_error_answer(game_not_found());
    auto user = server.session->backend_user_id();
    if (!user) co_return sdk::sdk_error_answer(no_user_id());
    api::FeatureContext& features = *server.features;
    if (features.session.network().offline())
      co_return sdk::json_answer(queue_unlock_and_answer(features, *state_, *user, request.game_id, request.key));
    auto path = unlock_path(request.game_id, request.key);
    if (!path.ok()) co_return sdk::sdk_error_answer(achievement_error_answer(api::Error::local(path.error())));
    auto unlocked =
        co_await api::authorized_post<sdk::UnlockAchievementResponse>(features.session, std::move(path).value());
    if (unlocked.ok()) {
      state_->achievements.forget(*user, request.game_id);
      co_return sdk::json_answer(unlocked.value());
    }
    if (is_retryable_unlock_error(unlocked.error()))
      co_return sdk::json_answer(queue_unlock_and_answer(features, *state_, *user, request.game_id, request.key));
    co_return sdk::sdk_error_answer(achievement_error_answer(unlocked.error()));
  }

 private:
  std::shared_ptr<GameLaunchState> state_;
};

}  // namespace

std::shared_ptr<sdk::PlayRoutes> make_play_routes(std::shared_ptr<GameLaunchState> state) {
  return std::make_shared<SessionRoutes>(std::move(state));
}

bool is_valid_achievement_key(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  bool group_open = false;
  for (const char c : key) {
    if (c == '-') {
      if (!group_open) return false;
      group_open = false;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      group_open = true;
    } else {
      return false;
    }
  }
  return group_open;
}

bool is_retryable_unlock_error(const api::Error& error) {
  if (error.got_no_answer()) return true;
  return error.kind() == api::ErrorKind::Http && (error.status() == 401 || error.status() >= 500);
}

sdk::SdkError achievement_error_answer(const api::Error& error) {
  if (error.kind() != api::ErrorKind::Http)
    return sdk::sdk_error(502, code::kCloudError, message::kCloudUnreachable, error.text());
  switch (error.status()) {
    case 400:
      return invalid_key();
    case 401:
      return sdk::sdk_error(401, code::kNotAuthenticated, message::kSessionInvalid);
    case 403:
      return sdk::sdk_error(403, code::kNotOwned, message::kNotOwned);
    case 404:
      if (sdk::backend_error_code(error.body()) == std::optional<std::string>("unknown_achievement"))
        return sdk::sdk_error(404, code::kUnknownAchievement, message::kUnknownAchievement);
      return game_not_found();
    default:
      return sdk::sdk_error(502, code::kCloudError, sdk::cloud_status_message(error.status()), error.body());
  }
}

rt::Task<void> replay_sync_queue(api::FeatureContext& features, GameLaunchState& state) {
  const QueueState queued = state.queue.begin_replay(features.clock.unix_secs());
  for (const auto& flush : queued.entries) {
    const Delivery delivery = co_await report_play_session(features, state, flush);
    if (delivery != Delivery::Queued) state.queue.settle_play_session_flush(flush);
  }
  for (const auto& unlock : queued.unlocks) {
    if (features.session.network().offline()) continue;
    const auto user = usable_session_user_id(features.session);
    if (!user || *user != unlock.user_id) continue;
    const std::string game_id = unlock.game_id.value_or(unlock.public_key);
    auto path = unlock_path(game_id, unlock.key);
    if (!path.ok()) continue;
    auto sent =
        co_await api::authorized_post<sdk::UnlockAchievementResponse>(features.session, std::move(path).value());
    if (sent.ok()) {
      state.achievements.forget(unlock.user_id, game_id);
    } else if (is_retryable_unlock_error(sent.error())) {
      continue;
    } else {
      log::error(kServerLogTarget, "[sdk_server] queued achievement unlock rejected: {}", sent.error().text());
    }
    state.queue.settle_achievement_unlock(unlock);
  }
}

rt::Task<void> replay_queued_unlocks_at_start(std::shared_ptr<api::FeatureContext> features,
                                              std::shared_ptr<GameLaunchState> state) {
  co_await replay_sync_queue(*features, *state);
}

}  // namespace pq::game_launch
