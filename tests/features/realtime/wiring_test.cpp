// The real-time connection inside the assembled application: each connection
// republishes presence for the open games and runs the external-library sync
// (the queue replay, then the upload) and a reconcile pass, as the start does
// when it finds a session; a change of user ends the connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include "api/send.hpp"
#include "cache_db/save_state.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_ws_server.hpp"
#include "game_launch/state.hpp"
#include "realtime/connection.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/queue/queue.hpp"
#include "save_sync/rows/rows.hpp"
#include "support/app_fixture.hpp"

namespace pq {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::FakeWsServer;
using testing::RecordedRequest;

constexpr std::int64_t kNow = 1'700'000'000;

struct ConnectedApp : ::testing::Test {
  FakeClock clock{UtcTime{kNow, 0}};
  pq::testing::AssembledApp harness;
  FakeWsServer ws;

  void SetUp() override {
    pq::testing::AssembledApp::Options options;
    options.sign_in_origin = harness.backend.origin();
    options.clock = &clock;
    options.signed_in = pq::testing::AssembledApp::live_session("u1", kNow);
    options.cloud_user_id = "user-1";
    harness.backend.set_handler([](const RecordedRequest&) { return FakeReply::json(200, "{}"); });
    harness.start(std::move(options));
    auto& state = harness.app->state<realtime::WsState>();
    state.options().url = ws.url();
    state.options().sleep = [](std::chrono::milliseconds) { return rt::sleep_for(10ms); };
    // The start's own sync runs the same steps as a connection's; it has
    // ended before any test counts.
    ASSERT_TRUE(FakeWsServer::wait([&] { return count("PUT", "/api/library/external/sync") == 1; }));
    std::this_thread::sleep_for(100ms);
    harness.backend.clear_log();
  }
  std::size_t count(const std::string& method, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : harness.backend.requests())
      if (r.method == method && r.path() == path) ++n;
    return n;
  }
  // Cloud saves on, and a title whose save folder (below the test's folder)
  // holds one file, ready for its backup.
  void saved_title(const std::string& subject, const std::string& folder_name) {
    auto& engine = harness.app->state<save_sync::SaveEngine>();
    engine.state->cloud_saves.set(true);
    auto cache = engine.open_cache();
    ASSERT_TRUE(cache.ok()) << cache.error();
    const auto folder = harness.dir.path() / folder_name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "slot1.sav") << "x";
    save_sync::SaveState row;
    row.subject = subject;
    row.state = "synced";
    row.detection = "confirmed";
    row.path_level = 4;
    row.save_path = folder.string();
    ASSERT_TRUE(cache_db::store_save_state(*cache, row).ok());
  }
  std::size_t delivered(const std::string& event) {
    harness.loop.run_pending();
    std::size_t n = 0;
    for (const auto& d : harness.windows.delivered())
      if (d.event == event) ++n;
    return n;
  }
};

