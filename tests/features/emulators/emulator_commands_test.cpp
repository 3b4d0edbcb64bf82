// The emulator commands and the library scan's emulator steps on the
// assembled application, against a fake backend on loopback, over the
// development service's prefix (an emulator folder and a ROM folder).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cache_db/db.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "emulators/stores.hpp"
#include "fakes/dev_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/scripted_file_dialogs.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/records/state_records.hpp"
#include "save_sync/records/sync_records.hpp"
#include "save_sync/shared/units.hpp"
#include "support/app_fixture.hpp"
#include "support/scoped_env.hpp"

namespace pq {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::RecordedRequest;

// Given both to the fake clock and to the session made in `SetUp`, so the session's age is
// measured from the same moment as the application's time and the real date plays no part.
constexpr std::int64_t kNow = 1'700'000'000;

using testing::ScopedEnv;

// The backend's save profiles for Windows (the fixture RetroArch's folders)
// and its answer to a library sync (every sent game, id "id-" + external id).
FakeReply backend(const RecordedRequest& req) {
  // Stateless, so one scan or several get the same answers. Any request other than the two handled
  // here gets a 404, which keeps an unexpected call from passing as a success.
  if (req.method == "GET" && req.path() == "/api/library/save-profiles") {
    save_sync::SaveProfilesResponse answer;
    // This slug stands in no profile below and is used for nothing else. Finding it later in the
    // stored file therefore shows that the backend's answer was written to disk.
    answer.emulators.push_back({"fixture-emu", "Fixture Emu", std::nullopt, {}});
    // Gives two profiles that differ in kind and last folder: "save" leads to
    // `<winAppData>/RetroArch/saves` and "state" to `<winAppData>/RetroArch/states`.
    for (auto [kind, folder] : {std::pair{"save", "saves"}, std::pair{"state", "states"}}) {
      save_sync::SaveProfile p;
      p.emulator_slug = "retroarch";
      p.os = "windows";
      p.kind = kind;
      p.path_template = std::string("<winAppData>/RetroArch/") + folder;
      answer.profiles.push_back(std::move(p));
    }
    return FakeReply::json(200, json::to_text(answer));
  }
  if (req.method == "PUT" && req.path() == "/api/library/external/sync") {
    auto sent = json::from_text<save_sync::SyncRequest>(req.body);
    // The body is decoded with the same type the application encodes, so a request that no longer
    // fits the wire format turns into a 400 rather than an empty game list.
    if (!sent.ok()) return FakeReply::json(400, "{}");
    save_sync::SyncResponse answer;
    for (const auto& g : sent->games) {
      save_sync::ExternalGame game;
      game.id = "id-" + g.external_id;
      game.source = g.source;
      game.external_id = g.external_id;
      game.title = g.title;
      game.emulator_kind = g.emulator_kind;
      answer.games.push_back(std::move(game));
    }
    return FakeReply::json(200, json::to_text(answer));
  }
  return FakeReply::json(404, "{}");
}

// The order of the members matters. The environment variables are set before the application
// harness is built, `prefix` is computed from `dev`, and `server` refers into `harness`.
// Destruction runs the other way, so the harness goes before the clock it points to, the
// environment guards and the temporary folder.
struct EmulatorCommands : ::testing::Test {
  pq::testing::TempDir home;
  ScopedEnv data_home{"XDG_DATA_HOME", home.path().string()};
  pq::testing::DevService dev{{.state_dir = home.path() / "dev"}};
  fs::path prefix = pq::testing::dev_wine_prefix(dev);
  ScopedEnv wine_prefix{"WINEPREFIX", prefix.string()};
  FakeClock clock{UtcTime{kNow, 0}};
  pq::testing::AssembledApp harness;
  testing::FakeBackend& server = harness.backend;
  std::shared_ptr<platform::ScriptedFileDialogs> dialogs = std::make_shared<platform::ScriptedFileDialogs>();

  // Runs before each test. The backend's origin and the clock must be in the options before
  // `start`, and the dialogs are set afterwards because they go into the state of the running
  // application.
  void SetUp() override {
    pq::testing::AssembledApp::Options options;
    options.sign_in_origin = server.origin();
    options.clock = &clock;
    harness.start(std::move(options));
    harness.sign_in(pq::testing::AssembledApp::live_session("u1", kNow));
    harness.auth->set_cloud_user_id("cloud-1");
    dialogs->open_window("main");
    harness.app->state<emulators::EmulatorState>().set_dialogs(dialogs);
  }
  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}") {
    return harness.call(command, body, std::chrono::seconds(20));
  }
  // Opens the database of user "u1", the id that `SetUp` signs in with; another id would not show
  // what the commands stored. Each call opens it anew, so no test holds a handle across commands.
  cache_db::LocalCache cache() {
    auto opened = cache_db::open_local_cache_db(std::string("u1"), harness.dir.path());
    EXPECT_TRUE(opened.ok());
    return std::move(opened).value();
  }
  // Asks for the list the way a client does, with cloud saves off and emulators on. If the answer
  // does not decode, the failure is recorded and an empty list returned, so callers can go on to
  // their own checks without touching a failed result.
  std::vector<save_sync::LibraryItem> items() {
    auto r = call("get_library_items", R"({"cloudSaves":false,"emulators":true})");
    EXPECT_TRUE(r.ok) << r.json;
    auto list = json::from_text<std::vector<save_sync::LibraryItem>>(r.json);
    EXPECT_TRUE(list.ok()) << r.json;
    return list.ok() ? *list : std::vector<save_sync::LibraryItem>{};
  }
};

