// Every place of a Linux machine the scan reads, over a fixture home: Steam
// installed natively (two libraries, a Proton game with its own prefix) and
// as a Flatpak, Wine prefixes made by Lutris and Bottles, the Minecraft
// folder of the Linux launcher, and files that lead nowhere.
#include "launchers/machine_scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "core/clock.hpp"
#include "game_folders/folder_index.hpp"
#include "save_sync/detection/templates.hpp"
#include "save_sync/external/mirror.hpp"
#include "sqlite/sqlite.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace pq::launchers {
namespace {

namespace fs = std::filesystem;
using records::LaunchKind;
using records::LaunchSpec;
using records::LibrarySource;

void write(const fs::path& file, std::string_view content = {}) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

std::string manifest(std::string_view id, std::string_view name, std::string_view dir) {
  return "\"AppState\"\n{\n\t\"appid\"\t\"" + std::string(id) + "\"\n\t\"name\"\t\"" + std::string(name) +
         "\"\n\t\"installdir\"\t\"" + std::string(dir) + "\"\n}\n";
}

// A Wine prefix as the managers make it: drive C, its link, one user.
void make_prefix(const fs::path& prefix, std::string_view user, std::string_view system_reg = {}) {
  fs::create_directories(prefix / "drive_c" / "users" / std::string(user) / "Documents");
  fs::create_directories(prefix / "dosdevices");
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  write(prefix / "system.reg", "WINE REGISTRY Version 2\n\n" + std::string(system_reg));
}

// One Steam app in a library: its manifest and install folder.
void steam_app(const fs::path& library, std::string_view id, std::string_view name) {
  write(library / "steamapps" / ("appmanifest_" + std::string(id) + ".acf"), manifest(id, name, name));
  fs::create_directories(library / "steamapps" / "common" / std::string(name));
}

struct MachineScanTest : ::testing::Test {
  testing::TempDir dir;
  fs::path home = dir.path() / "home";
  LinuxHome linux_home = LinuxHome::below(home);
  game_folders::FolderIndexCache index{SystemClock::instance()};

  fs::path steam() const { return home / ".local" / "share" / "Steam"; }
  fs::path flatpak_steam() const {
    return home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam";
  }

