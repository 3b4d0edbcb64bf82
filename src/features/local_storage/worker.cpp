/*
 * Decides which installs need a size, walks them one by one and stores each result in the cache.
 * The schedule loop runs a pass, and the pass copies launcher figures into rows, picks the
 * installs to walk, and looks for a reason to give way before each walk and again during it.
 * Blocking work goes to the pool, and the walk itself to a background thread. Progress is shared
 * through the state object, whose status is set before the change is announced. A paused pass
 * simply ends; the next one works out afresh what is left.
 */
#include "local_storage/worker.hpp"

#include <exception>

#include "core/fs.hpp"
#include "downloads/files.hpp"
#include "game_folders/path_keys.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"

namespace pq::local_storage {

namespace {

constexpr double kBusyPercent = 50.0;
constexpr std::int64_t kStaleSeconds = 604'800;

// now − then > 7 days, with the full sub-second precision.
bool older_than_a_week(UtcTime then, UtcTime now) {
  // Whole seconds decide unless they differ by exactly 604800; then the nanoseconds do. With equal
  // nanoseconds the age is exactly seven days and not yet stale.
  const std::int64_t secs = now.secs - then.secs;
  if (secs > kStaleSeconds) return true;
  if (secs < kStaleSeconds) return false;
  return now.nanos > then.nanos;
}

// The first of several rows with the key wins. The pointer leads into `rows` and is valid only
// while that vector is unchanged.
const cache_db::InstallSizeRow* first_row(const std::vector<cache_db::InstallSizeRow>& rows, std::string_view key) {
  for (const auto& row : rows)
    if (row.item_key == key) return &row;
  return nullptr;
}

// A failed load counts as no rows, so installs without a launcher figure then look unmeasured.
std::vector<cache_db::InstallSizeRow> load_rows(const cache_db::LocalCache& cache) {
  return cache_db::load_install_sizes(cache).value_or({});
}

std::optional<std::string> title_of_size_key(const std::vector<GameFolder>& folders, const std::string& key) {
  for (const auto& f : folders)
    if (f.size_key == key) return f.title;
  return std::nullopt;
}

void emit(const WorkerDeps& deps) {
  if (deps.emit_changed) deps.emit_changed();
}

void set_paused(const WorkerDeps& deps, const WalkPause& pause, std::uint32_t remaining) {
  deps.state->set_status(paused_status(pause.reason, pause.running_title, remaining));
  emit(deps);
}

// Runs on the blocking pool; a failed task gives `fallback`.
template <class F, class R>
rt::Task<R> blocking_or(F job, R fallback) {
  // The error is dropped here, so each caller picks a fallback that lets the pass go on: an empty
  // set for "nothing runs", no pause for "not busy".
  try {
    co_return co_await rt::run_blocking(std::move(job));
  } catch (...) {
    co_return fallback;
  }
}

}  // namespace

std::set<std::string> running_install_keys(StoragePlatform& platform, const std::vector<InstallPair>& installs) {
  std::set<std::string> keys;
  if (installs.empty()) return keys;
  std::vector<std::pair<std::string, std::string>> forms;
  for (const auto& [key, folder] : installs) forms.emplace_back(key, game_folders::path_key_text(folder));
  for (const auto& process : platform.processes()) {
    if (!process.executable) continue;
    const std::string exe = game_folders::path_key_text(*process.executable);
    // An install without a path has an empty key, which would otherwise match every executable key
    // starting with "/".
    for (const auto& [key, folder] : forms)
      if (!folder.empty() && key_lies_in(exe, folder)) keys.insert(key);
  }
  return keys;
}

std::optional<WalkPause> system_busy_reason(StoragePlatform& platform) {
  auto usage = platform.processor_usage();
  // When no usage figure is available, the processor counts as not busy.
  if (usage && *usage >= kBusyPercent) return WalkPause{PauseReason::CpuBusy, std::nullopt};
  return std::nullopt;
}

std::optional<WalkPause> walk_pause_reason(StoragePlatform& platform, const std::vector<InstallPair>& installs,
                                           const std::vector<std::pair<std::string, std::string>>& titles) {
  auto running = running_install_keys(platform, installs);
  if (!running.empty()) {
    std::optional<std::string> title;
    // The set is ordered, so with several running installs the title belongs to the smallest key,
    // not to the one started first.
    for (const auto& [key, t] : titles)
      if (key == *running.begin()) {
        title = t;
        break;
      }
    return WalkPause{PauseReason::GameRunning, title};
  }
  return system_busy_reason(platform);
}

bool needs_measuring(const GameFolder& folder, const std::vector<cache_db::InstallSizeRow>& rows,
                     const std::set<std::string>& requested, UtcTime now) {
  if (requested.contains(folder.size_key)) return true;
  // Has to follow the request test, or a requested install with a launcher figure would never be
  // walked.
  if (folder.manifest_size) return false;
  const auto* row = first_row(rows, folder.size_key);
  if (!row) return true;
  if (row->install_path != path_text(folder.install_path) || row->source != "walk") return true;
  return older_than_a_week(row->measured_at, now);
}

bool record_manifest_sizes(const cache_db::LocalCache& cache, const std::vector<GameFolder>& folders,
                           const std::vector<cache_db::InstallSizeRow>& rows, const std::set<std::string>& requested,
                           UtcTime now) {
  bool stored = false;
  for (const auto& folder : folders) {
    // Requested installs are left to the walk, which will store a measured size for them.
    if (!folder.manifest_size || requested.contains(folder.size_key)) continue;
    const std::string path = path_text(folder.install_path);
    if (const auto* row = first_row(rows, folder.size_key); row && row->install_path == path) {
      if (row->source == "walk") continue;
      // An unchanged figure is not written again, so it does not make the pass report a change. A
      // row for another path, even a walked one, gets past these tests and the launcher figure is
      // stored.
      if (row->source == "manifest" && row->bytes == *folder.manifest_size) continue;
    }
    if (cache_db::store_install_size(cache, {folder.size_key, path, *folder.manifest_size, "manifest", now}).ok())
      stored = true;
  }
  return stored;
}

rt::Task<PassEnd> run_local_storage_pass(std::shared_ptr<const WorkerDeps> deps) {
  LocalStorageState& state = *deps->state;
  // If the cache or the folder list cannot be had, the pass ends as Done with the status
  // untouched, and the next try comes after the idle wait.
  auto opened = deps->open_cache();
  if (!opened.ok()) co_return PassEnd::Done;
  const cache_db::LocalCache cache = *opened;
  auto listed = co_await deps->folders(cache);
  if (!listed.ok()) co_return PassEnd::Done;
  const std::vector<GameFolder> folders = std::move(*listed);

  auto rows = load_rows(cache);
  const bool changed = record_manifest_sizes(cache, folders, rows, state.requested_snapshot(), deps->clock->now_utc());

  std::vector<InstallPair> installs;
  std::vector<std::pair<std::string, std::string>> titles;
  for (const auto& f : folders) {
    installs.emplace_back(f.size_key, f.install_path);
    titles.emplace_back(f.size_key, f.title);
  }
  auto platform = deps->platform;
  // Captured by value because the job runs on a pool thread and is used again for each install
  // below.
  auto running_job = [platform, installs] { return running_install_keys(*platform, installs); };
  state.set_running(co_await blocking_or(running_job, std::set<std::string>{}));

  // Read again, since the launcher figures may just have added or changed rows.
  rows = load_rows(cache);
  const auto requested = state.requested_snapshot();
  // These pointers lead into `folders`, which is const and lives as long as the pass.
  std::vector<const GameFolder*> todo;
  const UtcTime now = deps->clock->now_utc();
  for (const auto& f : folders)
    if (needs_measuring(f, rows, requested, now)) todo.push_back(&f);

  if (todo.empty()) {
    const bool was_idle = state.status_snapshot().phase == WorkerPhase::Idle;
    state.set_status(idle_status(deps->clock->now_utc()));
    // A pass that finds nothing to do stays silent if the worker was already idle and no row was
    // stored.
    if (!was_idle || changed) emit(*deps);
    co_return PassEnd::Done;
  }

  const auto total = static_cast<std::uint32_t>(todo.size());
  for (std::uint32_t i = 0; i < total; ++i) {
    const GameFolder& entry = *todo[i];
    // Includes the install in hand: with 3 to do, the second one reports 2.
    const std::uint32_t remaining = total - i;

    // Give way, in this order: a running install, an open play session, a
    // download, a busy machine.
    std::optional<WalkPause> pause;
    // Asked anew for each install, because earlier walks may have taken long enough for a game to
    // start.
    auto running = co_await blocking_or(running_job, std::set<std::string>{});
    if (!running.empty()) pause = WalkPause{PauseReason::GameRunning, title_of_size_key(folders, *running.begin())};
    if (!pause && deps->active_play_game_ids) {
      auto ids = deps->active_play_game_ids();
      if (!ids.empty()) {
        std::optional<std::string> title;
        for (const auto& f : folders)
          if (f.game_id == ids.front() || f.external_id == ids.front()) {
            title = f.title;
            break;
          }
        pause = WalkPause{PauseReason::GameRunning, title};
      }
    }
    if (!pause && deps->has_running_jobs && co_await deps->has_running_jobs())
      pause = WalkPause{PauseReason::Downloading, std::nullopt};
    if (!pause) {
      auto busy_job = [platform] { return system_busy_reason(*platform); };
      pause = co_await blocking_or(busy_job, std::optional<WalkPause>{});
    }
    if (pause) {
      set_paused(*deps, *pause, remaining);
      co_return PassEnd::Paused;
    }

    state.set_status(measuring_status(entry.key, remaining));
    emit(*deps);

    auto walk = [platform, installs, titles, folder = entry.install_path, pacing = deps->pacing] {
      // Capturing by reference is fine here, as the call joins its thread before the enclosing
      // lambda returns.
      return run_in_background_thread([&] {
        PauseCheck check = [&] { return walk_pause_reason(*platform, installs, titles); };
        return measure_folder_pausable(folder, check, pacing);
      });
    };
    // Taken now: a request made while the walk runs measures again next pass.
    const bool was_requested = state.clear_requested(entry.size_key);
    std::optional<WalkResult> result;
    try {
      result = co_await rt::run_blocking(std::move(walk));
    } catch (...) {
      result.reset();
    }
    // A walk that threw stores nothing, so an older row stays, and the pass moves on to the next
    // install.
    if (!result) continue;
    if (auto* paused = std::get_if<WalkPause>(&*result)) {
      // The request was taken before the walk; without putting it back, an install with a fresh
      // row would not be walked next time.
      if (was_requested) state.restore_requested(entry.size_key);
      set_paused(*deps, *paused, remaining);
      co_return PassEnd::Paused;
    }
    (void)cache_db::store_install_size(cache, {entry.size_key, path_text(entry.install_path),
                                               std::get<std::uint64_t>(*result), "walk", deps->clock->now_utc()});
  }
  state.set_status(idle_status(deps->clock->now_utc()));
  emit(*deps);
  co_return PassEnd::Done;
}

rt::Task<void> run_local_storage_worker(std::shared_ptr<const WorkerDeps> deps) {
  co_await rt::sleep_for(deps->timings.first_delay);
  while (!deps->stop->load()) {
    std::chrono::milliseconds wait = deps->timings.idle_wait;
    if (deps->state->enabled() && co_await run_local_storage_pass(deps) == PassEnd::Paused)
      wait = deps->timings.pause_wait;
    // Checked again so that a stop set during the pass does not have to sit out the wait.
    if (deps->stop->load()) break;
    co_await deps->state->wake().wait_for(wait);
  }
}

}  // namespace pq::local_storage
