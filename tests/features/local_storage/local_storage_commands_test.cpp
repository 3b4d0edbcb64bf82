// The local-storage and install-folder commands called the way the web
// interface calls them, on the assembled application, over a signed-in
// account's cache and real install folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cache_db/external_games.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "core/uuid.hpp"
#include "fakes/fake_clock.hpp"
#include "json/codec.hpp"
#include "local_storage/mod.hpp"
#include "local_storage/state.hpp"
#include "local_storage/uninstall_local.hpp"
#include "sqlite/sqlite.hpp"
#include "support/process_app.hpp"
#include "support/wine_prefix.hpp"

namespace pq {
namespace {

namespace fs = std::filesystem;
namespace ls = local_storage;
using namespace std::chrono_literals;

// Calls the storage and folder commands on one application that lasts for the whole suite. Before
// a test, SetUp signs in the same account and lays down the same two installs: an owned game in
// the library folder with a stored size, and a Steam game known only from a cache row and an empty
// folder. The tests send JSON bodies through call() and check the JSON answers, the measure
// requests held in LocalStorageState and the calls recorded by the fake shell. State and shell
// outlive a test, so a status, a switch or a shell failure set by one is put back before it ends.
constexpr std::int64_t kNow = 1'767'323'045;
constexpr const char* kOwned = "11111111-1111-4111-8111-111111111111";
constexpr const char* kGame = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";

struct LocalStorageCommands : ::testing::Test {
  // Filled by SetUpTestSuite and kept from then on; a second suite set-up in the same process
  // finds it set and starts nothing.
  static testing::AssembledApp* harness;
  static FakeClock clock;

  static void SetUpTestSuite() {
    if (harness) return;
    harness = testing::new_process_app();
    testing::AssembledApp::Options options;
    // The clock has to be in the options before start(), which takes them over by move.
    options.clock = &clock;
    harness->start(std::move(options));
  }
  void SetUp() override {
    harness->sign_in(testing::AssembledApp::live_session("u1", kNow));
    app_data = harness->dir.path();
    // The cache belongs to the account "u1", the one signed in above; rows written for another
    // account would not be the ones the commands read.
    cache = *cache_db::prepare_local_cache(app_data, "u1");
    // No install directory is set in this suite, yet InstallFolderCommandsOfAnOwnedGame expects
    // the game's path below this folder.
    library = app_data / "library";
    // The owned game installed in the library folder, with a measured size.
    records::OwnedGameShort owned;
    // Two ids are in play: this one forms the item key, while the game's id below names the
    // install folder and is what the folder commands take.
    owned.id = *parse_uuid(kOwned);
    owned.installed = true;
    owned.game.id = *parse_uuid(kGame);
    owned.game.title = "Owned Game";
    owned.game.main_image = "https://img.example.test/own.png";
    ASSERT_TRUE(cache_db::replace_owned_games(cache, {owned}).ok());
    fs::create_directories(library / kGame);
    write(library / kGame / "game.bin", 1200);
    // These 50 bytes belong to the launcher. The size command has to answer 1200 for this folder,
    // not 1250.
    write(library / kGame / ".pylora-install-state.json", 50);
    ASSERT_TRUE(
        cache_db::store_install_size(cache, {own_key(), (library / kGame).string(), 1200, "walk", {kNow, 0}}).ok());
    // Another launcher's game with its own figure.
    external = app_data / "steam" / "Half";
    fs::create_directories(external);
    auto conn = cache_db::open_cache_connection(cache);
    // SetUp writes the same key before every test into a database that stays, so the row is
    // replaced and not added twice.
    auto stmt = conn->prepare("INSERT OR REPLACE INTO external_game_local VALUES (?1, ?2, '2026-01-01T00:00:00Z')");
    ASSERT_TRUE(stmt.ok());
    stmt->bind(1, std::string("steam:70"));
    // The folder's path goes into the JSON text unescaped, so it must hold no quote or backslash.
    // The declared size of 99 stays in this payload only; no size row is stored for the game,
    // which is why the snapshot shows a null size.
    stmt->bind(2, R"({"key":"steam:70","source":"steam","installed_here":true,"install_path":")" + external.string() +
                      R"(","title":"Half","external_id":"70","declared_size":99})");
    ASSERT_TRUE(stmt->step().ok());
  }

  static std::string own_key() { return std::string("pylora:") + kOwned; }
  // Gives a file of exactly the asked length. The stream is a temporary that closes at the end of
  // the statement, so the bytes are on disk when the function returns. The parent folder must
  // exist already, since opening a stream creates none.
  static void write(const fs::path& p, std::size_t size) {
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
  }
  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}") {
    return harness->call(command, body, 10s);
  }
  // A reference to the running application's own state, so what a test sets here is what the next
  // command sees.
  ls::LocalStorageState& state() { return harness->app->states().get<ls::LocalStorageState>(); }

  fs::path app_data, library, external;
  cache_db::LocalCache cache;
};

