// The real-time connection inside the assembled application: each connection
// republishes presence for the open games and runs the external-library sync
// and a reconcile pass; a change of user ends the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "api/send.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_ws_server.hpp"
#include "game_launch/state.hpp"
#include "realtime/connection.hpp"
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
    harness.backend.set_handler([](const RecordedRequest&) { return FakeReply::json(200, "{}"); });
    harness.start(std::move(options));
    harness.sign_in(pq::testing::AssembledApp::live_session("u1", kNow));
    harness.auth->set_cloud_user_id("user-1");
    auto& state = harness.app->state<realtime::WsState>();
    state.options().url = ws.url();
    state.options().sleep = [](std::chrono::milliseconds) { return rt::sleep_for(10ms); };
  }
  std::size_t count(const std::string& method, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : harness.backend.requests())
      if (r.method == method && r.path() == path) ++n;
    return n;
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
  // The start's own sync ran before the user's id was known: it sent nothing.
  harness.backend.clear_log();

  ASSERT_TRUE(harness.call("ws_connect").ok);
  ASSERT_TRUE(FakeWsServer::wait([&] { return ws.auth_frames().size() == 1; }));
  EXPECT_EQ(ws.auth_frames()[0], R"({"token":"access-1","type":"auth"})");
  ASSERT_TRUE(FakeWsServer::wait([&] { return count("PUT", "/api/presence/me") == 1; }));
  ws.drop();
  ASSERT_TRUE(FakeWsServer::wait([&] { return ws.auth_frames().size() == 2; }));
  ASSERT_TRUE(FakeWsServer::wait([&] { return count("PUT", "/api/presence/me") == 2; }));
  ASSERT_TRUE(FakeWsServer::wait([&] { return count("PUT", "/api/library/external/sync") == 2; }));
  for (const auto& r : harness.backend.requests()) {
    if (r.path() == "/api/presence/me") {
      EXPECT_EQ(r.body, R"({"game_id":"game-1"})");
    }
  }
  EXPECT_EQ(delivered("ws-status"), 3u);  // open, closed, open
  // The catch-ups end before the application does: a transfer still open
  // when the runtime stops is dropped with its task.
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

}  // namespace
}  // namespace pq
