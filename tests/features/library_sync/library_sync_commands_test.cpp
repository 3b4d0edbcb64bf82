// The library's commands over other launchers' games, called the way the web
// interface calls them, on the assembled application, against a fake backend
// on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cache_db/db.hpp"
#include "cache_db/external_games.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "downloads/manager.hpp"
#include "emulators/library_scan.hpp"
#include "emulators/stores.hpp"
#include "fakes/dev_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/scripted_file_dialogs.hpp"
#include "folder_dialog/pickers.hpp"
#include "framework/payload.hpp"
#include "library_sync/library_items.hpp"
#include "media_cache/media_cache.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/external/forgotten_games.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/queue/queue.hpp"
#include "save_sync/queue/replay.hpp"
#include "save_sync/records/events.hpp"
#include "save_sync/records/state_records.hpp"
#include "save_sync/state.hpp"
#include "save_sync/sync_pass/watch.hpp"
#include "support/app_fixture.hpp"
#include "support/run_task.hpp"
#include "support/scoped_env.hpp"
#include "web_stores/web_stores.hpp"

namespace pq {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::RecordedRequest;

// One instant shared by the fake clock and by the sessions sign_in makes, so a session counts as
// live against the clock the application reads. Changing one without the other would break that
// agreement.
constexpr std::int64_t kNow = 1'700'000'000;

// Sets the four fields that identify a game; the rest keep their defaults. A test that needs
// covers, screenshots or play time fills them in afterwards on the returned record.
save_sync::ExternalGame server_record(std::string id, records::LibrarySource source, std::string external_id,
                                      std::string title) {
  save_sync::ExternalGame game;
  game.id = std::move(id);
  game.source = source;
  game.external_id = std::move(external_id);
  game.title = std::move(title);
  return game;
}

// Builds a mirror row whose key comes from its source and external id, such as "manual:g" for a
// manual game "g". With remote_id the row also carries a server record of the same game, and the
// library then lists it as "external:" and that id. Without one the item key is "external:" and
// the mirror key, as in "external:manual:abc".
save_sync::MirrorEntry entry(records::LibrarySource source, std::string external_id, std::string title,
                             std::optional<std::string> remote_id = std::nullopt) {
  save_sync::MirrorEntry e;
  e.source = source;
  e.external_id = std::move(external_id);
  // Reads e.external_id and not the parameter, which the line before has moved from.
  e.key = save_sync::mirror_key(source, e.external_id);
  e.title = std::move(title);
  if (remote_id) e.remote = server_record(*remote_id, source, e.external_id, e.title);
  return e;
}

using testing::ScopedEnv;

// The backend's answer to a library sync: every sent game, with the id
// "id-" and its external id.
FakeReply echo_sync(const RecordedRequest& req) {
  // Other requests get a 404, so a test with this handler answers library syncs and nothing else.
  // A body that does not parse gets a 400, which the caller sees as a failed sync.
  if (req.method != "PUT" || req.path() != "/api/library/external/sync") return FakeReply::json(404, "{}");
  auto sent = json::from_text<save_sync::SyncRequest>(req.body);
  if (!sent.ok()) return FakeReply::json(400, "{}");
  save_sync::SyncResponse answer;
  for (const auto& g : sent->games)
    answer.games.push_back(server_record("id-" + g.external_id, g.source, g.external_id, g.title));
  return FakeReply::json(200, json::to_text(answer));
}

// Titles come in the order they were sent, over all logged syncs, with repeats kept. A sync body
// that does not parse adds nothing, so a test sees it as missing titles.
std::vector<std::string> sent_titles(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& req : requests)
    if (req.path() == "/api/library/external/sync")
      if (auto sent = json::from_text<save_sync::SyncRequest>(req.body); sent.ok())
        for (const auto& g : sent->games) out.push_back(g.title);
  return out;
}

// Members are initialised in the order written, and several depend on the ones above: data_home
// and dev need home, prefix needs dev, wine_prefix needs prefix, and server refers into harness.
// Both environment variables are set before harness is built, and so before the application starts
// in SetUp. Moving a member can leave it reading one that does not exist yet.
struct LibrarySyncCommands : ::testing::Test {
  // The user's data folder and the other launchers' prefix are the test's
  // own; the prefix is the development service's, with Steam, itch and Epic
  // installs.
  pq::testing::TempDir home;
  ScopedEnv data_home{"XDG_DATA_HOME", home.path().string()};
  pq::testing::DevService dev{{.state_dir = home.path() / "dev"}};
  fs::path prefix = pq::testing::dev_wine_prefix(dev);
  ScopedEnv wine_prefix{"WINEPREFIX", prefix.string()};
  FakeClock clock{UtcTime{kNow, 0}};
  pq::testing::AssembledApp harness;
  testing::FakeBackend& server = harness.backend;
  std::shared_ptr<platform::ScriptedFileDialogs> dialogs = std::make_shared<platform::ScriptedFileDialogs>();

  // Runs before the fixture's members are destroyed, so the log is shut down while the temporary
  // folder that holds its file still exists.
  void TearDown() override { log::shutdown(); }
  // A log that cannot be read gives an empty string, so a search for a line in it fails as an
  // ordinary expectation.
  std::string log_text() {
    auto text = read_file(home.path() / "logs" / "pylora.log");
    return text.ok() ? *text : std::string();
  }

  // The log starts first so that the application's start is written to it. The application must be
  // running before its limits, its session and its dialogs can be set, since all of those are
  // reached through harness.
  void SetUp() override {
    log::init({.level = log::Level::Info, .to_stdout = false, .folder = home.path() / "logs"});
    pq::testing::AssembledApp::Options options;
    options.sign_in_origin = server.origin();
    options.clock = &clock;
    harness.start(std::move(options));
    // Short limits bound how long a request to the loopback backend can hold up a test, well
    // inside the ten seconds that call() waits for an answer.
    api::ClientLimits limits;
    limits.connect_timeout = std::chrono::milliseconds(2000);
    limits.low_speed_time = std::chrono::seconds(1);
    harness.auth->backend().client().set_limits(limits);
    sign_in("u1", "cloud-1");
    dialogs->open_window("main");
    // The pickers share this object with the test, so an answer queued on dialogs later in a test
    // is the one the next folder command receives.
    harness.app->state<folder_dialog::GamePickers>().set_dialogs(dialogs);
  }
  // Sets two identities. The account names the local database, which cache() opens as "u1"; the
  // cloud user is the one a queued sync is filed under, as the queue check for "cloud-1" shows.
  void sign_in(const std::string& account, const std::string& cloud_user) {
    harness.sign_in(pq::testing::AssembledApp::live_session(account, kNow));
    harness.auth->set_cloud_user_id(cloud_user);
  }
  // Gives each progress event as step, "!" when it is the last, "/" and the number found: the step
  // "epic" with one game is "epic/1", a finished scan of three is "done!/3". The loop runs first
  // so that events still waiting on it are counted. The list goes back to the application's start,
  // so a test with several scans has to cut off the earlier ones.
  std::vector<std::string> progress_steps() {
    harness.loop.run_pending();
    std::vector<std::string> out;
    for (const auto& d : harness.windows.delivered())
      if (d.event == "library-scan-progress") {
        auto p = json::from_text<save_sync::LibraryScanProgress>(d.payload_json);
        // A payload that does not parse is listed as its raw text, which makes the comparison fail
        // and shows what was sent.
        out.push_back(p.ok() ? p->step + (p->done ? "!" : "") + "/" + std::to_string(p->found) : d.payload_json);
      }
    return out;
  }

