#include "save_sync/shared/status.hpp"

#include <utility>

#include "core/log.hpp"
#include "core/try.hpp"
#include "save_sync/log_target.hpp"
#include "save_sync/state.hpp"

namespace pq::save_sync {
namespace {

rt::Task<Status> refresh_then_back_up(std::shared_ptr<const FolderChangeBackup> engine, std::string subject) {
  if (engine->refresh_subject) PQ_CO_TRY_STATUS(co_await engine->refresh_subject(subject));
  if (!engine->open_cache) co_return Status{};
  PQ_CO_TRY(auto cache, engine->open_cache());
  PQ_CO_TRY(auto loaded, cache_db::load_save_state(cache, subject));
  if (!loaded) co_return Status{};
  SaveState row = std::move(*loaded);

  std::set<std::string> excluded;
  if (engine->excluded_subjects) excluded = engine->excluded_subjects(cache);
  const SaveRows rows{cache, engine->events, engine->state};
  // A conflict, a pause, a device limit, an excluded title and a sync under
  // way keep the state they show; every other row shows what its folder now
  // holds, also one that is no backup candidate (a "cloud only" row whose
  // folder was just set, say).
  const SyncState stored = parse_sync_state(row.state);
  if (stored == SyncState::Conflict || stored == SyncState::Paused || stored == SyncState::DeviceLimit ||
      excluded.contains(row.subject) || is_sync_in_flight(rows, row))
    co_return Status{};

  SaveStatus status = classify_save_status(row, parse_save_summary(row), true);
  const bool candidate = is_backup_candidate(rows, row, excluded);
  if (candidate && (status.state == SyncState::Synced || status.state == SyncState::Never)) {
    if (engine->backup_subject) PQ_CO_TRY_STATUS(co_await engine->backup_subject(subject));
    co_return Status{};
  }
  // No backup: only a changed state is stored, whatever the message says.
  if (status.state != parse_sync_state(row.state))
    set_save_state(rows, row, status.state, 0, std::move(status.message));
  co_return Status{};
}

}  // namespace

bool is_game_in_play(const PlayWatch& watch, const SaveState& row) {
  if (watch.observed_running && watch.observed_running(row.subject)) return true;
  if (!row.game_id || !watch.signed_in_user || !watch.open_play_session) return false;
  auto user = watch.signed_in_user();
  return user && watch.open_play_session(*user, *row.game_id);
}

rt::Task<void> backup_after_folder_change(std::shared_ptr<const FolderChangeBackup> engine, std::string subject) {
  if (!engine->state || !engine->state->cloud_saves.on()) co_return;
  Status done = co_await refresh_then_back_up(engine, subject);
  if (!done.ok())
    log::error(kTarget, "[save_sync] backup after a folder change failed for {}: {}", subject, done.error());
}

void spawn_backup_after_folder_change(rt::Runtime& runtime, std::shared_ptr<const FolderChangeBackup> engine,
                                      std::string subject) {
  runtime.spawn(backup_after_folder_change(std::move(engine), std::move(subject)), "save folder-change backup");
}

}  // namespace pq::save_sync