testing::AssembledApp* LocalStorageCommands::harness = nullptr;
// The clock stands at kNow, which is 2026-01-02T03:04:05 UTC.
FakeClock LocalStorageCommands::clock{UtcTime{kNow, 0}};

TEST_F(LocalStorageCommands, SnapshotListsTheInstallsWithSizesDisksAndTheWorker) {
  // The status is set by hand, so the snapshot has a game under measurement without waiting for
  // the worker. Its key is the item key, and only the game with that key may show measuring as
  // true.
  state().set_status(ls::measuring_status("external:steam:70", 1));
  auto r = call("get_local_storage");
  ASSERT_TRUE(r.ok) << r.json;
  auto snapshot = json::from_text<json::Value>(r.json);
  ASSERT_TRUE(snapshot.ok()) << r.json;
  const auto& games = snapshot->find("games")->as_array();
  ASSERT_EQ(games.size(), 2u) << r.json;
  // Sorted by size: the owned game's 1200 bytes before the figure of 99 (not yet copied: no row).
  EXPECT_EQ(games[0].find("key")->as_string(), own_key());
  EXPECT_EQ(games[0].find("size_bytes")->as_number().u, 1200u);
  EXPECT_EQ(games[0].find("uninstall")->as_string(), "pylora");
  EXPECT_EQ(games[0].find("game_id")->as_string(), kGame);
  EXPECT_FALSE(games[0].find("measuring")->as_bool());
  EXPECT_EQ(games[1].find("key")->as_string(), "external:steam:70");
  // An unknown size is sent as null, not as 0, and the game comes after the measured one.
  EXPECT_TRUE(games[1].find("size_bytes")->is_null());
  EXPECT_TRUE(games[1].find("measuring")->as_bool());
  EXPECT_FALSE(games[0].find("disk_mount")->is_null());
  EXPECT_FALSE(snapshot->find("disks")->as_array().empty());
  EXPECT_EQ(snapshot->find("worker")->find("phase")->as_string(), "measuring");
  EXPECT_EQ(snapshot->find("os")->as_string(), "windows");
  // The state is shared with the later tests, so the worker goes back to the default status.
  state().set_status({});
}

TEST_F(LocalStorageCommands, SnapshotTakesTheLastUseWindowsRecordedForAGame) {
  // Windows saw the external game's executable on 1 June 2025 (FILETIME
  // 133932096000000000 = 0x01DBD2881E1A8000, little-endian below).
  testing::WinePrefixFixture wine;
  // Drive D: is the data folder, so the D:\steam\Half\half.exe recorded below is the half.exe
  // written into the external game's folder.
  wine.drive('d', app_data);
  std::ofstream(external / "half.exe") << "MZ";
  wine.user_reg(
      "[System\\\\GameConfigStore\\\\Children\\\\1]\n"
      "\"MatchedExeFullPath\"=\"D:\\\\steam\\\\Half\\\\half.exe\"\n"
      "\"LastAccessed\"=hex(b):00,80,1a,1e,88,d2,db,01\n");
  auto services = harness->app->state_shared<ls::UninstallServices>();
  // The lambda holds its own copy of the prefix path and opens the registry when the services ask
  // for it.
  services->set_environment([prefix = wine.prefix()] { return platform::WindowsEnvironment::open(prefix); });
  auto r = call("get_local_storage");
  // Put back before the first ASSERT: a failing ASSERT leaves the test at once, and the shared
  // services would go on pointing at this test's prefix.
  services->set_environment([] { return platform::WindowsEnvironment::open("/nonexistent-prefix"); });
  ASSERT_TRUE(r.ok) << r.json;
  auto snapshot = json::from_text<json::Value>(r.json);
  ASSERT_TRUE(snapshot.ok()) << r.json;
  const auto& games = snapshot->find("games")->as_array();
  ASSERT_EQ(games.size(), 2u) << r.json;
  EXPECT_EQ(games[1].find("key")->as_string(), "external:steam:70");
  ASSERT_TRUE(games[1].find("last_played")->is_string()) << r.json;
  EXPECT_EQ(games[1].find("last_played")->as_string(), "2025-06-01T00:00:00.000Z");
  EXPECT_TRUE(games[0].find("last_played")->is_null()) << r.json;  // nothing recorded under the owned game
}

