// The games of every Steam library, with their cloud-save rules and state.
#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "core/text.hpp"
#include "core/white_space.hpp"
#include "game_folders/save_evidence.hpp"
#include "launchers/keyvalues.hpp"
#include "launchers/linux_files.hpp"
#include "launchers/machine_scan.hpp"
#include "launchers/scan.hpp"
#include "launchers/steam_appinfo.hpp"
#include "launchers/steam_templates.hpp"
#include "save_blocks/save_templates.hpp"
#include "save_sync/detection/templates.hpp"

namespace pq::launchers {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxAutoCloudTemplates = 256;
constexpr std::size_t kMaxAutoCloudDepth = 5;
// Limits the folders added to one game, not the templates tried: those that do not expand, are
// already candidates or fail inspection are not counted.
constexpr std::size_t kMaxAutoCloudFolders = 8;
constexpr std::uint64_t kMaxSteamText = kMaxKvTextBytes;

// One app manifest. steamapps is the folder the manifest was found in; the install folder and the
// Proton prefix are both worked out from it, so it must be that of the app's own library.
struct SteamApp {
  std::string id;
  std::string name;
  std::string install_dir;
  std::optional<std::uint64_t> size;
  fs::path steamapps;
  // The manifest's "StateFlags" hold "fully installed" (4), or it has none.
  bool fully_installed = true;
};

// A single bit of a mask: 6 (4 + 2) counts as installed, 1026 (1024 + 2) does not.
constexpr std::uint64_t kStateFullyInstalled = 4;

// A file that cannot be read or parsed looks the same as an absent one, so callers only test for a
// document.
std::optional<KvDocument> read_kv_file(const fs::path& path) {
  auto text = read_launcher_file(path, kMaxSteamText);
  if (!text.ok()) return std::nullopt;
  auto doc = parse_text_kv(*text);
  if (!doc.ok()) return std::nullopt;
  return std::move(*doc);
}

// Entries of a folder in listing order; nothing when it cannot be listed.
std::vector<fs::directory_entry> entries_of(const fs::path& folder) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  // Stepping with an error code does not throw, and the entries read before a failure are kept.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(*it);
  }
  return out;
}

