/*
 * Drives play sessions from two endless or long-lived coroutines that share one `SessionTracker`
 * through `GameLaunchState`. The ticker turns due tracker entries into reports, while the launch
 * task keeps a launcher-tracked session alive until the process ends and then takes its final
 * report. Taking a report removes data from the tracker, so what is taken has to be handed to
 * `report_play_session`.
 */
#include "game_launch/tasks.hpp"

#include <algorithm>
#include <limits>

#include "events/event.hpp"
#include "game_launch/records.hpp"
#include "game_launch/reports.hpp"
#include "game_launch/sdk_routes.hpp"

namespace pq::game_launch {

namespace {

// Clamps before narrowing, so a large count cannot wrap: -5 gives 0 and 5,000,000,000 gives
// 4,294,967,295.
std::uint32_t saturated_secs(std::int64_t secs) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(secs, 0, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

rt::Task<void> refresh_presence(api::FeatureContext& features, GameLaunchState& state) {
  for (auto& game : state.tracker->active_game_ids()) co_await update_presence(features, std::move(game));
}

rt::Task<void> play_session_ticker_pass(api::FeatureContext& features, GameLaunchState& state, bool& previous_offline) {
  const bool offline = features.session.network().offline();
  // Only the change from offline to online replays the queue, and it does so before this pass
  // takes new reports.
  if (!offline && previous_offline) co_await replay_sync_queue(features, state);
  previous_offline = offline;
  for (auto& flush : state.tracker->take_due_reports(features.clock.boot_nanos())) {
    // Copied out first, because `flush` is moved into the report and both values are needed after
    // it.
    const bool ended = flush.ended;
    const std::string game_id = flush.game_id;
    co_await report_play_session(features, state, std::move(flush));
    if (ended) {
      if (state.hooks.stop_observing_game) state.hooks.stop_observing_game(game_id);
      if (state.hooks.play_ended) state.hooks.play_ended(game_id);
      co_await update_presence(features, std::nullopt);
    }
  }
  // Ending one session cleared presence above; this sets it again for games that are still open.
  if (!offline) co_await refresh_presence(features, state);
}

rt::Task<void> run_play_session_ticker(std::shared_ptr<api::FeatureContext> features,
                                       std::shared_ptr<GameLaunchState> state) {
  constexpr std::int64_t kPeriodNanos = std::chrono::nanoseconds(kTickerPeriod).count();
  bool previous_offline = features->session.network().offline();
  std::int64_t due = features->clock.boot_nanos();
  for (;;) {
    co_await play_session_ticker_pass(*features, *state, previous_offline);
    // The due time advances by a fixed step, so delays do not add up. A pass of 5 s is followed by
    // a wait of 55 s; one of 130 s leaves the wait negative twice, and two passes follow at once.
    due += kPeriodNanos;
    const std::int64_t wait = due - features->clock.boot_nanos();
    if (wait > 0) co_await state->sleep(std::chrono::ceil<std::chrono::seconds>(std::chrono::nanoseconds(wait)));
  }
}

rt::Task<void> run_launch_session(std::shared_ptr<api::FeatureContext> features, std::shared_ptr<GameLaunchState> state,
                                  std::shared_ptr<sdk_server::SdkTokenRegistry> tokens, LaunchedGame game) {
  const Clock& clock = features->clock;
  const std::int64_t start = clock.boot_nanos();
  SessionTracker& tracker = *state->tracker;
  const std::string session_id =
      game.session_id.empty() ? tracker.open_session(game.game_id, game.user_id, start, true) : game.session_id;
  if (state->hooks.start_observer) state->hooks.start_observer(game.game_id);
  (void)events::emit(features->events, kOwnedGameRunning, OwnedGameRunning{game.game_id, true});
  co_await update_presence(*features, game.game_id);
  std::int64_t last_touch = start;
  std::optional<PlaySessionFlush> flush;
  for (;;) {
    co_await state->sleep(kLaunchPollPeriod);
    // Without an `exited` callback the game counts as ended at the first poll.
    const bool ended = !game.exited || game.exited();
    const std::int64_t now = clock.boot_nanos();
    const std::uint32_t elapsed = saturated_secs(whole_secs_between(start, now));
    if (!ended) {
      // Touches must come well within `kAbandonSecs` (180 s), or the ticker would end the running
      // game's session as abandoned.
      if (whole_secs_between(last_touch, now) >= kLaunchTouchSecs) {
        tracker.touch_launcher_session(session_id, elapsed, now);
        last_touch = now;
      }
      continue;
    }
    flush = tracker.end_launcher_session(session_id, elapsed, now);
    break;
  }
  (void)events::emit(features->events, kOwnedGameRunning, OwnedGameRunning{game.game_id, false});
  if (flush) co_await report_play_session(*features, *state, *flush);
  if (state->hooks.stop_observing_game) state->hooks.stop_observing_game(game.game_id);
  if (state->hooks.play_ended) state->hooks.play_ended(game.game_id);
  tokens->revoke(game.token);
  // No flush means the session was taken over or is already gone, so presence is left alone here.
  if (flush && tracker.active_game_ids().empty()) co_await update_presence(*features, std::nullopt);
}

}  // namespace pq::game_launch