// Follows one scan from end to end: an emulator root and a ROM folder are added, the scan reads
// profiles from the backend and files from the prefix, and the result is checked in the stored
// profiles, the item list and the mirror entries. Forgetting the emulator at the end then has real
// games to act on.
TEST_F(EmulatorCommands, ALibraryScanWithEmulatorsFindsTheFixtureGames) {
  server.set_handler(backend);
  auto root = call(
      "add_emulator_root",
      json::to_text(json::Value(json::Object{{"emulatorSlug", json::Value("retroarch")},
                                             {"path", json::Value(path_text(pq::testing::dev_emulator_root(dev)))}})));
  ASSERT_TRUE(root.ok) << root.json;
  // The answer is queued before the command runs, since `add_rom_folder` takes its folder from the
  // dialog and not from its arguments.
  dialogs->answer_next({platform::DialogAnswer::Kind::Path, pq::testing::dev_rom_folder(dev).string()});
  auto folder = call("add_rom_folder", "{}");
  ASSERT_TRUE(folder.ok) << folder.json;
  // The slug is null because the command was sent without one: the folder is shared and not tied
  // to an emulator.
  EXPECT_EQ(folder.json, R"({"slug":null,"path":")" + path_text(pq::testing::dev_rom_folder(dev)) + R"("})");

  auto r = call("scan_library", R"({"sources":["emulator"],"cloudSaves":false,"emulators":true})");
  ASSERT_TRUE(r.ok) << r.json;
  auto stored = read_file(roaming_app_data_dir() / "save-profiles.json");
  ASSERT_TRUE(stored.ok());
  EXPECT_NE(stored->find("fixture-emu"), std::string::npos) << *stored;

  std::vector<std::string> titles;
  for (const auto& item : items())
    if (item.source == records::LibrarySource::Emulator) titles.push_back(item.title);
  // The order of the list is no part of what is tested, so the titles are sorted before they are
  // compared.
  std::sort(titles.begin(), titles.end());
  // The save of "Star Courier" and its ROM are one game; "Lantern Knight" is
  // a ROM alone; the text file is no game.
  EXPECT_EQ(titles, (std::vector<std::string>{"Lantern Knight", "Star Courier"}));
  for (const auto& e : save_sync::load_mirror_entries(cache()))
    if (e.title == "Star Courier") {
      // The ROM's file name and the emulator's kind on a single entry show that the save and the
      // ROM were joined, and not merely listed under one title.
      EXPECT_EQ(e.rom_file, std::optional<std::string>("Star Courier.sfc"));
      EXPECT_EQ(e.emulator_kind, std::optional<std::string>("retroarch"));
    }

  // Forgetting the emulator marks its games: they stay listed. (Forgetting
  // drops them from this machine's cache; the next scan brings them back.)
  ASSERT_TRUE(call("forget_emulator", R"({"emulatorSlug":"retroarch"})").ok);
  auto forgotten = call("list_forgotten_emulators");
  EXPECT_NE(forgotten.json.find("\"slug\":\"retroarch\""), std::string::npos) << forgotten.json;
  // `emulator_kind` is optional, and an empty one differs from any text, so entries without an
  // emulator pass here too.
  for (const auto& e : save_sync::load_mirror_entries(cache())) EXPECT_NE(e.emulator_kind, "retroarch") << e.key;
}

// The entry is stored, dropped by the forgetting, and stored again unchanged. Nothing in `e` says
// that it is forgotten, so the mark on the listed item has to come from the emulator's place in
// the forgotten list.
TEST_F(EmulatorCommands, TheGamesOfAForgottenEmulatorAreMarked) {
  save_sync::MirrorEntry e;
  e.source = records::LibrarySource::Emulator;
  e.external_id = "abc";
  // The key is derived from source and external id rather than written by hand, so the second
  // store below hits the same entry as the first.
  e.key = save_sync::mirror_key(e.source, e.external_id);
  e.title = "Star Courier";
  e.emulator_kind = "snes9x";
  e.rom_file = "Star Courier.sfc";
  ASSERT_TRUE(save_sync::store_mirror_entry(cache(), e).ok());
  ASSERT_TRUE(call("forget_emulator", R"({"emulatorSlug":"snes9x"})").ok);
  ASSERT_TRUE(save_sync::store_mirror_entry(cache(), e).ok());  // found again by a scan
  auto listed = items();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].forgotten_here);
}

