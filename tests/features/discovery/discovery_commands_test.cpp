// The discovery commands, called the way the web interface calls them, on
// the assembled application, over the development service's fixture prefix
// and a fake backend on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "cache_db/db.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "cache_db/save_state.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/uuid.hpp"
#include "discovery/records.hpp"
#include "discovery/store.hpp"
#include "fakes/dev_service.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "game_folders/path_keys.hpp"
#include "json/reader.hpp"
#include "records/discovery.hpp"
#include "records/save_path_candidate.hpp"
#include "save_sync/external/forgotten_games.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/records/state_records.hpp"
#include "support/app_fixture.hpp"
#include "support/scoped_env.hpp"

namespace pq {
namespace {

namespace fs = std::filesystem;
using discovery::DiscoveredGame;
using testing::FakeReply;
using testing::RecordedRequest;

constexpr std::int64_t kNow = 1'700'000'000;

using testing::ScopedEnv;

// The fake backend: the ranking answers each executable by the table (an
// unknown option for Star Pilot), the library sync echoes the sent games.
FakeReply backend(const RecordedRequest& req) {
  if (req.method == "POST" && req.path() == "/api/library/external/candidates/rank") {
    auto body = json::parse(req.body);
    if (!body.ok()) return FakeReply::json(400, "{}");
    records::game_discovery::RankResponse answer;
    for (const auto& c : body->find("candidates")->as_array()) {
      const auto exe = c.find("exe_name")->as_string();
      std::optional<std::string> choice;
      if (exe == "HollowTide-Win64-Shipping.exe") choice = "grandparent";
      if (exe == "StarPilot.exe") choice = "nowhere";
      answer.candidates.push_back({c.find("candidate_id")->as_string(), choice});
    }
    return FakeReply::json(200, json::to_text(answer));
  }
  if (req.method == "PUT" && req.path() == "/api/library/external/sync") {
    auto sent = json::from_text<save_sync::SyncRequest>(req.body);
    if (!sent.ok()) return FakeReply::json(400, "{}");
    save_sync::SyncResponse answer;
    for (const auto& g : sent->games) {
      save_sync::ExternalGame game;
      game.id = "id-" + g.external_id;
      game.source = g.source;
      game.external_id = g.external_id;
      game.title = g.title;
      answer.games.push_back(std::move(game));
    }
    return FakeReply::json(200, json::to_text(answer));
  }
  return FakeReply::json(404, "{}");
}

struct DiscoveryCommands : ::testing::Test {
  pq::testing::TempDir home;
  ScopedEnv data_home{"XDG_DATA_HOME", home.path().string()};
  pq::testing::DevService dev{{.state_dir = home.path() / "dev"}};
  fs::path prefix = pq::testing::dev_wine_prefix(dev);
  ScopedEnv wine_prefix{"WINEPREFIX", prefix.string()};
  FakeClock clock{UtcTime{kNow, 0}};
  pq::testing::AssembledApp harness;
  testing::FakeBackend& server = harness.backend;

  void TearDown() override { log::shutdown(); }
  std::string log_text() {
    auto text = read_file(home.path() / "logs" / "pylora.log");
    return text.ok() ? *text : std::string();
  }
  void SetUp() override {
    log::init({.level = log::Level::Info, .to_stdout = false, .folder = home.path() / "logs"});
    pq::testing::AssembledApp::Options options;
    options.sign_in_origin = server.origin();
    options.clock = &clock;
    harness.start(std::move(options));
    harness.sign_in(pq::testing::AssembledApp::live_session("u1", kNow));
    harness.auth->set_cloud_user_id("cloud-1");
    server.set_handler(backend);
  }
  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}") {
    return harness.call(command, body, std::chrono::seconds(20));
  }
  std::vector<DiscoveredGame> discover() {
    auto r = call("discover_games");
    EXPECT_TRUE(r.ok) << r.json;
    auto games = json::from_text<std::vector<DiscoveredGame>>(r.json);
    EXPECT_TRUE(games.ok()) << r.json;
    return games.ok() ? *games : std::vector<DiscoveredGame>{};
  }
  fs::path c(const std::string& relative) { return prefix / "drive_c" / relative; }
};