  std::vector<LauncherGame> scan(LibrarySource source, const std::vector<fs::path>& added = {},
                                 std::optional<fs::path> default_prefix = std::nullopt) {
    MachineScan machine{linux_home, open_prefixes(wine_prefixes(linux_home, default_prefix, added)), index,
                        std::nullopt};
    return scan_machine(source, machine, {});
  }
};

const LauncherGame* find(const std::vector<LauncherGame>& games, std::string_view id) {
  for (const auto& g : games)
    if (g.external_id == id) return &g;
  return nullptr;
}

std::map<std::string, std::string> titles(const std::vector<LauncherGame>& games) {
  std::map<std::string, std::string> out;
  for (const auto& g : games) out[g.external_id] = g.title;
  return out;
}

TEST_F(MachineScanTest, NativeSteamWithTwoLibrariesAProtonGameAndItsSaveAndTheFlatpak) {
  const fs::path second = dir.path() / "ssd" / "SteamLibrary";
  // The root names itself and the second library; ~/.steam/steam and
  // ~/.steam/root are links to the same installation.
  write(steam() / "steamapps" / "libraryfolders.vdf", "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\"" +
                                                          steam().string() + "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\"" +
                                                          second.string() + "\"\n\t}\n}\n");
  fs::create_directories(home / ".steam");
  fs::create_directory_symlink(steam(), home / ".steam" / "steam");
  fs::create_directory_symlink(steam(), home / ".steam" / "root");
  steam_app(steam(), "10", "Native Game");
  steam_app(steam(), "1628350", "Steam Linux Runtime 3.0 (sniper)");
  steam_app(steam(), "2805730", "Proton 9.0");
  steam_app(second, "20", "Lantern Road");
  const fs::path pfx = second / "steamapps" / "compatdata" / "20" / "pfx";
  make_prefix(pfx, "steamuser");
  const fs::path saves = pfx / "drive_c" / "users" / "steamuser" / "Documents" / "My Games" / "Lantern Road";
  write(saves / "slot1.sav", "save");
  // A compatdata folder that is not a prefix gives no prefix.
  steam_app(second, "30", "Half Prefix");
  fs::create_directories(second / "steamapps" / "compatdata" / "30" / "pfx");
  // The Flatpak holds one game of its own and one the native Steam has too.
  steam_app(flatpak_steam(), "40", "Flatpak Game");
  steam_app(flatpak_steam(), "10", "Native Game");

  const auto games = scan(LibrarySource::Steam);
  EXPECT_EQ(titles(games),
            (std::map<std::string, std::string>{
                {"10", "Native Game"}, {"20", "Lantern Road"}, {"30", "Half Prefix"}, {"40", "Flatpak Game"}}));
  ASSERT_EQ(games.size(), 4u);

  const auto* native = find(games, "10");
  EXPECT_EQ(native->install_path, steam() / "steamapps" / "common" / "Native Game");
  EXPECT_EQ(native->launch, (LaunchSpec{LaunchKind::Uri, "steam://rungameid/10", {}}));
  EXPECT_EQ(native->prefix, std::nullopt);

  const auto* proton = find(games, "20");
  EXPECT_EQ(proton->install_path, second / "steamapps" / "common" / "Lantern Road");
  EXPECT_EQ(proton->prefix, pfx);
  ASSERT_FALSE(proton->candidates.empty());
  EXPECT_EQ(proton->candidates.front().path, saves);
  // The prefix the game names resolves its Windows folders for the templates.
  const auto context =
      save_sync::template_context_for_install(save_sync::build_template_context(std::nullopt, {}), proton->install_path,
                                              save_sync::compat_prefix_at(proton->prefix->string()));
  EXPECT_EQ(save_sync::template_from_path(context, saves), "<winDocuments>/My Games/Lantern Road");
  EXPECT_EQ(save_sync::expand_save_template(context, "<winDocuments>/My Games/Lantern Road"), saves);

  EXPECT_EQ(find(games, "30")->prefix, std::nullopt);

  const auto* flatpak = find(games, "40");
  EXPECT_EQ(flatpak->install_path, flatpak_steam() / "steamapps" / "common" / "Flatpak Game");
  EXPECT_EQ(flatpak->launch,
            (LaunchSpec{LaunchKind::Exe, "flatpak", {"run", "com.valvesoftware.Steam", "steam://rungameid/40"}}));
}

TEST_F(MachineScanTest, RootsAreFoundOnceEachAndTheDataFolderComesFirst) {
  const fs::path data = dir.path() / "data";
  linux_home.data = data;
  fs::create_directories(data / "Steam");
  fs::create_directories(steam());
  fs::create_directories(home / ".steam");
  fs::create_directory_symlink(steam(), home / ".steam" / "steam");
  fs::create_directory_symlink(home / ".steam" / "loop", home / ".steam" / "loop");
  fs::create_directory_symlink(home / ".steam" / "loop", home / ".steam" / "root");
  fs::create_directories(flatpak_steam());
  const auto roots = native_steam_roots(linux_home);
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0].folder, data / "Steam");
  EXPECT_EQ(roots[1].folder, steam());
  EXPECT_FALSE(roots[1].flatpak);
  EXPECT_EQ(roots[2].folder, flatpak_steam());
  EXPECT_TRUE(roots[2].flatpak);

  // The templates' Steam folders add a prefix's own Steam, unless it is a
  // link to one already named.
  const fs::path prefix = dir.path() / "prefix";
  make_prefix(prefix, "tester");
  fs::create_directories(prefix / "drive_c" / "Program Files (x86)");
  fs::create_directory_symlink(steam(), prefix / "drive_c" / "Program Files (x86)" / "Steam");
  const auto env = platform::WindowsEnvironment::open(prefix);
  EXPECT_EQ(machine_steam_roots(linux_home, env), (std::vector<fs::path>{data / "Steam", steam(), flatpak_steam()}));
  fs::remove(prefix / "drive_c" / "Program Files (x86)" / "Steam");
  fs::create_directories(prefix / "drive_c" / "Program Files (x86)" / "Steam");
  EXPECT_EQ(machine_steam_roots(std::nullopt, env),
            (std::vector<fs::path>{prefix / "drive_c" / "Program Files (x86)" / "Steam"}));
}