// Four local games belong to the emulator and three of them have a server game. The status of the
// second DELETE decides the outcome: with 200 or the "not found" 404 all three are sent and the
// emulator is forgotten; with 500 the command stops after two and the emulator stays.
TEST_F(EmulatorCommands, DeleteSendsOneDeletePerServerGame) {
  // `deletes` is the number of DELETE requests the server must see, and `forgotten` tells whether
  // the emulator must stand in the forgotten list afterwards.
  struct Case {
    std::string name;
    unsigned second_status;
    std::string second_body;
    bool ok;
    std::size_t deletes;
    bool forgotten;
  };
  const std::vector<Case> cases{
      {"all done", 200, "{}", true, 3, true},
      {"not found counts as done", 404, R"({"error":"external_game_not_found","code":"external_game_not_found"})", true,
       3, true},
      {"a 500 stops", 500, R"({"error":"boom"})", false, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& old : save_sync::load_mirror_entries(cache())) (void)old;
    // All cases share one application and one database. Games left by the case before are removed
    // and the emulator is restored below, or the counts and the forgotten list would carry over.
    ASSERT_TRUE(save_sync::remove_emulator_games_locally(cache(), "mgba").ok());
    (void)call("restore_emulator", R"({"emulatorSlug":"mgba"})");
    // The slash and the blank in the server ids exercise the escaping in the request path. "d" has
    // no server game, which is why three deletes are expected and not four.
    for (const auto& [id, server] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"a", "srv/1"}, {"b", "srv 2"}, {"c", "srv3"}, {"d", std::nullopt}}) {
      save_sync::MirrorEntry e;
      e.source = records::LibrarySource::Emulator;
      e.external_id = id;
      e.key = save_sync::mirror_key(e.source, id);
      e.title = id;
      e.emulator_kind = "mgba";
      if (server) {
        save_sync::ExternalGame g;
        g.id = *server;
        g.source = e.source;
        g.external_id = id;
        g.title = id;
        e.remote = g;
      }
      ASSERT_TRUE(save_sync::store_mirror_entry(cache(), e).ok());
    }
    std::vector<std::string> deleted;
    server.set_handler([&](const RecordedRequest& req) {
      if (req.method != "DELETE") return FakeReply::json(404, "{}");
      deleted.push_back(req.target);
      // The request is recorded before this check, so a size of 2 means that the current request
      // is the second DELETE, the one for "srv 2".
      if (deleted.size() == 2) return FakeReply::json(c.second_status, c.second_body);
      return FakeReply::json(200, "{}");
    });
    // Two of its games were forgotten here: each leaves the list with its removal.
    for (const char* key : {"external:srv/1", "external:srv3"})
      ASSERT_TRUE(call("forget_game_here", std::string(R"({"key":")") + key + R"(","title":"t"})").ok);
    auto r = call("delete_emulator", R"({"emulatorSlug":"mgba"})");
    EXPECT_EQ(r.ok, c.ok) << r.json;
    // Stops the test on a wrong count, because the first two elements are read by index below.
    ASSERT_EQ(deleted.size(), c.deletes);
    const auto forgotten_games = call("list_forgotten_games").json;
    // The first DELETE succeeds in every case, so this game has left the forgotten list even when
    // the command as a whole fails.
    EXPECT_EQ(forgotten_games.find("external:srv/1"), std::string::npos) << forgotten_games;
    // "srv3" is the third DELETE. After the 500 it is never sent, so its forgotten entry must
    // remain; in the other two cases it must be gone.
    EXPECT_EQ(forgotten_games.find("external:srv3") == std::string::npos, c.ok) << forgotten_games;
    // The slash becomes %2F, so the id stays one segment of the path instead of naming a deeper
    // one.
    EXPECT_EQ(deleted[0], "/api/library/external/srv%2F1");
    EXPECT_EQ(deleted[1], "/api/library/external/srv%202");
    auto forgotten = call("list_forgotten_emulators");
    EXPECT_EQ(forgotten.json.find("\"mgba\"") != std::string::npos, c.forgotten) << forgotten.json;
  }
}