  // Opens the database anew at each call, beside the running application. The account is fixed:
  // after sign_in("u2", ...) this is still the database of "u1".
  cache_db::LocalCache cache() {
    auto opened = cache_db::open_local_cache_db(std::string("u1"), harness.dir.path());
    EXPECT_TRUE(opened.ok());
    return std::move(opened).value();
  }
  // A failed ASSERT leaves this helper and not the test that called it; the failure is recorded
  // and the test goes on.
  void store(const save_sync::MirrorEntry& e) { ASSERT_TRUE(save_sync::store_mirror_entry(cache(), e).ok()); }
  // Keys stay in the order the rows are loaded. The prefix scan compares them unsorted, so that
  // order is part of what it checks.
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& e : save_sync::load_mirror_entries(cache())) out.push_back(e.key);
    return out;
  }
  // Goes through the command interface with a JSON body and waits up to ten seconds, which has to
  // cover the scans of many thousands of files below.
  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}") {
    return harness.call(command, body, std::chrono::seconds(10));
  }
};

// Three rows cover the ways an item gets its key and its marks: one with a server record, one
// added by hand without a record, and one from an emulator that is listed when the request asks
// for emulators.
TEST_F(LibrarySyncCommands, ItemsListOwnedAndExternalGamesWithTheirMarks) {
  store(entry(records::LibrarySource::Steam, "620", "Portal", "r1"));
  store(entry(records::LibrarySource::Manual, "abc", "Mine"));
  auto rom = entry(records::LibrarySource::Emulator, "rom1", "Rom", "r2");
  store(rom);
  // A rating edited by hand beyond the scale shows at its end.
  auto file = roaming_app_data_dir() / "game-local.json";
  ASSERT_TRUE(
      write_file_atomic(file, R"({"games":{"external:r1":{"rating":9},"external:manual:abc":{"rating":-3}}})").ok());
  // A game without a server record is forgotten under "external:" and its mirror key, the same key
  // its item and its rating use.
  ASSERT_TRUE(call("forget_game_here", R"({"key":"external:manual:abc","title":"Mine"})").ok);

  struct Case {
    bool emulators;
    std::vector<std::string> keys;
  };
  // The expected order follows the sources (emulator, manual, steam) and not the item keys, where
  // "external:manual:abc" would come before "external:r2".
  for (const Case& c : {Case{false, {"external:manual:abc", "external:r1"}},
                        Case{true, {"external:r2", "external:manual:abc", "external:r1"}}}) {
    auto r = call("get_library_items", c.emulators ? R"({"cloudSaves":false,"emulators":true})"
                                                   : R"({"cloudSaves":false,"emulators":false})");
    ASSERT_TRUE(r.ok) << r.json;
    auto items = json::from_text<std::vector<save_sync::LibraryItem>>(r.json);
    ASSERT_TRUE(items.ok()) << r.json;
    std::vector<std::string> seen;
    for (const auto& item : *items) seen.push_back(item.key);
    EXPECT_EQ(seen, c.keys);
    for (const auto& item : *items) {
      EXPECT_FALSE(item.cloud) << item.key;  // cloud saves off reads no row
      EXPECT_EQ(item.forgotten_here, item.key == "external:manual:abc") << item.key;
      // The stored 9 comes back as 5 and the stored -3 as 0. The emulated game has no stored
      // rating and must show none, which is different from 0.
      const std::optional<std::int32_t> rating = item.key == "external:r1"           ? std::optional<std::int32_t>(5)
                                                 : item.key == "external:manual:abc" ? std::optional<std::int32_t>(0)
                                                                                     : std::nullopt;
      EXPECT_EQ(item.rating, rating) << item.key;
      if (item.key == "external:manual:abc") {
        // The key begins with "external:" even so; the prefix alone does not tell whether an item
        // is marked external.
        EXPECT_FALSE(item.external);
      }
    }
  }
}

// Owned games: the install folder only where it exists below the library
// folder and the game is not forgotten here; every image, owned or not, shown
// from its local copy when the media cache has one.
TEST_F(LibrarySyncCommands, OwnedGamesShowTheirInstallFolderAndImagesTheirLocalCopies) {
  // Makes two different ids from one digit: for n = 1 the library entry ends in 001 and the game
  // in 101, so code that mixes them up fails the test. n must be a single digit, or the text is no
  // longer a valid UUID.
  auto owned = [](int n, bool installed) {
    records::OwnedGameShort g;
    g.id = parse_uuid("00000000-0000-4000-8000-00000000000" + std::to_string(n)).value();
    g.game.id = parse_uuid("00000000-0000-4000-8000-00000000010" + std::to_string(n)).value();
    g.game_id = g.game.id;
    g.game.title = "Owned " + std::to_string(n);
    g.game.main_image = "https://cdn.example.com/" + std::to_string(n) + ".png";
    g.installed = installed;
    return g;
  };
  // All three are marked installed, so the differences checked below come from the folder on disk
  // and from the forgotten list, not from that flag.
  const std::vector<records::OwnedGameShort> list{owned(1, true), owned(2, true), owned(3, true)};
  ASSERT_TRUE(cache_db::replace_owned_games(cache(), list).ok());
  auto shelf = call("get_default_install_directory");
  ASSERT_TRUE(shelf.ok) << shelf.json;
  const fs::path library = json::from_text<std::string>(shelf.json).value();
  // Install folders are named by the game's id, while the forget key in the next step uses the
  // library entry's id. n counts from 1 and the list from 0. Game 2 gets no folder.
  for (int n : {1, 3}) fs::create_directories(library / list[n - 1].game.id.to_string());
  ASSERT_TRUE(call("forget_game_here", R"({"key":"pylora:)" + list[2].id.to_string() + R"(","title":"Owned 3"})").ok);
  auto steam = entry(records::LibrarySource::Steam, "620", "Portal", "r1");
  steam.remote->cover_url = "https://cdn.example.com/portal.jpg";
  // The blank second address must be left out of the item; the first has no local copy and must
  // stay as it is.
  steam.remote->screenshot_urls = {"https://cdn.example.com/shot.jpg", " "};
  store(steam);
  // Local copies of the first owned game's image and of the cover.
  std::map<std::string, std::string> shown;
  // A local copy needs both the file at the path derived from its address and its row in the
  // cache. The 5 passed along is the length of "image".
  for (const char* url : {"https://cdn.example.com/1.png", "https://cdn.example.com/portal.jpg"}) {
    const fs::path file = media::media_file_path(cache().media_dir, url);
    ASSERT_TRUE(write_file_atomic(file, "image").ok());
    ASSERT_TRUE(media::register_media(cache(), url, file, 5).ok());
    shown[url] = media::local_media_url(file.string());
  }

  auto r = call("get_library_items", R"({"cloudSaves":false,"emulators":false})");
  ASSERT_TRUE(r.ok) << r.json;
  auto items = json::from_text<std::vector<save_sync::LibraryItem>>(r.json);
  ASSERT_TRUE(items.ok()) << r.json;
  std::map<std::string, save_sync::LibraryItem> by_title;
  for (auto& item : *items) by_title[item.title] = item;
  // Three owned games and one Steam game. The check has to come before the lookups, because
  // operator[] on a map would quietly make an empty item for a missing title.
  ASSERT_EQ(by_title.size(), 4u) << r.json;
  EXPECT_EQ(by_title["Owned 1"].install_path, path_text(library / list[0].game.id.to_string()));
  EXPECT_TRUE(by_title["Owned 1"].installed_here);
  EXPECT_EQ(by_title["Owned 2"].install_path, std::nullopt);  // no folder
  EXPECT_EQ(by_title["Owned 3"].install_path, std::nullopt);  // forgotten here
  EXPECT_FALSE(by_title["Owned 3"].installed_here);
  // Owned 1 and Portal have local copies and show those; Owned 2 has none and keeps its web
  // address.
  EXPECT_EQ(by_title["Owned 1"].cover_url, shown["https://cdn.example.com/1.png"]);
  EXPECT_EQ(by_title["Owned 2"].cover_url, "https://cdn.example.com/2.png");
  EXPECT_EQ(by_title["Portal"].cover_url, shown["https://cdn.example.com/portal.jpg"]);
  EXPECT_EQ(by_title["Portal"].screenshot_urls, std::vector<std::string>{"https://cdn.example.com/shot.jpg"});
}

