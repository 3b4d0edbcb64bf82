#include "save_sync/sync_pass/loops.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "runtime/blocking_job.hpp"
#include "save_blocks/save_folder.hpp"
#include "save_sync/backup/backup.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/log_target.hpp"
#include "save_sync/rows/rows.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

namespace {

rt::Task<void> wait_for(const SaveLoops& loops, std::chrono::milliseconds d) {
  if (loops.sleep) return loops.sleep(d);
  return rt::sleep_for(d);
}

rt::Task<void> run_folder_change_watch(std::shared_ptr<const SaveLoops> loops) {
  std::uint64_t tick = 0;
  for (;;) {
    co_await wait_for(*loops, loops->timing.tick);
    if (!loops->engine->state->cloud_saves.on()) continue;
    ++tick;
    co_await folder_change_tick(loops, tick);
  }
}

}  // namespace

rt::Task<void> run_save_sync_reconcile_loop(std::shared_ptr<const SaveLoops> loops) {
  co_await wait_for(*loops, loops->timing.first_pass);
  for (;;) {
    co_await reconcile_save_sync(loops);
    co_await wait_for(*loops, loops->timing.between_passes);
  }
}

rt::Task<void> reconcile_save_sync(std::shared_ptr<const SaveLoops> loops) {
  const auto& engine = loops->engine;
  if (!engine->state || !engine->state->cloud_saves.on()) co_return;
  // One connection for the whole pass: each title's reads and writes go
  // through it.
  auto opened = open_account_cache(*engine);
  auto cache = opened.ok() ? cache_db::hold_cache_connection(std::move(opened).value()) : std::move(opened);
  if (!cache.ok()) {
    log::error(kTarget, "[save_sync] reconcile could not open the local cache: {}", cache.error());
    co_return;
  }
  // The pass's reading, in one job on the blocking pool: the rows, and of
  // the titles to back up those a backup would find something to do for.
  // A title whose folder did not change since its last backup, and whose row
  // already reads so, is left as it is without a backup of its own.
  auto plan = [c = &*cache, e = engine.get()]() -> Result<std::vector<std::string>> {
    auto rows = cache_db::load_save_states(*c);
    if (!rows.ok()) return err(std::move(rows).error());
    const auto excluded = cloud_excluded_subjects(*c);
    const SaveRows save_rows{*c, e->events, e->state};
    std::vector<std::string> subjects;
    for (const auto& row : *rows) {
      if (!is_backup_candidate(save_rows, row, excluded) || !row.save_path) continue;
      std::error_code ec;
      if (!fs::is_directory(*row.save_path, ec)) continue;
      if (backup_finds_nothing_to_do(*e, *c, row)) continue;
      subjects.push_back(row.subject);
    }
    return subjects;
  };
  auto subjects = co_await rt::run_blocking(plan);
  if (!subjects.ok()) {
    log::error(kTarget, "[save_sync] reconcile could not read the saved subjects: {}", subjects.error());
    co_return;
  }
  for (const auto& subject : *subjects) {
    auto done = co_await backup_subject_in(engine, *cache, subject, false);
    if (!done.ok()) log::error(kTarget, "[save_sync] reconcile backup for {} failed: {}", subject, done.error().text());
  }
  if (!engine->state->watcher.active() && loops->refresh_watch) {
    auto arm = [l = loops.get()] { return l->refresh_watch(); };
    auto armed = co_await rt::run_blocking(arm);
    if (!armed.ok()) log::error(kTarget, "[save_sync] could not watch the save folders: {}", armed.error());
  }
}

void poll_polled_folders(SaveSyncState& state) {
  std::vector<fs::path> seen;
  for (const auto& polled : state.folders.polled()) {
    if (std::find(seen.begin(), seen.end(), polled.folder) != seen.end()) continue;
    seen.push_back(polled.folder);
    auto stamp = save_blocks::folder_stamp(polled.folder);
    if (!stamp) continue;
    auto before = state.folders.stamp(polled.folder);
    state.folders.set_stamp(polled.folder, *stamp);
    if (before && *before != *stamp) state.changed.mark(polled.folder);
  }
}

rt::Task<void> folder_change_tick(std::shared_ptr<const SaveLoops> loops, std::uint64_t tick) {
  const auto& engine = loops->engine;
  SaveSyncState& state = *engine->state;
  if (loops->timing.poll_every_ticks && tick % loops->timing.poll_every_ticks == 0) poll_polled_folders(state);
  const auto quiet = state.changed.take_quiet(std::chrono::steady_clock::now(), loops->timing.quiet);
  std::vector<std::pair<std::string, fs::path>> work;
  for (const auto& folder : quiet)
    for (auto& subject : state.folders.subjects_for(folder))
      if (std::none_of(work.begin(), work.end(), [&](const auto& w) { return w.first == subject; }))
        work.emplace_back(std::move(subject), folder);
  for (const auto& [subject, folder] : work) {
    auto done = co_await backup_subject(engine, subject, false);
    if (done.ok()) continue;
    if (done.error().kind == SaveRunError::Kind::AlreadySyncing) {
      // Another sync of the title runs: the folder comes up again after its
      // quiet time.
      state.queue_pending_once(folder, subject);
      continue;
    }
    log::error(kTarget, "[save_sync] watched backup for {} failed: {}", subject, done.error().text());
  }
}

void start_save_sync_reconcile(rt::Runtime& runtime, std::shared_ptr<const SaveLoops> loops) {
  if (!loops->engine->state->reconcile_started.claim()) return;
  runtime.spawn(run_save_sync_reconcile_loop(std::move(loops)), "save_sync_reconcile");
}

void start_folder_change_watch(rt::Runtime& runtime, std::shared_ptr<const SaveLoops> loops) {
  if (!loops->engine->state->watch_task_started.claim()) return;
  runtime.spawn(run_folder_change_watch(std::move(loops)), "save_sync_folder_changes");
}

}  // namespace pq::save_sync