TEST_F(LocalStorageCommands, MeasureRequestsOpenAndSwitch) {
  ASSERT_TRUE(call("measure_local_install", R"({"key":"external:steam:70"})").ok);
  EXPECT_EQ(state().requested_snapshot(), std::set<std::string>{"steam:70"});  // the size key
  // Nothing else in the test empties the set, and the next check needs it empty.
  state().clear_requested("steam:70");
  // An unknown key requests nothing and is no error.
  EXPECT_EQ(call("measure_local_install", R"({"key":"external:nope"})").json, "null");
  EXPECT_TRUE(state().requested_snapshot().empty());
  // A null key and a missing key mean the same: both installs are requested. The owned game keeps
  // its "pylora:" prefix in the set, the external one loses "external:".
  for (const std::string body : {R"({"key":null})", "{}"}) {
    ASSERT_TRUE(call("measure_local_install", body).ok) << body;
    EXPECT_EQ(state().requested_snapshot(), (std::set<std::string>{own_key(), "steam:70"})) << body;
    state().clear_requested(own_key());
    state().clear_requested("steam:70");
  }

  auto gone = call("open_local_install_folder", R"({"key":"external:removed"})");
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.json, "\"This game is no longer installed on this PC.\"");
  ASSERT_TRUE(call("open_local_install_folder", R"({"key":"external:steam:70"})").ok);
  // Calling back() on an empty list is undefined, so the list is checked first.
  ASSERT_FALSE(harness->shell.calls().empty());
  EXPECT_EQ(harness->shell.calls().back().kind, "reveal");
  EXPECT_EQ(harness->shell.calls().back().target, external.string());

  // The set-up hook started the worker already; a second start does nothing.
  EXPECT_FALSE(state().mark_worker_started());
  EXPECT_FALSE(state().enabled());
  auto on = call("set_local_storage_enabled", R"({"enabled":true})");
  EXPECT_TRUE(on.ok) << on.json;
  EXPECT_TRUE(state().enabled());
  // Switching off again leaves the shared state as it was found.
  ASSERT_TRUE(call("set_local_storage_enabled", R"({"enabled":false})").ok);
  EXPECT_FALSE(state().enabled());

  ASSERT_TRUE(call("open_installed_apps_settings").ok);
  EXPECT_EQ(harness->shell.calls().back().kind, "open");
  EXPECT_EQ(harness->shell.calls().back().target, "ms-settings:appsfeatures");
}

TEST_F(LocalStorageCommands, InstallFolderCommandsOfAnOwnedGame) {
  // The folder commands take the game's id, not the owned id that the storage commands use in
  // their keys.
  const std::string installed = R"({"gameId":")" + std::string(kGame) + R"("})";
  auto path = call("get_game_install_path", installed);
  ASSERT_TRUE(path.ok) << path.json;
  EXPECT_EQ(path.json, R"({"path":")" + (library / kGame).string() + R"(","exists":true})");
  // The launcher's own files are not counted.
  EXPECT_EQ(call("get_game_install_size", installed).json, R"({"bytes":1200,"exists":true})");

  // An id need not be a UUID here: any plain folder name gives a path, with exists telling that
  // nothing is there.
  const std::string absent = R"({"gameId":"never-installed"})";
  EXPECT_EQ(call("get_game_install_path", absent).json,
            R"({"path":")" + (library / "never-installed").string() + R"(","exists":false})");
  EXPECT_EQ(call("get_game_install_size", absent).json, R"({"bytes":0,"exists":false})");
  // A file at the install path is no folder.
  write(library / "a-file", 10);
  EXPECT_EQ(call("get_game_install_size", R"({"gameId":"a-file"})").json, R"({"bytes":0,"exists":false})");

  for (const char* command : {"open_game_install_folder", "reveal_game_install_folder"}) {
    ASSERT_TRUE(call(command, absent).ok) << command;
    // A folder that is not there opens its nearest existing ancestor.
    EXPECT_EQ(harness->shell.calls().back().target, library.string()) << command;
  }
  // The file manager's failure is the rejection.
  harness->shell.fail_with("xdg-open exited with status 3");
  for (const char* command : {"open_game_install_folder", "reveal_game_install_folder"}) {
    auto r = call(command, installed);
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.json, "\"Failed to open folder: xdg-open exited with status 3\"") << command;
  }
  // The shell is shared, so the failure is taken back for whatever runs next.
  harness->shell.fail_with("");
  // Ids that are no plain folder name reach no folder.
  for (const char* bad : {R"({"gameId":"..\\x"})", R"({"gameId":"a/b"})", R"({"gameId":"C:x"})", R"({"gameId":""})"})
    for (const char* command : {"get_game_install_path", "get_game_install_size", "open_game_install_folder"}) {
      auto r = call(command, bad);
      EXPECT_FALSE(r.ok) << command << " " << bad << " " << r.json;
    }
}

}  // namespace
}  // namespace pq
