/*
 * Runs the launcher scans against a made-up Wine prefix and checks the games they report. A test
 * writes folders, manifests, registry text or SQLite databases into the prefix, then calls run for
 * a whole scan or map to convert one raw find. Both helpers open the prefix anew and keep the
 * result in env, so everything a scan should see has to be written before the call. The checks
 * cover ids, titles, install paths, launch specs and sizes, along with the fallbacks used when
 * launcher data is missing, repeated or malformed.
 */
#include "launchers/scan.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "appinfo_builder.hpp"
#include "core/clock.hpp"
#include "game_folders/folder_index.hpp"
#include "save_sync/detection/templates.hpp"
#include "sqlite/sqlite.hpp"
#include "support/wine_prefix.hpp"

namespace pq::launchers {
namespace {

namespace fs = std::filesystem;
using records::LaunchKind;
using records::LaunchSpec;
using records::LibrarySource;

// Reads in binary mode so that two calls can be compared byte for byte. A file that cannot be
// opened gives an empty string, which the Steam sample test uses to detect absent material.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

LaunchSpec uri(std::string value) { return LaunchSpec{LaunchKind::Uri, std::move(value), {}}; }
LaunchSpec exe(const fs::path& path) { return LaunchSpec{LaunchKind::Exe, path.string(), {}}; }

// A prefix with one user profile; scans run against what the test adds.
struct ScanTest : ::testing::Test {
  testing::WinePrefixFixture wine;
  game_folders::FolderIndexCache index{SystemClock::instance()};
  // Kept as a member because the scan is handed *env, and some tests go on using the same
  // environment after the scan. Each call to run or map replaces it, so nothing may hold on to the
  // old one across calls.
  std::optional<platform::WindowsEnvironment> env;

  ScanTest() { wine.folder("drive_c/users/tester/AppData/Roaming").folder("drive_c/users/tester/AppData/Local"); }

  fs::path c(const std::string& relative) const { return wine.prefix() / "drive_c" / relative; }
  fs::path roaming() const { return c("users/tester/AppData/Roaming"); }