TEST_F(MachineScanTest, LutrisAndBottlesPrefixesEachWithTheirGamesAndTheirPrefix) {
  const fs::path lutris = home / "Games" / "epic-store";
  make_prefix(lutris, "tester");
  write(
      lutris / "drive_c" / "ProgramData" / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests" / "a.item",
      R"({"CatalogItemId":"cat1","DisplayName":"Epic Game","AppName":"EpicApp","InstallLocation":"C:\\Games\\Epic Game"})");
  fs::create_directories(lutris / "drive_c" / "Games" / "Epic Game");
  // Lutris's game file names the same prefix (counted once) and one elsewhere.
  const fs::path elsewhere = dir.path() / "wine" / "other";
  make_prefix(elsewhere, "tester");
  write(home / ".config" / "lutris" / "games" / "epic-game-1.yml",
        "game:\n  exe: x\n  prefix: ~/Games/epic-store\nwine:\n  version: x\n");
  write(home / ".config" / "lutris" / "games" / "other-2.yml", "game:\n  prefix: '" + elsewhere.string() + "'\n");

  const fs::path bottle = home / ".local" / "share" / "bottles" / "bottles" / "GOG";
  make_prefix(bottle, "tester",
              "[Software\\\\Wow6432Node\\\\GOG.com\\\\Games\\\\1207]\n\"gameName\"=\"GOG Game\"\n"
              "\"path\"=\"C:\\\\GOG Games\\\\GOG Game\"\n");
  fs::create_directories(bottle / "drive_c" / "GOG Games" / "GOG Game");

  EXPECT_EQ(wine_prefixes(linux_home, std::nullopt, {}), (std::vector<fs::path>{lutris, elsewhere, bottle}));

  const auto epic = scan(LibrarySource::Epic);
  ASSERT_EQ(epic.size(), 1u);
  EXPECT_EQ(epic[0].title, "Epic Game");
  EXPECT_EQ(epic[0].install_path, lutris / "drive_c" / "Games" / "Epic Game");
  EXPECT_EQ(epic[0].prefix, lutris);

  const auto gog = scan(LibrarySource::Gog);
  ASSERT_EQ(gog.size(), 1u);
  EXPECT_EQ(gog[0].title, "GOG Game");
  EXPECT_EQ(gog[0].install_path, bottle / "drive_c" / "GOG Games" / "GOG Game");
  EXPECT_EQ(gog[0].prefix, bottle);

  // The same game in two prefixes is kept from the first: the default
  // prefix, then the managers', then the user's.
  const fs::path mine = dir.path() / "mine";
  make_prefix(mine, "tester", "[Software\\\\Wow6432Node\\\\GOG.com\\\\Games\\\\1207]\n\"gameName\"=\"GOG Game\"\n");
  const auto twice = scan(LibrarySource::Gog, {mine}, mine);
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice[0].prefix, mine);
}

TEST_F(MachineScanTest, HeroicsPrefixesAndTheFlatpakBottles) {
  const fs::path heroic = home / "Games" / "Heroic" / "Prefixes" / "default" / "Some Game";
  make_prefix(heroic, "tester");
  const fs::path bottle = home / ".var" / "app" / "com.usebottles.bottles" / "data" / "bottles" / "bottles" / "Gaming";
  make_prefix(bottle, "tester");
  EXPECT_EQ(wine_prefixes(linux_home, std::nullopt, {}), (std::vector<fs::path>{bottle, heroic}));
}

