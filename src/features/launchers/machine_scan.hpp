#pragma once
// Where other launchers live on a Linux machine, beside the one Wine prefix
// the scanners were first written for: Steam installed natively or as a
// Flatpak, the Proton prefix Steam keeps for each Windows game, the Wine
// prefixes the usual game managers make, and the Linux folders of the
// launchers that have a Linux build. One scan runs every scanner over each
// place and keeps each game once:
//
//   MachineScan machine{LinuxHome::from_environment(), open_prefixes(places), index, cache};
//   for (auto& game : scan_machine(records::LibrarySource::Epic, machine, {})) ...
//
// Paths read from the places' files are taken as they are written and never
// followed through a link loop; a folder that is not a Wine prefix (no
// "drive_c" folder) is passed over.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "launchers/scan.hpp"
#include "platform/shell.hpp"

namespace pq::launchers {

inline constexpr std::string_view kFlatpakSteamId = "com.valvesoftware.Steam";

// The user's Linux folders: home, and the XDG data and config folders
// (absolute $XDG_DATA_HOME / $XDG_CONFIG_HOME, else below home).
struct LinuxHome {
  std::filesystem::path home;
  std::filesystem::path data;
  std::filesystem::path config;
  // None without an absolute $HOME.
  static std::optional<LinuxHome> from_environment();
  static LinuxHome below(const std::filesystem::path& home);
};

// A Steam installation of this machine outside any Wine prefix.
struct NativeSteamRoot {
  std::filesystem::path folder;
  bool flatpak = false;  // the Flatpak's, started through "flatpak run"
};

// <data>/Steam, ~/.local/share/Steam, ~/.steam/steam, ~/.steam/root and the
// Flatpak's ~/.var/app/com.valvesoftware.Steam/.local/share/Steam, each when
// it is an existing folder; two that are the same folder (by canonical path)
// keep the first.
std::vector<NativeSteamRoot> native_steam_roots(const LinuxHome& home);

// Every Steam installation the save templates name ("<steamRoot>",
// "<steamUserdata>"): the machine's own (`home`), then those of `env`'s
// prefix; the same folder twice keeps the first.
std::vector<std::filesystem::path> machine_steam_roots(const std::optional<LinuxHome>& home,
                                                       const platform::WindowsEnvironment& env);

// The Proton prefix Steam made for one Windows game of a library:
// <steamapps>/compatdata/<app id>/pfx, when it is a Wine prefix.
std::optional<std::filesystem::path> proton_prefix(const std::filesystem::path& steamapps, std::string_view app_id);

// The canonical path, or the path as written when it has none (gone, or a
// link loop): what two folders are compared by.
std::filesystem::path canonical_or_written(const std::filesystem::path& path);

// A folder that holds a "drive_c" folder.
bool is_wine_prefix(const std::filesystem::path& folder);

// The Wine prefixes of this machine, in this order: `default_prefix`
// ($WINEPREFIX, else ~/.wine), the prefixes Lutris's game files name
// ("prefix:" in <config>/lutris/games/*.yml and <data>/lutris/games/*.yml),
// the folders of ~/Games, Bottles' bottles (<data>/bottles/bottles/* and the
// Flatpak's), Heroic's prefixes (~/Games/Heroic/Prefixes/* and one level
// below), then `added` (the user's own, from the settings). Only Wine
// prefixes count; the same folder (by canonical path) counts once; at most
// 64 in all.
std::vector<std::filesystem::path> wine_prefixes(const std::optional<LinuxHome>& home,
                                                 const std::optional<std::filesystem::path>& default_prefix,
                                                 const std::vector<std::filesystem::path>& added);

// A "steam://" link handed to the Steam client itself, `steam <link>` found
// on PATH (an argument vector, no shell): for a desktop where no program
// opens such links. An error for any other link or without the program.
Status open_with_steam_client(std::string_view link);

// Whether a launcher link is one that a Windows launcher inside a Wine prefix
// opens: Epic's, EA's, Ubisoft's, Battle.net's and CurseForge's. Steam's and
// Heroic's links and the system's stay with the desktop.
bool is_prefix_launcher_link(std::string_view link);

// The shell of one Wine prefix: a link is opened as "wine start <link>" with
// WINEPREFIX set to the prefix (an argument vector, never a shell line), so
// the Windows launcher installed there gets it. The start is not waited for
// (a prefix's first start can take long); without "wine" on PATH it fails.
// It shows no folders.
class PrefixShell final : public platform::Shell {
 public:
  explicit PrefixShell(std::filesystem::path prefix) : prefix_(std::move(prefix)) {}
  Status open(std::string_view target) override;
  Status reveal_folder(const std::filesystem::path& folder) override;

 private:
  std::filesystem::path prefix_;
};

// Every place of one scan.
struct MachineScan {
  std::optional<LinuxHome> home;                       // none: no native installs are read
  std::vector<platform::WindowsEnvironment> prefixes;  // each prefix opened once
  game_folders::FolderIndexCache& folder_index;
  std::optional<std::filesystem::path> appinfo_cache;
};

std::vector<platform::WindowsEnvironment> open_prefixes(const std::vector<std::filesystem::path>& prefixes);

// One source's games over every place: the native installs first, then
// each prefix in order; a game found in two places (the same source and id)
// is kept from the first. A game found in a prefix names it, a Steam game
// its Proton prefix.
std::vector<LauncherGame> scan_machine(records::LibrarySource source, const MachineScan& machine,
                                       const EmulatorScanContext& emulators);

}  // namespace pq::launchers