TEST_F(DiscoveryCommands, DiscoverRanksWithFolderEvidenceRemembersAndAcceptAddsTheGame) {
  auto games = discover();
  std::vector<std::string> found;
  for (const auto& g : games) found.push_back(g.title + "@" + g.root_path);
  // Sorted by title; Hollow Tide's root is the option the backend chose, the
  // others the local choice (no answer, or an option it does not have).
  EXPECT_EQ(found, (std::vector<std::string>{"Hollow Tide@" + c("Games/Hollow Tide").string(),
                                             "Lumen Drift@" + c("Games/Lumen Drift").string(),
                                             "Star Pilot@" + c("users/demo/Downloads/Star Pilot").string()}));
  for (const auto& g : games) EXPECT_EQ(g.key, game_folders::path_sha256(g.root_path));

  std::vector<RecordedRequest> ranks;
  for (const auto& req : server.requests())
    if (req.path() == "/api/library/external/candidates/rank") ranks.push_back(req);
  ASSERT_EQ(ranks.size(), 1u);
  auto body = json::from_text<discovery::RankBody>(ranks[0].body);
  ASSERT_TRUE(body.ok()) << ranks[0].body;
  EXPECT_EQ(body->os, "windows");
  ASSERT_EQ(body->candidates.size(), 3u);  // Lumen Drift from both sources counts once
  for (const auto& cand : body->candidates) {
    ASSERT_FALSE(cand.roots.empty()) << cand.exe_name;
    EXPECT_EQ(cand.roots[0].option_id, "exe_dir");
    EXPECT_GE(cand.roots[0].exe_count, 1u) << cand.exe_name;  // the evidence of its folder
    EXPECT_GE(cand.roots[0].file_count, 1u) << cand.exe_name;
  }
  const auto log = log_text();
  EXPECT_EQ(log.find(prefix.string()), std::string::npos) << "a path in clear in the log";
  EXPECT_NE(log.find("ranking batch outcome=ok sent=3 answered=3"), std::string::npos);

  // Every answered candidate has its verdict: a second pass asks nothing.
  auto& store = harness.app->state<discovery::DiscoveryStore>();
  EXPECT_EQ(store.load_verdicts().size(), 3u);
  server.clear_log();
  EXPECT_EQ(discover().size(), 3u);
  for (const auto& req : server.requests()) EXPECT_NE(req.path(), "/api/library/external/candidates/rank");

  // Accept Lumen Drift (twice) and an unknown key: one library item.
  ASSERT_TRUE(write_file_atomic(c("Games/Lumen Drift/Saves/slot1.sav"), "progress").ok());
  const auto lumen = games[1].key;
  auto r = call("accept_discovered_games", R"({"keys":[")" + lumen + R"(",")" + lumen + R"(","nope"]})");
  ASSERT_TRUE(r.ok) << r.json;
  auto items = json::from_text<std::vector<save_sync::LibraryItem>>(r.json);
  ASSERT_TRUE(items.ok()) << r.json;
  ASSERT_EQ(items->size(), 1u) << r.json;
  EXPECT_EQ((*items)[0].title, "Lumen Drift");
  // Its save folders come from the discovery chooser: the search's folders
  // are guesses of level 4.
  r = call("list_save_path_candidates", R"({"subject":")" + (*items)[0].key + "\"}");
  ASSERT_TRUE(r.ok) << r.json;
  auto candidates = json::from_text<std::vector<records::SavePathCandidate>>(r.json);
  ASSERT_TRUE(candidates.ok()) << r.json;
  ASSERT_FALSE(candidates->empty()) << r.json;
  for (const auto& cand : *candidates) {
    EXPECT_EQ(cand.reason, "guess") << r.json;
    EXPECT_EQ(cand.level, std::optional<std::uint8_t>(4)) << r.json;
  }
  std::vector<std::string> left;
  for (const auto& g : store.load_last()) left.push_back(g.title);
  EXPECT_EQ(left, (std::vector<std::string>{"Hollow Tide", "Star Pilot"}));

  // Nothing matched: an empty answer, nothing written.
  r = call("accept_discovered_games", R"({"keys":[]})");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "[]");
  EXPECT_NE(log_text().find("accept matched nothing keys=0 last=2"), std::string::npos);
}

