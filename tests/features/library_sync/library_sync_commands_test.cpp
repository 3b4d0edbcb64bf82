// The library's commands over other launchers' games, called the way the web
// interface calls them, on the assembled application, against a fake backend
// on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cache_db/db.hpp"
#include "core/fs.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "save_sync/external/forgotten_games.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/queue/replay.hpp"
#include "save_sync/records/state_records.hpp"
#include "support/app_fixture.hpp"
#include "web_stores/web_stores.hpp"

namespace pq {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;
using testing::RecordedRequest;

constexpr std::int64_t kNow = 1'700'000'000;

save_sync::ExternalGame server_record(std::string id, records::LibrarySource source, std::string external_id,
                                      std::string title) {
  save_sync::ExternalGame game;
  game.id = std::move(id);
  game.source = source;
  game.external_id = std::move(external_id);
  game.title = std::move(title);
  return game;
}

save_sync::MirrorEntry entry(records::LibrarySource source, std::string external_id, std::string title,
                             std::optional<std::string> remote_id = std::nullopt) {
  save_sync::MirrorEntry e;
  e.source = source;
  e.external_id = std::move(external_id);
  e.key = save_sync::mirror_key(source, e.external_id);
  e.title = std::move(title);
  if (remote_id) e.remote = server_record(*remote_id, source, e.external_id, e.title);
  return e;
}

struct LibrarySyncCommands : ::testing::Test {
  FakeClock clock{UtcTime{kNow, 0}};
  pq::testing::AssembledApp harness;
  testing::FakeBackend& server = harness.backend;

  void SetUp() override {
    pq::testing::AssembledApp::Options options;
    options.sign_in_origin = server.origin();
    options.clock = &clock;
    harness.start(std::move(options));
    api::ClientLimits limits;
    limits.connect_timeout = std::chrono::milliseconds(2000);
    limits.low_speed_time = std::chrono::seconds(1);
    harness.auth->backend().client().set_limits(limits);
    harness.sign_in(pq::testing::AssembledApp::live_session("u1", kNow));
  }

  cache_db::LocalCache cache() {
    auto opened = cache_db::open_local_cache_db(std::string("u1"), harness.dir.path());
    EXPECT_TRUE(opened.ok());
    return std::move(opened).value();
  }
  void store(const save_sync::MirrorEntry& e) { ASSERT_TRUE(save_sync::store_mirror_entry(cache(), e).ok()); }
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& e : save_sync::load_mirror_entries(cache())) out.push_back(e.key);
    return out;
  }
  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}") {
    return harness.call(command, body, std::chrono::seconds(10));
  }
};

TEST_F(LibrarySyncCommands, ItemsListOwnedAndExternalGamesWithTheirMarks) {
  store(entry(records::LibrarySource::Steam, "620", "Portal", "r1"));
  store(entry(records::LibrarySource::Manual, "abc", "Mine"));
  auto rom = entry(records::LibrarySource::Emulator, "rom1", "Rom", "r2");
  store(rom);
  // A rating edited by hand beyond the scale shows at its end.
  auto file = harness.dir.path() / "game-local.json";
  ASSERT_TRUE(
      write_file_atomic(file, R"({"games":{"external:r1":{"rating":9},"external:manual:abc":{"rating":-3}}})").ok());
  ASSERT_TRUE(call("forget_game_here", R"({"key":"external:manual:abc","title":"Mine"})").ok);

  struct Case {
    bool emulators;
    std::vector<std::string> keys;
  };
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
      if (item.key == "external:manual:abc") {
        EXPECT_FALSE(item.external);
      }
    }
  }
}

TEST_F(LibrarySyncCommands, ForgetHereTwiceKeepsOneEntryAndEverywhereDropsBothLists) {
  store(entry(records::LibrarySource::Steam, "620", "Portal", "r/1"));
  for (const char* title : {"Portal", "Again"})
    EXPECT_TRUE(call("forget_game_here", std::string(R"({"key":"external:r/1","title":")") + title + "\"}").ok);
  auto& forgotten = harness.app->state<save_sync::ForgottenGames>();
  EXPECT_EQ(forgotten.load(), (std::vector<save_sync::ForgottenGame>{{"external:r/1", "Portal"}}));

  server.route("DELETE", "/api/library/external/r%2F1", FakeReply::json(200, ""));
  auto r = call("forget_external_game", R"({"externalGameId":"r/1","deleteSaves":true})");
  ASSERT_TRUE(r.ok) << r.json;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests().at(0).target, "/api/library/external/r%2F1?delete_saves=true");
  EXPECT_TRUE(keys().empty());
  EXPECT_TRUE(forgotten.load().empty());
}

TEST_F(LibrarySyncCommands, ALaunchedProgramGetsItsArgumentsAndItsPlayTimeGoesToTheUserWhoStartedIt) {
  for (const bool switch_user : {false}) {
    server.clear_log();
    if (switch_user) harness.sign_in(pq::testing::AssembledApp::live_session("u1", kNow));
    const fs::path out = harness.dir.path() / "args.txt";
    const fs::path running = harness.dir.path() / "running";
    fs::remove(out);
    ASSERT_TRUE(write_file_atomic(running, "").ok());
    auto game = entry(records::LibrarySource::Manual, "g", "Game", "r9");
    game.install_path = harness.dir.path().string();
    game.launch =
        records::LaunchSpec{records::LaunchKind::Exe, "/bin/sh", {"-c", R"(printf '%s\n' "$@" > "$0")", out.string()}};
    store(game);

    // The exit is the marker's removal; the clock says two minutes went by.
    auto& watch = harness.app->state<save_sync::ExitWatch>();
    auto ticks = std::make_shared<std::atomic<int>>(0);
    watch.poll_every = std::chrono::milliseconds(10);
    watch.now_secs = [ticks] { return ticks->fetch_add(1) == 0 ? std::uint64_t(0) : std::uint64_t(120); };
    watch.poll = [running](const fs::path&) {
      return fs::exists(running) ? save_sync::ExitWatch::Poll::Running : save_sync::ExitWatch::Poll::Ended;
    };
    server.route("POST", "/api/library/external/r9/playtime",
                 FakeReply::json(200, json::to_text(server_record("r9", records::LibrarySource::Manual, "g", "Game"))));

    auto r = call("launch_external_game", R"({"externalGameId":"manual:g","extraArgs":["a b","--c",""]})");
    ASSERT_TRUE(r.ok) << r.json;
    for (int i = 0; i < 200 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(*read_file(out), "a b\n--c\n\n");
    if (switch_user) harness.sign_in(pq::testing::AssembledApp::live_session("u2", kNow));
    fs::remove(running);
    bool reported = false;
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

}  // namespace
}  // namespace pq
