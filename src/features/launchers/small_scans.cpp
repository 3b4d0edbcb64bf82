// itch, Battle.net, Hytale, Minecraft and CurseForge.
#include <algorithm>
#include <set>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/text_unicode.hpp"
#include "core/white_space.hpp"
#include "game_folders/game_executables.hpp"
#include "game_folders/path_keys.hpp"
#include "game_folders/save_evidence.hpp"
#include "launchers/machine_scan.hpp"
#include "launchers/manifest_records.hpp"
#include "launchers/scan.hpp"
#include "local_storage/uninstall.hpp"
#include "sqlite/sqlite.hpp"

namespace pq::launchers {

namespace fs = std::filesystem;
using platform::KnownFolder;
using records::LibrarySource;

namespace {

constexpr std::string_view kDeclaredByLauncher = "declared by the launcher";
constexpr std::size_t kMaxCurseForgeInstances = 400;
// Used when an instance names no game id. It becomes part of external_id, so changing it would
// give such instances new ids.
constexpr std::uint64_t kMinecraftGameId = 432;
// 16 MiB. A larger file is refused by read_launcher_file, and the instance is then listed without
// its metadata.
constexpr std::size_t kMaxInstanceFileBytes = 16u << 20;
constexpr std::string_view kMinecraftPackage = "Microsoft.4297127D64EC6_8wekyb3d8bbwe";

// The left joins keep a cave whose game or install location has no row; those columns are then
// NULL. scan_itch reads the columns by position, so their order must not change.
constexpr std::string_view kItchQuery =
    "SELECT c.game_id, g.title, l.path, c.install_folder_name\n"
    "         FROM caves c\n"
    "         LEFT JOIN games g ON g.id = c.game_id\n"
    "         LEFT JOIN install_locations l ON l.id = c.install_location_id";

// NULL is an accepted absence, while any type other than text clears `ok`. The flag is never set
// back to true, so one flag can cover several calls.
std::optional<std::string> optional_text(const sql::Statement& st, int col, bool& ok) {
  switch (st.column_type(col)) {
    case sql::ColumnType::Null:
      return std::nullopt;
    case sql::ColumnType::Text:
      return st.text(col);
    default:
      ok = false;
      return std::nullopt;
  }
}

// Gives one candidate or none, depending on whether inspect_save_folder accepts the folder.
std::vector<records::SavePathCandidate> declared_saves(const fs::path& folder) {
  std::vector<records::SavePathCandidate> out;
  if (auto found = game_folders::inspect_save_folder(folder, kDeclaredByLauncher)) out.push_back(std::move(*found));
  return out;
}

std::vector<fs::path> sorted_subfolders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error in mid-listing keeps the folders found so far, which are still sorted.
    if (ec) break;
    if (is_folder(it->path())) out.push_back(it->path());
  }
  // Directory order is unspecified, so sorting makes the result repeatable. Paths compare as text,
  // not as version numbers.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<fs::path> hytale_launcher(const fs::path& version) {
  // The fixed names are tried first; only when neither is a file is the folder searched for an
  // .app bundle.
  for (const char* name : {"hytale-launcher.exe", "hytale-launcher"})
    if (is_file(version / name)) return version / name;
  std::error_code ec;
  fs::directory_iterator it(version, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!equals_ignore_ascii_case(it->path().extension().native(), ".app")) continue;
    if (auto exe = game_folders::app_bundle_executable(it->path())) return exe;
  }
  return std::nullopt;
}

}  // namespace

std::vector<LauncherGame> scan_itch(const LauncherScan& scan) {
  std::vector<LauncherInstall> installs;
  // The Linux app keeps its database in the XDG config folder.
  auto app_data = scan.native ? std::optional<fs::path>(scan.native->config)
                              : scan.env.known_folder_path(KnownFolder::RoamingAppData);
  if (!app_data) return {};
  const fs::path db_path = *app_data / "itch" / "db" / "butler.db";
  if (!fs::exists(db_path)) return {};
  // The database belongs to the itch app, so it is opened for reading only.
  auto db = sql::Connection::open(db_path, sql::OpenMode::ReadOnly);
  if (!db.ok()) return {};
  auto st = db->prepare(kItchQuery);
  if (!st.ok()) return {};
  while (true) {
    auto row = st->step();
    // A failed step ends the loop just as the last row does; the installs read before it are kept.
    if (!row.ok() || !*row) break;
    if (st->column_type(0) != sql::ColumnType::Integer) continue;
    bool ok = true;
    auto title = optional_text(*st, 1, ok);
    auto location = optional_text(*st, 2, ok);
    auto folder_name = optional_text(*st, 3, ok);
    // One column of an unexpected type drops the whole row, whereas a NULL column only leaves its
    // value out.
    if (!ok) continue;
    LauncherInstall install;
    install.id = std::to_string(st->int64(0));
    // A cave without a title is still listed, for example as "itch game 42".
    install.title = title ? *title : "itch game " + install.id;
    if (location) {
      auto base = host_path(scan, *location);
      // Without a folder name the install location itself is the folder. A location that cannot be
      // mapped leaves the folder unset, and the game is still listed, though without a launch.
      if (base) install.install_dir = folder_name ? *base / *folder_name : *base;
    }
    installs.push_back(std::move(install));
  }
  return map_installs(LibrarySource::Itch, installs, scan);
}

