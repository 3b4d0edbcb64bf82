#include "game_launch/reports.hpp"

#include "api/path.hpp"
#include "api/request.hpp"
#include "core/log.hpp"
#include "events/event.hpp"

namespace pq::game_launch {

std::optional<std::string> usable_session_user_id(api::SessionAccess& session) {
  if (!session.account_id()) return std::nullopt;
  return session.backend_user_id();
}

bool is_retryable_flush_error(const api::Error& error) { return error.got_no_answer(); }

rt::Task<Delivery> report_play_session(api::FeatureContext& features, GameLaunchState& state, PlaySessionFlush flush) {
  api::SessionAccess& session = features.session;
  if (session.network().offline()) {
    state.queue.queue_play_session_flush(std::move(flush));
    co_return Delivery::Queued;
  }
  const auto user = usable_session_user_id(session);
  if (!user || *user != flush.user_id) {
    state.queue.queue_play_session_flush(std::move(flush));
    co_return Delivery::Queued;
  }
  std::optional<std::string> device;
  if (auto account = session.account_id(); account && state.hooks.device_address)
    device = state.hooks.device_address(*account);
  if (!device) device = flush.device_address;
  const PlaySessionBody body{flush.game_id, std::move(device), flush.seconds, flush.ended, flush.samples};

  auto path = api::api_path("/play-sessions/{}", flush.session_id);
  if (!path.ok()) {
    log::error(kSessionsLogTarget, "[sdk_sessions] play session flush rejected: {}", path.error());
    co_return Delivery::Refused;
  }
  auto answer = co_await api::authorized_put<UpsertPlaySessionResponse>(session, std::move(path).value(), body);
  if (answer.ok()) {
    (void)events::emit(features.events, kLibraryPlaytimeUpdated,
                       LibraryPlaytimeUpdated{flush.game_id, answer.value().hours});
    co_return Delivery::Sent;
  }
  if (is_retryable_flush_error(answer.error())) {
    state.queue.queue_play_session_flush(std::move(flush));
    co_return Delivery::Queued;
  }
  log::error(kSessionsLogTarget, "[sdk_sessions] play session flush rejected: {}", answer.error().text());
  co_return Delivery::Refused;
}

rt::Task<void> update_presence(api::FeatureContext& features, std::optional<std::string> game_id) {
  const PresenceBody body{std::move(game_id)};
  auto answer = co_await api::authorized_put<json::Value>(features.session, "/presence/me", body);
  if (!answer.ok())
    log::error(kSessionsLogTarget, "[sdk_sessions] could not update presence: {}", answer.error().text());
}

}  // namespace pq::game_launch