// Names end up in templates, which are text, so one that is not valid UTF-8 is skipped rather than
// altered.
std::optional<std::string> utf8_name(const fs::directory_entry& entry) {
  std::string name = entry.path().filename().native();
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

// Takes "42", " 42 " and "+42"; gives none for "", "+", "-1" and "4x", and for values over
// 18446744073709551615, where from_chars reports the overflow.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  text = trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
  auto v = parse_decimal_u64(text);
  // 4294967295 is the last value let through; without this test the cast would wrap 4294967296 to
  // 0.
  if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

bool skipped_app(std::string_view name) {
  const std::string lower = to_lower_ascii(name);
  // The space after "proton" limits the match to that whole word, so "Proton 9" is skipped while
  // "Protonium" stays.
  for (std::string_view prefix : {"steamworks common redistributables", "steam linux runtime", "proton ", "steamvr"})
    if (lower.starts_with(prefix)) return true;
  return false;
}

void push_unique(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

// One Steam installation: in a Wine prefix, or this machine's own (its
// files then name host paths), perhaps the Flatpak's.
struct SteamPlace {
  fs::path root;
  bool native = false;
  bool flatpak = false;
};

// The library folders of one root: the root first, then those
// "libraryfolders.vdf" names; a folder named twice (by canonical path, so a
// root's own entry or a link to a library counts once) is listed once.
std::vector<fs::path> library_folders(const LauncherScan& scan, const SteamPlace& place) {
  // The root is listed without a check, so it is scanned even when libraryfolders.vdf is absent or
  // broken.
  std::vector<fs::path> out{place.root};
  std::vector<fs::path> seen{canonical_or_written(place.root)};
  auto doc = read_kv_file(place.root / "steamapps" / "libraryfolders.vdf");
  if (!doc || !doc->root.object()) return out;
  auto consider = [&](const std::string& text) {
    std::optional<fs::path> host;
    // A native file names host paths, where a relative one has no fixed meaning and is dropped. In
    // a prefix the text goes through host_path to become a path on this machine.
    if (place.native) {
      if (fs::path written(text); written.is_absolute()) host = written.lexically_normal();
    } else {
      host = host_path(scan, text);
    }
    if (!host || !is_folder(*host)) return;
    fs::path canonical = canonical_or_written(*host);
    if (std::find(seen.begin(), seen.end(), canonical) != seen.end()) return;
    seen.push_back(std::move(canonical));
    // The path as named is returned; the canonical one serves only the comparison.
    out.push_back(*host);
  };
  for (const auto& text : steam_library_paths(*doc)) consider(text);
  return out;
}

// The machine's own Steam installations first (in a native scan), then
// those of the prefix; the same folder twice keeps the first.
std::vector<SteamPlace> steam_places(const LauncherScan& scan) {
  // The order decides the flags: when the prefix links to the machine's own Steam folder, the
  // native entry comes first and is the one kept. Reversed, its library paths would go through
  // host_path and its games would lose their Proton prefixes.
  std::vector<SteamPlace> places;
  if (scan.native)
    for (const auto& root : native_steam_roots(*scan.native)) places.push_back({root.folder, true, root.flatpak});
  for (const auto& root : save_sync::steam_root_folders(scan.env)) places.push_back({root, false, false});
  std::vector<SteamPlace> out;
  std::vector<fs::path> seen;
  for (auto& place : places) {
    fs::path canonical = canonical_or_written(place.root);
    if (std::find(seen.begin(), seen.end(), canonical) != seen.end()) continue;
    seen.push_back(std::move(canonical));
    out.push_back(std::move(place));
  }
  return out;
}

records::LaunchSpec steam_launch(const SteamPlace& place, const std::string& id) {
  std::string uri = "steam://rungameid/" + launch_uri_id(id);
  // A Flatpak Steam is started through the flatpak command with the address as its last argument;
  // other installations open the address itself.
  if (place.flatpak)
    return records::LaunchSpec{
        records::LaunchKind::Exe, "flatpak", {"run", std::string(kFlatpakSteamId), std::move(uri)}};
  return uri_launch(std::move(uri));
}

std::vector<SteamApp> library_apps(const fs::path& library) {
  std::vector<SteamApp> out;
  const fs::path steamapps = library / "steamapps";
  for (const auto& entry : entries_of(steamapps)) {
    auto name = utf8_name(entry);
    // The file name only selects candidates such as "appmanifest_70.acf"; the id itself is read
    // from inside the manifest.
    if (!name || name->size() < 12 || !name->starts_with("appmanifest_") || !name->ends_with(".acf")) continue;
    auto doc = read_kv_file(entry.path());
    if (!doc) continue;
    auto id = kv_text(doc->root, "appid");
    auto title = kv_text(doc->root, "name");
    auto dir = kv_text(doc->root, "installdir");
    if (!id || !title || !dir) continue;
    SteamApp app{std::string(trim_white_space(*id)), std::string(trim_white_space(*title)),
                 std::string(trim_white_space(*dir)), std::nullopt, steamapps};
    // Tested after trimming, as a value of spaces only passes the check above.
    if (app.id.empty() || app.name.empty()) continue;
    if (auto size = kv_text(doc->root, "SizeOnDisk")) app.size = parse_decimal_u64(*size);
    // An app being installed, updated from nothing or moved has files that
    // do not run yet: it is listed, not installed.
    if (auto flags = kv_text(doc->root, "StateFlags"))
      if (auto value = parse_decimal_u64(trim_white_space(*flags)))
        app.fully_installed = (*value & kStateFullyInstalled) != 0;
    out.push_back(std::move(app));
  }
  return out;
}

// Appends "{prefix}/{name}" for every folder below `folder`, six levels deep
// at most, 256 texts in all.
void collect_folder_templates(const fs::path& folder, const std::string& prefix, std::size_t depth,
                              std::vector<std::string>& out) {
  if (depth > kMaxAutoCloudDepth || out.size() >= kMaxAutoCloudTemplates) return;
  for (const auto& entry : entries_of(folder)) {
    // The list is shared by the whole recursion, so a deeper call can fill it between two entries.
    if (out.size() >= kMaxAutoCloudTemplates) return;
    std::error_code ec;
    // Follows links, so a link back to a parent is walked again; the depth limit ends that.
    if (!entry.is_directory(ec)) continue;
    auto name = utf8_name(entry);
    if (!name || *name == "." || *name == "..") continue;
    std::string text = prefix + "/" + *name;
    // A folder goes in before its children: a/b below prefix P gives P/a, then P/a/b. P itself is
    // not added here.
    push_unique(out, text);
    collect_folder_templates(entry.path(), text, depth + 1, out);
  }
}

// The apps of localconfig.vdf whose cloud state is "synchronized".
std::set<std::string> synchronised_apps(const fs::path& account) {
  std::set<std::string> out;
  auto doc = read_kv_file(account / "config" / "localconfig.vdf");
  if (!doc) return out;
  // Only the first "Software" and "Valve" objects are followed, but every "Steam" and "apps" below
  // them. Each key under "apps" is an app id, and one synchronised "cloud" object is enough to add
  // it.
  auto software = kv_objects(doc->root, "Software");
  if (software.empty()) return out;
  auto valve = kv_objects(*software.front(), "Valve");
  if (valve.empty()) return out;
  for (const KvObject* steam : kv_objects(*valve.front(), "Steam"))
    for (const KvObject* apps : kv_objects(*steam, "apps"))
      for (const auto& [id, values] : *apps)
        for (const auto& value : values) {
          const KvObject* app = value.object();
          if (!app) continue;
          for (const KvObject* cloud : kv_objects(*app, "cloud"))
            if (auto state = kv_text(*cloud, "last_sync_state");
                state && equals_ignore_ascii_case(*state, "synchronized"))
              out.insert(id);
        }
  return out;
}

// The slash test needs text to be longer than other, which also keeps a text from lying below
// itself. "T/a/b" is below "T/a", "T/ab" is not.
bool lies_below(const std::string& text, const std::string& other) {
  return text.size() > other.size() && text.starts_with(other) && text[other.size()] == '/';
}

// Gathers per app what the accounts under "userdata" hold: auto_cloud has the folders found below
// "ac", managed only what comes from an account where the app is synchronised. Accounts are merged
// without duplicates, so one synchronised account is enough to give an app managed entries.
std::map<std::string, save_sync::SteamCloudState> cloud_states(const fs::path& root,
                                                               const std::vector<SteamApp>& apps) {
  std::map<std::string, save_sync::SteamCloudState> out;
  for (const auto& account : entries_of(root / "userdata")) {
    std::error_code ec;
    if (!account.is_directory(ec)) continue;
    const auto synced = synchronised_apps(account.path());
    for (const auto& app : apps) {
      const fs::path folder = account.path() / app.id;
      if (!is_folder(folder)) continue;
      std::vector<std::string> auto_cloud;
      for (const auto& entry : entries_of(folder / "ac")) {
        if (!entry.is_directory(ec)) continue;
        auto name = utf8_name(entry);
        if (!name) continue;
        auto token = steam_root_token(*name, 0);
        // A folder in "ac" stands for a save root; one with no token, or whose token itself has a
        // slash, is passed over.
        if (!token || token->find('/') != std::string::npos) continue;
        collect_folder_templates(entry.path(), *token, 0, auto_cloud);
      }
      std::vector<std::string> managed;
      if (synced.contains(app.id)) {
        for (const auto& t : auto_cloud) {
          // Keeps the topmost folders: T/a, T/a/b and T/c leave T/a and T/c, as a parent already
          // covers its children.
          bool below = std::any_of(auto_cloud.begin(), auto_cloud.end(),
                                   [&](const std::string& other) { return lies_below(t, other); });
          if (!below) managed.push_back(t);
        }
        if (is_folder(folder / "remote"))
          if (auto number = parse_decimal_u32(app.id))
            managed.push_back(*steam_root_token("SteamCloudDocuments", *number));
      }
      // Checked before out[app.id], which would create an empty state for the app.
      if (managed.empty() && auto_cloud.empty()) continue;
      auto& state = out[app.id];
      for (auto& t : managed) push_unique(state.managed, std::move(t));
      for (auto& t : auto_cloud) push_unique(state.auto_cloud, std::move(t));
    }
  }
  return out;
}

}  // namespace

// For each installation the apps of its libraries are collected first, then their cloud rules and
// account state are read together, and only then is each game built. The result follows the order
// of places, libraries and manifests.
std::vector<LauncherGame> scan_steam(const LauncherScan& scan) {
  std::vector<LauncherGame> out;
  const auto places = steam_places(scan);
  std::vector<fs::path> roots;
  for (const auto& place : places) roots.push_back(place.root);
  const auto context = save_sync::build_template_context(std::nullopt, roots);
  const auto prefix = save_sync::compat_prefix_of(scan.env);
  // Shared by all installations: an app found twice is reported from the first place that lists
  // it, so the machine's own Steam wins over the prefix.
  std::set<std::string> reported;
  for (const auto& place : places) {
    const fs::path& root = place.root;
    std::vector<SteamApp> apps;
    for (const auto& library : library_folders(scan, place))
      for (auto& app : library_apps(library)) {
        if (skipped_app(app.name) || reported.contains(app.id)) continue;
        reported.insert(app.id);
        apps.push_back(std::move(app));
      }
    if (apps.empty()) continue;
    // All ids go in one call, so appinfo.vdf is read at most once per installation.
    std::vector<std::string> ids;
    for (const auto& app : apps) ids.push_back(app.id);
    auto infos = read_steam_cloud_info(root, ids, scan.appinfo_cache);
    auto states = cloud_states(root, apps);

    for (const auto& app : apps) {
      LauncherGame game;
      game.source = records::LibrarySource::Steam;
      game.external_id = app.id;
      game.title = app.name;
      // Its files do not run yet: no folder, nothing to start, not installed.
      game.installed = app.fully_installed;
      if (app.fully_installed) {
        game.install_path = existing_folder(app.steamapps / "common" / app.install_dir);
        game.launch = steam_launch(place, app.id);
      }
      // A Windows game a native Steam runs keeps its Windows folders in its
      // own Proton prefix: the save search and the templates look there.
      std::optional<platform::WindowsEnvironment> own_env;
      std::optional<save_sync::CompatPrefix> own_prefix = prefix;
      if (place.native) {
        game.prefix = proton_prefix(app.steamapps, app.id);
        // With no Proton prefix the environment is an empty one. Leaving own_env unset would make
        // the search below fall back to the scanned prefix, which is not where a native Steam's
        // game runs.
        own_env = game.prefix ? platform::WindowsEnvironment::open(*game.prefix) : platform::WindowsEnvironment{};
        own_prefix = save_sync::compat_prefix_of(*own_env);
      } else {
        game.prefix = scan.env.prefix();
      }
      const LauncherScan own{own_env ? *own_env : scan.env, scan.folder_index, std::nullopt};
      // Looks in the "userdata" of every root, not just this installation's, so saves kept under
      // another one are found too.
      for (const auto& r : roots)
        for (const auto& account : entries_of(r / "userdata"))
          if (auto found = game_folders::inspect_save_folder(account.path() / app.id / "remote", "Steam cloud folder"))
            game.candidates.push_back(std::move(*found));
      for (auto& c : save_candidates(own, app.name, game.install_path)) game.candidates.push_back(std::move(c));
      // A native Linux game (no Proton prefix) keeps its saves in its own
      // XDG config or data folder.
      if (place.native && !game.prefix && scan.native) {
        for (auto& c : linux_save_candidates(*scan.native, {app.name, app.install_dir}))
          game.candidates.push_back(std::move(c));
        // The Flatpak's games run in its own home: its ~/.config and
        // ~/.local/share, and the XDG folders it is given ("config", "data").
        if (place.flatpak) {
          const fs::path own = scan.native->home / ".var" / "app" / std::string(kFlatpakSteamId);
          for (const LinuxHome& sandbox : {LinuxHome::below(own), LinuxHome{own, own / "data", own / "config"}})
            for (auto& c : linux_save_candidates(sandbox, {app.name, app.install_dir}))
              game.candidates.push_back(std::move(c));
        }
      }
      game.candidates = game_folders::rank_save_candidates(std::move(game.candidates));
      // A size of 0 counts as unknown, and a game without an install folder declares none.
      if (game.install_path && app.size && *app.size > 0) game.declared_size = app.size;
      if (auto it = infos.find(app.id); it != infos.end()) game.steam_cloud = it->second;
      if (auto it = states.find(app.id); it != states.end()) game.steam_state = it->second;
      // Managed entries count as proof of cloud use even when appinfo.vdf gave no record; an empty
      // record is then made to carry the flag.
      if (game.steam_state && !game.steam_state->managed.empty()) {
        if (!game.steam_cloud) game.steam_cloud = save_sync::SteamCloudInfo{};
        game.steam_cloud->proven = true;
      }
      if (game.steam_state && !game.steam_state->auto_cloud.empty()) {
        const auto templates = save_sync::template_context_for_install(context, game.install_path, own_prefix);
        std::size_t added = 0;
        for (const auto& text : game.steam_state->auto_cloud) {
          if (added >= kMaxAutoCloudFolders) break;
          if (!save_blocks::template_names_subfolder(text)) continue;
          auto folder = save_sync::expand_save_template(templates, text);
          if (!folder) continue;
          // The list already holds the folders added earlier in this loop, so two templates that
          // expand to one folder do not add it twice.
          const bool known = std::any_of(game.candidates.begin(), game.candidates.end(),
                                         [&](const records::SavePathCandidate& c) { return c.path == *folder; });
          if (known) continue;
          if (auto found = game_folders::inspect_save_folder(*folder, "Steam Cloud folder")) {
            game.candidates.push_back(std::move(*found));
            ++added;
          }
        }
        // Ranked again because the new folders were appended after the first ranking.
        if (added > 0) game.candidates = game_folders::rank_save_candidates(std::move(game.candidates));
      }
      out.push_back(std::move(game));
    }
  }
  return out;
}

}  // namespace pq::launchers