std::vector<LauncherGame> scan_battlenet(const LauncherScan& scan) {
  std::vector<LauncherInstall> installs;
  for (const auto& entry : local_storage::read_uninstall_entries(scan.env, false)) {
    if (to_lower_unicode(entry.publisher).find("blizzard") == std::string::npos) continue;
    const auto at = entry.uninstall_string.find("--uid=");
    if (at == std::string::npos) continue;
    // Skips the six characters of "--uid=". The view points into the entry's own string, so the
    // code is copied out before the entry goes away.
    std::string_view rest = std::string_view(entry.uninstall_string).substr(at + 6);
    std::size_t end = 0;
    while (end < rest.size()) {
      char32_t c = 0;
      std::size_t n = detail::utf8_sequence_at(rest, end, c);
      // A length of 0 would leave `end` in place and loop forever, so such a byte counts as one.
      if (n == 0) n = 1;
      // The code ends at a quote or at any white space, including multi-byte blanks, which is why
      // the text is decoded. From "--uid=abc --x" this takes "abc".
      if (rest[end] == '"' || (c && is_white_space(c))) break;
      end += n;
    }
    const std::string code(trim_white_space(rest.substr(0, end)));
    // The code is empty when a quote or blank follows the equals sign directly. "battle.net" is
    // the launcher's own entry, not a game.
    if (code.empty() || code == "battle.net") continue;
    // The first entry with a code wins; map_installs would keep both.
    if (std::any_of(installs.begin(), installs.end(), [&](const auto& i) { return i.id == code; })) continue;
    LauncherInstall install;
    install.id = code;
    install.title = entry.display_name.empty() ? code : entry.display_name;
    if (entry.install_location) install.install_dir = host_path(scan, *entry.install_location);
    installs.push_back(std::move(install));
  }
  return map_installs(LibrarySource::Battlenet, installs, scan);
}

std::vector<LauncherGame> scan_hytale(const LauncherScan& scan) {
  auto app_data = scan.env.known_folder_path(KnownFolder::RoamingAppData);
  if (!app_data) return {};
  const fs::path hytale = *app_data / "Hytale";
  // Either folder is enough, so saves left after an uninstall are found, and so is a game that has
  // no user data yet.
  if (!is_folder(hytale / "UserData") && !is_folder(hytale / "install")) return {};
  const fs::path package = hytale / "install" / "release" / "package";
  LauncherGame game;
  game.source = LibrarySource::Hytale;
  game.external_id = "hytale";
  game.title = "Hytale";
  auto versions = sorted_subfolders(package / "launcher");
  // Walks the sorted folders from the back and takes the first one that holds a launcher; with
  // none, the game is returned without a launch.
  for (auto it = versions.rbegin(); it != versions.rend(); ++it)
    if (auto exe = hytale_launcher(*it)) {
      game.launch = exe_launch(*exe);
      break;
    }
  game.candidates = declared_saves(hytale / "UserData" / "Saves");
  game.install_path = existing_folder(package / "game" / "latest");
  return {std::move(game)};
}

std::vector<LauncherGame> scan_minecraft(const LauncherScan& scan) {
  std::optional<fs::path> data;
  // The Linux launcher keeps the same folder in home.
  auto roaming = scan.native ? std::optional<fs::path>(scan.native->home)
                             : scan.env.known_folder_path(KnownFolder::RoamingAppData);
  if (roaming) {
    const fs::path folder = *roaming / ".minecraft";
    // The folder alone proves nothing: it counts only with saves, a launcher profile file or
    // installed versions in it.
    if (is_folder(folder / "saves") || is_file(folder / "launcher_profiles.json") || is_folder(folder / "versions"))
      data = folder;
  }
  std::optional<records::LaunchSpec> launch;
  for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles"}) {
    auto base = scan.env.variable(variable);
    if (!base) continue;
    auto exe = host_path(scan, *base + "\\Minecraft Launcher\\MinecraftLauncher.exe");
    if (exe && is_file(*exe)) {
      launch = exe_launch(*exe);
      break;
    }
  }
  // The Store package is considered only when no launcher program was found above.
  if (!launch)
    if (auto local = scan.env.known_folder_path(KnownFolder::LocalAppData)) {
      const auto store = host_path(scan, "C:\\XboxGames\\Minecraft Launcher\\Content");
      // The package's data folder or its content folder is proof enough. A Store app is started by
      // its package and application id, not by a file path, hence the shell URI.
      if (is_folder(*local / "Packages" / std::string(kMinecraftPackage)) || (store && is_folder(*store)))
        launch = uri_launch("shell:AppsFolder\\" + std::string(kMinecraftPackage) + "!Minecraft");
    }
  // One of the two suffices: data alone gives a game without a launch, a launcher alone gives one
  // without install path or save candidates.
  if (!data && !launch) return {};
  LauncherGame game;
  game.source = LibrarySource::Minecraft;
  game.external_id = "java";
  game.title = "Minecraft: Java Edition";
  game.install_path = data;
  game.launch = launch;
  if (data) game.candidates = declared_saves(*data / "saves");
  return {std::move(game)};
}

