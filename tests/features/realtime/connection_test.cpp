// The real-time connection against a fake WebSocket endpoint on loopback:
// the auth frame, what is forwarded and routed, pings, close codes, the
// back-off, time limits, message size, TLS checks, and the start and stop of
// the one connection task.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "api/feature_context.hpp"
#include "core/log.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_ws_server.hpp"
#include "fakes/scripted_session.hpp"
#include "friend_events/friend_events.hpp"
#include "p2p_events/p2p_events.hpp"
#include "realtime/connection.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/queue/replay.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"
#include "support/tls_loopback.hpp"

namespace pq::realtime {
namespace {

using namespace std::chrono_literals;
using testing::FakeWsServer;

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t count_of(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), text));
}

struct WsConnection : ::testing::Test {
  pq::testing::TempDir dir;
  rt::Runtime runtime{{.worker_threads = 2}};
  FakeClock clock;
  testing::ScriptedSession session;
  testing::RecordingSink page;
  std::shared_ptr<api::FeatureContext> features =
      std::make_shared<api::FeatureContext>(api::FeatureContext{session, page, clock, dir.path()});
  std::unique_ptr<FakeWsServer> server = std::make_unique<FakeWsServer>();
  std::shared_ptr<WsState> state = std::make_shared<WsState>();

  std::mutex mu;
  std::vector<std::chrono::milliseconds> backoffs, ping_waits;
  // A back-off longer than this many waits blocks until the task is aborted.
  std::size_t backoffs_allowed = 100;
  bool fast_pings = false;
  std::vector<std::string> seen;  // every event the page got, in order

  void SetUp() override {
    log::init({.level = log::Level::Info, .to_stdout = false, .folder = dir.path()});
    state->options().url = server->url();
    state->options().sleep = [this](std::chrono::milliseconds d) -> rt::Task<void> {
      bool block = false;
      {
        std::lock_guard lock(mu);
        backoffs.push_back(d);
        block = backoffs.size() > backoffs_allowed;
      }
      co_await rt::sleep_for(block ? std::chrono::milliseconds(3'600'000) : 10ms);
    };
    state->options().ping_sleep = [this](std::chrono::milliseconds d) -> rt::Task<void> {
      bool fast = false;
      {
        std::lock_guard lock(mu);
        ping_waits.push_back(d);
        fast = fast_pings;
      }
      co_await rt::sleep_for(fast ? 20ms : d);
    };
  }
  void TearDown() override {
    run(ws_disconnect(state));
    log::shutdown();
  }

  template <class T>
  T run(rt::Task<T> task) {
    return testing::run_task(runtime, std::move(task));
  }
  void run(rt::Task<void> task) { runtime.block_on(std::move(task)); }

  void connect() { ASSERT_TRUE(run(ws_connect(state, features)).ok()); }
  std::vector<std::string> events() {
    for (auto& e : page.take()) seen.push_back(e.name + " " + e.payload);
    return seen;
  }
  bool wait_events(const std::function<bool(const std::vector<std::string>&)>& done) {
    return FakeWsServer::wait([&] { return done(events()); });
  }
  std::string log_text() { return read_text(dir.path() / "pylora.log"); }
  std::vector<std::chrono::milliseconds> waits() {
    std::lock_guard lock(mu);
    return backoffs;
  }
};