  // Opens the prefix again on every call, which lets a test add files between two runs and compare
  // the results. The folder index is shared by all runs of one test.
  std::vector<LauncherGame> run(LibrarySource source) {
    env = wine.open();
    LauncherScan scan{*env, index, std::nullopt};
    return scan_launcher(source, scan, {});
  }
  // Skips discovery and feeds one hand-written install straight into the mapping step, so path and
  // launch rules can be tested without any launcher files.
  LauncherGame map(LibrarySource source, LauncherInstall install) {
    env = wine.open();
    LauncherScan scan{*env, index, std::nullopt};
    return launcher_game_from_install(source, install, scan);
  }
};

std::vector<std::string> ids(const std::vector<LauncherGame>& games) {
  std::vector<std::string> out;
  for (const auto& g : games) out.push_back(g.external_id);
  return out;
}

// The pointer leads into the vector passed in, so that vector must outlive it and stay unchanged.
// An unknown id gives nullptr.
const LauncherGame* find(const std::vector<LauncherGame>& games, std::string_view id) {
  for (const auto& g : games)
    if (g.external_id == id) return &g;
  return nullptr;
}

TEST_F(ScanTest, SourcesWithoutAScannerGiveNothing) {
  wine.file("drive_c/ProgramData/Epic/EpicGamesLauncher/Data/Manifests/a.item", "{}");
  for (auto source : {LibrarySource::Amazon, LibrarySource::Manual, LibrarySource::Pylora, LibrarySource::Emulator})
    EXPECT_TRUE(run(source).empty());
  // An empty environment (no prefix) finds nothing anywhere.
  platform::WindowsEnvironment none;
  // Walks the enumerators by number, from 0 up to and including Pylora. The failure message
  // therefore prints the number rather than a name.
  LauncherScan scan{none, index, std::nullopt};
  for (int s = 0; s <= static_cast<int>(LibrarySource::Pylora); ++s)
    EXPECT_TRUE(scan_launcher(static_cast<LibrarySource>(s), scan, {}).empty()) << s;
}

TEST_F(ScanTest, MappingOfRawFinds) {
  wine.file("drive_c/Games/WithExe/bin/game.exe", "MZ").folder("drive_c/Games/Empty").file("drive_c/Games/plain", "x");
  const fs::path with_exe = c("Games/WithExe");
  // install_path and launch are the expected results. nullopt in install_path means that the
  // recorded folder must not be reported, because it is missing or is not a folder.
  struct Case {
    const char* name;
    LibrarySource source;
    LauncherInstall install;
    std::optional<fs::path> install_path;
    std::optional<LaunchSpec> launch;
  };
  // A recorded executable wins when it exists, even outside the install folder. When it is
  // missing, the folder is searched: gone.exe is replaced by bin/game.exe. EA, Ubisoft and
  // Battle.net launch through a URI built from the id, so they get a launch spec even without a
  // folder. In the last row, & becomes %26, ? becomes %3F and the control byte 1 becomes %01,
  // while = stays as it is.
  const std::vector<Case> cases = {
      {"gog recorded exe missing",
       LibrarySource::Gog,
       {"1", "A", with_exe, with_exe / "gone.exe"},
       with_exe,
       exe(with_exe / "bin" / "game.exe")},
      {"gog recorded exe present",
       LibrarySource::Gog,
       {"1", "A", c("Games/Empty"), with_exe / "bin" / "game.exe"},
       c("Games/Empty"),
       exe(with_exe / "bin" / "game.exe")},
      {"gog folder gone",
       LibrarySource::Gog,
       {"1", "A", c("Games/Gone"), c("Games/Gone/a.exe")},
       std::nullopt,
       std::nullopt},
      {"itch folder without executable",
       LibrarySource::Itch,
       {"2", "B", c("Games/Empty"), {}},
       c("Games/Empty"),
       std::nullopt},
      {"install folder that is a file",
       LibrarySource::Itch,
       {"2", "B", c("Games/plain"), {}},
       std::nullopt,
       std::nullopt},
      {"ea without folder",
       LibrarySource::Ea,
       {"OFB-EAST:1", "C", std::nullopt, {}},
       std::nullopt,
       uri("origin2://game/launch?offerIds=OFB-EAST:1")},
      {"ubisoft", LibrarySource::Ubisoft, {"635", "D", c("Games/Gone"), {}}, std::nullopt, uri("uplay://launch/635/0")},
      {"battlenet",
       LibrarySource::Battlenet,
       {"wow_enus", "E", std::nullopt, {}},
       std::nullopt,
       uri("battlenet://wow_enus")},
      {"hostile offer id",
       LibrarySource::Ea,
       {"1&x=2?y#z/%\x01 q", "F", std::nullopt, {}},
       std::nullopt,
       uri("origin2://game/launch?offerIds=1%26x=2%3Fy%23z%2F%25%01%20q")},
  };
  for (const auto& c : cases) {
    auto game = map(c.source, c.install);
    EXPECT_EQ(game.source, c.source) << c.name;
    EXPECT_EQ(game.external_id, c.install.id) << c.name;
    EXPECT_EQ(game.title, c.install.title) << c.name;
    EXPECT_EQ(game.install_path, c.install_path) << c.name;
    EXPECT_EQ(game.launch, c.launch) << c.name;
    // The mapping step alone fills in none of these fields, whichever source the install has.
    EXPECT_FALSE(game.declared_size || game.steam_cloud || game.steam_state || game.cover_url) << c.name;
  }
  // Letters, digits, dot, hyphen, underscore and colon pass through unescaped.
  EXPECT_EQ(launch_uri_id("Fortnite.Sample-1_a:b"), "Fortnite.Sample-1_a:b");
}

// ---------------------------------------------------------------------------
// Steam

constexpr std::string_view kSteam = "Program Files (x86)/Steam";

// The values go between the quotes without escaping, so they must not contain quotes or
// backslashes. The size is text so that tests can pass malformed numbers.
std::string manifest(std::string_view id, std::string_view name, std::string_view dir, std::string_view size = "10") {
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::string(id) + "\"\n\t\"name\"\t\t\"" + std::string(name) +
         "\"\n\t\"installdir\"\t\t\"" + std::string(dir) + "\"\n\t\"SizeOnDisk\"\t\t\"" + std::string(size) + "\"\n}\n";
}

TEST_F(ScanTest, SteamLibrariesAppsAndSkips) {
  const std::string root = "drive_c/" + std::string(kSteam);
  // The registry gives the path in lower case with forward slashes, yet the expected install paths
  // use the spelling on disk.
  wine.user_reg("[Software\\\\Valve\\\\Steam]\n\"SteamPath\"=\"c:/program files (x86)/steam\"\n");
  wine.folder("lib_d").drive('d', wine.prefix() / "lib_d");
  // Library 0 is the Steam root itself and library 1 is drive D:. Entry 2 has the form of a plain
  // string and points at a drive that is not mapped, and it must not stop the other two from being
  // read.
  wine.file(root + "/steamapps/libraryfolders.vdf",
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n\t}\n"
            "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\\"\n\t}\n\t\"2\"\t\"Q:\\\\unmapped\"\n}\n");
  // Spaces around the app id are trimmed, so " 10 " is reported as "10", and a size with a leading
  // plus sign is read: "+12" gives 12.
  wine.file(root + "/steamapps/appmanifest_10.acf", manifest(" 10 ", "Alpha", "Alpha", "+12"));
  wine.folder(root + "/steamapps/common/Alpha");
  // No folder named Gone is created under common. The game is still reported and can be launched,
  // but it has neither an install path nor a size, although the manifest records 5.
  wine.file(root + "/steamapps/appmanifest_11.acf", manifest("11", "Gone Game", "Gone", "5"));
  // This folder exists, so the missing size comes from the recorded value: zero counts as no size.
  wine.file(root + "/steamapps/appmanifest_12.acf", manifest("12", "Zero", "Zero", "0"));
  wine.folder(root + "/steamapps/common/Zero");
  // A number followed by other characters is rejected as a whole. "12a" gives no size rather than
  // 12.
  wine.file(root + "/steamapps/appmanifest_13.acf", manifest("13", "Letter", "Letter", "12a"));
  wine.folder(root + "/steamapps/common/Letter");
  // Steam's own tools and runtimes have manifests like games do, and they are left out of the
  // result.
  const std::vector<std::pair<std::string, std::string>> skipped = {{"20", "Steamworks Common Redistributables"},
                                                                    {"21", "Steam Linux Runtime 3.0 (sniper)"},
                                                                    {"22", "Proton 9.0"},
                                                                    {"23", "SteamVR"}};
  for (const auto& [id, name] : skipped)
    wine.file(root + "/steamapps/appmanifest_" + id + ".acf", manifest(id, name, "x"));
  // Begins with the letters of "Proton" but is a game of its own, so the filter must not drop
  // every name with that beginning.
  wine.file(root + "/steamapps/appmanifest_24.acf", manifest("24", "Protonaut", "x"));
  // An id alone is not enough: without a name and an install folder the manifest is passed over.
  // The broken file after it must not end the scan either.
  wine.file(root + "/steamapps/appmanifest_25.acf", "\"AppState\" { \"appid\" \"25\" }");
  wine.file(root + "/steamapps/appmanifest_26.acf", "broken {");
  // The file name differs from the others in letter case, and 27 is missing from the expected ids,
  // so the name pattern is matched case-sensitively.
  wine.file(root + "/steamapps/AppManifest_27.acf", manifest("27", "Case", "x"));
  // A manifest written with a byte-order mark is read like any other.
  wine.file(root + "/steamapps/appmanifest_14.acf", "\xEF\xBB\xBF" + manifest("14", "Marked", "x"));
  // The library on D: holds Alpha again and one of its own.
  wine.file("lib_d/steamapps/appmanifest_10.acf", manifest("10", "Alpha elsewhere", "Alpha"));
  // 99 and the folder under lib_d show that sizes and install paths are also worked out for a
  // library outside the Steam root.
  wine.file("lib_d/steamapps/appmanifest_30.acf", manifest("30", "Delta", "Delta", "99"));
  wine.folder("lib_d/steamapps/common/Delta");