// The launchers with a Linux build keep the files the scanners read in the
// home's own folders, naming host paths.
TEST_F(MachineScanTest, TheNativeMinecraftItchAndCurseForgeFolders) {
  fs::create_directories(home / ".minecraft" / "saves" / "World");
  write(home / ".minecraft" / "saves" / "World" / "level.dat", "level");
  const auto minecraft = scan(LibrarySource::Minecraft);
  ASSERT_EQ(minecraft.size(), 1u);
  EXPECT_EQ(minecraft[0].external_id, "java");
  EXPECT_EQ(minecraft[0].install_path, home / ".minecraft");
  EXPECT_EQ(minecraft[0].prefix, std::nullopt);

  const fs::path apps = home / ".config" / "itch" / "apps";
  fs::create_directories(apps / "one");
  const fs::path db = home / ".config" / "itch" / "db" / "butler.db";
  fs::create_directories(db.parent_path());
  {
    auto conn = sql::Connection::open(db);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec("CREATE TABLE games (id INTEGER, title TEXT);"
                           "CREATE TABLE install_locations (id TEXT, path TEXT);"
                           "CREATE TABLE caves (game_id, install_location_id TEXT, install_folder_name TEXT);"
                           "INSERT INTO games VALUES (1, 'One'), (2, 'Two');"
                           "INSERT INTO install_locations VALUES ('L', '" +
                           apps.string() +
                           "'), ('R', 'relative/apps');"
                           "INSERT INTO caves VALUES (1, 'L', 'one'), (2, 'R', 'two');")
                    .ok());
  }
  const auto itch = scan(LibrarySource::Itch);
  ASSERT_EQ(itch.size(), 2u);
  EXPECT_EQ(itch[0].install_path, apps / "one");
  EXPECT_EQ(itch[1].install_path, std::nullopt);

  const fs::path pack = home / "curseforge" / "minecraft" / "Instances" / "Pack";
  write(pack / "minecraftinstance.json", R"({"name":"Pack","guid":"g-1"})");
  const auto curseforge = scan(LibrarySource::Curseforge);
  ASSERT_EQ(curseforge.size(), 1u);
  EXPECT_EQ(curseforge[0].title, "Pack");
  EXPECT_EQ(curseforge[0].install_path, pack);
  EXPECT_EQ(curseforge[0].launch,
            (LaunchSpec{LaunchKind::Uri, "curseforge://launch-game?instanceId=g-1&gameId=432", {}}));
}

