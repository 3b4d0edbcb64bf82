#pragma once
// Removing one installed game of the storage view, whatever put it there:
// the launcher's own install (as an owned game), another launcher's link, a
// registry uninstaller, an uninstaller in the folder, or deleting the folder
// around its save folders. Saves inside the folder are backed up first when
// another program does the removal; when another program does it, a watch
// reports the folder's disappearance later.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/feature_context.hpp"
#include "core/result.hpp"
#include "downloads/manager.hpp"
#include "local_storage/folders.hpp"
#include "local_storage/uninstall.hpp"
#include "local_storage/view.hpp"
#include "platform/processes.hpp"
#include "platform/windows_env.hpp"
#include "runtime/task.hpp"

namespace pq::local_storage {

inline constexpr std::string_view kNoLongerInstalled = "This game is no longer installed on this PC.";
inline constexpr std::string_view kNoUninstaller = "No uninstaller was found for this game.";
inline constexpr std::string_view kSavesNotBackedUp = "SAVES_NOT_BACKED_UP";
inline constexpr std::string_view kBackupUnfinished =
    "The backup did not finish — it may be waiting for a connection or for the game to close.";
inline constexpr std::string_view kCloseTheGame = "Close the game before deleting it.";
inline constexpr std::string_view kSaveFolderIsGameFolder =
    "This game's save folder is the game folder itself, so Pylora cannot delete the game without deleting its saves.";
inline constexpr std::string_view kNeedsAdminWithSaves =
    "Deleting this folder needs administrator rights, and Pylora never deletes it as administrator while your saves "
    "are inside it. Delete the game files by hand and keep the save folder.";
inline constexpr std::string_view kDeleteUnconfirmed =
    "Pylora could not confirm that this folder is the game's install in its launcher's library, so it does not "
    "delete it. Delete the folder by hand.";
// Until the cloud-save engine fills the backup hook.
inline constexpr std::string_view kBackupUnavailable =
    "Saves cannot be backed up yet: this version has no cloud-save engine.";

// Backs up the saves of one subject (the game's key).
using BackupHook = std::function<rt::Task<Status>(std::string subject)>;

// The machine's services the removal works with. The program manages one over
// the real system; tests set their own.
class UninstallServices {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::local_storage::UninstallServices";

  // The default Wine prefix, /proc, $HOME, the product's watch timing, and a
  // backup hook that fails with kBackupUnavailable.
  UninstallServices();

  // Read afresh for every removal (the registry may have changed).
  platform::WindowsEnvironment environment() const;
  std::shared_ptr<const platform::ProcessTable> processes() const;
  UninstallPlaces places(const platform::WindowsEnvironment& env) const;
  RemovalWatchTiming watch_timing() const;
  BackupHook backup() const;

  // The installs the local scans of other launchers' libraries reported. No
  // such scan runs yet, so the program's list is empty and no other
  // launcher's folder is deleted.
  std::vector<ScannedInstall> scanned_installs() const;
  // Whether the launcher's own launch of an owned game (by game id) still
  // runs; unset: none does.
  std::function<bool(const std::string& game_id)> launched_game_runs() const;

  void set_environment(std::function<platform::WindowsEnvironment()> open);
  void set_scanned_installs(std::vector<ScannedInstall> installs);
  void set_processes(std::shared_ptr<const platform::ProcessTable> processes);
  void set_places(UninstallPlaces places);
  void set_watch_timing(RemovalWatchTiming timing);
  void set_backup(BackupHook hook);
  void set_launched_game_runs(std::function<bool(const std::string& game_id)> runs);

 private:
  mutable std::mutex mu_;
  std::function<platform::WindowsEnvironment()> open_environment_;
  std::shared_ptr<const platform::ProcessTable> processes_;
  std::optional<UninstallPlaces> places_;
  RemovalWatchTiming timing_;
  BackupHook backup_;
  std::vector<ScannedInstall> scanned_;
  std::function<bool(const std::string&)> launched_runs_;
};

// What the removal reports through, and the link opener.
struct RemovalHooks {
  // Opens another launcher's link; the error text is the rejection.
  std::function<Status(std::string_view)> open_link;
  // Drops the size row of a size key.
  std::function<void(const std::string&)> forget_size;
  // The folder is gone: size row forgotten, "local-storage-removed" and
  // "local-storage-changed" sent.
  std::function<void(const GameFolder&)> removed;
};

struct LocalUninstall {
  std::shared_ptr<api::FeatureContext> features;
  std::shared_ptr<downloads::DownloadManager> downloads;
  std::shared_ptr<UninstallServices> services;
  RemovalHooks hooks;
};

// Removes the game whose key is `key` among the gathered `folders`.
rt::Task<api::ApiResult<UninstallOutcome>> uninstall_local_game(LocalUninstall with, std::vector<GameFolder> folders,
                                                                std::string key, bool skip_backup);

// The storage view's way of removal for each folder: plan_uninstall over the
// machine's uninstall entries, read once, when first asked (blocking).
UninstallResolver plan_resolver(std::shared_ptr<UninstallServices> services);

// Starts the removal watch of the folder on the runtime and returns at once;
// `removed` runs once when the folder is gone.
void spawn_install_removal_watch(GameFolder folder, RemovalWatchTiming timing,
                                 std::function<void(const GameFolder&)> removed);

}  // namespace pq::local_storage
