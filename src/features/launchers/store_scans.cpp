// GOG Galaxy, the EA app and Origin, the Epic Games Store and Ubisoft Connect.
#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "core/text.hpp"
#include "core/white_space.hpp"
#include "launchers/manifest_records.hpp"
#include "launchers/scan.hpp"
#include "sqlite/sqlite.hpp"

namespace pq::launchers {

namespace fs = std::filesystem;
using records::LibrarySource;

namespace {

constexpr std::size_t kMaxManifestBytes = 16u << 20;
// How long a query may wait for a lock that another process, such as a running Galaxy, holds on
// the database.
constexpr int kGalaxyBusyMillis = 5000;

// Falls back to the usual Windows folder when the variable is unset or isn't valid UTF-8, then
// maps that Windows path to one on this host.
std::optional<fs::path> program_data(const LauncherScan& scan) {
  auto value = scan.env.variable("ProgramData");
  if (!value || !is_valid_utf8(*value)) value = "C:\\ProgramData";
  return host_path(scan, *value);
}

// Needed before last_component, which splits only at backslashes: "D:/Games/Sample" would
// otherwise come back whole instead of as "Sample".
std::string slashes_to_backslashes(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// The last component of a Windows folder path, a trailing '\' not counting.
std::string last_component(std::string_view windows_path) {
  while (!windows_path.empty() && windows_path.back() == '\\') windows_path.remove_suffix(1);
  auto at = windows_path.find_last_of('\\');
  if (at != std::string_view::npos) windows_path.remove_prefix(at + 1);
  return utf8_lossy(windows_path);
}

std::optional<fs::path> mapped(const LauncherScan& scan, const std::optional<std::string>& windows_path) {
  if (!windows_path) return std::nullopt;
  return host_path(scan, *windows_path);
}

// Reads installs from Galaxy's own database, as the fallback when the registry lists no GOG games.
// Titles and installs are in separate tables, so the titles are collected first and then looked up
// by product id. A database that is missing or can't be opened gives an empty list, and a failed
// title query only costs the titles.
std::vector<LauncherInstall> galaxy_installs(const LauncherScan& scan) {
  std::vector<LauncherInstall> out;
  auto data = program_data(scan);
  if (!data) return out;
  const fs::path db_path = *data / "GOG.com" / "Galaxy" / "storage" / "galaxy-2.0.db";
  if (!is_file(db_path)) return out;
  auto db = sql::Connection::open(db_path, sql::OpenMode::ReadOnly);
  if (!db.ok()) return out;
  db->set_busy_timeout(kGalaxyBusyMillis);
  std::map<std::string, std::string> titles;
  if (auto st = db->prepare("SELECT productId, title FROM LimitedDetails"); st.ok()) {
    while (true) {
      auto row = st->step();
      // The end of the rows and a read error both stop the loop, and the rows read so far are
      // kept.
      if (!row.ok() || !*row) break;
      // SQLite lets a column hold a different type in each row, so the types are checked per row
      // before the values are read.
      if (st->column_type(0) != sql::ColumnType::Integer || st->column_type(1) != sql::ColumnType::Text) continue;
      titles[std::to_string(st->int64(0))] = st->text(1);
    }
  }
  auto st = db->prepare("SELECT productId, installationPath FROM InstalledBaseProducts");
  if (!st.ok()) return out;
  while (true) {
    auto row = st->step();
    if (!row.ok() || !*row) break;
    if (st->column_type(0) != sql::ColumnType::Integer) continue;
    LauncherInstall install;
    install.id = std::to_string(st->int64(0));
    auto title = titles.find(install.id);
    // The map is keyed by the same decimal text as the install id; an install without a title
    // shows its id.
    install.title = title != titles.end() ? title->second : install.id;
    // A row without a text path still counts as an install, just with no folder.
    if (st->column_type(1) == sql::ColumnType::Text) install.install_dir = host_path(scan, st->text(1));
    out.push_back(std::move(install));
  }
  return out;
}

// Takes the size as a JSON string or as an unsigned number. " +1234 " gives 1234, while "-5",
// "1.5" and "18446744073709551616" (one more than 64 bits hold) give none.
std::optional<std::uint64_t> declared_epic_size(const std::optional<json::Value>& value) {
  if (!value) return std::nullopt;
  std::optional<std::uint64_t> size;
  if (value->is_string()) {
    std::string_view text = trim_white_space(value->as_string());
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec == std::errc{} && end == text.data() + text.size()) size = n;
    }
  } else if (value->is_number() && value->as_number().type == json::Number::Type::U64) {
    size = value->as_number().u;
  }
  // Zero is treated as no declared size. An empty optional doesn't equal 0, so it passes this test
  // and is returned empty below.
  if (size == 0u) return std::nullopt;
  return size;
}

}  // namespace