TEST_F(WsConnection, AuthenticatesThenForwardsEveryDecodableEventButPongs) {
  connect();
  ASSERT_TRUE(FakeWsServer::wait([&] { return server->auth_frames().size() == 1; }));
  EXPECT_EQ(server->auth_frames()[0], R"({"token":"token-1","type":"auth"})");
  EXPECT_EQ(server->targets(), std::vector<std::string>{"/api/ws"});
  ASSERT_TRUE(wait_events([](auto& e) { return count_of(e, R"(ws-status {"connected":true})") == 1; }));

  // A second call while the task runs starts nothing.
  connect();
  EXPECT_EQ(state->tasks_started(), 1u);

  for (const char* frame :
       {"not json", "{}", R"({"type":"x"})", R"({"data":1})", R"({"type":5,"data":1})", R"({"type":"pong","data":{}})",
        R"({"type":"x","data":null,"extra":[1]})", R"({"type":"new_message","data":{"z":1,"a":{"y":2,"b":3}}})",
        R"(["balance_updated",7])", R"({"type":"last","data":"end"})"}) {
    server->send_text(frame);
  }
  ASSERT_TRUE(wait_events([](auto& e) { return !e.empty() && e.back().find("last") != std::string::npos; }));
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(ws-status {"connected":true})",
                          R"(ws-event {"type":"x","data":null})",
                          R"(ws-event {"type":"new_message","data":{"a":{"b":3,"y":2},"z":1}})",
                          R"(ws-event {"type":"balance_updated","data":7})",
                          R"(ws-event {"type":"last","data":"end"})",
                      }));
  EXPECT_EQ(server->connections(), 1u);
}

