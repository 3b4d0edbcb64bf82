#pragma once
// The engine's background routines: the reconcile loop (a pass over every
// title ready for an automatic backup, 30 s after the start and then 900 s
// after each pass ends) and the folder-change task (every second, the save
// folders whose files changed and stayed quiet for 5 s get their titles
// backed up; a title whose sync already runs comes up again later). Both
// start once per process; neither reports to anybody, failures are logged.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "core/result.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "save_sync/engine.hpp"

namespace pq::save_sync {

struct LoopTiming {
  std::chrono::milliseconds first_pass{30'000};
  std::chrono::milliseconds between_passes{900'000};
  std::chrono::milliseconds tick{1'000};
  std::chrono::seconds quiet{5};
  std::uint64_t poll_every_ticks = 60;
};

// What the loops use beside the engine.
struct SaveLoops {
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::save_sync::SaveLoops";
  std::shared_ptr<const SaveEngine> engine;
  LoopTiming timing;
  // Re-arms the folder watch; unset: nothing to re-arm.
  std::function<Status()> refresh_watch;
  // How the loops wait; unset: the runtime's timer.
  std::function<rt::Task<void>(std::chrono::milliseconds)> sleep;
};

// One pass: each backup candidate with an existing save folder is backed
// up, one after another; then the watch is re-armed when no watcher runs.
rt::Task<void> reconcile_save_sync(std::shared_ptr<const SaveLoops> loops);
// One tick of the folder-change task (`tick` counts the ticks so far).
rt::Task<void> folder_change_tick(std::shared_ptr<const SaveLoops> loops, std::uint64_t tick);
// The polled folders whose stamp changed since the last poll are marked
// changed (the first look at a folder only takes its stamp).
void poll_polled_folders(SaveSyncState& state);

// The reconcile loop itself: a pass after the first wait, then a pass after
// each wait that starts once the pass before it has ended. Never returns.
rt::Task<void> run_save_sync_reconcile_loop(std::shared_ptr<const SaveLoops> loops);

// Start the endless tasks, each at most once per process.
void start_save_sync_reconcile(rt::Runtime& runtime, std::shared_ptr<const SaveLoops> loops);
void start_folder_change_watch(rt::Runtime& runtime, std::shared_ptr<const SaveLoops> loops);

}  // namespace pq::save_sync