// The answer's items are made by the threads that write them, each into one
// record it keeps for its whole range: the bytes are those of the same
// items made one by one into records of their own, over a list long enough
// to be shared out, with every kind of item next to every other (installed
// or not, forgotten, images local or blank, with or without a server record,
// emulated, with and without cloud saves and emulators).
TEST_F(LibrarySyncCommands, ItemsAnswerIsTheItemsMadeOneByOne) {
  // Where two long texts first differ, shown with what comes next in each;
  // empty when they are the same.
  auto difference = [](const std::string& a, const std::string& b) -> std::string {
    // An empty result stands for equality, so the expectations below print a short excerpt on
    // failure and not two texts of 1300 items.
    if (a == b) return "";
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    // The excerpt begins up to 80 bytes before the difference: one at byte 500 shows bytes 420 to
    // 619 of each text. When one text is the start of the other, at equals the shorter length, so
    // from stays within both and substr does not throw.
    const std::size_t from = at > 80 ? at - 80 : 0;
    return "at byte " + std::to_string(at) + ":\n" + a.substr(from, 200) + "\n" + b.substr(from, 200);
  };
  auto shelf = call("get_default_install_directory");
  ASSERT_TRUE(shelf.ok) << shelf.json;
  const fs::path library = json::from_text<std::string>(shelf.json).value();
  std::vector<records::OwnedGameShort> owned;
  // The divisors differ so that the options meet in many combinations across the list, and
  // neighbouring items rarely have the same fields set. That matters where one record is reused
  // for item after item: a field left over from the previous item would change the bytes.
  for (int i = 0; i < 1300; ++i) {
    records::OwnedGameShort g;
    g.id = random_uuid_v4();
    g.game.id = random_uuid_v4();
    // Every third entry has no game_id of its own, though its game still has an id.
    if (i % 3 != 0) g.game_id = g.game.id;
    g.game.title = "Owned " + std::to_string(i);
    if (i % 7 != 0) g.game.main_image = "https://cdn.example.com/" + std::to_string(i) + ".png";
    // Games without a main image vary in their icon: multiples of 28 have an address, 14 and 42 a
    // blank, and odd multiples of 7 none.
    if (i % 7 == 0 && i % 2 == 0) g.game.icon = i % 4 == 0 ? "https://cdn.example.com/icon.png" : " ";
    g.installed = i % 2 == 0;
    if (i % 5 == 0) g.hours = i;
    if (i % 4 == 0) g.last_played = "2024-05-01T12:00:00Z";
    // A list of tags that is present but empty, against no list at all on the others; the two are
    // distinct values to carry through.
    if (i % 9 == 0) g.tags = std::vector<records::LibraryGameTag>{};
    owned.push_back(std::move(g));
  }
  ASSERT_TRUE(cache_db::replace_owned_games(cache(), owned).ok());
  // The folders fall on different cases: 10 is installed and has a game_id, 0, 600 and 1290 are
  // installed without one, and 21 is not marked installed although its folder exists. 20 also has
  // a folder and is forgotten in the next step, together with 700, which has none.
  for (int i : {0, 10, 20, 21, 600, 1290}) fs::create_directories(library / owned[i].game.id.to_string());
  for (int i : {20, 700})
    ASSERT_TRUE(call("forget_game_here", R"({"key":"pylora:)" + owned[i].id.to_string() + R"(","title":"x"})").ok);

  // The fullest external entry: server images, a blank screenshot, play time, an install path and
  // a program. The entries after it leave fields out, so a value carried over from this one would
  // show.
  auto steam = entry(records::LibrarySource::Steam, "620", "Portal", "r1");
  steam.remote->cover_url = "https://cdn.example.com/portal.jpg";
  steam.remote->hero_url = "https://cdn.example.com/hero.jpg";
  steam.remote->screenshot_urls = {"https://cdn.example.com/shot.jpg", " "};
  steam.remote->playtime_seconds = 7300;
  steam.remote->last_played_at = "2024-04-01T10:00:00Z";
  steam.installed_here = true;
  steam.install_path = (home.path() / "steam" / "Portal").string();
  steam.launch = records::LaunchSpec{records::LaunchKind::Exe, *steam.install_path + "/portal.exe", {}};
  store(steam);
  auto covered = entry(records::LibrarySource::Epic, "e1", "Own cover", "r2");
  // The entry's own cover is blank while its server record has one, so choosing between the two is
  // part of the comparison.
  covered.cover_url = " ";
  covered.remote->cover_url = "https://cdn.example.com/ignored.jpg";
  store(covered);
  // Has a server record with nothing beyond its identity, right after an entry with covers.
  store(entry(records::LibrarySource::Itch, "i1", "Bare", "r3"));
  auto manual = entry(records::LibrarySource::Manual, "m1", "Mine");
  manual.install_path = (home.path() / "mine").string();
  manual.installed_here = true;
  store(manual);
  auto rom = entry(records::LibrarySource::Emulator, "rom1", "Rom", "r4");
  // This ROM names the emulator that is put on the forgotten list below; "Other rom" names none.
  rom.emulator_kind = "snes";
  store(rom);
  store(entry(records::LibrarySource::Emulator, "rom2", "Other rom", "r5"));
  // Forgotten here, with an install path and the installed mark both set, so the forgotten list is
  // weighed against what the row says.
  auto forgotten = entry(records::LibrarySource::Steam, "630", "Gone", "r6");
  forgotten.install_path = (home.path() / "steam" / "Gone").string();
  forgotten.installed_here = true;
  store(forgotten);
  ASSERT_TRUE(call("forget_game_here", R"({"key":"external:r6","title":"Gone"})").ok);
  ASSERT_TRUE(emulators::save_forgotten_emulators(
                  emulators::host_of(harness.app->states().get_shared<emulators::EmulatorState>()).files,
                  {emulators::ForgottenEmulator{.slug = "snes", .label = "SNES"}})
                  .ok());
  // One rating for each kind of key: "external:" with a server id, and "pylora:" with the library
  // entry's id.
  ASSERT_TRUE(write_file_atomic(
                  roaming_app_data_dir() / "game-local.json",
                  R"({"games":{"external:r1":{"rating":4},"pylora:)" + owned[1].id.to_string() + R"(":{"rating":2}}})")
                  .ok());
  // The first address is the image of owned[1], the second the hero image of Portal. The other
  // images have no copy, so local and web addresses both occur in the answer.
  for (const char* url : {"https://cdn.example.com/1.png", "https://cdn.example.com/hero.jpg"}) {
    const fs::path file = media::media_file_path(cache().media_dir, url);
    ASSERT_TRUE(write_file_atomic(file, "image").ok());
    ASSERT_TRUE(media::register_media(cache(), url, file, 5).ok());
  }

  const auto& states = harness.app->states();
  // Takes the same shared state objects the running application uses, so the command and the
  // direct build below read the same data and can differ only in how the answer is made.
  const library_sync::LibraryItemParts parts{
      states.get_shared<api::FeatureContext>(),       states.get_shared<save_sync::SaveEngine>(),
      states.get_shared<save_sync::ForgottenGames>(), states.get_shared<downloads::DownloadManager>(),
      states.get_shared<save_sync::SaveWatch>(),      states.get_shared<emulators::EmulatorState>(),
      states.get_shared<web_stores::LocalStores>()};
  for (const bool cloud_saves : {false, true})
    for (const bool emulators : {false, true}) {
      SCOPED_TRACE(std::string(cloud_saves ? "cloud saves" : "no cloud saves") + (emulators ? ", emulators" : ""));
      const std::string flags = std::string(R"({"cloudSaves":)") + (cloud_saves ? "true" : "false") +
                                R"(,"emulators":)" + (emulators ? "true" : "false") + "}";
      auto r = call("get_library_items", flags);
      ASSERT_TRUE(r.ok) << r.json.substr(0, 300);
      // Makes the reference: whole items built first and then written by the ordinary codec, to
      // hold against the text the command returned.
      auto one_by_one =
          pq::testing::run_task(harness.runtime, library_sync::build_library_items(parts, cloud_saves, emulators));
      ASSERT_TRUE(one_by_one.ok()) << one_by_one.error();
      // Seven mirror rows are stored and two of them are emulated, so the answer has 1305 items
      // without emulators and 1307 with them. Forgotten games are still counted.
      ASSERT_EQ(one_by_one->size(), owned.size() + (emulators ? 7u : 5u));
      const std::string expected = json::to_text(*one_by_one);
      EXPECT_EQ(difference(r.json, expected), "");
      // Written without spending its sources, an answer gives the same bytes
      // each time.
      auto sources =
          pq::testing::run_task(harness.runtime, library_sync::library_item_sources(parts, cloud_saves, emulators));
      ASSERT_TRUE(sources.ok()) << sources.error();
      // Holds the sources and no ready-made items, so the text has to come from making the items
      // while writing. The answer is const and is written twice below.
      const library_sync::LibraryItemsAnswer answer{{}, std::move(sources).value()};
      EXPECT_EQ(difference(library_sync::to_json(answer), expected), "");
      EXPECT_EQ(difference(library_sync::to_json(answer), expected), "");
    }
}