TEST_F(WsConnection, OverlappingConnectsStartOneTask) {
  auto both = [](std::shared_ptr<WsState> s, std::shared_ptr<api::FeatureContext> f) -> rt::Task<void> {
    auto* runtime = rt::Runtime::current();
    std::atomic<int> done{0};
    auto one = [](std::shared_ptr<WsState> s, std::shared_ptr<api::FeatureContext> f,
                  std::atomic<int>* done) -> rt::Task<void> {
      (void)co_await ws_connect(s, f);
      ++*done;
    };
    for (int i = 0; i < 4; ++i) runtime->spawn(one(s, f, &done));
    while (done < 4) co_await rt::sleep_for(std::chrono::milliseconds(5));
  };
  run(both(state, features));
  EXPECT_EQ(state->tasks_started(), 1u);
  ASSERT_TRUE(FakeWsServer::wait([&] { return server->auth_frames().size() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(server->connections(), 1u);
}

TEST_F(WsConnection, SignedOutStartsNothing) {
  testing::ScriptedSession signed_out("unused", std::nullopt);
  signed_out.script(std::nullopt);
  auto other = std::make_shared<api::FeatureContext>(api::FeatureContext{signed_out, page, clock, dir.path()});
  auto refused = run(ws_connect(state, other));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "User not authenticated");
  EXPECT_EQ(state->tasks_started(), 0u);
  EXPECT_EQ(server->connections(), 0u);
}

TEST_F(WsConnection, AnswersPingsWithTheSameBytesAndPingsEvery25Seconds) {
  EXPECT_EQ(state->options().ping_period, 25s);
  connect();
  ASSERT_TRUE(FakeWsServer::wait([&] { return server->auth_frames().size() == 1; }));
  server->send_ping("p\x01q");
  ASSERT_TRUE(FakeWsServer::wait([&] { return server->pongs().size() == 1; }));
  EXPECT_EQ(server->pongs()[0], "p\x01q");
  // The first wait ran the whole period from the open: no ping came yet.
  {
    std::lock_guard lock(mu);
    ASSERT_FALSE(ping_waits.empty());
    EXPECT_GE(ping_waits.front(), 24'900ms);
    EXPECT_LE(ping_waits.front(), 25'000ms);
  }
  EXPECT_TRUE(server->messages().empty());
}

TEST_F(WsConnection, SendsAPingEachTimeTheTickComes) {
  fast_pings = true;
  connect();
  ASSERT_TRUE(FakeWsServer::wait([&] { return server->messages().size() >= 2; }));
  EXPECT_EQ(server->messages()[0], R"({"type":"ping"})");
  EXPECT_EQ(server->connections(), 1u);  // the pongs are not awaited
}

TEST_F(WsConnection, CloseCodesDecideWhatFollows) {
  struct Case {
    unsigned short code;
    std::optional<std::string> refreshed;  // the forced refresh's answer (4002)
    bool reconnects;
    std::string log_line;
  };
  const Case cases[] = {
      {4002, "token-2", true, "[WS] Token rejected, forcing a refresh"},
      {4002, std::nullopt, false, "[WS] Token rejected, forcing a refresh"},
      {4006, std::nullopt, false, "[WS] Waiting for parental consent, not reconnecting"},
      {1000, std::nullopt, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    server = std::make_unique<FakeWsServer>();
    state = std::make_shared<WsState>(state->options());
    state->options().url = server->url();
    seen.clear();
    page.take();
    // The connect's own check, then the task's fetch; after a 4002 the forced
    // refresh, and the fetch of the next attempt sees the refreshed token.
    session.script("token-1");
    session.script("token-1");
    if (c.code == 4002) {
      session.script(c.refreshed);
      if (c.refreshed) session.script(c.refreshed);
    }
    connect();
    ASSERT_TRUE(FakeWsServer::wait([&] { return server->auth_frames().size() == 1; }));
    server->close(c.code);
    if (c.reconnects) {
      ASSERT_TRUE(FakeWsServer::wait([&] { return server->auth_frames().size() == 2; }));
      EXPECT_EQ(server->auth_frames()[1],
                std::string(R"({"token":")") + c.refreshed.value_or("token-1") + R"(","type":"auth"})");
      EXPECT_EQ(waits().back(), 2000ms);
    } else {
      ASSERT_TRUE(wait_events([](auto& e) { return count_of(e, R"(ws-status {"connected":false})") == 1; }));
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(server->connections(), 1u);
      // Stopped for good: the next connect starts a fresh task.
      connect();
      EXPECT_EQ(state->tasks_started(), 2u);
      ASSERT_TRUE(FakeWsServer::wait([&] { return server->auth_frames().size() == 2; }));
    }
    if (!c.log_line.empty()) {
      EXPECT_NE(log_text().find(c.log_line), std::string::npos) << log_text();
    }
    run(ws_disconnect(state));
  }
}

TEST_F(WsConnection, AnUnreachableServerIsTriedWithAGrowingBackOffUntilDisconnected) {
  state->options().url = "ws://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/api/ws";
  backoffs_allowed = 6;
  connect();
  ASSERT_TRUE(FakeWsServer::wait([&] { return waits().size() == 7; }));
  // Attempts at 0, 2, 6, 14, 30, 60 and 90 s.
  const std::vector<std::chrono::milliseconds> expected{2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms, 30000ms};
  EXPECT_EQ(waits(), expected);
  ASSERT_TRUE(wait_events([](auto& e) { return count_of(e, R"(ws-status {"connected":false})") == 7; }));
  std::string text = log_text();
  std::size_t lines = 0;
  for (auto at = text.find("[WS] Connection error: WS connect failed: "); at != std::string::npos;
       at = text.find("[WS] Connection error: WS connect failed: ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 7u);
  EXPECT_EQ(text.find("token-1"), std::string::npos);
  // Disconnected during the back-off: the task ends there, nothing follows.
  run(ws_disconnect(state));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(count_of(events(), R"(ws-status {"connected":false})"), 7u);
  EXPECT_EQ(waits().size(), 7u);
}

TEST_F(WsConnection, ADroppedOrOversizedConnectionIsOpenedAgainAfterTwoSeconds) {
  connect();
  ASSERT_TRUE(FakeWsServer::wait([&] { return server->auth_frames().size() == 1; }));
  server->drop();
  ASSERT_TRUE(FakeWsServer::wait([&] { return server->auth_frames().size() == 2; }));
  EXPECT_EQ(waits(), std::vector<std::chrono::milliseconds>{2000ms});
  EXPECT_EQ(log_text().find("[WS] Read error"), std::string::npos) << log_text();

  server->send_text(R"({"type":"big","data":")" + std::string(2 << 20, 'x') + R"("})");
  ASSERT_TRUE(FakeWsServer::wait([&] { return server->auth_frames().size() == 3; }));
  EXPECT_NE(log_text().find("[WS] Read error: "), std::string::npos);
  EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{2000ms, 2000ms}));
  for (const auto& e : events()) EXPECT_EQ(e.find("\"big\""), std::string::npos);
}

TEST_F(WsConnection, AStalledOrRefusedUpgradeFailsTheAttempt) {
  EXPECT_EQ(state->options().handshake_timeout, 30s);
  state->options().handshake_timeout = 300ms;
  server->next_mode(FakeWsServer::Mode::Stall);
  server->next_mode(FakeWsServer::Mode::RefuseUpgrade);
  connect();
  ASSERT_TRUE(FakeWsServer::wait([&] { return server->auth_frames().size() == 1; }));
  EXPECT_EQ(server->connections(), 3u);
  EXPECT_EQ(waits(), (std::vector<std::chrono::milliseconds>{2000ms, 4000ms}));
  const std::string text = log_text();
  std::size_t failed = 0;
  for (auto at = text.find("[WS] Connection error: WS connect failed: "); at != std::string::npos;
       at = text.find("[WS] Connection error: WS connect failed: ", at + 1))
    ++failed;
  EXPECT_EQ(failed, 2u);
}

TEST_F(WsConnection, TlsNeedsATrustedCertificateForTheHost) {
  struct Case {
    const char* alt_names;
    bool trusted;
    bool opens;
  };
  const Case cases[] = {
      {"IP:127.0.0.1", true, true},
      {"IP:127.0.0.1", false, false},
      {"DNS:localhost", true, false},  // not the address connected to
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alt_names + std::string(c.trusted ? " trusted" : " untrusted"));
    testing::LoopbackTls tls(dir.path() / "cert.pem", "fake", c.alt_names);
    server = std::make_unique<FakeWsServer>(tls.ssl);
    state = std::make_shared<WsState>(state->options());
    state->options().url = server->url();
    state->options().extra_trusted_pem = c.trusted ? read_text(dir.path() / "cert.pem") : "";
    {
      std::lock_guard lock(mu);
      backoffs.clear();
    }
    connect();
    if (c.opens) {
      ASSERT_TRUE(FakeWsServer::wait([&] { return server->auth_frames().size() == 1; }));
    } else {
      ASSERT_TRUE(FakeWsServer::wait([&] { return !waits().empty(); }));
      EXPECT_TRUE(server->auth_frames().empty());
    }
    run(ws_disconnect(state));
  }
}

TEST_F(WsConnection, PlainConnectionsGoOnlyToLoopback) {
  EXPECT_EQ(websocket_url_of("https://api.example.com/api"), "wss://api.example.com/api/ws");
  EXPECT_EQ(websocket_url_of("http://127.0.0.1:8080/api"), "ws://127.0.0.1:8080/api/ws");
  state->options().url = "ws://example.com/api/ws";
  connect();
  ASSERT_TRUE(FakeWsServer::wait([&] { return !waits().empty(); }));
  EXPECT_NE(log_text().find("[WS] Connection error: WS connect failed: "), std::string::npos);
}

TEST_F(WsConnection, RoutesLobbyPresenceAndCloudSaveEventsForTheSignedInUser) {
  auto lobbies = std::make_shared<p2p_events::P2pEventStore>(clock);
  auto friends = std::make_shared<friend_events::FriendEventStore>(clock);
  auto pull = std::make_shared<save_sync::CloudEventPull>();
  std::mutex pulled_mu;
  std::vector<std::string> pulled;
  pull->engine = std::make_shared<save_sync::SaveEngine>();
  pull->refresh_subject = [&](std::string subject) -> rt::Task<Status> {
    {
      std::lock_guard lock(pulled_mu);
      pulled.push_back(subject);
    }
    co_return Status{};
  };
  std::atomic<int> presence_runs{0}, save_runs{0};
  state->routes().lobby_events = lobbies;
  state->routes().friend_events = friends;
  state->routes().cloud_pull = pull;
  state->routes().presence_catch_up = [&]() -> rt::Task<void> {
    ++presence_runs;
    co_return;
  };
  state->routes().save_catch_up = [&]() -> rt::Task<void> {
    ++save_runs;
    co_return;
  };
  connect();
  ASSERT_TRUE(FakeWsServer::wait([&] { return server->auth_frames().size() == 1; }));
  server->send_text(R"({"type":"cloud_save_updated","data":{"subject":"game:g1"}})");
  server->send_text(R"({"type":"cloud_save_updated","data":{"subject":7}})");
  server->send_text(
      R"({"type":"p2p_invite","data":{"lobby_id":"l1","game_id":"g1","join_code":"J","from":{"id":"u2","pseudo":"Bo"}}})");
  server->send_text(R"({"type":"presence","data":{"userId":"u2","status":"online","game_id":"g1"}})");
  server->send_text(R"({"type":"Presence","data":{"userId":"u3","status":"online"}})");
  ASSERT_TRUE(wait_events([](auto& e) {
    return count_of(e, R"(ws-event {"type":"Presence","data":{"status":"online","userId":"u3"}})") == 1;
  }));
  EXPECT_EQ(count_of(events(), R"(ws-event {"type":"cloud_save_updated","data":{"subject":7}})"), 1u);
  ASSERT_TRUE(FakeWsServer::wait([&] {
    std::lock_guard lock(pulled_mu);
    return !pulled.empty();
  }));
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lock(pulled_mu);
    EXPECT_EQ(pulled, std::vector<std::string>{"game:g1"});
  }
  EXPECT_EQ(lobbies->read("user-1", "g1", 0).events.size(), 1u);
  EXPECT_EQ(friends->read("user-1", 0).events.size(), 1u);

  // While the session is lost nothing reaches the rings; the page still hears it.
  session.set_user(std::nullopt, std::nullopt);
  server->send_text(R"({"type":"presence","data":{"userId":"u2","status":"offline"}})");
  ASSERT_TRUE(wait_events([](auto& e) {
    return count_of(e, R"(ws-event {"type":"presence","data":{"status":"offline","userId":"u2"}})") == 1;
  }));
  session.set_user("account-1", "user-1");
  EXPECT_EQ(friends->read("user-1", 0).events.size(), 1u);

  // Each connection catches up once more.
  server->drop();
  ASSERT_TRUE(FakeWsServer::wait([&] { return server->auth_frames().size() == 2; }));
  ASSERT_TRUE(FakeWsServer::wait([&] { return presence_runs == 2 && save_runs == 2; }));
}

TEST_F(WsConnection, StoppingForAUserChangeClosesTheConnectionAndFeedsNothingMore) {
  auto friends = std::make_shared<friend_events::FriendEventStore>(clock);
  state->routes().friend_events = friends;
  connect();
  ASSERT_TRUE(FakeWsServer::wait([&] { return server->auth_frames().size() == 1; }));
  state->stop();
  friends->clear();
  session.set_user("account-2", "user-2");
  std::this_thread::sleep_for(100ms);
  server->send_text(R"({"type":"presence","data":{"userId":"u9","status":"online"}})");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(friends->read("user-2", 0).events.size(), 0u);
  for (const auto& e : events()) EXPECT_EQ(e.find("u9"), std::string::npos);
  EXPECT_EQ(server->connections(), 1u);
  // The next connect starts fresh, for the new user.
  connect();
  ASSERT_TRUE(FakeWsServer::wait([&] { return server->auth_frames().size() == 2; }));
  EXPECT_EQ(state->tasks_started(), 2u);
}

}  // namespace
}  // namespace pq::realtime