// A store game installed in a folder discovery walks is the user's already:
// it is not offered again while the library has it installed.
TEST_F(DiscoveryCommands, TheStoresOwnInstallIsNotOfferedAsDiscovered) {
  records::OwnedGameShort owned;
  owned.id = parse_uuid("00000000-0000-4000-8000-000000000001").value();
  owned.game.id = parse_uuid("00000000-0000-4000-8000-000000000101").value();
  owned.game_id = owned.game.id;
  owned.game.title = "Owned Quest";
  owned.installed = true;
  const fs::path library = c("Games");
  const fs::path install = library / owned.game.id.to_string();
  ASSERT_TRUE(write_file_atomic(install / "OwnedQuest.exe", "MZ").ok());
  ASSERT_TRUE(write_file_atomic(install / "Data" / "pack0.pak", std::string(512, 'p')).ok());
  ASSERT_TRUE(call("set_download_install_directory", R"({"path":")" + library.string() + "\"}").ok);
  auto opened = cache_db::open_local_cache_db(std::string("u1"), harness.dir.path());
  ASSERT_TRUE(opened.ok());
  auto roots = [this] {
    std::set<std::string> out;
    for (const auto& g : discover()) out.insert(g.root_path);
    return out;
  };

  ASSERT_TRUE(cache_db::replace_owned_games(*opened, {owned}).ok());
  auto found = roots();
  EXPECT_FALSE(found.contains(install.string()));
  EXPECT_EQ(found.size(), 3u);
  EXPECT_NE(log_text().find("installs read known=0 pylora=1 "), std::string::npos);

  owned.installed = false;  // uninstalled: the folder left behind is a game like any other
  ASSERT_TRUE(cache_db::replace_owned_games(*opened, {owned}).ok());
  EXPECT_TRUE(roots().contains(install.string()));
  EXPECT_NE(log_text().find("installs read known=0 pylora=0 "), std::string::npos);
}

TEST_F(DiscoveryCommands, ARejectedGameLeavesTheListAndIsNotFoundAgain) {
  auto games = discover();
  ASSERT_EQ(games.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    auto r = call("reject_discovered_game", R"({"key":")" + games[0].key + "\"}");
    ASSERT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.json, "null");
  }
  auto& store = harness.app->state<discovery::DiscoveryStore>();
  EXPECT_EQ(store.load_refused(), std::vector<std::string>{games[0].key});
  auto again = discover();
  ASSERT_EQ(again.size(), 2u);
  for (const auto& g : again) EXPECT_NE(g.key, games[0].key);
}

TEST_F(DiscoveryCommands, AGameWhoseFolderWentIsLeftOutAndBothKeysLeaveTheList) {
  auto games = discover();
  ASSERT_EQ(games.size(), 3u);
  fs::remove_all(games[2].root_path);  // Star Pilot is deleted since
  auto r = call("accept_discovered_games", R"({"keys":[")" + games[0].key + R"(",")" + games[2].key + "\"]}");
  ASSERT_TRUE(r.ok) << r.json;
  auto items = json::from_text<std::vector<save_sync::LibraryItem>>(r.json);
  ASSERT_TRUE(items.ok()) << r.json;
  ASSERT_EQ(items->size(), 1u) << r.json;
  EXPECT_EQ((*items)[0].title, "Hollow Tide");
  auto& store = harness.app->state<discovery::DiscoveryStore>();
  ASSERT_EQ(store.load_last().size(), 1u);
  EXPECT_EQ(store.load_last()[0].title, "Lumen Drift");

  // Only gone folders: nothing added, the list stays.
  fs::remove_all(games[1].root_path);
  r = call("accept_discovered_games", R"({"keys":[")" + games[1].key + "\"]}");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "[]");
  EXPECT_EQ(store.load_last().size(), 1u);
  EXPECT_NE(log_text().find("accept found no readable folder keys=1"), std::string::npos);
}