  auto games = run(LibrarySource::Steam);
  std::vector<std::string> got = ids(games);
  // Sorting keeps the check independent of the order in which files are listed. The ids are
  // strings, so the order is that of text, not of numbers.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"10", "11", "12", "13", "14", "24", "30"}));
  const auto* alpha = find(games, "10");
  ASSERT_TRUE(alpha);
  // App 10 is in both libraries. The copy in the Steam root is kept and "Alpha elsewhere" is
  // dropped.
  EXPECT_EQ(alpha->title, "Alpha");
  EXPECT_EQ(alpha->install_path, c(std::string(kSteam) + "/steamapps/common/Alpha"));
  EXPECT_EQ(alpha->launch, uri("steam://rungameid/10"));
  EXPECT_EQ(alpha->declared_size, 12u);
  const auto* gone = find(games, "11");
  EXPECT_EQ(gone->install_path, std::nullopt);
  EXPECT_EQ(gone->declared_size, std::nullopt);
  EXPECT_EQ(gone->launch, uri("steam://rungameid/11"));
  EXPECT_EQ(find(games, "12")->declared_size, std::nullopt);
  EXPECT_EQ(find(games, "13")->declared_size, std::nullopt);
  EXPECT_EQ(find(games, "30")->install_path, wine.prefix() / "lib_d" / "steamapps" / "common" / "Delta");
  EXPECT_EQ(find(games, "30")->declared_size, 99u);
  // One root is expected although the registry spells it differently from the disk. The library on
  // D: holds games but does not count as a root.
  EXPECT_EQ(save_sync::steam_root_folders(*env).size(), 1u);
}

TEST_F(ScanTest, SteamPassesOverTheSampleManifestAndReportsAMinimalOneBeside) {
  const std::string root = "drive_c/" + std::string(kSteam);
  const std::string text = slurp(testing::steam_samples() / "appmanifest_202970.acf");
  if (text.empty()) GTEST_SKIP() << "shared Steam test material is absent";
  wine.file(root + "/steamapps/appmanifest_202970.acf", text);
  // This manifest has to be found beside the sample. Without it, an empty result could also mean
  // that the scan never reached the folder. No registry key is written here, so the Steam root is
  // found by its place on disk.
  wine.file(root + "/steamapps/appmanifest_5.acf", manifest("5", "Minimal", "Minimal"));
  EXPECT_EQ(ids(run(LibrarySource::Steam)), std::vector<std::string>{"5"});
}