TEST_F(ConnectedApp, EachConnectionRepublishesPresenceAndSyncsTheExternalLibrary) {
  auto& sessions = harness.app->state<game_launch::GameLaunchState>();
  sessions.tracker->open_session("game-1", "user-1", clock.boot_nanos(), true);
  sessions.tracker->open_session("game-2", "user-1", clock.boot_nanos(), true);

  ASSERT_TRUE(harness.call("ws_connect").ok);
  ASSERT_TRUE(FakeWsServer::wait([&] { return ws.auth_frames().size() == 1; }));
  EXPECT_EQ(ws.auth_frames()[0], R"({"token":"access-1","type":"auth"})");
  // One presence per open play session, one sync per connection.
  ASSERT_TRUE(FakeWsServer::wait([&] { return count("PUT", "/api/presence/me") == 2; }));
  ASSERT_TRUE(FakeWsServer::wait([&] { return count("PUT", "/api/library/external/sync") == 1; }));
  ws.drop();
  ASSERT_TRUE(FakeWsServer::wait([&] { return ws.auth_frames().size() == 2; }));
  ASSERT_TRUE(FakeWsServer::wait([&] { return count("PUT", "/api/presence/me") == 4; }));
  ASSERT_TRUE(FakeWsServer::wait([&] { return count("PUT", "/api/library/external/sync") == 2; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count("PUT", "/api/presence/me"), 4u);
  std::multiset<std::string> bodies;
  for (const auto& r : harness.backend.requests()) {
    if (r.path() == "/api/presence/me") bodies.insert(r.body);
  }
  EXPECT_EQ(bodies, (std::multiset<std::string>{R"({"game_id":"game-1"})", R"({"game_id":"game-1"})",
                                                R"({"game_id":"game-2"})", R"({"game_id":"game-2"})"}));
  EXPECT_EQ(delivered("ws-status"), 3u);  // open, closed, open
  // The catch-ups end before the application does: a transfer still open
  // when the runtime stops is dropped with its task.
  ASSERT_TRUE(harness.call("ws_disconnect").ok);
  std::this_thread::sleep_for(300ms);
}

TEST_F(ConnectedApp, ACloudSaveEventWithATextSubjectRefreshesThatRowOnce) {
  const std::string subject = "pylora:6f1c2d3e-0000-4000-8000-000000000001";
  auto& engine = harness.app->state<save_sync::SaveEngine>();
  engine.state->cloud_saves.set(true);
  auto cache = engine.open_cache();
  ASSERT_TRUE(cache.ok()) << cache.error();
  save_sync::SaveState row;
  row.subject = subject;
  row.state = "synced";
  row.detection = "confirmed";
  ASSERT_TRUE(cache_db::store_save_state(*cache, row).ok());
  const std::string record = "/api/cloud-saves/pylora%3A6f1c2d3e-0000-4000-8000-000000000001";

  ASSERT_TRUE(harness.call("ws_connect").ok);
  ASSERT_TRUE(FakeWsServer::wait([&] { return ws.auth_frames().size() == 1; }));
  harness.backend.clear_log();
  ws.send_text(R"({"type":"cloud_save_updated","data":{"subject":7}})");
  ws.send_text(R"({"type":"cloud_save_updated","data":{"subject":")" + subject + R"("}})");
  ASSERT_TRUE(FakeWsServer::wait([&] { return delivered("ws-event") == 2; }));
  ASSERT_TRUE(FakeWsServer::wait([&] { return count("GET", record) == 1; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count("GET", record), 1u);
  std::size_t cloud_reads = 0;
  for (const auto& r : harness.backend.requests()) cloud_reads += r.path().rfind("/api/cloud-saves", 0) == 0;
  EXPECT_EQ(cloud_reads, 1u);  // the number subject pulled nothing
  ASSERT_TRUE(harness.call("ws_disconnect").ok);
  std::this_thread::sleep_for(100ms);
}

TEST_F(ConnectedApp, EachConnectionRunsAReconcilePassOverTheSavedTitles) {
  const std::string subject = "pylora:6f1c2d3e-0000-4000-8000-000000000002";
  ASSERT_NO_FATAL_FAILURE(saved_title(subject, "save"));
  // The pass backs the title up: one new version per connection.
  const std::string versions = "/api/cloud-saves/pylora%3A6f1c2d3e-0000-4000-8000-000000000002/versions";

  ASSERT_TRUE(harness.call("ws_connect").ok);
  ASSERT_TRUE(FakeWsServer::wait([&] { return count("POST", versions) == 1; }));
  ws.drop();
  ASSERT_TRUE(FakeWsServer::wait([&] { return ws.auth_frames().size() == 2; }));
  ASSERT_TRUE(FakeWsServer::wait([&] { return count("POST", versions) == 2; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count("POST", versions), 2u);
  ASSERT_TRUE(harness.call("ws_disconnect").ok);
  std::this_thread::sleep_for(300ms);
}

// A backup already under way when the connection comes back misses that
// connection's replay and pass; when it then fails for want of the
// connection, the queue is replayed again at once rather than at the next
// connection or pass.
TEST_F(ConnectedApp, ABackupThatFailsOfflineAfterTheConnectionCameBackIsRetried) {
  const std::string subject = "pylora:6f1c2d3e-0000-4000-8000-000000000003";
  const std::string versions = "/api/cloud-saves/pylora%3A6f1c2d3e-0000-4000-8000-000000000003/versions";
  auto& queue = harness.app->state<save_sync::SaveQueue>();
  for (const auto& entry : queue.queued_operations()) queue.remove_queued_operation(entry);
  ASSERT_NO_FATAL_FAILURE(saved_title(subject, "save3"));
  // The first upload was sent while the backend was away: its connection
  // breaks only once the backend is back.
  std::atomic<int> uploads{0};
  harness.backend.set_handler([&](const RecordedRequest& r) {
    if (r.method == "POST" && r.path() == versions && uploads++ == 0) return FakeReply::reset().after(4000ms);
    return FakeReply::json(200, "{}");
  });
  auto queued_backups = [&] {
    std::size_t n = 0;
    for (const auto& entry : queue.queued_operations())
      n += std::holds_alternative<save_sync::QueuedBackup>(entry.op.value);
    return n;
  };

  ASSERT_TRUE(harness.call("ws_connect").ok);
  ASSERT_TRUE(FakeWsServer::wait([&] { return count("POST", versions) == 1; }));
  ASSERT_TRUE(FakeWsServer::wait([&] { return count("PUT", "/api/library/external/sync") == 1; }));
  ws.drop();
  // The second connection's catch-up ends while the upload is still out.
  ASSERT_TRUE(FakeWsServer::wait([&] { return count("PUT", "/api/library/external/sync") == 2; }));
  EXPECT_EQ(count("POST", versions), 1u);
  // Once the upload breaks, the title is queued and retried at once.
  ASSERT_TRUE(FakeWsServer::wait([&] { return count("POST", versions) == 2; }, 8s))
      << "the title stayed at \"no connection\"";
  EXPECT_TRUE(FakeWsServer::wait([&] { return queued_backups() == 0; }));
  ASSERT_TRUE(harness.call("ws_disconnect").ok);
  std::this_thread::sleep_for(300ms);
}

TEST_F(ConnectedApp, AChangeOfUserEndsTheConnection) {
  ASSERT_TRUE(harness.call("ws_connect").ok);
  ASSERT_TRUE(FakeWsServer::wait([&] { return ws.auth_frames().size() == 1; }));
  ws.send_text(R"({"type":"presence","data":{"userId":"u9"}})");
  ASSERT_TRUE(FakeWsServer::wait([&] { return delivered("ws-event") == 1; }));
  harness.sign_in(pq::testing::AssembledApp::live_session("u2", kNow));
  std::this_thread::sleep_for(100ms);
  ws.send_text(R"({"type":"presence","data":{"userId":"u9"}})");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(delivered("ws-event"), 1u);
  EXPECT_EQ(ws.connections(), 1u);
  // The new user's page connects afresh.
  ASSERT_TRUE(harness.call("ws_connect").ok);
  ASSERT_TRUE(FakeWsServer::wait([&] { return ws.auth_frames().size() == 2; }));
}

TEST_F(ConnectedApp, EachConnectionReplaysTheQueueOnceBeforeItsOwnSync) {
  // A playtime report the backend keeps refusing for now stays queued, so
  // each replay sends it again.
  const std::string playtime = "/api/library/external/ext-1/playtime";
  harness.backend.set_handler([playtime](const RecordedRequest& r) {
    return r.path() == playtime ? FakeReply::json(503, R"({"error":"busy"})") : FakeReply::json(200, "{}");
  });
  harness.app->state<save_sync::SaveQueue>().enqueue_save_operation(
      "user-1", save_sync::QueuedOp{save_sync::QueuedPlaytime{"ext-1", 600, "2023-11-14T22:13:20Z", "op-1"}});
  harness.backend.clear_log();

  ASSERT_TRUE(harness.call("ws_connect").ok);
  ASSERT_TRUE(FakeWsServer::wait([&] { return count("PUT", "/api/library/external/sync") == 1; }));
  EXPECT_EQ(count("POST", playtime), 1u);
  ws.drop();
  ASSERT_TRUE(FakeWsServer::wait([&] { return count("PUT", "/api/library/external/sync") == 2; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count("POST", playtime), 2u);
  EXPECT_EQ(count("PUT", "/api/library/external/sync"), 2u);
  ASSERT_TRUE(harness.call("ws_disconnect").ok);
  std::this_thread::sleep_for(300ms);
}

// The start signed in (a remembered session) runs the same sync once, with
// no connection asked for.
TEST(StartSignedIn, RunsTheExternalLibrarySyncOnce) {
  FakeClock clock{UtcTime{kNow, 0}};
  pq::testing::AssembledApp harness;
  harness.backend.set_handler([](const RecordedRequest&) { return FakeReply::json(200, "{}"); });
  pq::testing::AssembledApp::Options options;
  options.sign_in_origin = harness.backend.origin();
  options.clock = &clock;
  options.signed_in = pq::testing::AssembledApp::live_session("u1", kNow);
  options.cloud_user_id = "user-1";
  harness.start(std::move(options));
  auto syncs = [&] {
    std::size_t n = 0;
    for (const auto& r : harness.backend.requests()) n += r.method == "PUT" && r.path() == "/api/library/external/sync";
    return n;
  };
  ASSERT_TRUE(FakeWsServer::wait([&] { return syncs() == 1; }, 3s)) << [&] {
    std::string seen;
    for (const auto& r : harness.backend.requests()) seen += r.method + " " + r.path() + "\n";
    return seen;
  }();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(syncs(), 1u);
}

}  // namespace
}  // namespace pq