TEST_F(DiscoveryCommands, AcceptedOfflineTheGameIsKeptLocalAndListed) {
  auto games = discover();
  ASSERT_EQ(games.size(), 3u);
  server.set_handler([](const RecordedRequest& req) {
    if (req.path() == "/api/library/external/sync") return FakeReply::reset();
    return backend(req);
  });
  auto r = call("accept_discovered_games", R"({"keys":[")" + games[1].key + "\"]}");
  ASSERT_TRUE(r.ok) << r.json;
  auto items = json::from_text<std::vector<save_sync::LibraryItem>>(r.json);
  ASSERT_TRUE(items.ok()) << r.json;
  ASSERT_EQ(items->size(), 1u) << r.json;
  EXPECT_EQ((*items)[0].title, "Lumen Drift");
  bool tried = false;
  for (const auto& req : server.requests()) tried = tried || req.path() == "/api/library/external/sync";
  EXPECT_TRUE(tried) << "the sync was not tried";
  auto& store = harness.app->state<discovery::DiscoveryStore>();
  std::vector<std::string> left;
  for (const auto& g : store.load_last()) left.push_back(g.title);
  EXPECT_EQ(left, (std::vector<std::string>{"Hollow Tide", "Star Pilot"}));
  // Still offline, the library lists it from the local copy.
  r = call("get_library_items", R"({"cloudSaves":false,"emulators":false})");
  ASSERT_TRUE(r.ok) << r.json;
  auto listed = json::from_text<std::vector<save_sync::LibraryItem>>(r.json);
  ASSERT_TRUE(listed.ok()) << r.json;
  std::size_t lumen = 0;
  for (const auto& item : *listed) lumen += item.key == (*items)[0].key ? 1 : 0;
  EXPECT_EQ(lumen, 1u) << r.json;
}

TEST_F(DiscoveryCommands, AnAcceptedGameIsALibraryItemWithASaveRowAfterTheNextRefresh) {
  auto games = discover();
  ASSERT_EQ(games.size(), 3u);
  auto r = call("accept_discovered_games", R"({"keys":[")" + games[1].key + "\"]}");
  ASSERT_TRUE(r.ok) << r.json;
  auto accepted = json::from_text<std::vector<save_sync::LibraryItem>>(r.json);
  ASSERT_TRUE(accepted.ok() && accepted->size() == 1u) << r.json;
  const std::string key = (*accepted)[0].key;
  EXPECT_EQ(key, "external:id-" + (*accepted)[0].external->external_id) << "the item is keyed by the server's id";

  // The page's refresh with cloud saves on: the game is listed with its save
  // state, and the row behind it is kept in this user's cache.
  r = call("get_library_items", R"({"cloudSaves":true,"emulators":false})");
  ASSERT_TRUE(r.ok) << r.json;
  auto listed = json::from_text<std::vector<save_sync::LibraryItem>>(r.json);
  ASSERT_TRUE(listed.ok()) << r.json;
  const save_sync::LibraryItem* item = nullptr;
  for (const auto& i : *listed)
    if (i.key == key) item = &i;
  ASSERT_NE(item, nullptr) << r.json;
  EXPECT_EQ(item->title, "Lumen Drift");
  EXPECT_EQ(item->install_path, std::optional<std::string>(games[1].root_path));
  ASSERT_TRUE(item->cloud.has_value()) << r.json;
  EXPECT_EQ(item->cloud->subject, key);
  auto opened = cache_db::open_local_cache_db(std::string("u1"), harness.dir.path());
  ASSERT_TRUE(opened.ok());
  auto row = cache_db::load_save_state(*opened, key);
  ASSERT_TRUE(row.ok()) << row.error();
  ASSERT_TRUE(row->has_value()) << "no save row for " << key;
  EXPECT_EQ((*row)->subject, key);
}

TEST_F(DiscoveryCommands, ForgottenGamesAreListedAndReadAgain) {
  auto r = call("list_forgotten_games");
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, "[]");
  // Reading a game that is not forgotten succeeds and writes nothing.
  auto& forgotten = harness.app->state<save_sync::ForgottenGames>();
  ASSERT_TRUE(call("read_game_again", R"({"key":"external:x"})").ok);
  EXPECT_FALSE(fs::exists(forgotten.file()));
  ASSERT_TRUE(call("forget_game_here", R"({"key":"external:x","title":"X"})").ok);
  r = call("list_forgotten_games");
  EXPECT_EQ(r.json, R"([{"key":"external:x","title":"X"}])");
  ASSERT_TRUE(call("read_game_again", R"({"key":"external:x"})").ok);
  EXPECT_EQ(call("list_forgotten_games").json, "[]");
}