TEST_F(ScanTest, SteamCloudRulesStateAndCandidates) {
  const std::string root = "drive_c/" + std::string(kSteam);
  wine.file(root + "/steamapps/appmanifest_70.acf", manifest("70", "Half", "Half"));
  wine.file(root + "/steamapps/common/Half/valve/SAVE/a.sav", "s");
  // Two accounts: the first synchronised, both with auto-cloud folders.
  const std::string a = root + "/userdata/111";
  const std::string b = root + "/userdata/222";
  // The sync state is recorded for account 111 only. That decides what counts as managed: the
  // folders of 111 appear there, while the Half folder of 222 shows up under auto_cloud alone.
  wine.file(a + "/config/localconfig.vdf",
            "\"UserLocalConfigStore\" { \"Software\" { \"Valve\" { \"Steam\" { \"apps\" { \"70\" { \"cloud\" {"
            " \"last_sync_state\" \"SYNCHRONIZED\" } } } } } } }");
  // The folder below ac names a known location, so WinMyDocuments turns into <winDocuments>.
  // "Unknown" matches no location and must appear in neither list.
  wine.folder(a + "/70/ac/WinMyDocuments/Studio/Saves").folder(a + "/70/ac/Unknown/x");
  wine.file(a + "/70/remote/save1.dat", "r");
  wine.file(b + "/config/localconfig.vdf", "\"UserLocalConfigStore\" { }");
  wine.folder(b + "/70/ac/WinAppDataRoaming/Half");
  // Creates the real folder behind <winDocuments>/Studio/Saves. No Half folder is made under
  // Roaming, so <winAppData>/Half stays in auto_cloud but gives no candidate.
  wine.file("drive_c/users/tester/Documents/Studio/Saves/slot1.sav", "s");

  env = wine.open();
  LauncherScan scan{*env, index, std::nullopt};
  // Calls the Steam scanner directly instead of going through run. The environment still lives in
  // env, since the template checks at the end need the one the scan used.
  auto games = scan_steam(scan);
  ASSERT_EQ(games.size(), 1u);
  const auto& game = games.front();
  ASSERT_TRUE(game.steam_state);
  EXPECT_EQ(game.steam_state->managed,
            (std::vector<std::string>{"<winDocuments>/Studio", "<steamUserdata>/70/remote"}));
  EXPECT_EQ(game.steam_state->auto_cloud,
            (std::vector<std::string>{"<winDocuments>/Studio", "<winDocuments>/Studio/Saves", "<winAppData>/Half"}));
  ASSERT_TRUE(game.steam_cloud);
  // The two flags are independent: the account data in this prefix is enough for proven, while
  // supported stays false.
  EXPECT_TRUE(game.steam_cloud->proven);
  EXPECT_FALSE(game.steam_cloud->supported);
  // The reason for the remote folder is spelled with a small c in "cloud" and the one for
  // auto-cloud folders with a capital C. The exact spelling is what separates the two groups.
  bool remote = false;
  for (const auto& cand : game.candidates)
    if (cand.reason == "Steam cloud folder") remote = cand.path == c(std::string(kSteam) + "/userdata/111/70/remote");
  EXPECT_TRUE(remote);
  // The auto-cloud folders that exist join the candidates under their own reason.
  std::vector<fs::path> expanded;
  for (const auto& cand : game.candidates)
    if (cand.reason == "Steam Cloud folder") expanded.push_back(cand.path);
  std::sort(expanded.begin(), expanded.end());
  EXPECT_EQ(expanded,
            (std::vector<fs::path>{c("users/tester/Documents/Studio"), c("users/tester/Documents/Studio/Saves")}));

  // The game's templates resolve under its library.
  const auto context = save_sync::template_context_for_install(
      save_sync::build_template_context(std::nullopt, save_sync::steam_root_folders(*env)), game.install_path,
      save_sync::compat_prefix_of(*env));
  EXPECT_EQ(save_sync::expand_save_template(context, "<install>/valve/SAVE"),
            c(std::string(kSteam) + "/steamapps/common/Half/valve/SAVE"));
}

// ---------------------------------------------------------------------------
// GOG, EA, Ubisoft, Epic

TEST_F(ScanTest, GogRegistryComesFirstAndTheGalaxyDatabaseIsOnlyRead) {
  const fs::path db = c("ProgramData/GOG.com/Galaxy/storage/galaxy-2.0.db");
  fs::create_directories(db.parent_path());
  {
    // The inner scope closes the connection before the bytes are recorded and the scan starts, so
    // the comparison is not disturbed by the test's own writes.
    auto conn = sql::Connection::open(db);
    ASSERT_TRUE(conn.ok());
    // SQLite keeps 'x' as text even in an INTEGER column, because it cannot be converted. The scan
    // has to drop that row, whereas the NULL path in row 8 costs the game just its install path.
    ASSERT_TRUE(conn->exec("CREATE TABLE InstalledBaseProducts (productId INTEGER, installationPath TEXT);"
                           "INSERT INTO InstalledBaseProducts VALUES (7, 'C:\\Games\\Seven'), (8, NULL),"
                           " ('x', 'C:\\Games\\Bad');")
                    .ok());
  }
  wine.folder("drive_c/Games/Seven");
  // The bytes from before the scan are compared after each run, which proves that reading the
  // database does not change the file.
  const std::string before = slurp(db);
  auto games = run(LibrarySource::Gog);
  EXPECT_EQ(ids(games), (std::vector<std::string>{"7", "8"}));
  // The table has no title column, so the product id serves as the title.
  EXPECT_EQ(games[0].title, "7");
  EXPECT_EQ(games[0].install_path, c("Games/Seven"));
  EXPECT_EQ(games[1].install_path, std::nullopt);
  EXPECT_EQ(slurp(db), before);

  // Once the registry lists games, the database no longer contributes: the second run gives 100
  // and 200, and 7 and 8 are gone.
  wine.system_reg(
      "[Software\\\\Wow6432Node\\\\GOG.com\\\\Games\\\\100]\n\"gameName\"=\"\"\n\"path\"=\"C:\\\\Games\\\\Seven\"\n"
      "[Software\\\\Wow6432Node\\\\GOG.com\\\\Games\\\\200]\n\"exe\"=\"C:\\\\nowhere.exe\"\n");
  games = run(LibrarySource::Gog);
  EXPECT_EQ(ids(games), (std::vector<std::string>{"100", "200"}));
  // A gameName that is present but empty is kept as it is. The fallback to the id applies when the
  // value is missing, as for game 200.
  EXPECT_EQ(games[0].title, "");
  EXPECT_EQ(games[1].title, "200");
  // The recorded executable does not exist and there is no folder to search, so no launch spec can
  // be made.
  EXPECT_EQ(games[1].launch, std::nullopt);
  EXPECT_EQ(slurp(db), before);
}

