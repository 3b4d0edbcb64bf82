#pragma once
// The local-storage worker: one long-lived task that measures install sizes
// one at a time while measuring is switched on, keeps the last size per
// install in the cache, and gives way to running games, downloads and a busy
// processor. Every status change is sent as "local-storage-changed".
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cache_db/external_games.hpp"
#include "core/clock.hpp"
#include "local_storage/folders.hpp"
#include "local_storage/state.hpp"
#include "local_storage/system.hpp"
#include "local_storage/walk.hpp"
#include "runtime/task.hpp"

namespace pq::local_storage {

struct WorkerTimings {
  // Before the first pass; a wake-up does not cut it short.
  std::chrono::milliseconds first_delay{60'000};
  // After a pass, or while measuring is off.
  std::chrono::milliseconds idle_wait{120'000};
  // After a pass that stopped for a pause.
  std::chrono::milliseconds pause_wait{30'000};
};

// Everything the worker reads and calls; the program fills it from its
// managed state, tests from fakes.
struct WorkerDeps {
  std::shared_ptr<LocalStorageState> state;
  std::shared_ptr<StoragePlatform> platform;
  // A pass opens the cache once and lists the installs from it.
  std::function<Result<cache_db::LocalCache>()> open_cache;
  std::function<rt::Task<Result<std::vector<GameFolder>>>(cache_db::LocalCache)> folders;
  // Whether a download job task runs; none: never.
  std::function<rt::Task<bool>()> has_running_jobs;
  // Game ids of the open play sessions; none: no session tracker.
  std::function<std::vector<std::string>()> active_play_game_ids;
  std::function<void()> emit_changed;
  const Clock* clock = &SystemClock::instance();
  WorkerTimings timings;
  WalkPacing pacing;
  // Set to end the worker at its next wait (tests; the program never stops it).
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

enum class PassEnd { Done, Paused };

using InstallPair = std::pair<std::string, std::filesystem::path>;  // size key, install folder

// The size keys of the installs an executable of a running process lies in.
std::set<std::string> running_install_keys(StoragePlatform& platform, const std::vector<InstallPair>& installs);
// A busy processor (50 % or more over 200 ms): cpu_busy. This platform has no
// full-screen query.
std::optional<WalkPause> system_busy_reason(StoragePlatform& platform);
// The check the walk makes every 30 s: a running install (with the title paired
// with the first running key), then the busy processor.
std::optional<WalkPause> walk_pause_reason(StoragePlatform& platform, const std::vector<InstallPair>& installs,
                                           const std::vector<std::pair<std::string, std::string>>& titles);

// Requested keys always; installs with a launcher's figure never otherwise;
// then a missing row, a row for another path or from the manifest, or a walked
// row older than 7 days (exactly 7 days is not stale).
bool needs_measuring(const GameFolder& folder, const std::vector<cache_db::InstallSizeRow>& rows,
                     const std::set<std::string>& requested, UtcTime now);
// Copies launcher figures into size rows, never over a walked row; true when a
// row was stored.
bool record_manifest_sizes(const cache_db::LocalCache& cache, const std::vector<GameFolder>& folders,
                           const std::vector<cache_db::InstallSizeRow>& rows, const std::set<std::string>& requested,
                           UtcTime now);

// One pass over the installs; Paused when it stopped to give way.
rt::Task<PassEnd> run_local_storage_pass(std::shared_ptr<const WorkerDeps> deps);
// The worker's schedule, forever (or until `stop`).
rt::Task<void> run_local_storage_worker(std::shared_ptr<const WorkerDeps> deps);

}  // namespace pq::local_storage
