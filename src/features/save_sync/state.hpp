#pragma once
// The shared state of the cloud-save engine, as small owners that each keep
// their own lock (or their own flag) to themselves: the cloud-saves switch
// and its preference file, the subjects being synced with their cancel
// flags, the watched and polled save folders with their poll stamps, the
// folder watcher, folders changed but not yet handled, the games whose exit
// is being watched, and the one-time start flags.
//
// A lock is held only while its owner's collection is copied or changed; no
// operation holds two at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/folder_watcher.hpp"
#include "save_sync/backoff.hpp"

namespace pq::fw {
class App;
class Store;
class StorePlugin;
}  // namespace pq::fw

namespace pq::save_sync {

inline constexpr std::string_view kPrefsFile = "save-sync-prefs.json";
inline constexpr std::string_view kCloudSavesKey = "cloud_saves";

// A save or state folder of a subject, watched or polled. Several entries may
// name one folder for different subjects.
struct WatchedFolder {
  std::filesystem::path folder;
  std::string subject;
  bool operator==(const WatchedFolder&) const = default;
};

using MonotonicTime = std::chrono::steady_clock::time_point;

// The stop request of one run. Copies share the request; a default flag is
// none at all (it is never raised).
class CancelFlag {
 public:
  CancelFlag() = default;
  // A flag of its own, not raised yet.
  static CancelFlag fresh();
  explicit operator bool() const { return flag_ != nullptr; }
  bool raised() const { return flag_ && flag_->load(); }
  void raise() const {
    if (flag_) flag_->store(true);
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// A start that happens once per process: the first claim answers true.
class OnceFlag {
 public:
  bool claim() { return !taken_.exchange(true); }

 private:
  std::atomic<bool> taken_{false};
};

// A run of which at most one goes at a time: enter answers false while one
// runs; whoever entered leaves on every way out. One that finds a run going
// may ask it for one more round, which it takes before it leaves.
class SingleRun {
 public:
  bool try_enter() {
    int idle = kIdle;
    return state_.compare_exchange_strong(idle, kRunning);
  }
  void leave() { state_.store(kIdle); }
  bool running() const { return state_.load() != kIdle; }
  // Marks the going run for another round; false when none goes (enter then).
  bool ask_again() {
    for (int seen = state_.load();;) {
      if (seen == kIdle) return false;
      if (seen == kAsked || state_.compare_exchange_weak(seen, kAsked)) return true;
    }
  }
  // Leaves, unless another round was asked meanwhile: then the run stays
  // entered, the request is taken, and the answer is true.
  bool leave_unless_asked() {
    int running = kRunning;
    if (state_.compare_exchange_strong(running, kIdle)) return false;
    state_.store(kRunning);
    return true;
  }

 private:
  static constexpr int kIdle = 0, kRunning = 1, kAsked = 2;
  std::atomic<int> state_{kIdle};
};

// How many times the backend connection came back (each real-time
// connection's catch-up counts one).
class ConnectionCount {
 public:
  void count() { n_.fetch_add(1); }
  std::uint64_t now() const { return n_.load(); }

 private:
  std::atomic<std::uint64_t> n_{0};
};

// The restore staging folders: the start's cleanup of leftover ones and a
// restore making its own take turns, so the cleanup never takes one in use.
class StagingTurns {
 public:
  // Runs `step` while no other cleanup or making of a staging folder runs.
  template <class Step>
  auto take_turn(Step&& step) {
    std::lock_guard lock(mutex_);
    return step();
  }

 private:
  std::mutex mutex_;
};

// The cloud-saves switch: read without waiting, changed and written to its
// preference file one change at a time.
class CloudSavesSwitch {
 public:
  bool on() const { return on_.load(); }
  // Memory only: the value read at start, or a test's.
  void set(bool on) { on_.store(on); }
  // Sets the switch, then runs `write` (which persists it) before the next
  // change may begin.
  void change(bool on, const std::function<void()>& write);

 private:
  std::atomic<bool> on_{false};
  std::mutex write_mutex_;
};

// Subjects being synced. begin gives none when the subject already runs;
// every caller that got a flag ends the sync on every way out.
class SubjectSyncs {
 public:
  CancelFlag begin(const std::string& subject);
  void end(const std::string& subject);
  bool cancel(const std::string& subject);
  bool is_syncing(const std::string& subject) const;
  // Every running sync is told to stop.
  void cancel_all();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CancelFlag> syncing_;
};

// The watched and polled save folders, and the fingerprints the last poll saw
// of the polled ones.
class SaveFolders {
 public:
  // Replaces both lists and keeps only the stamps of folders still polled.
  void replace(std::vector<WatchedFolder> watched, std::vector<WatchedFolder> polled);
  std::vector<WatchedFolder> watched() const;
  std::vector<WatchedFolder> polled() const;
  // The deepest watched or polled folder that contains `path`; at equal
  // depth the later one (watched first, then polled) wins.
  std::optional<std::filesystem::path> folder_for_path(const std::filesystem::path& path) const;
  // The subjects of the deepest entries that contain `path`, each once.
  std::vector<std::string> subjects_for(const std::filesystem::path& path) const;
  // Polls `folder` for `subject` unless a watched or polled folder already
  // covers it.
  void poll_unless_covered(const std::filesystem::path& folder, const std::string& subject);

  std::optional<std::uint64_t> stamp(const std::filesystem::path& folder) const;
  void set_stamp(const std::filesystem::path& folder, std::uint64_t stamp);

 private:
  std::optional<std::filesystem::path> folder_for_path_locked(const std::filesystem::path& path) const;

  mutable std::mutex mutex_;
  std::vector<WatchedFolder> watched_;
  std::vector<WatchedFolder> polled_;
  std::map<std::filesystem::path, std::uint64_t> stamps_;
};

// The folder watcher in use: replacing it stops the previous one first.
class WatcherSlot {
 public:
  WatcherSlot() = default;
  WatcherSlot(const WatcherSlot&) = delete;
  WatcherSlot& operator=(const WatcherSlot&) = delete;
  ~WatcherSlot() { stop(); }
  void replace(std::unique_ptr<platform::FolderWatcher> watcher);
  bool active() const;
  // Stops the watcher and lets it go.
  void stop();

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<platform::FolderWatcher> watcher_;
};

// Changed folders waiting for their quiet time.
class ChangedFolders {
 public:
  void mark(const std::filesystem::path& folder);
  std::map<std::filesystem::path, MonotonicTime> snapshot() const;
  // Takes out, in one step, the changed folders whose last change lies at
  // least `quiet` (in whole seconds) before `now`.
  std::vector<std::filesystem::path> take_quiet(MonotonicTime now, std::chrono::seconds quiet);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, MonotonicTime> changed_;
};

// External games whose exit is watched: add answers false when the id is
// already there (and no second watch may start).
class LaunchWatches {
 public:
  bool add(const std::string& id);
  void remove(const std::string& id);

 private:
  mutable std::mutex mutex_;
  std::set<std::string> ids_;
};

class SaveSyncState {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::save_sync::SaveSyncState";

  // Made with the program's "store" plug-in, which the cloud-saves switch's
  // file opens through (none: the switch is kept in memory only).
  explicit SaveSyncState(fw::StorePlugin* plugin = nullptr) : store_plugin(plugin) {}
  SaveSyncState(const SaveSyncState&) = delete;
  SaveSyncState& operator=(const SaveSyncState&) = delete;

  // The watch: replacing it stops the previous watcher first and keeps only
  // the folder stamps of folders still polled.
  void replace_watch(std::vector<WatchedFolder> watched, std::vector<WatchedFolder> polled,
                     std::unique_ptr<platform::FolderWatcher> watcher);
  // The signed-in user changed: every running sync is told to stop and the
  // changed folders waiting for their quiet time are forgotten.
  void stop_for_user_change();
  // Re-queues a folder whose backup cannot run now: polled unless a watched
  // or polled folder already covers it, and marked changed in every case.
  void queue_pending_once(const std::filesystem::path& folder, const std::string& subject);

  fw::StorePlugin* const store_plugin;
  CloudSavesSwitch cloud_saves;
  SubjectSyncs syncs;
  SaveFolders folders;
  ChangedFolders changed;
  LaunchWatches launches;
  OnceFlag watch_task_started;
  OnceFlag reconcile_started;
  OnceFlag staging_cleaned;
  StagingTurns staging;
  SingleRun library_sync;
  // A backup that fails for want of the connection after the connection came
  // back during its run asks for a replay of the queue (SaveEngine's
  // replay_queue): the catch-up of that connection could not retry it.
  ConnectionCount connections;

  // The ranking endpoint's deadlines, shared by every pass of this process:
  // no request before the first, no unforced run before the second.
  BackoffDeadline rank_server_backoff;
  BackoffDeadline rank_pass_throttle;

  // Last, so it goes first: its handler reaches the owners above.
  WatcherSlot watcher;
};

// True when `folder` contains `path` (or is it): the path's leading
// components are exactly the folder's. Separators and a trailing separator do
// not count; letter case does.
bool folder_contains(const std::filesystem::path& folder, const std::filesystem::path& path);
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);
// True when one of `rejected` is the same folder as `folder`.
bool is_rejected_folder(const std::vector<std::filesystem::path>& rejected, const std::filesystem::path& folder);
// The path's components as written, without the empty one a trailing
// separator leaves.
std::vector<std::filesystem::path> path_components(const std::filesystem::path& p);

// The switch as "save-sync-prefs.json" holds it: false when the file is
// missing, the key absent or not a boolean.
bool load_cloud_saves_flag(fw::App& app);
bool load_cloud_saves_flag(const fw::Store* store);
// Sets the switch in memory and persists it in the file the state's store
// plug-in opens; writes nothing when the file already holds that boolean. A
// failed save is logged, never returned.
void save_cloud_saves_flag(SaveSyncState& state, bool on);
void save_cloud_saves_flag(SaveSyncState& state, const std::shared_ptr<fw::Store>& store, bool on);

// A path as text, invalid units replaced by U+FFFD.
std::optional<std::string> path_to_string_opt(const std::optional<std::filesystem::path>& path);
// True when the pair is present and its second text equals `text`.
bool opt_string_equals(std::optional<std::pair<std::string, std::string>> pair, std::string_view text);

}  // namespace pq::save_sync