TEST_F(ScanTest, EaAndUbisoftRegistryEntries) {
  wine.folder("drive_c/EA/Some Game").folder("drive_c/Ubi/Far Game");
  // OFB-1 is listed under both Origin Games and EA Games, and the Origin entry is kept. The keys
  // that hold no values at all still stand for a game, known by its key name.
  wine.system_reg(
      "[Software\\\\Wow6432Node\\\\Origin Games\\\\OFB-1]\n\"DisplayName\"=\" First \"\n"
      "[Software\\\\Wow6432Node\\\\Origin Games\\\\OFB-2]\n\"DisplayName\"=\"  \"\n\"Install Dir\"=\"C:/EA/Some "
      "Game/\"\n"
      "[Software\\\\Wow6432Node\\\\EA Games\\\\OFB-1]\n\"DisplayName\"=\"Second copy\"\n"
      "[Software\\\\Wow6432Node\\\\EA Games\\\\OFB 3#x]\n"
      "[Software\\\\Wow6432Node\\\\Ubisoft\\\\Launcher\\\\Installs\\\\5]\n\"InstallDir\"=\"C:/Ubi/Far Game/\"\n"
      "[Software\\\\Wow6432Node\\\\Ubisoft\\\\Launcher\\\\Installs\\\\6]\n");
  auto ea = run(LibrarySource::Ea);
  ASSERT_EQ(ids(ea), (std::vector<std::string>{"OFB-1", "OFB-2", "OFB 3#x"}));
  EXPECT_EQ(ea[0].title, "First");
  // Titles are trimmed, and a blank one falls back to the last part of the install folder. Without
  // a folder the title is built from the id, as for OFB 3#x below.
  EXPECT_EQ(ea[1].title, "Some Game");
  EXPECT_EQ(ea[1].install_path, c("EA/Some Game"));
  EXPECT_EQ(ea[2].title, "EA game OFB 3#x");
  EXPECT_EQ(ea[2].launch, uri("origin2://game/launch?offerIds=OFB%203%23x"));
  auto ubi = run(LibrarySource::Ubisoft);
  ASSERT_EQ(ids(ubi), (std::vector<std::string>{"5", "6"}));
  // The registry path ends in a slash, which must not leave the title empty: C:/Ubi/Far Game/
  // gives "Far Game".
  EXPECT_EQ(ubi[0].title, "Far Game");
  EXPECT_EQ(ubi[0].install_path, c("Ubi/Far Game"));
  EXPECT_EQ(ubi[1].title, "Ubisoft game 6");
  EXPECT_EQ(ubi[1].launch, uri("uplay://launch/6/0"));
}

TEST_F(ScanTest, EpicManifests) {
  const std::string dir = "drive_c/ProgramData/Epic/EpicGamesLauncher/Data/Manifests/";
  wine.folder("drive_c/Games/Fort");
  // Nothing is escaped here, so the arguments must already be valid inside JSON strings. extra is
  // pasted before the closing brace and has to start with a comma.
  auto item = [](std::string catalog, std::string app, std::string extra) {
    return R"({"CatalogItemId":")" + catalog + R"(","DisplayName":"Name )" + catalog + R"(","AppName":")" + app + "\"" +
           extra + "}";
  };
  // The size comes as text with spaces around it and is read as 123. The key "Other" shows that
  // additional keys do no harm.
  wine.file(dir + "a.item", item("c1", "Fortnite.Sample-1_a:b",
                                 R"(,"InstallLocation":"C:\\Games\\Fort","InstallSize":" 123 ","Other":[1])"));
  // The extension is matched by letter case, so c2 is not reported. Next, c3 is dropped because
  // its AppName is blank, which would leave nothing to launch.
  wine.file(dir + "b.ITEM", item("c2", "x", ""));
  wine.file(dir + "c.item", item("c3", "  ", ""));
  // The folder does not exist, so both the path and the recorded size of 5 are withheld. The game
  // stays listed with its launch URI.
  wine.file(dir + "d.item", item("c4", "bad/id?&#%", R"(,"InstallLocation":"C:\\Gone","InstallSize":5)"));
  // The folder exists here, so the size is missing because it is zero, not because of the path.
  wine.file(dir + "e.item", item("c5", "x", R"(,"InstallLocation":"C:\\Games\\Fort","InstallSize":0)"));
  wine.file(dir + "f.item", item("c6", "x", R"(,"InstallLocation":"Q:\\unmapped","InstallSize":5)"));
  // A second JSON value after the first makes the whole file invalid, and c7 is dropped.
  wine.file(dir + "g.item", item("c7", "x", "") + " {}");
  auto games = run(LibrarySource::Epic);
  std::sort(games.begin(), games.end(), [](const auto& l, const auto& r) { return l.external_id < r.external_id; });
  ASSERT_EQ(ids(games), (std::vector<std::string>{"c1", "c4", "c5", "c6"}));
  EXPECT_EQ(games[0].launch, uri("com.epicgames.launcher://apps/Fortnite.Sample-1_a:b?action=launch&silent=true"));
  EXPECT_EQ(games[0].install_path, c("Games/Fort"));
  EXPECT_EQ(games[0].declared_size, 123u);
  // Each character with a meaning in a URI is escaped: / becomes %2F, ? %3F, & %26, # %23 and %
  // %25. The app name therefore cannot add a path or query of its own.
  EXPECT_EQ(games[1].launch, uri("com.epicgames.launcher://apps/bad%2Fid%3F%26%23%25?action=launch&silent=true"));
  EXPECT_EQ(games[1].install_path, std::nullopt);
  EXPECT_EQ(games[1].declared_size, std::nullopt);
  EXPECT_EQ(games[2].declared_size, std::nullopt);
  EXPECT_EQ(games[3].install_path, std::nullopt);
}

// ---------------------------------------------------------------------------
// itch, Battle.net, Hytale