std::vector<LauncherGame> scan_gog(const LauncherScan& scan) {
  std::vector<LauncherInstall> installs;
  for (const auto& [id, key] : registry_subkeys(scan, "SOFTWARE\\GOG.com\\Games")) {
    LauncherInstall install;
    install.id = id;
    install.title = key.text("gameName").value_or(id);
    install.install_dir = mapped(scan, key.text("path"));
    install.exe = mapped(scan, key.text("exe"));
    installs.push_back(std::move(install));
  }
  // The database is read only when the registry gave nothing at all; the two sources are never
  // merged.
  if (installs.empty()) installs = galaxy_installs(scan);
  return map_installs(LibrarySource::Gog, installs, scan);
}

std::vector<LauncherGame> scan_ea(const LauncherScan& scan) {
  std::vector<LauncherInstall> installs;
  for (std::string_view root : {"SOFTWARE\\Origin Games", "SOFTWARE\\EA Games"})
    for (const auto& [id, key] : registry_subkeys(scan, root)) {
      // An id found under both roots is kept once, from the root listed first.
      const bool taken = std::any_of(installs.begin(), installs.end(), [&](const auto& i) { return i.id == id; });
      if (taken) continue;
      auto folder = key.text("Install Dir");
      if (!folder) folder = key.text("InstallDir");
      if (folder) *folder = slashes_to_backslashes(std::move(*folder));
      LauncherInstall install;
      install.id = id;
      std::string title(trim_white_space(key.text("DisplayName").value_or("")));
      // Without a display name the folder names the game: "D:\Games\Sample\" gives "Sample". With
      // neither, id 42 becomes "EA game 42".
      if (title.empty() && folder) title = std::string(trim_white_space(last_component(*folder)));
      if (title.empty()) title = "EA game " + id;
      install.title = std::move(title);
      install.install_dir = mapped(scan, folder);
      installs.push_back(std::move(install));
    }
  return map_installs(LibrarySource::Ea, installs, scan);
}

// The title comes from the last component of the install folder, or from the id when there is no
// usable folder name.
std::vector<LauncherGame> scan_ubisoft(const LauncherScan& scan) {
  std::vector<LauncherInstall> installs;
  for (const auto& [id, key] : registry_subkeys(scan, "SOFTWARE\\Ubisoft\\Launcher\\Installs")) {
    auto folder = key.text("InstallDir");
    if (folder) *folder = slashes_to_backslashes(std::move(*folder));
    LauncherInstall install;
    install.id = id;
    std::string title = folder ? std::string(trim_white_space(last_component(*folder))) : std::string();
    install.title = title.empty() ? "Ubisoft game " + id : std::move(title);
    install.install_dir = mapped(scan, folder);
    installs.push_back(std::move(install));
  }
  return map_installs(LibrarySource::Ubisoft, installs, scan);
}

// Reads one JSON manifest per installed app from the launcher's data folder. A file that can't be
// read or parsed, or that lacks one of the three required names, is skipped without ending the
// scan.
std::vector<LauncherGame> scan_epic(const LauncherScan& scan) {
  std::vector<LauncherGame> out;
  auto data = program_data(scan);
  if (!data) return out;
  const fs::path folder = *data / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests";
  if (!is_folder(folder)) return out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  std::set<std::string> seen;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    if (path.extension().native() != ".item") continue;
    auto text = read_launcher_file(path, kMaxManifestBytes);
    if (!text.ok() || !is_valid_utf8(*text)) continue;
    auto app = json::from_text<EpicApp>(*text);
    if (!app.ok()) continue;
    if (trim_white_space(app->CatalogItemId).empty() || trim_white_space(app->DisplayName).empty() ||
        trim_white_space(app->AppName).empty())
      continue;
    // Several manifests may share a catalog id. The first one met is kept, and since directory
    // order isn't specified, which one that is can vary.
    if (!seen.insert(app->CatalogItemId).second) continue;
    LauncherGame game;
    game.source = LibrarySource::Epic;
    game.external_id = app->CatalogItemId;
    game.title = app->DisplayName;
    if (app->InstallLocation) game.install_path = existing_folder(host_path(scan, *app->InstallLocation));
    // The launcher link is built from AppName, while the record itself is identified by
    // CatalogItemId.
    game.launch =
        uri_launch("com.epicgames.launcher://apps/" + launch_uri_id(app->AppName) + "?action=launch&silent=true");
    game.candidates = save_candidates(scan, game.title, game.install_path);
    // The declared size is recorded only for a game whose install folder was resolved.
    if (game.install_path) game.declared_size = declared_epic_size(app->InstallSize);
    out.push_back(std::move(game));
  }
  return out;
}

}  // namespace pq::launchers
