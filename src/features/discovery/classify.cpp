/*
 * Turns found executables into game candidates and sorts out what is no new game. classify_context
 * and build_discovery_exclusions prepare the comparison keys. classify_discovery_entries then
 * filters the entries, collects possible root folders for each, and keeps one executable per
 * folder. Its second pass needs the folders of all entries that survived the first, since a root
 * that also holds another game is no root. scan_games_folders is a separate source of entries,
 * read from the "Games" folder of each drive. Paths are compared as key texts divided by "/".
 */
#include "discovery/classify.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/text_unicode.hpp"
#include "discovery/log_target.hpp"
#include "game_folders/game_detection.hpp"
#include "game_folders/path_keys.hpp"
#include "platform/windows_env.hpp"

namespace pq::discovery {

namespace fs = std::filesystem;
using game_folders::file_name_string;
using game_folders::path_identity_key;
using game_folders::path_key_text;

namespace {

// Compared byte for byte, so new names have to be in lower case.
constexpr std::string_view kKnownApps[] = {"upc.exe",
                                           "java.exe",
                                           "javaw.exe",
                                           "itch.exe",
                                           "steam.exe",
                                           "obs64.exe",
                                           "heroic.exe",
                                           "discord.exe",
                                           "eadesktop.exe",
                                           "battle.net.exe",
                                           "galaxyclient.exe",
                                           "steamwebhelper.exe",
                                           "ubisoftconnect.exe",
                                           "epicgameslauncher.exe",
                                           "pylora quenfel.exe"};

// Folder names that say nothing about the game; game_root_of_exe climbs past them.
constexpr std::string_view kGenericFolders[] = {
    "bin",   "x64",   "x86",    "game",   "live",    "bin32",    "bin64",      "win32",
    "win64", "amd64", "x86_64", "public", "windows", "binaries", "downloaded", "windowsnoeditor"};

// Names shared by many games. They are not taken as the mark of an installed game, or one
// installed "game.exe" would drop each other "game.exe" found.
constexpr std::string_view kPlainInstallExes[] = {"game.exe", "play.exe", "start.exe", "launcher.exe"};

template <std::size_t N>
bool one_of(std::string_view s, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

// True when the two are equal or either one holds the other: "/g/a" and "/g/a/bin" overlap, "/g/a"
// and "/g/ab" do not. An empty key overlaps nothing.
bool overlaps(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  return a == b || key_under(a, b) || key_under(b, a);
}

// Looks one way only: a has to be b or lie below it. An empty b matches nothing, so a key that
// could not be made does not exclude everything.
bool at_or_under(const std::string& a, const std::string& b) { return !b.empty() && (a == b || key_under(a, b)); }

// key has to be the key text of folder. The first test catches the top of the host's file system,
// the second a drive that is mapped to an ordinary folder.
bool is_drive_root(const fs::path& folder, const std::string& key, const ClassifyContext& context) {
  if (!folder.has_parent_path() || folder.parent_path() == folder) return true;
  return std::find(context.drive_roots.begin(), context.drive_roots.end(), key) != context.drive_roots.end();
}

// Compares whole path parts: "downloads" is found in "/home/a/downloads" but not in
// "/home/a/downloads-old".
bool has_component(const std::string& key, std::string_view name) {
  std::size_t start = 0;
  while (start <= key.size()) {
    auto end = key.find('/', start);
    if (end == std::string::npos) end = key.size();
    if (std::string_view(key).substr(start, end - start) == name) return true;
    start = end + 1;
  }
  return false;
}

bool program_files_component(const std::string& key) {
  std::size_t start = 0;
  while (start <= key.size()) {
    auto end = key.find('/', start);
    if (end == std::string::npos) end = key.size();
    auto part = std::string_view(key).substr(start, end - start);
    // Matches by prefix, so "program files (x86)" counts as well.
    if (part.size() >= 13 && part.starts_with("program files")) return true;
    start = end + 1;
  }
  return false;
}

// The first match wins, so the order matters. A folder directly below a drive root is "drive_root"
// whatever its name, and home comes late because downloads, desktop and documents usually lie
// inside it.
std::string location_of(const fs::path& folder, const std::string& key, const ClassifyContext& context) {
  const auto parent = folder.parent_path();
  if (parent != folder && is_drive_root(parent, path_key_text(parent), context) && !is_drive_root(folder, key, context))
    return "drive_root";
  auto in = [&](const std::optional<std::string>& known, std::string_view name) {
    return (known && at_or_under(key, *known)) || has_component(key, name);
  };
  if (in(context.known.downloads, "downloads")) return "downloads";
  if (in(context.known.desktop, "desktop")) return "desktop";
  if (in(context.known.documents, "documents")) return "documents";
  if (program_files_component(key)) return "program_files";
  if (context.known.home && at_or_under(key, *context.known.home)) return "home";
  return "other";
}

std::string normalised(std::string_view s) {
  std::string out;
  // The unsigned type matters: isalnum is undefined for negative values, which bytes of non-ASCII
  // text would be as plain char.
  for (unsigned char c : s)
    if (std::isalnum(c)) out.push_back(static_cast<char>(std::tolower(c)));
  return out;
}

// A folder that is unknown or has an empty key becomes none, so later comparisons skip it.
std::optional<std::string> known_key(const platform::WindowsEnvironment& env, platform::KnownFolder folder) {
  auto path = env.known_folder_path(folder);
  if (!path) return std::nullopt;
  auto key = path_key_text(game_folders::canonical_path_text(*path));
  if (key.empty()) return std::nullopt;
  return key;
}

struct Kept {
  // Points into the caller's entry list, which stays unchanged while classification runs.
  const game_folders::DiscoveryEntry* entry;
  std::vector<RootOption> options;
};

}  // namespace

// Strictly below, not equal. The test for "/" after the prefix keeps "/g/ab" from counting as
// below "/g/a".
bool key_under(const std::string& a, const std::string& b) {
  return !b.empty() && a.size() > b.size() && a.starts_with(b) && a[b.size()] == '/';
}

// Each drop counts under its reason; only one that names a path or file name also counts under
// that pair.
void DropTally::note_drop(const std::string& reason, const std::optional<std::string>& path) {
  ++by_reason[reason];
  if (path) ++by_path[{reason, *path}];
}

bool is_known_application(const std::string& lower_name) {
  if (one_of(lower_name, kKnownApps)) return true;
  // Covers a family of names by prefix and ending, such as "playnite.desktopapp.exe".
  return lower_name.starts_with("playnite.") && lower_name.ends_with(".exe");
}

ClassifyContext classify_context(const platform::WindowsEnvironment& env) {
  ClassifyContext context;
  // Only the address is kept, so env has to outlive the context.
  context.env = &env;
  context.known.home = known_key(env, platform::KnownFolder::Profile);
  context.known.downloads = known_key(env, platform::KnownFolder::Downloads);
  context.known.desktop = known_key(env, platform::KnownFolder::Desktop);
  context.known.documents = known_key(env, platform::KnownFolder::Documents);
  // Letters without a drive are skipped, so the list holds only roots that exist in this
  // environment.
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    if (auto root = env.drive_root(letter)) context.drive_roots.push_back(path_key_text(*root));
  return context;
}

DiscoveryExclusions build_discovery_exclusions(const std::vector<fs::path>& install_folders,
                                               const std::vector<fs::path>& emulator_exes,
                                               const std::vector<EmulatorRootFolder>& emulator_roots) {
  DiscoveryExclusions out;
  for (const auto& folder : install_folders) {
    out.installs.push_back(path_key_text(game_folders::canonical_path_text(folder)));
    std::error_code ec;
    // Reads only the top level of the install folder. A folder that cannot be read adds no names,
    // and an error midway keeps those found so far; the folder itself is excluded either way.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      auto name = file_name_string(it->path());
      if (name.ends_with(".exe") && !one_of(name, kPlainInstallExes)) out.install_exe_names.insert(name);
    }
  }
  for (const auto& exe : emulator_exes)
    out.emulator_exes.push_back(path_key_text(game_folders::canonical_path_text(exe)));
  for (const auto& root : emulator_roots) {
    log::info(kTarget, "emulator root emulator={} path={}", root.slug, path_identity_key(root.folder));
    out.emulator_roots.push_back(path_key_text(game_folders::canonical_path_text(root.folder)));
  }
  return out;
}

// Tells where the climb from an executable has to end: at folders that hold many unrelated things
// and so cannot be one game's root. Besides the known folders themselves, it stops at any folder
// with such a name, for instance a "Downloads" on a second drive. key has to be the key text of
// folder.
bool is_root_stop(const fs::path& folder, const std::string& key, const ClassifyContext& context) {
  if (is_drive_root(folder, key, context) || !folder.has_filename() || folder.filename() == "..") return true;
  const auto& k = context.known;
  for (const auto* known : {&k.home, &k.downloads, &k.desktop, &k.documents})
    if (*known && *known == key) return true;
  const auto name = to_lower_unicode(folder.filename().string());
  if (name == "desktop" || name == "downloads" || name == "documents") return true;
  if (name.size() >= 13 && name.starts_with("program files")) return true;
  return context.env ? game_folders::is_excluded_scan_path(folder, *context.env)
                     : game_folders::is_excluded_scan_path(folder);
}

std::optional<fs::path> game_root_of_exe(const fs::path& exe, const ClassifyContext& context) {
  if (!exe.has_parent_path()) return std::nullopt;
  fs::path dir = exe.parent_path();
  auto lower_name = [](const fs::path& p) { return to_lower_unicode(p.filename().string()); };
  // The layout <root>/<project>/Binaries/Win64/x.exe has its root above the project folder:
  // "/g/Foo/FooGame/Binaries/Win64/foo.exe" gives "/g/Foo".
  if (dir.has_parent_path() && lower_name(dir).starts_with("win") && lower_name(dir.parent_path()) == "binaries") {
    fs::path project = dir.parent_path().parent_path();
    if (project == project.parent_path()) return std::nullopt;
    dir = project.parent_path();
  }
  // Climbs past generic names: "/g/Foo/bin/x64/foo.exe" goes from x64 over bin to "/g/Foo".
  // Reaching the top of the file system gives none.
  while (one_of(lower_name(dir), kGenericFolders)) {
    if (dir == dir.parent_path()) return std::nullopt;
    dir = dir.parent_path();
  }
  if (is_drive_root(dir, path_key_text(dir), context)) return std::nullopt;
  return dir;
}

// True when key also holds an executable's folder unrelated to own. With own "/g/a", the key "/g"
// covers another game if "/g/b" is in the list, but not if the only other one is "/g/a/bin", which
// belongs to the same branch. With an empty own, any folder below key counts.
bool covers_other_game(const std::string& key, const std::string& own, const std::vector<std::string>& exe_dirs) {
  if (key.empty() || exe_dirs.empty()) return false;
  for (const auto& d : exe_dirs) {
    if (!key_under(d, key)) continue;
    if (own.empty()) return true;
    if (d != own && !key_under(d, own) && !key_under(own, d)) return true;
  }
  return false;
}

// The best match over all root folders: 2 for equal names, 1 when one contains the other, 0
// otherwise. "Portal2.exe" in "Portal 2" gives 2, "witcher3.exe" in "The Witcher 3" gives 1. Names
// left empty by normalised are skipped, since an empty text is found in any other.
int exe_name_match(const DiscoveryCandidate& candidate) {
  const auto s = normalised(candidate.exe.stem().string());
  int best = 0;
  for (const auto& option : candidate.options) {
    const auto n = normalised(option.path.filename().string());
    if (s.empty() || n.empty()) continue;
    if (s == n)
      best = std::max(best, 2);
    else if (s.find(n) != std::string::npos || n.find(s) != std::string::npos)
      best = std::max(best, 1);
  }
  return best;
}

std::vector<DiscoveryCandidate> classify_discovery_entries(const std::vector<game_folders::DiscoveryEntry>& entries,
                                                           const DiscoveryExclusions& exclusions,
                                                           const std::set<std::string>& refused,
                                                           const ClassifyContext& context, DropTally* tally_out) {
  DropTally tally;
  std::unordered_set<std::string> seen;
  std::vector<Kept> kept;
  static constexpr std::string_view kIds[] = {"exe_dir", "parent", "grandparent"};
  for (const auto& entry : entries) {
    const auto key = path_key_text(entry.exe);
    // The first entry for a path wins; later ones are dropped along with their other fields.
    if (!seen.insert(key).second) {
      tally.note_drop("duplicate");
      continue;
    }
    // From here the tests run in turn and the first that matches drops the entry, so an entry is
    // counted under one reason only. Moving a test changes the logged counts.
    const bool excluded = context.env ? game_folders::is_excluded_scan_path(entry.exe, *context.env)
                                      : game_folders::is_excluded_scan_path(entry.exe);
    if (excluded) {
      tally.note_drop("excluded_location");
      continue;
    }
    const auto name = file_name_string(entry.exe);
    if (is_known_application(name)) {
      tally.note_drop("known_app");
      continue;
    }
    auto install = std::find_if(exclusions.installs.begin(), exclusions.installs.end(),
                                [&](const std::string& i) { return at_or_under(key, i); });
    if (install != exclusions.installs.end()) {
      tally.note_drop("under_install", *install);
      continue;
    }
    if (exclusions.install_exe_names.contains(name)) {
      tally.note_drop("same_exe_as_install", name);
      continue;
    }
    if (std::find(exclusions.emulator_exes.begin(), exclusions.emulator_exes.end(), key) !=
        exclusions.emulator_exes.end()) {
      tally.note_drop("emulator_exe");
      continue;
    }
    auto emu = std::find_if(exclusions.emulator_roots.begin(), exclusions.emulator_roots.end(),
                            [&](const std::string& r) { return at_or_under(key, r); });
    if (emu != exclusions.emulator_roots.end()) {
      tally.note_drop("under_emulator_root", *emu);
      continue;
    }
    std::vector<RootOption> options;
    std::optional<fs::path> folder;
    if (entry.exe.has_parent_path() && entry.exe.parent_path() != entry.exe) folder = entry.exe.parent_path();
    // Remembered for the log, because the loop below moves folder upward.
    const std::optional<fs::path> exe_folder = folder;
    for (std::uint32_t level = 0; level < 3 && folder; ++level) {
      const auto folder_key = path_key_text(*folder);
      // Ends the climb instead of skipping one level: what lies above a stop is no root either.
      // With an executable directly in Downloads the list stays empty and the entry is dropped as
      // "no_root".
      if (is_root_stop(*folder, folder_key, context)) break;
      options.push_back(
          {*folder, folder_key, std::string(kIds[level]), location_of(*folder, folder_key, context), level});
      if (folder->parent_path() == *folder) break;
      folder = folder->parent_path();
    }
    if (options.empty()) {
      tally.note_drop("no_root", exe_folder ? std::optional<std::string>(path_key_text(*exe_folder)) : std::nullopt);
      continue;
    }
    std::optional<std::string> overlapped;
    // Overlap works both ways here. An executable in "/g/x" with an install at "/g/x/old" loses
    // "/g/x" as a root, because that folder would take in the installed game. The first install
    // met is kept for the log.
    std::erase_if(options, [&](const RootOption& o) {
      for (const auto& i : exclusions.installs)
        if (overlaps(o.key, i)) {
          if (!overlapped) overlapped = i;
          return true;
        }
      return false;
    });
    if (options.empty()) {
      tally.note_drop("roots_overlap_install", overlapped);
      continue;
    }
    kept.push_back({&entry, std::move(options)});
  }

  // The nearest folder of each survivor. It has to be complete before the next loop, which checks
  // each wider folder against all of them.
  std::vector<std::string> exe_dirs;
  for (const auto& k : kept) exe_dirs.push_back(k.options.front().key);
  std::unordered_map<std::string, std::vector<DiscoveryCandidate>> groups;
  std::vector<std::string> group_order;
  for (auto& k : kept) {
    const auto own = k.options.front().key;
    std::vector<RootOption> options{k.options.front()};
    // The nearest folder is kept without a test; wider ones only while they hold no other game.
    // For "/g/a/a.exe" and "/g/b/b.exe" the shared "/g" is dropped from both.
    for (std::size_t i = 1; i < k.options.size(); ++i)
      if (!covers_other_game(k.options[i].key, own, exe_dirs)) options.push_back(k.options[i]);
    DiscoveryCandidate c;
    c.exe = k.entry->exe;
    c.options = std::move(options);
    c.gcs_type = k.entry->gcs_type;
    c.from_game_config_store = k.entry->from_game_config_store;
    if (auto root = game_root_of_exe(c.exe, context)) {
      const auto root_key = path_key_text(*root);
      // The product root may lie higher than the three levels tried above, so it goes through the
      // stop, other-game and install tests on its own. Failing one leaves it unset but keeps the
      // candidate.
      bool keep = !is_root_stop(*root, root_key, context) && !covers_other_game(root_key, own, exe_dirs);
      if (keep && !root_key.empty())
        for (const auto& i : exclusions.installs)
          if (overlaps(root_key, i)) keep = false;
      if (keep) c.product_root = *root;
    }
    std::error_code ec;
    c.size = fs::file_size(c.exe, ec);
    // On an error file_size returns the largest value, which would win the ranking by size; an
    // unreadable file counts as 0 instead.
    if (ec) c.size = 0;
    struct stat info {};
    if (::stat(c.exe.c_str(), &info) == 0 && info.st_mtime > 0) c.mtime = static_cast<std::int64_t>(info.st_mtime);
    c.exe_sha256 = game_folders::path_sha256(c.exe);
    // The map has no order of its own, so this list keeps the candidates in the order in which
    // their folders were first met.
    if (!groups.contains(own)) group_order.push_back(own);
    groups[own].push_back(std::move(c));
  }

  std::vector<DiscoveryCandidate> out;
  for (const auto& key : group_order) {
    auto& group = groups[key];
    std::size_t best = 0;
    // Compared from left to right: an existing file beats a missing one, then the better name
    // match wins, then the larger size. A 5 MB file named like its folder beats a 900 MB one that
    // is not.
    auto rank = [](const DiscoveryCandidate& c) {
      std::error_code ec;
      return std::tuple(fs::exists(c.exe, ec), exe_name_match(c), c.size);
    };
    // With >= the later of two equal candidates wins.
    for (std::size_t i = 1; i < group.size(); ++i)
      if (rank(group[i]) >= rank(group[best])) best = i;
    for (std::size_t i = 0; i < group.size(); ++i)
      if (i != best) tally.note_drop("grouped");
    auto& c = group[best];
    // Only the winner of the group is tested. A refusal of its product root or of any of its root
    // folders drops it, and no other executable of the group takes its place.
    bool is_refused = c.product_root && refused.contains(game_folders::path_sha256(*c.product_root));
    for (const auto& o : c.options) is_refused = is_refused || refused.contains(game_folders::path_sha256(o.path));
    if (is_refused) {
      tally.note_drop("refused", path_key_text(c.exe));
      continue;
    }
    std::error_code ec;
    log::info(kTarget, "candidate kept exe={} exe_present={} roots={}", path_identity_key(c.exe), fs::exists(c.exe, ec),
              c.options.size());
    // The group is not read again after this move, and the log line above has to come before it.
    out.push_back(std::move(c));
  }
  for (const auto& [reason, count] : tally.by_reason)
    log::info(kTarget, "entries dropped reason={} count={}", reason, count);
  for (const auto& [pair, count] : tally.by_path) {
    const auto& path = pair.second;
    // The second half of the pair may be a bare file name, as for "same_exe_as_install"; that is
    // logged as it is, while a path goes through path_identity_key.
    const bool is_path = path.find('/') != std::string::npos || path.find('\\') != std::string::npos;
    log::info(kTarget, "entries dropped by path reason={} path={} count={}", pair.first,
              is_path ? path_identity_key(fs::path(path)) : path, count);
  }
  // Comes last because the log loops above still read the tally.
  if (tally_out) *tally_out = std::move(tally);
  return out;
}

// Looks only at the direct subfolders of "Games" on each drive. A drive without that folder adds
// nothing, since the failed iterator equals the end.
std::vector<game_folders::DiscoveryEntry> scan_games_folders(const platform::WindowsEnvironment& env) {
  std::vector<game_folders::DiscoveryEntry> out;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    auto drive = env.drive_root(letter);
    if (!drive) continue;
    auto games = env.to_host_path(std::string(1, letter) + ":\\Games");
    if (!games) continue;
    std::error_code ec;
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(*games, ec), end; !ec && it != end; it.increment(ec)) {
      // A separate error code, so an entry whose type cannot be read is skipped without ending the
      // listing.
      std::error_code kind;
      if (it->is_directory(kind)) folders.push_back(it->path());
    }
    for (const auto& folder : folders) {
      const auto name = to_lower_unicode(folder.filename().string());
      // Matches anywhere in the name, so "install" also catches "uninstall". These folders are
      // passed over without a log line.
      if (name.find("unins") != std::string::npos || name.find("setup") != std::string::npos ||
          name.find("install") != std::string::npos || name.find("vcredist") != std::string::npos ||
          name.find("dxsetup") != std::string::npos || name.find("redist") != std::string::npos)
        continue;
      auto game = game_folders::detect_game_in_folder(folder, &env);
      // Only the executable is known from a scan; the remaining fields are empty or false.
      if (game && game->exe)
        out.push_back({*game->exe, std::nullopt, std::nullopt, false});
      else
        log::info(kTarget, "games folder skipped reason=no_exe folder={}", path_identity_key(folder));
    }
  }
  return out;
}

}  // namespace pq::discovery