TEST_F(ScanTest, ItchReadsButlerReadOnly) {
  const fs::path db = roaming() / "itch" / "db" / "butler.db";
  fs::create_directories(db.parent_path());
  {
    auto conn = sql::Connection::open(db);
    ASSERT_TRUE(conn.ok());
    // A cave without a game id is dropped. Game 2 has no row in games, so its title is made from
    // the id, while the empty title of game 3 is kept. Negative ids are accepted, as -4 shows.
    ASSERT_TRUE(conn->exec("CREATE TABLE games (id INTEGER, title TEXT);"
                           "CREATE TABLE install_locations (id TEXT, path TEXT);"
                           "CREATE TABLE caves (game_id, install_location_id TEXT, install_folder_name TEXT);"
                           "INSERT INTO games VALUES (1, 'One'), (3, '');"
                           "INSERT INTO install_locations VALUES ('L', 'C:\\itch\\apps');"
                           "INSERT INTO caves VALUES (1, 'L', 'one'), (NULL, 'L', 'x'), (2, 'L', NULL),"
                           " (3, NULL, NULL), (-4, 'L', 'four');")
                    .ok());
  }
  // The folder "one" holds an executable that can be launched. The folder "four" is left empty, so
  // its game gets an install path but no launch spec.
  wine.file("drive_c/itch/apps/one/one.exe", "MZ").folder("drive_c/itch/apps/four");
  const std::string before = slurp(db);
  auto games = run(LibrarySource::Itch);
  ASSERT_EQ(ids(games), (std::vector<std::string>{"1", "2", "3", "-4"}));
  EXPECT_EQ(games[0].title, "One");
  EXPECT_EQ(games[0].launch, exe(c("itch/apps/one/one.exe")));
  EXPECT_EQ(games[1].title, "itch game 2");
  // The cave names no folder of its own, so the install location itself is reported.
  EXPECT_EQ(games[1].install_path, c("itch/apps"));
  EXPECT_EQ(games[2].title, "");
  EXPECT_EQ(games[2].install_path, std::nullopt);
  EXPECT_EQ(games[3].install_path, c("itch/apps/four"));
  EXPECT_EQ(games[3].launch, std::nullopt);
  EXPECT_EQ(slurp(db), before);
}

TEST_F(ScanTest, BattlenetUninstallEntries) {
  const std::string key = "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\";
  // The game id is the text after --uid= up to the next space. B is rejected because of the quote
  // in its id, C because battle.net is the launcher itself, D because it repeats the id of A, and
  // E because of its publisher. F shows that the publisher is matched regardless of letter case.
  wine.system_reg(key +
                  "A]\n\"Publisher\"=\"Blizzard Entertainment\"\n\"DisplayName\"=\"Game A\"\n"
                  "\"UninstallString\"=\"\\\"C:\\\\b.exe\\\" --uid=abc_enus --lang=x\"\n" +
                  key + "B]\n\"Publisher\"=\"Blizzard\"\n\"UninstallString\"=\"b.exe --uid=\\\"q\"\n" + key +
                  "C]\n\"Publisher\"=\"Blizzard\"\n\"UninstallString\"=\"b.exe --uid=battle.net\"\n" + key +
                  "D]\n\"Publisher\"=\"Blizzard\"\n\"UninstallString\"=\"b.exe --uid=abc_enus\"\n" + key +
                  "E]\n\"Publisher\"=\"Other\"\n\"UninstallString\"=\"b.exe --uid=zzz\"\n" + key +
                  "F]\n\"Publisher\"=\"BLIZZARD\"\n\"UninstallString\"=\"b.exe --uid=pro\"\n");
  // This entry would pass every other check, but it sits in the user's registry, and just the
  // system one is read for Battle.net.
  wine.user_reg(key + "G]\n\"Publisher\"=\"Blizzard\"\n\"UninstallString\"=\"b.exe --uid=user_only\"\n");
  auto games = run(LibrarySource::Battlenet);
  ASSERT_EQ(ids(games), (std::vector<std::string>{"abc_enus", "pro"}));
  EXPECT_EQ(games[0].title, "Game A");
  // Entry F has no DisplayName, so its id doubles as the title.
  EXPECT_EQ(games[1].title, "pro");
  EXPECT_EQ(games[1].launch, uri("battlenet://pro"));
}

TEST_F(ScanTest, Hytale) {
  // A folder of saves is enough for the game to be reported, and it becomes the single save
  // candidate. Launch and install path stay empty until the package folder is added below.
  wine.folder("drive_c/users/tester/AppData/Roaming/Hytale/UserData/Saves");
  auto games = run(LibrarySource::Hytale);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].external_id, "hytale");
  EXPECT_EQ(games[0].title, "Hytale");
  EXPECT_EQ(games[0].launch, std::nullopt);
  EXPECT_EQ(games[0].install_path, std::nullopt);
  ASSERT_EQ(games[0].candidates.size(), 1u);
  EXPECT_EQ(games[0].candidates[0].reason, "declared by the launcher");

  const fs::path package = roaming() / "Hytale" / "install" / "release" / "package";
  wine.file("drive_c/users/tester/AppData/Roaming/Hytale/install/release/package/launcher/1.0.10/hytale-launcher.exe");
  wine.file("drive_c/users/tester/AppData/Roaming/Hytale/install/release/package/launcher/1.0.9/hytale-launcher");
  wine.folder("drive_c/users/tester/AppData/Roaming/Hytale/install/release/package/game/latest");
  games = run(LibrarySource::Hytale);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].launch, exe(package / "launcher" / "1.0.9" / "hytale-launcher"));
  // The install path is the game/latest folder, not the folder of the launcher that starts it.
  EXPECT_EQ(games[0].install_path, package / "game" / "latest");
}

// ---------------------------------------------------------------------------
// Minecraft, CurseForge