// The server games cannot be deleted without a session, so the command has to fail before it
// changes anything here: the emulator must not turn up as forgotten.
TEST_F(EmulatorCommands, DeleteWhileSignedOutChangesNothing) {
  harness.auth->replace_session(std::nullopt);
  auto r = call("delete_emulator", R"({"emulatorSlug":"mgba"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(call("list_forgotten_emulators").json, "[]");
}

// No answer is queued for the first three commands, which makes their dialogs count as cancelled:
// that is a success with null, not an error. A chosen shortcut is refused with a message.
TEST_F(EmulatorCommands, CancelledDialogsAnswerNullAndShortcutsAreRefused) {
  for (const char* command : {"identify_emulator_folder", "add_rom_folder"}) {
    auto r = call(command, "{}");
    ASSERT_TRUE(r.ok) << command << r.json;
    EXPECT_EQ(r.json, "null") << command;
  }
  auto r = call("pick_emulator_executable", R"({"emulatorSlug":"mgba"})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "null");
  // The extension is in capitals to show that the check for shortcuts ignores case.
  dialogs->answer_next({platform::DialogAnswer::Kind::Path, "/games/mGBA.LNK"});
  r = call("pick_emulator_executable", R"({"emulatorSlug":"mgba"})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.json.find("A Windows shortcut cannot be launched."), std::string::npos) << r.json;
  // The cancelled `add_rom_folder` above must not have left an entry behind.
  EXPECT_EQ(call("list_rom_folders").json, "[]");
  const auto shown = dialogs->shown();
  ASSERT_FALSE(shown.empty());
  // Refers into `shown`, the local copy of the list, which therefore has to stay alive for the
  // checks below.
  const auto& filter = shown.back().settings.filter;
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->name, "Applications");
  EXPECT_EQ(filter->extensions, (std::vector<std::string>{"exe", "bat", "cmd", "appimage"}));
  EXPECT_FALSE(filter->mime_types.empty());
  EXPECT_EQ(shown.back().settings.title, "Choose the emulator app");

  // A batch file is a program; choosing one brings a forgotten emulator back.
  ASSERT_TRUE(call("forget_emulator", R"({"emulatorSlug":"mgba"})").ok);
  dialogs->answer_next({platform::DialogAnswer::Kind::Path, "/games/run-mgba.bat"});
  // The start folder does not exist. It is only a hint for the dialog, so the choice still goes
  // through.
  r = call("pick_emulator_executable", R"({"emulatorSlug":"mgba","start":"/no/such/place"})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, R"({"slug":"mgba","path":"/games/run-mgba.bat"})");
  EXPECT_EQ(call("list_forgotten_emulators").json, "[]");
}

// The save engine classifies emulator files by the catalogue: the states of
// one slot share it, a battery save and a state do not.
TEST_F(EmulatorCommands, TheSaveEngineKnowsTheCatalogueSlots) {
  // The rules are callables held by the running engine. Each is asserted to be set before it is
  // called, since calling an empty `std::function` throws.
  const auto& rules = harness.app->state<save_sync::SaveEngine>().emulator_rules;
  ASSERT_TRUE(rules.save_slot);
  std::vector<save_blocks::FileEntry> files(2);
  // Two spellings of one slot: the number in the extension and the number at the end of the stem
  // both give "state-3", so the two files share it.
  files[0].path = "states/Game.state3";
  files[1].path = "Game_3.state";
  EXPECT_EQ(save_sync::shared_save_slot(files, rules), std::optional<std::string>("state-3"));
  // Now one file is a battery save and the other a state of slot 3. With no slot in common the
  // answer is empty.
  files[1].path = "Game.srm";
  EXPECT_EQ(save_sync::shared_save_slot(files, rules), std::nullopt);
  ASSERT_TRUE(rules.exclude_patterns);
  EXPECT_EQ(rules.exclude_patterns("mame"), (std::vector<std::string>{"*.zip", "*.7z", "*.chd"}));
  // A restore tells an emulator's states apart by that emulator's lists.
  ASSERT_TRUE(rules.is_state_file);
  // The same name is judged by the emulator's own lists: ".sav" is a state for duckstation, but
  // not for a slug the catalogue does not have.
  EXPECT_TRUE(rules.is_state_file("duckstation", "Game.sav"));
  EXPECT_FALSE(rules.is_state_file("my-emu", "Game.sav"));
  EXPECT_TRUE(rules.is_state_file("pcsx2", "SLUS-20312.00.p2s"));
  // The units of an emulated game's loose files follow its emulator's slots.
  ASSERT_TRUE(rules.slot_of);
  // A state without a number takes slot 0.
  EXPECT_EQ(rules.slot_of("duckstation", "Game.sav"), std::optional<std::string>("state-0"));
  // An empty slug still gets an answer from the name alone, here the number before the extension.
  EXPECT_EQ(rules.slot_of("", "Game_3.state"), std::optional<std::string>("state-3"));
}

}  // namespace
}  // namespace pq