TEST_F(LibrarySyncCommands, ForgetHereTwiceKeepsOneEntryAndEverywhereDropsBothLists) {
  // The server id contains a slash, which must be escaped as %2F in the request path; unescaped it
  // would read as one more path segment and miss the route below.
  store(entry(records::LibrarySource::Steam, "620", "Portal", "r/1"));
  for (const char* title : {"Portal", "Again"})
    EXPECT_TRUE(call("forget_game_here", std::string(R"({"key":"external:r/1","title":")") + title + "\"}").ok);
  auto& forgotten = harness.app->state<save_sync::ForgottenGames>();
  // The second call used the title "Again" and changed nothing: the entry from the first call
  // stays, title included.
  EXPECT_EQ(forgotten.load(), (std::vector<save_sync::ForgottenGame>{{"external:r/1", "Portal"}}));

  server.route("DELETE", "/api/library/external/r%2F1", FakeReply::json(200, ""));
  // Removing the game everywhere must send one DELETE with the choice about saves in its query,
  // drop the local row, and also clear the entry the earlier calls left on the forgotten list.
  auto r = call("forget_external_game", R"({"externalGameId":"r/1","deleteSaves":true})");
  ASSERT_TRUE(r.ok) << r.json;
  std::vector<std::string> deletes;
  for (const auto& req : server.requests())
    if (req.method == "DELETE") deletes.push_back(req.target);
  EXPECT_EQ(deletes, std::vector<std::string>{"/api/library/external/r%2F1?delete_saves=true"});
  EXPECT_TRUE(keys().empty());
  EXPECT_TRUE(forgotten.load().empty());
}