TEST_F(ScanTest, Minecraft) {
  // The test adds one thing at a time and scans again, so each check shows the effect of the last
  // addition. Without a .minecraft folder there is no game.
  EXPECT_TRUE(run(LibrarySource::Minecraft).empty());
  wine.folder("drive_c/users/tester/AppData/Roaming/.minecraft/versions");
  auto games = run(LibrarySource::Minecraft);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].external_id, "java");
  EXPECT_EQ(games[0].title, "Minecraft: Java Edition");
  EXPECT_EQ(games[0].install_path, roaming() / ".minecraft");
  EXPECT_EQ(games[0].launch, std::nullopt);
  // The package folder alone yields a launch through the shell, with no executable needed on disk.
  wine.folder("drive_c/users/tester/AppData/Local/Packages/Microsoft.4297127D64EC6_8wekyb3d8bbwe");
  EXPECT_EQ(run(LibrarySource::Minecraft)[0].launch,
            uri("shell:AppsFolder\\Microsoft.4297127D64EC6_8wekyb3d8bbwe!Minecraft"));
  // An executable takes precedence over the package added before. Both Program Files folders get
  // one, and the x86 copy is expected to win.
  wine.file("drive_c/Program Files (x86)/Minecraft Launcher/MinecraftLauncher.exe", "MZ");
  wine.file("drive_c/Program Files/Minecraft Launcher/MinecraftLauncher.exe", "MZ");
  EXPECT_EQ(run(LibrarySource::Minecraft)[0].launch,
            exe(c("Program Files (x86)/Minecraft Launcher/MinecraftLauncher.exe")));
}