// ---- the pass end to end against the development service's rank route

constexpr std::size_t kGeneratedGames = 57;  // with the prefix's own three: 60 pending

struct DiscoveryPass : ::testing::Test {
  pq::testing::TempDir home;
  ScopedEnv data_home{"XDG_DATA_HOME", home.path().string()};
  pq::testing::DevService dev{{.state_dir = home.path() / "dev"}};
  fs::path prefix = pq::testing::dev_wine_prefix(dev);
  ScopedEnv wine_prefix{"WINEPREFIX", prefix.string()};
  FakeClock clock{UtcTime{kNow, 0}};
  pq::testing::AssembledApp harness;

  // What the service answers its rank requests, one element a request, in
  // order ("ok": the seeded choices; "offline": the connection is reset).
  static json::Value answers() {
    auto status = [](unsigned code, std::string body) {
      json::Object fault;
      fault["status"] = json::Value(static_cast<std::uint64_t>(code));
      fault["body"] = *json::parse(body);
      return json::Value(std::move(fault));
    };
    return json::Value(json::Array{
        "ok", "ok", "ok",  // 60 pending: 25, 25, 10
        "ok", "offline",   // again with no store: the third batch is not sent
        status(429, R"({"error":"rate_limited","retry_after_seconds":120})"),  //
        status(429, R"({"error":"rate_limited"})"),                            // 900 s
        status(404, R"({"error":"not_found"})"),                               // 21,600 s
        status(500, R"({"error":"internal"})"),                                // no back-off
    });
  }

