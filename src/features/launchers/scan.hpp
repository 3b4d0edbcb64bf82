#pragma once
// The installed games of other launchers, one uniform record per game:
//
//   LauncherScan scan{env, folder_index};
//   for (auto& game : scan_launcher(records::LibrarySource::Steam, scan, {}))
//     store_mirror_entry(cache, mirror_entry_from_detection(game, existing));
//
// Every scanner reads what its launcher left in the Wine prefix (registry,
// files, databases), writes nothing of its own (the Steam app information
// cache aside) and never fails: what is missing or unreadable is passed over.
// A Windows path the prefix cannot map counts as missing.
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "game_folders/folder_index.hpp"
#include "game_folders/save_search.hpp"
#include "platform/windows_env.hpp"
#include "records/launch.hpp"
#include "records/mirror_entry.hpp"
#include "save_sync/external/mirror.hpp"

namespace pq::launchers {

// The record every scanner hands back; the mirror maps it as it is.
using LauncherGame = save_sync::FoundGame;

// The raw find of the EA, GOG, itch, Ubisoft and Battle.net scanners.
struct LauncherInstall {
  std::string id;
  std::string title;
  std::optional<std::filesystem::path> install_dir;  // a host path
  std::optional<std::filesystem::path> exe;          // GOG only
};

// What the library scan gathers for the source "emulator": the emulator
// feature fills in its detection (save data, then the ROM scan) over the
// context it built; unset finds nothing.
struct EmulatorScanContext {
  std::function<std::vector<LauncherGame>()> detect;
  // The folders in which the last detection stopped looking at its entry
  // limit, ROMs left unseen; unset: none.
  std::function<std::vector<std::string>()> cut_short;
};

struct LinuxHome;

// What the scanners read through.
struct LauncherScan {
  const platform::WindowsEnvironment& env;
  game_folders::FolderIndexCache& folder_index;
  // The Steam app information cache file; none keeps no cache.
  std::optional<std::filesystem::path> appinfo_cache;
  // Set, the scanners also read the launchers' Linux installs in this home
  // (machine_scan.hpp), and a path read from their files is a host path.
  const LinuxHome* native = nullptr;
};

std::vector<LauncherGame> scan_launcher(records::LibrarySource source, const LauncherScan& scan,
                                        const EmulatorScanContext& emulators);

LauncherGame launcher_game_from_install(records::LibrarySource source, const LauncherInstall& install,
                                        const LauncherScan& scan);
// Every install of one launcher as its games.
std::vector<LauncherGame> map_installs(records::LibrarySource source, const std::vector<LauncherInstall>& installs,
                                       const LauncherScan& scan);

// ---- the scanners ----
std::vector<LauncherGame> scan_steam(const LauncherScan& scan);
std::vector<LauncherGame> scan_xbox(const LauncherScan& scan);
std::vector<LauncherGame> scan_itch(const LauncherScan& scan);
std::vector<LauncherGame> scan_battlenet(const LauncherScan& scan);
std::vector<LauncherGame> scan_hytale(const LauncherScan& scan);
std::vector<LauncherGame> scan_gog(const LauncherScan& scan);
std::vector<LauncherGame> scan_ea(const LauncherScan& scan);
std::vector<LauncherGame> scan_epic(const LauncherScan& scan);
std::vector<LauncherGame> scan_ubisoft(const LauncherScan& scan);
std::vector<LauncherGame> scan_minecraft(const LauncherScan& scan);
std::vector<LauncherGame> scan_curseforge(const LauncherScan& scan);

// ---- shared helpers ----

// An id read from another launcher's files, made safe inside a launch URI:
// "?", "&", "#", "/", "%", a blank and control characters are percent-encoded;
// letters, digits and ".-_:" stay as they are.
std::string launch_uri_id(std::string_view id);
records::LaunchSpec uri_launch(std::string value);
records::LaunchSpec exe_launch(const std::filesystem::path& exe);
// How a Linux game in `folder` starts when it ships no Windows program: its
// shell script or ELF program (the folder or one level below), else its
// HTML page, opened with the desktop's browser; none when there is neither.
std::optional<records::LaunchSpec> linux_game_launch(const std::filesystem::path& folder);
// A native Linux game's own folders in the XDG config and data folders whose
// names are one of `names` (case, blanks and marks aside), as save folder
// candidates.
std::vector<records::SavePathCandidate> linux_save_candidates(const LinuxHome& home,
                                                              std::initializer_list<std::string_view> names);

// The host path of a Windows path of the prefix; none when it cannot be
// mapped. In a native scan, an absolute host path as written.
std::optional<std::filesystem::path> host_path(const LauncherScan& scan, std::string_view windows_path);
// A whole file of another launcher: no link followed, a regular file only,
// at most `cap` bytes; memory grows with the file, not with the cap.
Result<std::string> read_launcher_file(const std::filesystem::path& path, std::size_t cap);

// The folder when it is an existing directory.
std::optional<std::filesystem::path> existing_folder(const std::optional<std::filesystem::path>& path);
bool is_folder(const std::filesystem::path& path);
bool is_file(const std::filesystem::path& path);

std::vector<records::SavePathCandidate> save_candidates(const LauncherScan& scan, std::string_view title,
                                                        const std::optional<std::filesystem::path>& install);

// Subkeys of an HKEY_LOCAL_MACHINE key in the 32-bit view, in listing order.
std::vector<std::pair<std::string, platform::RegistryKey>> registry_subkeys(const LauncherScan& scan,
                                                                            std::string_view path);

}  // namespace pq::launchers
