#pragma once
// How a local game folder can be removed, and the steps that carry the
// removal out: the uninstall entries of the registry, the plan, the split of
// an uninstall command, starting an uninstaller, deleting a folder while the
// save folders inside it stay, and the look for a program running from it.
//
// On Linux the registry is a Wine prefix's (platform::WindowsEnvironment):
// the Windows paths of its entries are mapped to host paths before they are
// compared, and Windows uninstallers start through Wine with an argument
// vector (never a shell). There is no elevation: a folder that needs
// administrator rights can only be deleted by hand.
//
//   auto entries = read_uninstall_entries(env, true);
//   if (auto plan = plan_uninstall(folder, all_folders, entries, env, places))
//     if (plan->kind == UninstallKind::Registry) {
//       auto cmd = split_uninstall_command(plan->target);
//       auto started = start_uninstaller(env, cmd.program, cmd.arguments);
//     }
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.hpp"
#include "local_storage/folders.hpp"
#include "local_storage/mod.hpp"
#include "platform/processes.hpp"
#include "platform/windows_env.hpp"
#include "records/mirror_entry.hpp"
#include "runtime/task.hpp"

namespace pq::local_storage {

// One subkey of an uninstall key of the registry.
struct UninstallEntry {
  std::string display_name;      // "DisplayName", trimmed; "" when missing
  std::string publisher;         // "Publisher", trimmed; "" when missing
  std::string uninstall_string;  // "UninstallString", trimmed; "" when missing
  // "InstallLocation": trimmed, surrounding double quotes removed, "/" made
  // "\"; none when missing or blank.
  std::optional<std::string> install_location;

  bool operator==(const UninstallEntry&) const = default;
};

struct UninstallCommand {
  std::string program;
  std::string arguments;  // possibly empty

  bool operator==(const UninstallCommand&) const = default;
};

// The places of this machine the plan refuses to delete: the user's profile
// folders (the home folder, and the Wine prefix's profile when there is one).
struct UninstallPlaces {
  std::vector<std::filesystem::path> profile_folders;

  // $HOME and the prefix's profile folder.
  static UninstallPlaces of_this_machine(const platform::WindowsEnvironment& env);
};

// ---- registry ----

inline constexpr std::string_view kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The entries of HKEY_LOCAL_MACHINE's 32-bit view, then its 64-bit view,
// then (when asked) HKEY_CURRENT_USER. Not merged: an application in both
// views is listed twice. Keys that cannot be opened are skipped.
std::vector<UninstallEntry> read_uninstall_entries(const platform::WindowsEnvironment& env, bool current_user);

// The host path a Windows path of the prefix names; a path that is not a
// Windows path of a known drive is taken as a host path as written.
std::filesystem::path host_path_of(const platform::WindowsEnvironment& env, std::string_view text);

// ---- the plan ----

// The first rule that gives a plan: the launcher's own install; a Steam game
// through its link; a registry entry of the folder; an uninstaller in the
// folder; deleting the folder where that is safe. None: no way is offered.
// Lists the install folder (blocking).
std::optional<UninstallPlan> plan_uninstall(const GameFolder& folder, const std::vector<GameFolder>& all,
                                            const std::vector<UninstallEntry>& entries,
                                            const platform::WindowsEnvironment& env, const UninstallPlaces& places);

// The program and the raw argument tail of an uninstall command.
UninstallCommand split_uninstall_command(std::string_view command);

// A raw command-line tail split into arguments by the Windows C runtime's
// rules: blanks separate outside double quotes; 2n backslashes before a quote
// give n backslashes and the quote opens or closes quoting; 2n+1 give n and a
// literal quote; "" inside quotes is a literal quote; other backslashes stay.
std::vector<std::string> split_windows_arguments(std::string_view tail);

// ---- starting and deleting ----

// An install in another launcher's library, as the local scan of that
// launcher reported it.
struct ScannedInstall {
  std::string key;  // the game's library key, "external:..."
  std::filesystem::path library_root;
  std::filesystem::path install_path;
};

// Whether a scan reported the game's install folder as that game's, inside
// its library root and not the root itself (by comparison forms).
bool confirmed_for_deletion(const GameFolder& folder, const std::vector<ScannedInstall>& scanned);

inline constexpr std::string_view kDeleteByHandText = "This folder can only be deleted by hand.";

// Starts the program (a Windows program through Wine, with the prefix) with
// the arguments split into a vector, in the program's folder, and returns at
// once without keeping it. Failure: "Failed to start the uninstaller: {}".
Status start_uninstaller(const platform::WindowsEnvironment& env, std::string_view program,
                         std::optional<std::string_view> arguments);

// There is no administrator start here: always kDeleteByHandText.
Status delete_folder_elevated(const std::filesystem::path& folder);

// Deletes the folder except the kept folders and the folders on the way to
// them; with nothing to keep, the whole tree. With a keep list the folder
// itself stays. Links are removed as links, never followed. Stops at the
// first error and gives it (blocking).
std::error_code delete_install_folder(const std::filesystem::path& folder,
                                      const std::vector<std::filesystem::path>& keep);

// Whether the error means the deletion lacked the right to remove something.
bool is_permission_error(const std::error_code& ec);

// (The save folders inside the install folder: saves_inside_install, view.hpp.)
bool install_folder_is_one_of(const GameFolder& folder, const std::vector<std::filesystem::path>& paths);

// Whether a process runs a program file inside one of the folders.
bool running_in_folders(const platform::ProcessTable& processes, const std::vector<std::filesystem::path>& folders);

// ---- the removal watch ----

struct RemovalWatchTiming {
  std::chrono::milliseconds interval{5'000};
  // Ends quietly once more than this many whole seconds have passed.
  std::chrono::seconds limit{1'799};
};

// Looks every `interval` whether the folder is still there; when it is gone,
// calls `on_removed` once and gives true. Gives false, without calling it,
// when the folder is still there after the limit.
rt::Task<bool> watch_install_removal(std::filesystem::path folder, RemovalWatchTiming timing,
                                     std::function<void()> on_removed);

// ---- the installer's name ----

inline constexpr std::string_view kInstallerNameFile = "installer-name.txt";

// The trimmed text of "installer-name.txt" in the app-data folder; none when
// the file is missing or blank; the read error's text otherwise.
Result<std::optional<std::string>> read_installer_name(const std::filesystem::path& app_data);

}  // namespace pq::local_storage
