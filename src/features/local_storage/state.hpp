#pragma once
// The local-storage state shared by the worker, the commands and the install
// job: the worker's status, the size keys to measure in the next pass, the
// installs found running, the wake-up of the worker and the measuring switch.
// One short mutex guards the status and the two sets; it is never held across
// a wait, a database call or a walk.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/feature_context.hpp"
#include "cache_db/db.hpp"
#include "core/event_sink.hpp"
#include "core/result.hpp"
#include "events/event.hpp"
#include "local_storage/folders.hpp"
#include "local_storage/mod.hpp"
#include "runtime/task.hpp"

namespace boost::asio {
class any_io_executor;
}

namespace pq::local_storage {

// Sent whenever the view should be read again; payload null.
inline constexpr events::Event<events::NoPayload> kLocalStorageChanged{"local-storage-changed"};
// Sent when a game folder has disappeared.
inline constexpr events::Event<LocalStorageRemoved> kLocalStorageRemoved{
    "local-storage-removed",
    " An installed game folder on this device is gone: deleted, or removed by its uninstaller."};
inline constexpr events::EventList kLocalStorageEvents{kLocalStorageChanged, kLocalStorageRemoved};

// A wake-up with one stored permit: waking while nobody waits makes the next
// wait end at once; several wake-ups before that wait count as one.
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  void notify();
  // Ends after `timeout` or on a wake-up, whichever comes first.
  rt::Task<void> wait_for(std::chrono::steady_clock::duration timeout);

 private:
  struct Waiting;
  std::mutex mu_;
  bool permit_ = false;
  // Not an owner: the timer's pending handler owns the wait, so the timer
  // goes with the runtime's handlers and never outlives the runtime.
  std::weak_ptr<Waiting> waiting_;
};

class LocalStorageState {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::local_storage::LocalStorageState";

  void set_status(WorkerStatus status);
  WorkerStatus status_snapshot() const;
  std::set<std::string> requested_snapshot() const;
  // Drops the request for the key; true when there was one. The worker takes
  // a request before it walks the folder, so one made during the walk stays
  // for the next pass.
  bool clear_requested(const std::string& size_key);
  // Puts back a request taken by a walk that paused, without a wake-up.
  void restore_requested(const std::string& size_key);
  // Keys that ran before and do not now are requested again (a game that
  // stopped is measured anew); then the set is replaced.
  void set_running(std::set<std::string> running);
  // Adds the keys to the requested set and wakes the worker, also for none.
  void request_measure(const std::vector<std::string>& size_keys);

  WakeSignal& wake() { return wake_; }
  bool enabled() const { return enabled_.load(); }
  // Sets the switch; wakes the worker when it goes from off to on.
  void set_enabled(bool enabled);
  // True for the first caller only.
  bool mark_worker_started() { return !worker_started_.exchange(true); }

 private:
  WakeSignal wake_;
  mutable std::mutex mu_;
  WorkerStatus status_;
  std::set<std::string> requested_;
  std::set<std::string> running_;
  std::atomic<bool> worker_started_{false};
  std::atomic<bool> enabled_{false};
};

// The statuses the worker sets.
WorkerStatus idle_status(UtcTime checked_at);
WorkerStatus measuring_status(std::string key, std::uint32_t remaining);
WorkerStatus paused_status(PauseReason reason, std::optional<std::string> running_title, std::uint32_t remaining);
// "2026-01-02T03:04:05+00:00", "...05.500+00:00".
std::string status_time_text(UtcTime t);

void emit_local_storage_changed(EventSink& events);
void emit_local_storage_removed(EventSink& events, const GameFolder& folder);

// After an install or update of the folder: its size rows (matched on the
// folder's comparison form) are deleted and requested again, and the worker
// is woken. Without a state nothing happens; without a cache only the wake-up.
void invalidate_install_size(LocalStorageState* state, const Result<cache_db::LocalCache>& cache,
                             const std::filesystem::path& install_folder);
// Deletes the size row of the key; every failure is ignored.
void forget_install_size(const Result<cache_db::LocalCache>& cache, std::string_view size_key);

}  // namespace pq::local_storage