std::vector<LauncherGame> scan_curseforge(const LauncherScan& scan) {
  std::vector<LauncherGame> out;
  std::vector<fs::path> roots;
  for (auto folder : {KnownFolder::Profile, KnownFolder::Documents}) {
    // The Linux app's folders lie in home and its Documents folder.
    auto base = !scan.native                     ? scan.env.known_folder_path(folder)
                : folder == KnownFolder::Profile ? std::optional<fs::path>(scan.native->home)
                                                 : std::optional<fs::path>(scan.native->home / "Documents");
    if (!base) continue;
    const fs::path root = *base / "curseforge" / "minecraft" / "Instances";
    // Profile and Documents may resolve to the same folder, which would then be read twice.
    if (is_folder(root) && std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
  }
  // Spans both roots, so an instance present under each is listed once, from the root read first.
  std::set<std::string> seen;
  for (const auto& root : roots) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // Tested before each entry, so the list stops at 400 games over both roots together.
      if (out.size() >= kMaxCurseForgeInstances) return out;
      const fs::path folder = it->path();
      const fs::path file = folder / "minecraftinstance.json";
      if (!is_file(file)) continue;
      // Stays empty when the file is too large, not valid UTF-8 or not decodable. The instance is
      // still listed, under its folder name and with a key made from its path.
      InstanceFile instance;
      if (auto text = read_launcher_file(file, kMaxInstanceFileBytes); text.ok() && is_valid_utf8(*text))
        if (auto decoded = json::from_text<InstanceFile>(*text); decoded.ok()) instance = std::move(*decoded);
      const auto& pack = instance.installedModpack;
      std::uint64_t game_id = kMinecraftGameId;
      // The modpack's id comes first, then the instance's own, then the default.
      if (pack && pack->gameID) {
        game_id = *pack->gameID;
      } else if (instance.gameTypeID) {
        game_id = *instance.gameTypeID;
      }
      // Presence decides, not content: a blank gameInstanceID is still chosen over the guid, and
      // the key then falls back to the path hash.
      std::optional<std::string> source_id = pack && pack->gameInstanceID ? pack->gameInstanceID : instance.guid;
      std::optional<std::string> instance_id;
      if (source_id)
        if (auto trimmed = trim_white_space(*source_id); !trimmed.empty()) instance_id = std::string(trimmed);
      const std::string game_text = std::to_string(game_id);
      // With no game id given, the instance id " AbC-1 " yields "432/abc-1". Lower case applies to
      // the key only; the launch URI keeps the spelling that was read. The path hash keeps
      // instances without an id apart, but moving such a folder changes its key.
      const std::string key =
          game_text + "/" + (instance_id ? to_lower_unicode(*instance_id) : game_folders::path_sha256(folder));
      if (!seen.insert(key).second) continue;
      LauncherGame game;
      game.source = LibrarySource::Curseforge;
      game.external_id = key;
      std::string title = instance.name ? std::string(trim_white_space(*instance.name)) : std::string();
      // Falls back in turn to the folder name and a fixed text, so the title is never empty.
      if (title.empty()) title = path_text(folder.filename());
      if (title.empty()) title = "CurseForge instance";
      game.title = std::move(title);
      game.install_path = folder;
      // The URI addresses the instance by id, so without one there is no launch; the path hash in
      // the key would mean nothing to CurseForge.
      if (instance_id)
        game.launch =
            uri_launch("curseforge://launch-game?instanceId=" + launch_uri_id(*instance_id) + "&gameId=" + game_text);
      game.candidates = declared_saves(folder / "saves");
      if (pack && pack->thumbnailUrl) {
        std::string url(trim_white_space(*pack->thumbnailUrl));
        // Only an https address becomes the cover; any other scheme, or a blank text, is ignored.
        if (url.size() >= 8 && url.starts_with("https://")) game.cover_url = std::move(url);
      }
      out.push_back(std::move(game));
    }
  }
  return out;
}

}  // namespace pq::launchers