TEST_F(LibrarySyncCommands, ALaunchedProgramGetsItsArgumentsAndItsPlayTimeGoesToTheUserWhoStartedIt) {
  // The first round keeps the user and expects a play time report. The second changes the user
  // while the program runs and expects none, as the time belongs to the user who started it.
  for (const bool switch_user : {false, true}) {
    // Without this the report of the first round would still be in the log and would count as one
    // in the second.
    server.clear_log();
    if (switch_user) sign_in("u1", "cloud-1");
    const fs::path out = harness.dir.path() / "args.txt";
    const fs::path running = harness.dir.path() / "running";
    // The wait below looks for this file, so the one from the round before must go first.
    fs::remove(out);
    ASSERT_TRUE(write_file_atomic(running, "").ok());
    auto game = entry(records::LibrarySource::Manual, "g", "Game", "r9");
    game.install_path = harness.dir.path().string();
    // After -c and the script, sh takes the next argument as $0, here the output file, and the
    // rest as "$@". The launch's own arguments therefore come first and the extra ones follow. The
    // script writes one argument a line.
    game.launch =
        records::LaunchSpec{records::LaunchKind::Exe, "/bin/sh", {"-c", R"(printf '%s\n' "$@" > "$0")", out.string()}};
    store(game);

    // The exit is the marker's removal; the clock says two minutes went by.
    auto& watch = harness.app->state<save_sync::ExitWatch>();
    // Shared because the watch's function may outlast this round of the loop. The first reading
    // gives 0 and later ones 120, so the measured time is 120 seconds however often the watch
    // asks.
    auto ticks = std::make_shared<std::atomic<int>>(0);
    watch.poll_every = std::chrono::milliseconds(10);
    watch.now_secs = [ticks] { return ticks->fetch_add(1) == 0 ? std::uint64_t(0) : std::uint64_t(120); };
    // Ignores the path it is given and answers from the marker file, so the test decides when the
    // program counts as ended, although the shell itself exits at once.
    watch.poll = [running](const fs::path&) {
      return fs::exists(running) ? save_sync::ExitWatch::Poll::Running : save_sync::ExitWatch::Poll::Ended;
    };
    server.route("POST", "/api/library/external/r9/playtime",
                 FakeReply::json(200, json::to_text(server_record("r9", records::LibrarySource::Manual, "g", "Game"))));

    // Launches by the mirror key "manual:g", while the report goes to the server id "r9" of the
    // same row.
    auto r = call("launch_external_game", R"({"externalGameId":"manual:g","extraArgs":["a b","--c",""]})");
    ASSERT_TRUE(r.ok) << r.json;
    for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A space inside an argument does not split it, and the empty third argument arrives as an
    // empty line.
    EXPECT_EQ(*read_file(out), "a b\n--c\n\n");
    // The change of user must come before the marker is removed; afterwards the watch could
    // already have reported for the first user.
    if (switch_user) sign_in("u2", "cloud-2");
    fs::remove(running);
    bool reported = false;
    // Stops at the first report seen. In the round that expects none it runs its full length, 100
    // times 20 milliseconds, giving an unwanted report two seconds to appear.
    for (int i = 0; i < 100 && !reported; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      for (const auto& req : server.requests())
        reported = reported || req.path() == "/api/library/external/r9/playtime";
    }
    EXPECT_EQ(reported, !switch_user);
    if (!switch_user) {
      for (const auto& req : server.requests())
        if (req.path() == "/api/library/external/r9/playtime") {
          EXPECT_NE(req.body.find(R"("seconds":120)"), std::string::npos) << req.body;
        }
    }
    // Let the watch end before the next round.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The fixture prefix's games are found, stored and sent; the program's
// switch is stored and read again by the next run.
TEST_F(LibrarySyncCommands, AScanOfThePrefixStoresAndSendsItsGames) {
  // The echo gives every sent game a server id, which is what the check for e.remote further down
  // relies on.
  server.set_handler(echo_sync);
  // A null source list names no launcher, and the games of Steam, itch and Epic are all found.
  auto r = call("scan_library", R"({"sources":null,"cloudSaves":true,"emulators":false})");
  ASSERT_TRUE(r.ok) << r.json;
  auto summary = json::from_text<save_sync::ScanSummary>(r.json);
  ASSERT_TRUE(summary.ok()) << r.json;
  EXPECT_EQ(summary->step, "done");
  EXPECT_EQ(summary->found, 5u);
  EXPECT_EQ(keys(), (std::vector<std::string>{"epic:4fe75bbc5a674f4f9b356b5c90567da5", "itch:41", "itch:42",
                                              "steam:220", "steam:70"}));
  // Sorted because only the set of titles matters here, not the order in which they were sent.
  auto titles = sent_titles(server.requests());
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Half-Life", "Half-Life 2", "Orbital Garden", "Sample Game", "Sample Quest"}));
  // The ids in the backend's answer must be written back to the local rows, not just accepted.
  for (const auto& e : save_sync::load_mirror_entries(cache())) EXPECT_TRUE(e.remote) << e.key;
  EXPECT_TRUE(harness.app->state<save_sync::SaveSyncState>().cloud_saves.on());

  // A second application started with default options and without signing in. It shares the data
  // folder from XDG_DATA_HOME, so the switch it reads is the one kept there.
  pq::testing::AssembledApp next;
  next.start();
  EXPECT_TRUE(next.app->state<save_sync::SaveSyncState>().cloud_saves.on());
}

TEST_F(LibrarySyncCommands, ScanOrderRemovedKeysProgressAndTheFinalStep) {
  // Puts one of the prefix's two Steam games on the list of removed ones, so the Steam counts
  // below are 1 and not 2.
  ASSERT_TRUE(cache_db::add_removed_external_games(cache(), {"steam:220"}).ok());
  struct Case {
    const char* name;
    const char* sources;
    std::optional<FakeReply> reply;  // none: the echo
    std::string step;
    std::vector<std::string> counts;
    std::vector<std::string> events;
  };
  // Events carry a running total, one as a source begins and one as it ends. In the first case
  // epic goes from 0 to 1, steam from 1 to 2, and the second epic from 2 to 3: a source named
  // twice is scanned and counted twice. Then comes "syncing" and one last event with the final
  // step, which also names a failed sync.
  const Case cases[] = {
      {"duplicates kept, in the given order",
       R"(["epic","steam","epic"])",
       std::nullopt,
       "done",
       {"epic=1", "steam=1", "epic=1"},
       {"epic/0", "epic/1", "steam/1", "steam/2", "epic/2", "epic/3", "syncing/3", "done!/3"}},
      {"offline: the sync waits in the queue",
       R"(["itch"])",
       FakeReply::reset(),
       "offline",
       {"itch=2"},
       {"itch/0", "itch/2", "syncing/2", "offline!/2"}},
      {"refused",
       R"(["itch"])",
       FakeReply::json(500, "{}"),
       "sync_failed",
       {"itch=2"},
       {"itch/0", "itch/2", "syncing/2", "sync_failed!/2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_log();
    // The reply is copied into the handler, which stays installed on the server after this
    // statement.
    if (c.reply)
      server.set_handler([reply = *c.reply](const RecordedRequest&) { return reply; });
    else
      server.set_handler(echo_sync);
    const std::size_t before = harness.windows.delivered().size();
    auto r =
        call("scan_library", std::string(R"({"sources":)") + c.sources + R"(,"cloudSaves":false,"emulators":false})");
    ASSERT_TRUE(r.ok) << r.json;
    auto summary = json::from_text<save_sync::ScanSummary>(r.json);
    ASSERT_TRUE(summary.ok()) << r.json;
    EXPECT_EQ(summary->step, c.step);
    // Holds for the failed syncs too: done says the scan has ended, and step says how.
    EXPECT_TRUE(summary->done);
    std::vector<std::string> counts;
    for (const auto& sc : summary->sources)
      counts.push_back(save_sync::library_source_name(sc.source) + "=" + std::to_string(sc.count));
    EXPECT_EQ(counts, c.counts);
    auto steps = progress_steps();
    // progress_steps lists events since the application started, so those of earlier rounds are
    // cut off. The min keeps the end of the cut inside the list.
    steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(std::min(before, steps.size())));
    EXPECT_EQ(steps, c.events);
    // The removed Steam game is never stored again.
    for (const auto& key : keys()) EXPECT_NE(key, "steam:220");
  }
  // The offline round left one sync in the queue, the signed-in user's.
  auto queued = harness.app->state<save_sync::SaveQueue>().queued_operations();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].user_id, "cloud-1");
  EXPECT_TRUE(std::holds_alternative<save_sync::SyncRequest>(queued[0].op.value));
}

// A Windows program of a game that names its prefix runs in that prefix.
TEST_F(LibrarySyncCommands, AWindowsProgramStartsInTheGamesOwnPrefix) {
  const fs::path bin = harness.dir.path() / "bin";
  const fs::path said = harness.dir.path() / "wine-prefix.txt";
  ASSERT_TRUE(write_file_atomic(bin / "wine", "#!/bin/sh\nprintf '%s' \"$WINEPREFIX\" > \"" + said.string() +
                                                  ".tmp\" && mv \"" + said.string() + ".tmp\" \"" + said.string() +
                                                  "\"\n")
                  .ok());
  fs::permissions(bin / "wine", fs::perms::owner_all);
  ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  // Differs from the prefix in WINEPREFIX that the fixture sets, so finding this one in the output
  // shows that the game's own prefix replaced the inherited one.
  const fs::path own = home.path() / "Games" / "epic-store";
  auto game = entry(records::LibrarySource::Gog, "7", "Seven");
  game.launch = records::LaunchSpec{records::LaunchKind::Exe, (own / "drive_c/Games/Seven/seven.exe").string(), {}};
  game.prefix = own.string();
  store(game);
  auto r = call("launch_external_game", R"({"externalGameId":"gog:7","extraArgs":null})");
  ASSERT_TRUE(r.ok) << r.json;
  for (int i = 0; i < 300 && !fs::exists(said); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // An output file that was not written reads as an empty string and fails here.
  EXPECT_EQ(read_file(said).value_or(""), own.string());
}

// A Windows launcher's link of a game that names its prefix opens in that
// prefix ("wine start"), where that launcher is installed; a game without a
// prefix, and a Steam link of a game in its Proton prefix, keep the desktop's
// handler.
TEST_F(LibrarySyncCommands, AWindowsLaunchersLinkOpensInTheGamesOwnPrefix) {
  const fs::path bin = harness.dir.path() / "bin";
  const fs::path said = harness.dir.path() / "wine-start.txt";
  ASSERT_TRUE(write_file_atomic(bin / "wine", "#!/bin/sh\nprintf '%s|' \"$@\" \"$WINEPREFIX\" > \"" + said.string() +
                                                  ".tmp\" && mv \"" + said.string() + ".tmp\" \"" + said.string() +
                                                  "\"\n")
                  .ok());
  fs::permissions(bin / "wine", fs::perms::owner_all);
  ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  const fs::path own = home.path() / "Games" / "epic-store";
  const std::string epic_link = "com.epicgames.launcher://apps/Hollow%3Aabc?action=launch&silent=true";
  struct Case {
    const char* name;
    records::LibrarySource source;
    std::string link;
    std::optional<fs::path> prefix;
    std::string wine;  // what the stand-in Wine was given, arguments then WINEPREFIX
    bool desktop;      // the desktop's handler got the link
  };
  // The prefix alone does not decide: the last case has one and still goes to the desktop, because
  // its link is Steam's. The third has an Epic link like the first and goes to the desktop for
  // lack of a prefix.
  const Case cases[] = {
      {"Epic in a prefix", records::LibrarySource::Epic, epic_link, own,
       "start|" + epic_link + "|" + own.string() + "|", false},
      {"Ubisoft in a prefix", records::LibrarySource::Ubisoft, "uplay://launch/635/0", own,
       "start|uplay://launch/635/0|" + own.string() + "|", false},
      {"Epic without a prefix", records::LibrarySource::Epic, epic_link, std::nullopt, "", true},
      {"Steam in its Proton prefix", records::LibrarySource::Steam, "steam://rungameid/620", own, "", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(said);
    const std::size_t before = harness.shell.calls().size();
    // A new external id for each case gives a new key, so a launch cannot pick up the link or
    // prefix of the case before.
    auto game = entry(c.source, "g" + std::to_string(++n), "Game");
    game.launch = records::LaunchSpec{records::LaunchKind::Uri, c.link, {}};
    if (c.prefix) game.prefix = c.prefix->string();
    store(game);
    // The extra argument does not appear in the expected Wine output: it is not passed along with
    // a link.
    auto r = call("launch_external_game", R"({"externalGameId":")" + game.key + R"(","extraArgs":["-x"]})");
    ASSERT_TRUE(r.ok) << r.json;
    if (!c.wine.empty())
      for (int i = 0; i < 300 && !fs::exists(said); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(said).value_or(""), c.wine);
    const auto calls = harness.shell.calls();
    if (c.desktop) {
      // Exactly one more desktop call than before, carrying the link unchanged; in the Wine cases
      // the count must stay the same, so a link is not opened twice.
      ASSERT_EQ(calls.size(), before + 1);
      EXPECT_EQ(calls.back().target, c.link);
    } else {
      EXPECT_EQ(calls.size(), before);
    }
  }
  // A link no launcher accepts is refused before anything starts.
  fs::remove(said);
  auto odd = entry(records::LibrarySource::Epic, "odd", "Odd");
  // A Ubisoft scheme followed by a quote and shell characters. The entry names a prefix, so this
  // is the path that would otherwise hand the link to Wine.
  odd.launch = records::LaunchSpec{records::LaunchKind::Uri, "uplay://x\"; rm -rf ~", {}};
  odd.prefix = own.string();
  store(odd);
  auto refused = call("launch_external_game", R"({"externalGameId":")" + odd.key + R"(","extraArgs":null})");
  EXPECT_FALSE(refused.ok);
  // Gives a program started by mistake time to write its file before the check that there is none.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(said));
}

// A prefix the user added in the settings is scanned beside the default one:
// its game names it, and the launch of a Windows program runs in it.
TEST_F(LibrarySyncCommands, APrefixAddedInTheSettingsIsScannedAndItsGameNamesIt) {
  server.set_handler(echo_sync);
  const fs::path mine = home.path() / "prefixes" / "mine";
  // The raw string keeps both backslashes, so the JSON value is C:\Games\Mine. With the c: link
  // made below, that is drive_c/Games/Mine inside this prefix, and the folder has to exist as the
  // install folder.
  ASSERT_TRUE(write_file_atomic(mine / "drive_c/ProgramData/Epic/EpicGamesLauncher/Data/Manifests/m.item",
                                R"({"CatalogItemId":"mine1","DisplayName":"Mine","AppName":"MineApp",)"
                                R"("InstallLocation":"C:\\Games\\Mine"})")
                  .ok());
  fs::create_directories(mine / "drive_c/Games/Mine");
  fs::create_directories(mine / "dosdevices");
  // Prefixes map drive letters through links in dosdevices. The target is relative to that folder,
  // so it leads to this prefix's own drive_c.
  fs::create_directory_symlink("../drive_c", mine / "dosdevices/c:");
  // The second entry is a relative path. The exact comparison at the end shows that it adds no
  // game.
  const std::string prefs = R"({"winePrefixes":[")" + mine.string() + R"(","relative/x"]})";
  // The preferences are JSON text stored as a string, so they are encoded a second time to become
  // the value of valueJson.
  ASSERT_TRUE(
      call("local_store_set", R"({"store":"app-prefs.json","key":"prefs","valueJson":)" + fw::to_json(prefs) + "}").ok);
  auto r = call("scan_library", R"({"sources":["epic"],"cloudSaves":false,"emulators":false})");
  ASSERT_TRUE(r.ok) << r.json;
  std::map<std::string, std::optional<std::string>> prefixes;
  for (const auto& e : save_sync::load_mirror_entries(cache())) prefixes[e.key] = e.prefix;
  // Each game names the prefix it was found in, the default one included. The key of the added
  // game is built from its CatalogItemId, "mine1", and not from its AppName.
  EXPECT_EQ(prefixes, (std::map<std::string, std::optional<std::string>>{
                          {"epic:4fe75bbc5a674f4f9b356b5c90567da5", prefix.string()}, {"epic:mine1", mine.string()}}));
}

// A launcher whose files are damaged counts as none or loses only what it
// could not read; the scan goes on with the others, and says why.
TEST_F(LibrarySyncCommands, ALauncherWithDamagedFilesIsSkippedWithItsLogLine) {
  server.set_handler(echo_sync);
  const fs::path c = prefix / "drive_c";
  // Overwrites the itch database before the scan, so that launcher's games cannot be read and it
  // counts 0.
  ASSERT_TRUE(write_file_atomic(c / "users/demo/AppData/Roaming/itch/db/butler.db", "not a database").ok());
  // Only this Steam file is damaged. Both Steam games are still found, so the loss is limited to
  // what the file would have added.
  ASSERT_TRUE(write_file_atomic(c / "Program Files (x86)/Steam/appcache/appinfo.vdf", "damaged").ok());
  auto r = call("scan_library", R"({"sources":["steam","itch","epic"],"cloudSaves":false,"emulators":false})");
  ASSERT_TRUE(r.ok) << r.json;
  auto summary = json::from_text<save_sync::ScanSummary>(r.json);
  ASSERT_TRUE(summary.ok()) << r.json;
  std::vector<std::string> counts;
  for (const auto& sc : summary->sources)
    counts.push_back(save_sync::library_source_name(sc.source) + "=" + std::to_string(sc.count));
  EXPECT_EQ(counts, (std::vector<std::string>{"steam=2", "itch=0", "epic=1"}));
  // Damaged launcher files do not change the final step; the scan and its sync still finish as
  // usual.
  EXPECT_EQ(summary->step, "done");
  EXPECT_NE(log_text().find("is not a readable appinfo.vdf"), std::string::npos) << log_text();
}

// A ROM folder larger than the walk's limit: the scan answers which folder
// it stopped looking in, so the page can say some games may be missing.
TEST_F(LibrarySyncCommands, AScanThatStopsShortInARomFolderSaysWhere) {
  server.set_handler(echo_sync);
  const fs::path roms = home.path() / "roms";
  fs::create_directories(roms);
  // With the folder itself these 20,000 files make 20,001 entries, one more than the walk's limit
  // of 20,000. None is a ROM: the folder is reported for its size, whatever was found in it.
  for (int i = 0; i < 20'000; ++i) std::ofstream(roms / ("note" + std::to_string(i) + ".txt")) << "x";
  const auto files = emulators::host_of(harness.app->states().get_shared<emulators::EmulatorState>()).files;
  ASSERT_TRUE(emulators::add_rom_folder_entry(files, std::nullopt, path_text(roms)).ok());
  auto r = call("scan_library", R"({"sources":["emulator"],"cloudSaves":false,"emulators":true})");
  ASSERT_TRUE(r.ok) << r.json;
  auto summary = json::from_text<save_sync::ScanSummary>(r.json);
  ASSERT_TRUE(summary.ok()) << r.json;
  EXPECT_EQ(summary->cut_short, std::vector<std::string>{path_text(roms)});

  // One file fewer leaves 19,999 and the folder, exactly 20,000 entries. That still fits, so the
  // second scan must report nothing cut short.
  fs::remove(roms / "note0.txt");
  r = call("scan_library", R"({"sources":["emulator"],"cloudSaves":false,"emulators":true})");
  summary = json::from_text<save_sync::ScanSummary>(r.json);
  ASSERT_TRUE(summary.ok()) << r.json;
  EXPECT_TRUE(summary->cut_short.empty());
}

// One ROM folder of 25,000 files, every hundredth a ROM: the games listed
// are the ROMs among the first 19,999 entries the folder lists (the folder
// itself counts among the walk's 20,000), and the answer names the folder,
// so the page can say the others are missing.
TEST_F(LibrarySyncCommands, AScanOfMoreFilesThanTheWalkSeesListsTheRomsItSawAndNamesTheFolder) {
  server.set_handler(echo_sync);
  const fs::path roms = home.path() / "many roms";
  fs::create_directories(roms);
  for (int i = 0; i < 25'000; ++i)
    std::ofstream(roms / ("game " + std::to_string(i) + (i % 100 == 0 ? ".sfc" : ".txt"))) << "x";
  // Directory order is not specified, so the number of ROMs within reach cannot be written down in
  // advance. This goes through the same unchanged folder and counts the .sfc files among its first
  // 19,999 entries.
  std::uint32_t seen = 0;
  int listed = 0;
  for (const auto& e : fs::directory_iterator(roms)) {
    if (++listed > 19'999) break;
    seen += e.path().extension() == ".sfc";
  }
  const auto files = emulators::host_of(harness.app->states().get_shared<emulators::EmulatorState>()).files;
  ASSERT_TRUE(emulators::add_rom_folder_entry(files, std::string("snes9x"), path_text(roms)).ok());
  auto r = call("scan_library", R"({"sources":["emulator"],"cloudSaves":false,"emulators":true})");
  ASSERT_TRUE(r.ok) << r.json;
  auto summary = json::from_text<save_sync::ScanSummary>(r.json);
  ASSERT_TRUE(summary.ok()) << r.json;
  // 250 is the number of ROMs in the whole folder (25,000 files, one in a hundred), so a smaller
  // count shows that the list really was cut.
  EXPECT_EQ(summary->found, seen);
  EXPECT_LT(summary->found, 250u);
  EXPECT_EQ(summary->cut_short, std::vector<std::string>{path_text(roms)});
  // Checks the raw text as well, since the page reads the field by this name and the parsed
  // summary would not show a change of it.
  EXPECT_NE(r.json.find(R"("cut_short":[")" + path_text(roms) + "\"]"), std::string::npos) << r.json;
}

TEST_F(LibrarySyncCommands, AGameWhoseFolderIsGoneIsShownWithoutIt) {
  auto gone = entry(records::LibrarySource::Manual, "gone", "Gone", "r3");
  // This folder is not created, so the row points to a place that does not exist.
  gone.install_path = (home.path() / "not-there").string();
  gone.installed_here = false;
  store(gone);
  auto r = call("get_library_items", R"({"cloudSaves":false,"emulators":false})");
  ASSERT_TRUE(r.ok) << r.json;
  auto items = json::from_text<std::vector<save_sync::LibraryItem>>(r.json);
  ASSERT_TRUE(items.ok()) << r.json;
  // The game stays in the list; what it loses is the installed mark and the ability to be
  // launched.
  ASSERT_EQ(items->size(), 1u);
  EXPECT_FALSE(items->at(0).installed_here);
  EXPECT_FALSE(items->at(0).launchable);
  // Its launch information says the folder is missing.
  auto launch = call("get_external_game_launch", R"({"externalGameId":"r3"})");
  ASSERT_TRUE(launch.ok) << launch.json;
  auto info = json::from_text<save_sync::ExternalLaunch>(launch.json);
  ASSERT_TRUE(info.ok()) << launch.json;
  EXPECT_FALSE(info->install_exists);
  // An id that matches no game must give an error, not a success that does nothing.
  EXPECT_FALSE(call("reveal_external_game_folder", R"({"externalGameId":"no-such"})").ok);
}

// Folders picked by hand: one game, none, one inside the prefix judged in
// its Windows form, and a link that leads out of the picked folder.
TEST_F(LibrarySyncCommands, GamesAddedByFolder) {
  server.set_handler(echo_sync);
  const fs::path c = prefix / "drive_c";
  // A folder with a program in it would normally pass as a game, so the refusal below must come
  // from where the folder lies in the prefix.
  ASSERT_TRUE(write_file_atomic(c / "windows/system32/Setup.exe", "MZ").ok());
  ASSERT_TRUE(write_file_atomic(home.path() / "outside/Far/Far.exe", "MZ").ok());
  ASSERT_TRUE(write_file_atomic(home.path() / "picked/Near/Near.exe", "MZ").ok());
  fs::create_directory_symlink(home.path() / "outside/Far", home.path() / "picked/Far");

  // Queues the folder the next dialog answers with, so it has to be called before the command that
  // opens that dialog.
  auto pick = [&](const fs::path& folder) {
    dialogs->answer_next({platform::DialogAnswer::Kind::Path, folder.string()});
  };
  // An answer that does not parse gives an empty list, which the comparison of titles then
  // reports.
  auto titles_of = [](const std::string& json_text) {
    std::vector<std::string> out;
    if (auto items = json::from_text<std::vector<save_sync::LibraryItem>>(json_text); items.ok())
      for (const auto& item : *items) out.push_back(item.title);
    return out;
  };

  // The title is taken from the folder's name, here "Sample".
  pick(c / "Epic Games/Sample");
  auto one = call("add_manual_game_folder");
  ASSERT_TRUE(one.ok) << one.json;
  auto added = json::from_text<std::optional<save_sync::LibraryItem>>(one.json);
  ASSERT_TRUE(added.ok() && *added) << one.json;
  EXPECT_EQ((*added)->title, "Sample");

  pick(c / "windows/system32");
  auto system = call("add_manual_game_folder");
  EXPECT_FALSE(system.ok);
  EXPECT_NE(system.json.find("does not look like a game folder"), std::string::npos) << system.json;

  // The system folders of the prefix hold no game.
  pick(c / "windows");
  auto none = call("scan_folder_for_games");
  EXPECT_FALSE(none.ok);
  EXPECT_NE(none.json.find("Pylora found no game in that folder."), std::string::npos) << none.json;

  pick(home.path() / "picked");
  auto below = call("scan_folder_for_games");
  ASSERT_TRUE(below.ok) << below.json;
  // The picked folder counts itself; the linked one is not walked into.
  auto titles = titles_of(below.json);
  std::sort(titles.begin(), titles.end());
  // Byte order puts the capital N before the small p. "Far" is missing although the link to it
  // lies in the picked folder, since its real folder is outside.
  EXPECT_EQ(titles, (std::vector<std::string>{"Near", "picked"}));

  // A cancelled pick adds nothing.
  EXPECT_EQ(call("add_manual_game_folder").json, "null");
  // "Near" was the last title sent by the scan before, so the cancelled pick has sent no game
  // after it.
  EXPECT_EQ(sent_titles(server.requests()).back(), "Near");
}

// The items' answer is written a range of items a thread for a long list:
// the bytes are those of the list written by its codec, whatever the
// list's length (empty, too short to share, shared unevenly).
TEST(LibraryItemsAnswerTest, WrittenAsTheListOfItems) {
  // Zero checks the brackets of an empty list and one the absence of a comma. The odd lengths of
  // 1025 and 2999 leave ranges of unequal size when several threads share them, where a comma lost
  // or doubled at a seam would show.
  for (const std::size_t n : {0u, 1u, 3u, 1025u, 2999u}) {
    library_sync::LibraryItemsAnswer answer;
    for (std::size_t i = 0; i < n; ++i) {
      save_sync::LibraryItem& item = answer.items.emplace_back();
      item.key = "external:" + std::to_string(i);
      // Every seventh title has a two-byte character, quotes and a line break, so escaping is
      // compared too and the written lengths vary from item to item.
      item.title = i % 7 == 0 ? "caf\u00e9 \"" + std::to_string(i) + "\"\n" : "Game " + std::to_string(i);
      // Optional fields follow different divisors, so an item that has one is often followed by an
      // item that lacks it.
      if (i % 3 == 0) item.cover_url = "https://cdn.example/" + std::to_string(i) + ".png";
      if (i % 5 == 0) item.screenshot_urls = {"a", "b"};
      item.installed_here = i % 2 == 0;
      if (i % 4 == 0) item.hours = static_cast<std::int32_t>(i);
    }
    EXPECT_EQ(library_sync::to_json(answer), json::to_text(answer.items)) << n << " items";
  }
}

}  // namespace
}  // namespace pq