TEST_F(ScanTest, CurseForgeInstances) {
  const std::string root = "drive_c/users/tester/curseforge/minecraft/Instances/";
  wine.file(
      root + "a/minecraftinstance.json",
      R"({"name":" Pack A ","gameTypeID":432,"installedModpack":{"gameInstanceID":"AbC-1","thumbnailUrl":"https://x/y.png"}})");
  wine.file(root + "b/minecraftinstance.json", R"({"name":"dup","installedModpack":{"gameInstanceID":"abc-1"}})");
  // An empty name falls back to the folder name "c". gameID 77 inside the modpack is used ahead of
  // gameTypeID 1, and the capital HTTPS in the thumbnail address leaves the game without a cover.
  wine.file(
      root + "c/minecraftinstance.json",
      R"({"name":"","gameTypeID":1,"installedModpack":{"gameID":77,"gameInstanceID":"z","thumbnailUrl":"HTTPS://x"}})");
  // The instances d, e and f have no usable instance id: null modpack, unreadable JSON and a blank
  // id. Each is still reported under its folder name, without a launch spec.
  wine.file(root + "d/minecraftinstance.json", R"({"guid":"  ","installedModpack":null})");
  wine.file(root + "e/minecraftinstance.json", "{broken");
  wine.file(root + "f/minecraftinstance.json", R"({"guid":"G","installedModpack":{"gameInstanceID":" "}})");
  // A folder without minecraftinstance.json is not an instance. That leaves five games: one for a
  // and b together, then c, d, e and f.
  wine.folder(root + "g");
  auto games = run(LibrarySource::Curseforge);
  ASSERT_EQ(games.size(), 5u);
  std::map<std::string, const LauncherGame*> by_title;
  // The map stores pointers into games, so the vector must not change while the map is in use.
  for (const auto& g : games) by_title[g.title] = &g;
  // "a" and "b" name one instance (letter case aside): the first listed stays.
  const auto* first = by_title.contains("Pack A") ? by_title.at("Pack A") : by_title.at("dup");
  EXPECT_EQ(by_title.contains("Pack A") + by_title.contains("dup"), 1);
  EXPECT_EQ(first->external_id, "432/abc-1");
  const auto* c_game = by_title.at("c");
  EXPECT_EQ(c_game->external_id, "77/z");
  EXPECT_EQ(c_game->launch, uri("curseforge://launch-game?instanceId=z&gameId=77"));
  EXPECT_EQ(c_game->cover_url, std::nullopt);
  for (const char* title : {"d", "e", "f"}) {
    const auto* g = by_title.at(title);
    EXPECT_TRUE(g->external_id.starts_with("432/")) << title;
    // The id is "432/" followed by 64 characters, 68 in all. 432 is the game number used when the
    // file names none.
    EXPECT_EQ(g->external_id.size(), 4u + 64u) << title;
    EXPECT_EQ(g->launch, std::nullopt) << title;
  }
}

TEST_F(ScanTest, CurseForgeLaunchAndCover) {
  const std::string root = "drive_c/users/tester/curseforge/minecraft/Instances/";
  wine.file(
      root + "a/minecraftinstance.json",
      R"({"name":" Pack A ","gameTypeID":432,"installedModpack":{"gameInstanceID":"AbC-1","thumbnailUrl":"https://x/y.png"}})");
  auto games = run(LibrarySource::Curseforge);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].title, "Pack A");
  EXPECT_EQ(games[0].external_id, "432/abc-1");
  // The launch URI keeps the instance id as written, while external_id holds it in lower case so
  // that spellings differing in case count as one instance.
  EXPECT_EQ(games[0].launch, uri("curseforge://launch-game?instanceId=AbC-1&gameId=432"));
  EXPECT_EQ(games[0].cover_url, "https://x/y.png");
  EXPECT_EQ(games[0].install_path, c("users/tester/curseforge/minecraft/Instances/a"));
}

TEST_F(ScanTest, CurseForgeStopsAtFourHundredInstances) {
  const std::string instances = "drive_c/users/tester/curseforge/minecraft/Instances/";
  // Every instance gets its own guid, so none can be merged as a duplicate and the count of 400
  // shows the limit itself.
  for (int i = 0; i < 401; ++i)
    wine.file(instances + std::to_string(i) + "/minecraftinstance.json",
              R"({"guid":"id-)" + std::to_string(i) + R"("})");
  wine.folder(instances + "not-an-instance");
  EXPECT_EQ(run(LibrarySource::Curseforge).size(), 400u);
}

TEST_F(ScanTest, XboxStopsAtFourHundredGames) {
  wine.folder("drive_d").drive('d', wine.prefix() / "drive_d");
  // The length 18 is given because the text contains zero bytes, at which a plain literal would
  // end: 8 bytes of header and 5 letters of 2 bytes each. No closing zero pair follows, so the
  // folder name here ends with the file.
  wine.file("drive_d/.GamingRoot", std::string("RGBX\x01\0\0\0G\0a\0m\0e\0s\0", 18));
  // Distinct store ids keep games from being merged, so 401 configs reduced to 400 games can be
  // put down to the limit.
  for (int i = 0; i < 401; ++i)
    wine.file("drive_d/Games/" + std::to_string(i) + "/MicrosoftGame.config",
              "<Game><StoreId>" + std::to_string(i) + "</StoreId></Game>");
  EXPECT_EQ(run(LibrarySource::Xbox).size(), 400u);
}

// ---------------------------------------------------------------------------
// Xbox

std::string gaming_root(std::u16string folder) {
  // The explicit length keeps the three zero bytes after \x01.
  std::string out("RGBX\x01\0\0\0", 8);
  for (char16_t u : folder) {
    // Writes UTF-16 with the low byte first: 'X' is 0x0058 and becomes the bytes 58 00.
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  // The closing pair of zero bytes needs its length spelled out, since the literal would otherwise
  // be taken as an empty string.
  return out + std::string("\0\0", 2);
}

TEST_F(ScanTest, XboxGameLibraries) {
  wine.folder("drive_d").drive('d', wine.prefix() / "drive_d");
  wine.file("drive_d/.GamingRoot", gaming_root(u"\\.\\XboxGames\\"));
  const std::string lib = "drive_d/XboxGames/";
  const std::string microsoft = "CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, S=Washington, C=US";
  // Of the two executables, B is expected to be launched although A comes first: its architecture
  // is x64, matched regardless of letter case. The package family name joins the identity name to
  // a suffix that depends on the publisher.
  wine.file(lib + "One/MicrosoftGame.config",
            "<Game><Identity Name=\"Studio.One\" Publisher=\"" + microsoft +
                "\"/><StoreId>9ABC</StoreId><ShellVisuals DefaultDisplayName=\"One &amp; Two\"/>"
                "<Executable Name=\"a.exe\" TargetDeviceFamily=\"PC\" Architecture=\"x86\" Id=\"A\"/>"
                "<Executable Name=\"b.exe\" TargetDeviceFamily=\"PC\" Architecture=\"X64\" Id=\"B\"/></Game>");
  // Carries the same store id as One and is dropped as a duplicate, which is why three games
  // remain of the four.
  wine.file(lib + "Two/MicrosoftGame.config", "<Game><StoreId>9ABC</StoreId></Game>");
  // Has no MicrosoftGame.config, so the identity name and the application id come from the package
  // manifest. XName must not be mistaken for Name.
  wine.file(lib + "Three/Content/appxmanifest.xml",
            "<Package><Identity Name=\"Pub.Three\" Publisher=\"CN=X\" XName=\"no\"/>"
            "<Applications><Application Id=\"App3\"/></Applications></Package>");
  // MyName must not be read as Name. With neither an identity name nor a store id, the game gets
  // an id of 64 characters and no launch spec.
  wine.file(lib + "Four/Content/MicrosoftGame.config",
            "<Game><Identity MyName=\"no\" Publisher=\"CN=X\"/>"
            "<Executable TargetDeviceFamily=\"Xbox\" Id=\"X1\"/><Executable TargetDeviceFamily=\"Xbox\"/></Game>");
  wine.folder(lib + "NotAGame");
  auto games = run(LibrarySource::Xbox);
  std::map<std::string, const LauncherGame*> by_title;
  for (const auto& g : games) by_title[g.title] = &g;
  ASSERT_EQ(games.size(), 3u);
  // The title is looked up just as it stands in the config, entity included. at throws when the
  // title is missing, which fails the test.
  const auto* one = by_title.at("One &amp; Two");
  EXPECT_EQ(one->external_id, "9ABC");
  EXPECT_EQ(one->launch, uri("shell:AppsFolder\\Studio.One_8wekyb3d8bbwe!B"));
  EXPECT_EQ(one->install_path, wine.prefix() / "drive_d" / "XboxGames" / "One");
  const auto* three = by_title.at("Three");
  EXPECT_EQ(three->external_id, "Pub.Three");
  ASSERT_TRUE(three->launch);
  // Checks the two ends of the launch value and leaves open the publisher suffix between them.
  EXPECT_TRUE(three->launch->value.starts_with("shell:AppsFolder\\Pub.Three_"));
  EXPECT_TRUE(three->launch->value.ends_with("!App3"));
  const auto* four = by_title.at("Four");
  EXPECT_EQ(four->external_id.size(), 64u);
  EXPECT_EQ(four->launch, std::nullopt);
}

}  // namespace
}  // namespace pq::launchers
