#pragma once
// The one shared state of the cloud-save engine: the cloud-saves switch and
// its preference file, the subjects being synced with their cancel flags, the
// watched and polled save folders, folders changed but not yet handled, the
// games whose exit is being watched, and the one-time start flags.
//
// Each collection has its own lock, held only while it is copied or changed;
// no method holds two at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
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
#include "save_sync/detection/detection_backoff.hpp"

namespace pq::fw {
class App;
class Store;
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

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using MonotonicTime = std::chrono::steady_clock::time_point;

class SaveSyncState {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::save_sync::SaveSyncState";

  SaveSyncState();
  ~SaveSyncState();
  SaveSyncState(const SaveSyncState&) = delete;
  SaveSyncState& operator=(const SaveSyncState&) = delete;

  // Subjects being synced. begin gives none when the subject already runs;
  // every caller that got a flag ends the sync on every way out.
  CancelFlag begin_subject_sync(const std::string& subject);
  void end_subject_sync(const std::string& subject);
  bool cancel_subject_sync(const std::string& subject);
  bool is_subject_syncing(const std::string& subject) const;

  // The watch: replacing it stops the previous watcher first and keeps only
  // the folder stamps of folders still polled.
  void replace_watch(std::vector<WatchedFolder> watched, std::vector<WatchedFolder> polled,
                     std::unique_ptr<platform::FolderWatcher> watcher);
  bool save_watcher_active() const;
  std::vector<WatchedFolder> watched_folders() const;
  std::vector<WatchedFolder> polled_folders() const;

  // The deepest watched or polled folder that contains `path`; at equal
  // depth the later one (watched first, then polled) wins.
  std::optional<std::filesystem::path> watched_folder_for_path(const std::filesystem::path& path) const;
  // The subjects of the deepest entries that contain `path`, each once.
  std::vector<std::string> subjects_for_folder(const std::filesystem::path& path) const;

  // Changed folders waiting for their quiet time.
  void mark_folder_changed(const std::filesystem::path& folder);
  std::map<std::filesystem::path, MonotonicTime> changed_folders() const;
  // Takes out, in one step, the changed folders whose last change lies at
  // least `quiet` (in whole seconds) before `now`.
  std::vector<std::filesystem::path> take_quiet_folders(MonotonicTime now, std::chrono::seconds quiet);
  // The signed-in user changed: every running sync is told to stop and the
  // changed folders waiting for their quiet time are forgotten.
  void stop_for_user_change();
  // Re-queues a folder whose backup cannot run now: polled unless a watched
  // or polled folder already covers it, and marked changed in every case.
  void queue_pending_once(const std::filesystem::path& folder, const std::string& subject);

  // Folder fingerprints seen by the last poll.
  std::optional<std::uint64_t> folder_stamp(const std::filesystem::path& folder) const;
  void set_folder_stamp(const std::filesystem::path& folder, std::uint64_t stamp);

  // External games whose exit is watched: register answers false when the
  // id is already there (and no second watch may start).
  bool register_launch_watch(const std::string& id);
  void end_launch_watch(const std::string& id);

  // Serialises every read-change-write of the queue file.
  std::mutex& queue_lock() const { return queue_lock_; }

  std::atomic<bool> watch_task_started{false};
  std::atomic<bool> reconcile_started{false};
  std::atomic<bool> library_sync_running{false};
  std::atomic<bool> staging_cleaned{false};
  std::atomic<bool> cloud_saves{false};

  // Serialises writes of the preference file.
  std::mutex prefs_lock;

  // The ranking endpoint's deadlines, shared by every pass of this process:
  // no request before the first, no unforced run before the second.
  BackoffDeadline rank_server_backoff;
  BackoffDeadline rank_pass_throttle;

 private:
  mutable std::mutex watched_mutex_;
  std::vector<WatchedFolder> watched_;
  mutable std::mutex polled_mutex_;
  std::vector<WatchedFolder> polled_;
  mutable std::mutex watcher_mutex_;
  std::unique_ptr<platform::FolderWatcher> watcher_;
  mutable std::mutex syncing_mutex_;
  std::map<std::string, CancelFlag> syncing_;
  mutable std::mutex changed_mutex_;
  std::map<std::filesystem::path, MonotonicTime> changed_;
  mutable std::mutex stamps_mutex_;
  std::map<std::filesystem::path, std::uint64_t> stamps_;
  mutable std::mutex launch_mutex_;
  std::set<std::string> launch_watches_;
  mutable std::mutex queue_lock_;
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
// Sets the switch in memory and persists it; writes nothing when the file
// already holds that boolean. A failed save is logged, never returned.
void save_cloud_saves_flag(SaveSyncState& state, fw::App& app, bool on);
void save_cloud_saves_flag(SaveSyncState& state, const std::shared_ptr<fw::Store>& store, bool on);

// A path as text, invalid units replaced by U+FFFD.
std::optional<std::string> path_to_string_opt(const std::optional<std::filesystem::path>& path);
// True when the pair is present and its second text equals `text`.
bool opt_string_equals(std::optional<std::pair<std::string, std::string>> pair, std::string_view text);

}  // namespace pq::save_sync
