#pragma once
// The download manager: every download job the user started (kept in
// "downloads.json"), the control entries of the running job tasks, the peak
// speed per job, the download root and the chosen library folder, all behind
// one asynchronous lock. The install job (install_job.cpp) runs one build of
// one game; at most one job of a game runs at a time (a per-game lock that
// uninstalling takes too), and each run carries a generation so a replaced or
// cancelled run never writes over the record of the run that replaced it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/error.hpp"
#include "api/feature_context.hpp"
#include "core/result.hpp"
#include "downloads/files.hpp"
#include "downloads/records.hpp"
#include "events/event.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"

namespace pq::downloads {

inline constexpr std::string_view kDownloadNotFound = "Download not found";
// The platform the backend is asked for builds of.
inline constexpr std::string_view kTargetPlatform = "windows";

// How an install brings the files it built to disk before the install state
// names them; tests set failing calls. An install of fewer than
// `whole_file_system_from` files flushes each file built, and the folders on
// the way to them, up to `threads` at once: the disk takes many flushes side
// by side in about the time of one. Each chunk's write-back is asked for as
// the chunk goes into its file, so the flush finds little left; the staged
// chunks, deleted once the build is installed, and whatever else the file
// system holds are not written back for it. An install of more files flushes
// instead the file system that holds them (each one, where a folder link
// leads elsewhere) with `sync_file_system`, then the folders above the install
// folder: asking for the write-back of each of many small files, and flushing
// each, costs the install a disk request and a device flush a file, which one
// sweep of the file system's write-back does for all of them (the small
// chunks it writes too are in a few packs).
struct FlushSettings {
  int (*sync_file)(int fd) = ::fsync;
  std::size_t threads = 64;
  int (*sync_file_system)(int fd) = ::syncfs;
  std::size_t whole_file_system_from = 4096;
};

// How chunk downloads may behave: chunk addresses come from the backend, so a
// transfer must connect in time, keep moving and stay below a size.
struct ChunkFetchLimits {
  std::chrono::milliseconds connect_timeout{20'000};
  // Fails a transfer that moves less than one byte per second for this long.
  std::chrono::seconds stall_time{30};
  std::size_t max_chunk_bytes = 256u * 1024 * 1024;
  // The certificates chunk servers must chain to; empty: the system's.
  std::string ca_file;
  FlushSettings flush;
};

using Features = std::shared_ptr<api::FeatureContext>;

class DownloadManager : public std::enable_shared_from_this<DownloadManager> {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::download_manager::DownloadManagerState";

  explicit DownloadManager(ChunkFetchLimits limits = {}) : limits_(limits) {}

  // ---- commands ----
  rt::Task<api::ApiResult<DownloadProgressEvent>> start_game_download(Features f, std::string game_id,
                                                                      std::string title, std::string cover);
  rt::Task<Result<std::vector<DownloadProgressEvent>>> list_downloads(Features f);
  rt::Task<Result<DownloadProgressEvent>> get_download_progress(Features f, std::string id);
  rt::Task<void> pause_download(Features f, std::string id);
  rt::Task<Status> resume_download(Features f, std::string id);
  rt::Task<void> cancel_download(Features f, std::string id);
  rt::Task<Status> clear_completed_downloads(Features f);
  // Drops the finished jobs of one game (its files are gone: an uninstall).
  rt::Task<Status> forget_finished_downloads_of(Features f, std::string game_id);

  rt::Task<Result<std::filesystem::path>> library_root(Features f);
  rt::Task<Status> set_library_dir(std::optional<std::string> path);
  // The folder the game's install went to when one is recorded (it stays
  // there when the library folder changes), else the library folder joined
  // with the game id.
  rt::Task<Result<std::filesystem::path>> game_install_path(Features f, std::string game_id);
  // Drops the recorded folder of a game whose files are gone (an uninstall).
  rt::Task<Status> forget_install_folder(Features f, std::string game_id);