// Linux games as the Linux launchers leave them: itch games with an ELF
// program, a launch script or an HTML page and no Windows program; Steam apps
// whose manifest says they are still being installed; native games keeping
// their saves in their own XDG folders.
TEST_F(MachineScanTest, LinuxGamesStartListAndSaveAsTheyAre) {
  auto executable = [](const fs::path& file, std::string_view content) {
    write(file, content);
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
  };
  const fs::path apps = home / ".config" / "itch" / "apps";
  executable(apps / "elf" / "Game.x86_64", std::string("\x7f"
                                                       "ELF\x02\x01\x01",
                                                       7) +
                                               std::string(4096, 'x'));
  executable(apps / "elf" / "lib" / "libsteam_api.so", std::string("\x7f"
                                                                   "ELF",
                                                                   4));
  write(apps / "elf" / "readme.txt", "read me");
  executable(apps / "script" / "start.sh", "#!/bin/sh\nexec ./bin/game\n");
  executable(apps / "script" / "bin" / "game", std::string("\x7f"
                                                           "ELF",
                                                           4));
  write(apps / "plain" / "run.sh", "#!/bin/sh\n");
  write(apps / "page" / "html" / "index.html", "<html></html>");
  write(apps / "page" / "html" / "game.js", "");
  write(apps / "nothing" / "data.pak", "");
  // Shipped for both systems: a Windows program beside a launch script and
  // its ELF program.
  write(apps / "both" / "Game.exe", "MZ" + std::string(4096, 'x'));
  executable(apps / "both" / "launch.sh", "#!/bin/sh\nexec ./Game.x86_64\n");
  executable(apps / "both" / "Game.x86_64", std::string("\x7f"
                                                        "ELF",
                                                        4));
  const fs::path db = home / ".config" / "itch" / "db" / "butler.db";
  fs::create_directories(db.parent_path());
  {
    auto conn = sql::Connection::open(db);
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec("CREATE TABLE games (id INTEGER, title TEXT);"
                           "CREATE TABLE install_locations (id TEXT, path TEXT);"
                           "CREATE TABLE caves (game_id, install_location_id TEXT, install_folder_name TEXT);"
                           "INSERT INTO games VALUES (1, 'Elf'), (2, 'Script'), (3, 'Plain'), (4, 'Page'),"
                           " (5, 'Nothing'), (6, 'Both Ways');"
                           "INSERT INTO install_locations VALUES ('L', '" +
                           apps.string() +
                           "');"
                           "INSERT INTO caves VALUES (1, 'L', 'elf'), (2, 'L', 'script'), (3, 'L', 'plain'),"
                           " (4, 'L', 'page'), (5, 'L', 'nothing'), (6, 'L', 'both');")
                    .ok());
  }
  // The ELF game keeps its saves in ~/.local/share/Elf.
  write(home / ".local" / "share" / "Elf" / "slot1.sav", "save");
  write(home / ".config" / "both-ways" / "profile.sav", "save");
  const auto itch = scan(LibrarySource::Itch);
  ASSERT_EQ(itch.size(), 6u);
  EXPECT_EQ(find(itch, "1")->launch, (LaunchSpec{LaunchKind::Exe, (apps / "elf" / "Game.x86_64").string(), {}}));
  EXPECT_EQ(find(itch, "2")->launch, (LaunchSpec{LaunchKind::Exe, (apps / "script" / "start.sh").string(), {}}));
  EXPECT_EQ(find(itch, "3")->launch, (LaunchSpec{LaunchKind::Exe, "sh", {(apps / "plain" / "run.sh").string()}}));
  EXPECT_EQ(find(itch, "4")->launch,
            (LaunchSpec{LaunchKind::Exe, "xdg-open", {(apps / "page" / "html" / "index.html").string()}}));
  EXPECT_EQ(find(itch, "5")->launch, std::nullopt);
  const auto& elf_saves = find(itch, "1")->candidates;
  EXPECT_TRUE(std::any_of(elf_saves.begin(), elf_saves.end(),
                          [&](const auto& c) { return c.path == home / ".local" / "share" / "Elf"; }));
  // Both: the Linux program wins, and its own folder is its save folder.
  EXPECT_EQ(find(itch, "6")->launch, (LaunchSpec{LaunchKind::Exe, (apps / "both" / "launch.sh").string(), {}}));
  const auto& both_saves = find(itch, "6")->candidates;
  EXPECT_TRUE(std::any_of(both_saves.begin(), both_saves.end(),
                          [&](const auto& c) { return c.path == home / ".config" / "both-ways"; }));

  // Steam: fully installed (4, or 6 with an update due) or not said is
  // installed; being installed (1026) or only downloaded (2) is not.
  auto app_with_flags = [&](std::string_view id, std::string_view name, std::string_view flags) {
    write(steam() / "steamapps" / ("appmanifest_" + std::string(id) + ".acf"),
          "\"AppState\"\n{\n\t\"appid\"\t\"" + std::string(id) + "\"\n\t\"name\"\t\"" + std::string(name) +
              "\"\n\t\"StateFlags\"\t\"" + std::string(flags) + "\"\n\t\"installdir\"\t\"" + std::string(name) +
              "\"\n}\n");
    fs::create_directories(steam() / "steamapps" / "common" / std::string(name));
  };
  app_with_flags("31", "Full Game", "4");
  app_with_flags("32", "Due Game", "6");
  app_with_flags("33", "Coming Game", "1026");
  app_with_flags("34", "Fetched Game", "2");
  steam_app(steam(), "35", "Lantern Road");
  // A native game's saves in ~/.config/lantern-road, found by its name.
  write(home / ".config" / "lantern-road" / "save.dat", "save");
  // A game named like the sound server's folder, which holds its cookie:
  // no save folder of the game's.
  steam_app(steam(), "36", "Pulse");
  write(home / ".config" / "pulse" / "cookie", std::string(256, 'c'));
  write(home / ".config" / "pulse" / "client.conf", "autospawn = no\n");
  steam_app(steam(), "37", "Dconf");
  write(home / ".config" / "dconf" / "user", "settings");
  // Native games of the Flatpak Steam save in the Flatpak's own home: its
  // ~/.config and ~/.local/share, or the XDG folders it is given.
  const fs::path sandbox = home / ".var" / "app" / "com.valvesoftware.Steam";
  steam_app(flatpak_steam(), "41", "Sandbox Quest");
  write(sandbox / ".config" / "sandbox-quest" / "slot1.sav", "save");
  steam_app(flatpak_steam(), "42", "Data Hold");
  write(sandbox / "data" / "Data Hold" / "profile.sav", "save");
  steam_app(flatpak_steam(), "43", "Shared Home");
  write(home / ".local" / "share" / "shared-home" / "save.dat", "save");
  const auto games = scan(LibrarySource::Steam);
  auto has_candidate = [&](std::string_view id, const fs::path& folder) {
    const auto& list = find(games, id)->candidates;
    return std::any_of(list.begin(), list.end(), [&](const auto& c) { return c.path == folder; });
  };
  for (const char* id : {"36", "37"}) {
    ASSERT_NE(find(games, id), nullptr);
    for (const auto& c : find(games, id)->candidates)
      EXPECT_FALSE(c.path.string().starts_with((home / ".config").string())) << id << ": " << c.path;
  }
  EXPECT_TRUE(has_candidate("41", sandbox / ".config" / "sandbox-quest"));
  EXPECT_TRUE(has_candidate("42", sandbox / "data" / "Data Hold"));
  EXPECT_TRUE(has_candidate("43", home / ".local" / "share" / "shared-home"));
  EXPECT_EQ(find(games, "31")->install_path, steam() / "steamapps" / "common" / "Full Game");
  EXPECT_EQ(find(games, "32")->install_path, steam() / "steamapps" / "common" / "Due Game");
  EXPECT_EQ(find(games, "33")->install_path, std::nullopt);
  EXPECT_EQ(find(games, "34")->install_path, std::nullopt);
  // Listed, but not installed and not launchable, in the library too.
  for (const char* id : {"31", "32", "33", "34"}) {
    const bool installed = std::string_view(id) < "33";
    const LauncherGame& game = *find(games, id);
    EXPECT_EQ(game.installed, installed) << id;
    EXPECT_EQ(game.launch.has_value(), installed) << id;
    const save_sync::MirrorEntry entry = save_sync::mirror_entry_from_detection(game, std::nullopt);
    EXPECT_EQ(entry.installed_here, installed) << id;
    EXPECT_EQ(entry.launch.has_value(), installed) << id;
  }
  // An entry that said installed before the app began to update from
  // nothing says so no more.
  save_sync::MirrorEntry before = save_sync::mirror_entry_from_detection(*find(games, "31"), std::nullopt);
  before.key = save_sync::mirror_key(LibrarySource::Steam, "33");
  EXPECT_FALSE(save_sync::mirror_entry_from_detection(*find(games, "33"), before).installed_here);
  ASSERT_NE(find(games, "35"), nullptr);
  const auto& saves = find(games, "35")->candidates;
  EXPECT_TRUE(std::any_of(saves.begin(), saves.end(),
                          [&](const auto& c) { return c.path == home / ".config" / "lantern-road"; }));
}

