/*
 * Finds the places on a Linux machine where launchers keep their games and runs a launcher's
 * scanner over them. The finders gather candidate folders in order of preference, drop those that
 * don't qualify, and keep the first of any that share a canonical path. Prefix folders are then
 * opened as Windows environments, which the scan visits after the native installs. Since the first
 * find wins throughout, the order of candidates decides which path or game is reported. Links go
 * either to the native Steam client or to a prefix's shell.
 */
#include "launchers/machine_scan.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "core/text.hpp"
#include "launchers/linux_files.hpp"
#include "platform/spawn.hpp"
#include "save_sync/detection/templates.hpp"

namespace pq::launchers {

namespace fs = std::filesystem;
using records::LibrarySource;

namespace {

constexpr std::size_t kMaxPrefixes = 64;
// A limit for each listed folder, not for a whole search.
constexpr std::size_t kMaxListed = 512;
constexpr std::size_t kMaxLutrisFileBytes = 1 << 20;

// Unset, empty and relative values all count as absent, so callers use their fallback.
std::optional<fs::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// The sub-folders of a folder, sorted by name, at most kMaxListed; links
// are listed as they are (the prefix test below follows none in a loop).
std::vector<fs::path> subfolders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The error code form doesn't throw for a missing or unreadable folder; such a place just lists
  // nothing.
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  // The cap ends the walk before the sort, so in a larger folder the file system's own order
  // decides which entries are kept.
  for (; it != fs::directory_iterator() && out.size() < kMaxListed; it.increment(ec)) {
    if (ec) break;
    if (is_folder(it->path())) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Goes by name alone and minds case: ".YML" doesn't match ".yml", and a folder with the suffix is
// listed too. Only matches count toward the cap.
std::vector<fs::path> files_ending(const fs::path& folder, std::string_view suffix) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator() && out.size() < kMaxListed; it.increment(ec)) {
    if (ec) break;
    if (it->path().filename().native().ends_with(suffix)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The prefixes a Lutris game file names.
std::vector<fs::path> lutris_prefixes(const fs::path& file, const fs::path& home) {
  auto text = read_launcher_file(file, kMaxLutrisFileBytes);
  // An unreadable or oversized file gives no prefixes, and the search goes on with the next file.
  if (!text.ok()) return {};
  return lutris_prefix_lines(*text, home);
}

LinuxHome home_with(const fs::path& home, std::optional<fs::path> data, std::optional<fs::path> config) {
  return LinuxHome{home, data ? *data : home / ".local" / "share", config ? *config : home / ".config"};
}

}  // namespace

std::optional<LinuxHome> LinuxHome::from_environment() {
  auto home = absolute_variable("HOME");
  if (!home) return std::nullopt;
  return home_with(*home, absolute_variable("XDG_DATA_HOME"), absolute_variable("XDG_CONFIG_HOME"));
}

// Ignores the XDG variables, so the result depends on the argument alone.
LinuxHome LinuxHome::below(const fs::path& home) { return home_with(home, std::nullopt, std::nullopt); }

// The paths come back as written; the canonical form serves only to spot repeats. If
// ~/.steam/steam links to ~/.local/share/Steam, only the latter is returned, as it is tried first.
std::vector<NativeSteamRoot> native_steam_roots(const LinuxHome& home) {
  const std::pair<fs::path, bool> candidates[] = {
      {home.data / "Steam", false},
      {home.home / ".local" / "share" / "Steam", false},
      {home.home / ".steam" / "steam", false},
      {home.home / ".steam" / "root", false},
      {home.home / ".var" / "app" / std::string(kFlatpakSteamId) / ".local" / "share" / "Steam", true},
  };
  std::vector<NativeSteamRoot> out;
  std::vector<fs::path> seen;
  for (const auto& [folder, flatpak] : candidates) {
    if (!is_folder(folder)) continue;
    fs::path canonical = canonical_or_written(folder);
    if (std::find(seen.begin(), seen.end(), canonical) != seen.end()) continue;
    seen.push_back(std::move(canonical));
    out.push_back({folder, flatpak});
  }
  return out;
}

fs::path canonical_or_written(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  // Two paths that can't be resolved can still be compared, by their spelling.
  return ec ? path : canonical;
}

std::vector<fs::path> machine_steam_roots(const std::optional<LinuxHome>& home,
                                          const platform::WindowsEnvironment& env) {
  std::vector<fs::path> candidates;
  if (home)
    for (auto& root : native_steam_roots(*home)) candidates.push_back(std::move(root.folder));
  for (auto& root : save_sync::steam_root_folders(env)) candidates.push_back(std::move(root));
  std::vector<fs::path> out;
  std::vector<fs::path> seen;
  // The native roots are already distinct, but a prefix may reach the same installation through a
  // link, so both groups are checked together.
  for (auto& folder : candidates) {
    fs::path canonical = canonical_or_written(folder);
    if (std::find(seen.begin(), seen.end(), canonical) != seen.end()) continue;
    seen.push_back(std::move(canonical));
    out.push_back(std::move(folder));
  }
  return out;
}

bool is_wine_prefix(const fs::path& folder) { return is_folder(folder / "drive_c"); }

std::optional<fs::path> proton_prefix(const fs::path& steamapps, std::string_view app_id) {
  // The id must stay a single folder name: "440" gives compatdata/440/pfx, while ".." would lead
  // to the pfx beside compatdata.
  if (app_id.empty() || app_id.find('/') != std::string_view::npos || app_id == "." || app_id == "..")
    return std::nullopt;
  fs::path pfx = steamapps / "compatdata" / std::string(app_id) / "pfx";
  if (!is_wine_prefix(pfx)) return std::nullopt;
  return pfx;
}

// Collects every candidate first and filters afterwards, so one set of checks covers all origins.
// Order matters twice: it picks which spelling of a folder is kept, and which ones are left out
// once the cap is reached, with `added` last in line.
std::vector<fs::path> wine_prefixes(const std::optional<LinuxHome>& home, const std::optional<fs::path>& default_prefix,
                                    const std::vector<fs::path>& added) {
  std::vector<fs::path> candidates;
  if (default_prefix) candidates.push_back(*default_prefix);
  if (home) {
    for (const fs::path& games : {home->config / "lutris" / "games", home->data / "lutris" / "games"})
      for (const auto& file : files_ending(games, ".yml"))
        for (auto& prefix : lutris_prefixes(file, home->home)) candidates.push_back(std::move(prefix));
    for (auto& folder : subfolders(home->home / "Games")) candidates.push_back(std::move(folder));
    for (const fs::path& bottles :
         {home->data / "bottles" / "bottles",
          home->home / ".var" / "app" / "com.usebottles.bottles" / "data" / "bottles" / "bottles"})
      for (auto& folder : subfolders(bottles)) candidates.push_back(std::move(folder));
    for (auto& folder : subfolders(home->home / "Games" / "Heroic" / "Prefixes")) {
      // The inner folders must be listed first, because the next statement moves the outer path
      // away.
      for (auto& inner : subfolders(folder)) candidates.push_back(std::move(inner));
      candidates.push_back(std::move(folder));
    }
  }
  candidates.insert(candidates.end(), added.begin(), added.end());

  std::vector<fs::path> out;
  std::vector<fs::path> seen;
  for (const auto& folder : candidates) {
    // Counts accepted prefixes, not candidates, and stops before any further disk access.
    if (out.size() >= kMaxPrefixes) break;
    // The absolute test matters for the default and added folders; those from Lutris files have
    // already passed one.
    if (!folder.is_absolute() || !is_wine_prefix(folder)) continue;
    fs::path canonical = canonical_or_written(folder);
    if (std::find(seen.begin(), seen.end(), canonical) != seen.end()) continue;
    seen.push_back(std::move(canonical));
    out.push_back(folder);
  }
  return out;
}

Status open_with_steam_client(std::string_view link) {
  if (!link.starts_with("steam://")) return err(std::string("not a Steam link"));
  auto child =
      platform::start_program("steam", {"steam", std::string(link)}, platform::SpawnOptions{.search_path = true});
  if (!child) return err(child.error());
  return {};
}

bool is_prefix_launcher_link(std::string_view link) {
  const auto colon = link.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = link.substr(0, colon);
  for (std::string_view windows : {"com.epicgames.launcher", "origin2", "uplay", "battlenet", "curseforge"})
    if (equals_ignore_ascii_case(scheme, windows)) return true;
  return false;
}

Status PrefixShell::open(std::string_view target) {
  auto child = platform::start_windows_program("start", {std::string(target)}, prefix_);
  if (!child) return err(child.error());
  return {};
}

Status PrefixShell::reveal_folder(const fs::path&) { return err(std::string("a prefix's shell shows no folders")); }

// A folder that doesn't open as a prefix is left out, so the result can be shorter than the input
// and positions need not match.
std::vector<platform::WindowsEnvironment> open_prefixes(const std::vector<fs::path>& prefixes) {
  std::vector<platform::WindowsEnvironment> out;
  for (const auto& prefix : prefixes) {
    auto env = platform::WindowsEnvironment::open(prefix);
    if (env.prefix()) out.push_back(std::move(env));
  }
  return out;
}

std::vector<LauncherGame> scan_machine(LibrarySource source, const MachineScan& machine,
                                       const EmulatorScanContext& emulators) {
  const platform::WindowsEnvironment none;
  // Emulator games come from a single scan tied to no prefix, so they skip the merging below and
  // are returned as the scanner gives them.
  if (source == LibrarySource::Emulator)
    return scan_launcher(source, LauncherScan{none, machine.folder_index, std::nullopt}, emulators);
  std::vector<LauncherGame> out;
  // Shared by all the places scanned below. The ids alone are enough as a key because one call
  // handles one source: if "440" comes from a native library, a later "440" from a prefix is
  // dropped.
  std::set<std::string> kept;
  auto take = [&](std::vector<LauncherGame> games, const std::optional<fs::path>& prefix) {
    for (auto& game : games) {
      if (!kept.insert(game.external_id).second) continue;
      // A Steam game keeps the prefix its scanner set, since the place it was found in isn't the
      // prefix it runs in. For other sources the place is the answer, and a native find clears the
      // field.
      if (source != LibrarySource::Steam) game.prefix = prefix;
      out.push_back(std::move(game));
    }
  };
  // The launchers' own Linux installs come first: a Steam app both a native
  // library and a prefix's hold is reported from the native library.
  const bool native_here = machine.home && (source == LibrarySource::Steam || source == LibrarySource::Minecraft ||
                                            source == LibrarySource::Itch || source == LibrarySource::Curseforge);
  // The home is dereferenced only in here, where the condition has already shown that it exists.
  if (native_here) {
    const LauncherScan scan{none, machine.folder_index, machine.appinfo_cache, &*machine.home};
    take(scan_launcher(source, scan, emulators), std::nullopt);
  }
  for (const auto& env : machine.prefixes) {
    // No home is passed, so these scans are given just the prefix and not the native folders
    // again.
    const LauncherScan scan{env, machine.folder_index, machine.appinfo_cache, nullptr};
    take(scan_launcher(source, scan, emulators), env.prefix());
  }
  return out;
}

}  // namespace pq::launchers