  // ---- for other features ----
  // Whether a job moves bytes now: a paused one does not count.
  rt::Task<bool> has_running_jobs();
  // Held by a running job of the game and by whoever removes its install.
  rt::Task<rt::AsyncMutex::Guard> lock_game(std::string game_id);
  // The game's lock when nobody holds it.
  std::optional<rt::AsyncMutex::Guard> try_lock_game(const std::string& game_id);

  const ChunkFetchLimits& limits() const { return limits_; }

  // Told of every build installed and marked at the backend, with its owned
  // game and install folder (the cached library and the storage view follow).
  using InstalledHook =
      std::function<void(const api::FeatureContext&, const std::string& owned_game_id, const std::filesystem::path&)>;
  void set_installed_hook(InstalledHook hook) {
    std::lock_guard lock(hook_mu_);
    installed_hook_ = std::move(hook);
  }
  // Whether the game runs now, from its install folder or as the launcher's
  // own launch (the composition root tells): its files are neither checked
  // nor replaced under it. Asked on the blocking pool; unset, or failing,
  // the game counts as not running.
  using RunningCheck = std::function<bool(const std::string& game_id, const std::filesystem::path& folder)>;
  void set_running_check(RunningCheck check) {
    std::lock_guard lock(hook_mu_);
    running_check_ = std::move(check);
  }
  rt::Task<bool> game_running(std::string game_id, std::filesystem::path folder);

  void report_installed(const api::FeatureContext& f, const std::string& owned_game_id,
                        const std::filesystem::path& folder) {
    InstalledHook hook;
    {
      std::lock_guard lock(hook_mu_);
      hook = installed_hook_;
    }
    if (hook) hook(f, owned_game_id, folder);
  }

 private:
  friend class JobRecords;

  struct Control {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::atomic<bool>> pause;
    std::uint64_t generation = 0;
  };

  // Called with the lock held.
  Result<std::filesystem::path> ensure_download_root(const api::FeatureContext& f);
  DownloadProgressEvent progress_record(const PersistedJob& job, double current_speed) const;
  // Applies the change to the job, saves the list and emits the job's record
  // with a current speed of 0. A job not in the table changes nothing.
  template <class Change>
  void record_status(const api::FeatureContext& f, const std::string& id, Change change) {
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    change(it->second);
    save_after_change();
    (void)events::emit(f.events, kDownloadProgress, progress_record(it->second, 0.0));
  }
  void save_after_change();
  // A progress report: the peak speed raised, the bytes set, the record
  // emitted with the live speed; saved only for a paused job.
  void record_progress(const api::FeatureContext& f, const std::string& id, std::uint64_t downloaded, double speed);
  void spawn_job(Features f, const PersistedJob& job);
  std::filesystem::path library_in_state() const;
  // With the lock held and the download root set: the recorded folder of the
  // game, else the library folder's.
  Result<std::filesystem::path> install_dir_in_state(std::string_view game_id) const;
  // With the lock held: records where the game's install went (saved).
  void record_install_folder(const std::string& game_id, const std::filesystem::path& folder);

  rt::AsyncMutex lock_;
  std::optional<std::filesystem::path> download_root_;
  std::optional<std::filesystem::path> library_dir_;
  JobTable jobs_;
  InstallFolders install_folders_;
  std::map<std::string, Control> controls_;
  std::map<std::string, double> peak_speeds_;
  // The generation of the newest run started for each job id.
  std::map<std::string, std::uint64_t> owners_;
  std::uint64_t next_generation_ = 1;

  std::shared_ptr<rt::AsyncMutex> game_mutex(const std::string& game_id);

  std::mutex games_mu_;
  std::map<std::string, std::shared_ptr<rt::AsyncMutex>> game_locks_;

  ChunkFetchLimits limits_;
  std::mutex hook_mu_;
  InstalledHook installed_hook_;
  RunningCheck running_check_;
};

}  // namespace pq::downloads