// Files that lead nowhere: a library folder that is a link loop, a library
// folder given as a relative path, folders named like prefixes that are not
// ones, a Lutris file naming a loop; each is passed over.
TEST_F(MachineScanTest, LinkLoopsAndFoldersThatAreNotPrefixesArePassedOver) {
  const fs::path loop = dir.path() / "loop";
  fs::create_directory_symlink(loop, loop);
  write(steam() / "steamapps" / "libraryfolders.vdf",
        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\"" + loop.string() +
            "\"\n\t}\n\t\"1\"\t\"relative/lib\"\n\t\"2\"\t\"" + (loop / "inner").string() + "\"\n}\n");
  fs::create_directories(steam() / "relative" / "lib");
  steam_app(steam() / "relative" / "lib", "77", "Relative");
  steam_app(steam(), "10", "Native Game");
  // The app's compatdata is a loop too.
  fs::create_directories(steam() / "steamapps" / "compatdata");
  fs::create_directory_symlink(steam() / "steamapps" / "compatdata" / "10",
                               steam() / "steamapps" / "compatdata" / "10");
  const auto steam_games = scan(LibrarySource::Steam);
  ASSERT_EQ(steam_games.size(), 1u);
  EXPECT_EQ(steam_games[0].external_id, "10");
  EXPECT_EQ(steam_games[0].prefix, std::nullopt);

  fs::create_directories(home / "Games" / "empty");
  write(home / "Games" / "file-drive" / "drive_c", "not a folder");
  fs::create_directories(home / "Games" / "looped");
  fs::create_directory_symlink(home / "Games" / "looped" / "drive_c", home / "Games" / "looped" / "drive_c");
  write(home / "Games" / "a-file", "x");
  write(home / ".local" / "share" / "lutris" / "games" / "bad.yml",
        "game:\n  prefix: " + loop.string() + "\n  prefix: relative/prefix\n  prefix: \"\"\n  prefix:\n");
  // A Lutris file that is a FIFO, or too large to be one, is not read.
  fs::create_directories(home / ".config" / "lutris" / "games");
  ASSERT_EQ(::mkfifo((home / ".config" / "lutris" / "games" / "fifo.yml").c_str(), 0600), 0);
  make_prefix(dir.path() / "big", "tester");
  write(home / ".config" / "lutris" / "games" / "big.yml",
        "game:\n  prefix: " + (dir.path() / "big").string() + "\n" + std::string(2u << 20, '#'));
  EXPECT_TRUE(wine_prefixes(linux_home, home / "Games" / "empty", {loop, fs::path("relative")}).empty());
  EXPECT_TRUE(scan(LibrarySource::Epic, {loop}, home / "Games" / "empty").empty());
}

// Where no program opens "steam://" links, the Steam client on PATH gets the
// link as its one argument; any other link is not handed to it.
TEST_F(MachineScanTest, ASteamLinkGoesToTheSteamClientOnPath) {
  const fs::path bin = dir.path() / "bin";
  const fs::path said = dir.path() / "said";
  write(bin / "steam", "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + said.string() + ".tmp\"; mv \"" + said.string() +
                           ".tmp\" \"" + said.string() + "\"\n");
  fs::permissions(bin / "steam", fs::perms::owner_all);
  testing::ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  EXPECT_FALSE(open_with_steam_client("https://example.com/steam://rungameid/1").ok());
  ASSERT_TRUE(open_with_steam_client("steam://rungameid/10").ok());
  for (int i = 0; i < 500 && !fs::exists(said); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(said);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "steam://rungameid/10|");
  testing::ScopedEnv none{"PATH", (dir.path() / "nothing").string()};
  EXPECT_FALSE(open_with_steam_client("steam://rungameid/10").ok());
}

}  // namespace
}  // namespace pq::launchers