  void SetUp() override {
    log::init({.level = log::Level::Info, .to_stdout = false, .folder = home.path() / "logs"});
    for (std::size_t i = 0; i < kGeneratedGames; ++i) {
      const fs::path game = prefix / "drive_c" / "Games" / ("Game " + std::to_string(i));
      ASSERT_TRUE(write_file_atomic(game / ("Game" + std::to_string(i) + ".exe"), "MZ").ok());
      ASSERT_TRUE(write_file_atomic(game / "Data" / "pack0.pak", std::string(512, 'p')).ok());
    }
    json::Value token(json::Object{});
    token["sub"] = json::Value(dev.users().front().sub);
    token["exp"] = json::Value(static_cast<long long>(4'000'000'000LL));
    dev.section("access_tokens")["access-1"] = std::move(token);
    auto& section = dev.section("discovery");
    section["rank_faults"] = answers();
    section["rank_choices"]["Game7.exe"] = json::Value("install_dir");  // an option no candidate has
    pq::testing::AssembledApp::Options options;
    options.api_origin = dev.origin();
    options.clock = &clock;
    harness.start(std::move(options));
    sign_in();
    harness.auth->set_cloud_user_id(dev.users().front().user_id);
  }
  // A session made now by the test's clock whose token outlives the hours
  // the clock is moved on.
  void sign_in() {
    auto session = pq::testing::AssembledApp::live_session("u1", clock.unix_secs());
    session.tokens.expires_at += 86'400;
    harness.sign_in(session);
  }
  void TearDown() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // background work settles
    log::shutdown();
  }
  std::string log_text() {
    auto text = read_file(home.path() / "logs" / "pylora.log");
    return text.ok() ? *text : std::string();
  }
  // One pass: the sizes of the rank requests it sent and the games it found.
  std::pair<std::vector<std::size_t>, std::size_t> pass() {
    const auto before = dev.requests().size();
    auto r = harness.call("discover_games", "{}", std::chrono::seconds(30));
    EXPECT_TRUE(r.ok) << r.json;
    auto games = json::from_text<std::vector<DiscoveredGame>>(r.json);
    EXPECT_TRUE(games.ok()) << r.json;
    std::vector<std::size_t> sent;
    const auto requests = dev.requests();
    std::string previous;
    for (std::size_t i = before; i < requests.size(); ++i) {
      if (requests[i].path() != "/api/library/external/candidates/rank") continue;
      // The transport's own resend over a fresh connection after a reset is one batch.
      if (requests[i].body == previous) continue;
      previous = requests[i].body;
      auto body = json::from_text<discovery::RankBody>(requests[i].body);
      EXPECT_TRUE(body.ok()) << requests[i].body;
      if (!body.ok()) continue;
      EXPECT_EQ(body->os, "windows");
      for (std::size_t c = 0; c < body->candidates.size(); ++c) {
        // Each batch numbers on from the one before it.
        std::size_t offset = 0;
        for (auto n : sent) offset += n;
        EXPECT_EQ(body->candidates[c].candidate_id, "c" + std::to_string(offset + c));
      }
      sent.push_back(body->candidates.size());
    }
    return {sent, games.ok() ? games->size() : 0};
  }
  std::size_t verdicts() { return harness.app->state<discovery::DiscoveryStore>().load_verdicts().size(); }
  void advance(std::int64_t seconds) { clock.advance(std::chrono::seconds(seconds)); }
};

TEST_F(DiscoveryPass, SixtyCandidatesAreRankedInBatchesAndEachRefusalBacksOffOnTheAppsClock) {
  using Sent = std::vector<std::size_t>;
  auto [sent, found] = pass();
  EXPECT_EQ(sent, (Sent{25, 25, 10}));
  EXPECT_EQ(found, 60u);
  EXPECT_EQ(verdicts(), 60u);  // Game7's unknown option too: the local choice, remembered
  auto& store = harness.app->state<discovery::DiscoveryStore>();
  std::vector<std::string> game7;
  for (const auto& g : store.load_last())
    if (g.exe_path.ends_with("Game7.exe")) game7.push_back(g.root_path);
  EXPECT_EQ(game7, std::vector<std::string>{(prefix / "drive_c" / "Games" / "Game 7").string()});
  EXPECT_EQ(pass().first, Sent{});  // every one remembered

  // From scratch; the second batch finds the service unreachable.
  ASSERT_TRUE(fs::remove(store.file()));
  std::tie(sent, found) = pass();
  EXPECT_EQ(sent, (Sent{25, 25}));
  EXPECT_EQ(found, 60u) << "the unranked ones are decided locally";
  EXPECT_EQ(verdicts(), 25u);
  EXPECT_NE(log_text().find("ranking batch outcome=offline sent=25"), std::string::npos);

  // 429 with its delay, 429 without (900 s), 404 (6 hours), each asked
  // again only once its delay has passed on the clock; 500 sets none.
  struct Refusal {
    std::int64_t backoff;
  };
  for (const Refusal r : {Refusal{120}, Refusal{900}, Refusal{21'600}}) {
    EXPECT_EQ(pass().first, Sent{25}) << r.backoff;  // refused: what follows is not sent
    EXPECT_EQ(pass().first, Sent{}) << r.backoff;
    advance(r.backoff - 1);
    EXPECT_EQ(pass().first, Sent{}) << r.backoff;
    advance(1);
  }
  EXPECT_EQ(pass().first, Sent{25}) << "the 500";
  EXPECT_EQ(verdicts(), 25u);
  EXPECT_EQ(pass().first, (Sent{25, 10})) << "no back-off after a 500";
  EXPECT_EQ(verdicts(), 60u);
  const auto log = log_text();
  EXPECT_NE(log.find("ranking skipped outcome=backoff"), std::string::npos);
  EXPECT_NE(log.find("ranking batch outcome=refused sent=25"), std::string::npos);

  // Verdicts are remembered for 30 days by the same clock.
  advance(29 * 86'400);
  sign_in();
  EXPECT_EQ(pass().first, Sent{});
  advance(2 * 86'400);
  sign_in();
  EXPECT_EQ(pass().first, (Sent{25, 25, 10}));

  // No line of the log names a path in clear.
  for (const auto& text : {prefix.string(), home.path().string(), std::string("drive_c"), std::string("Game 7")})
    EXPECT_EQ(log_text().find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace pq
