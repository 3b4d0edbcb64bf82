// session/start, heartbeat, end and launch-context over the real server, and
// the report step they lead to.
#include <gtest/gtest.h>

#include "features/game_launch/play_fixture.hpp"
#include "game_launch/reports.hpp"

namespace pq::game_launch::testing {
namespace {

using namespace std::chrono_literals;

// Plays the part of a launched game: calls the session routes over HTTP, then compares the answer,
// the requests that reached the fake backend and what the tracker holds afterwards. The id in the
// answer to start is the one that later heartbeat and end calls have to name. The last two tests
// leave the routes out and hand report_play_session a ready flush. Network, sign-in and queue
// state outlive a single call, so the order of steps inside a test matters.
const std::string kPlayPath = "/api/play-sessions/";

// The text of a JSON value in one key order, to compare objects whatever
// order their keys were written in.
std::string same_json(const std::string& text) { return json::to_compact(json::parse(text).value()); }

TEST_F(PlayRouteTest, AGameSessionFromStartToEndIsReportedOnce) {
  // The report step reads whole hours from this answer, and the 3 comes back below in the library
  // event. The other requests, presence among them, get an empty object.
  backend_.set_handler([](const pq::testing::RecordedRequest& r) {
    if (r.method == "PUT" && r.path().starts_with("/api/play-sessions/")) return FakeReply::json(200, R"({"hours":3})");
    return FakeReply::json(200, "{}");
  });
  auto started = call("POST", game_path("/session/start"), "");
  ASSERT_EQ(started.status, 200u);
  // The id is made by the server, so it is cut out of the answer and put back into the expected
  // body, which still pins the rest of the text.
  const std::string id = json::parse(started.body).value().find("session_id")->as_string();
  EXPECT_EQ(started.body, R"({"session_id":")" + id + R"(","user_id":"user-1","game_id":")" + std::string(kGame) +
                              R"(","fps_sampling":true})");
  EXPECT_EQ(id.size(), 36u);

  auto beat = report("/session/heartbeat", id, 20, "[" + sample_json("a") + "]");
  EXPECT_EQ(beat.status, 200u);
  EXPECT_EQ(beat.body, R"({"ok":true,"fps_sampling":true})");
  // Sample a is sent a second time next to b. The tracker keeps one copy per sample id, so the
  // report below lists a and b once each.
  EXPECT_EQ(report("/session/heartbeat", id, 40, "[" + sample_json("a") + "," + sample_json("b") + "]").status, 200u);
  // Seconds are a running total, not an increment: 20, 40 and 45 lead to a report of 45, not 105.
  auto ended = report("/session/end", id, 45);
  EXPECT_EQ(ended.status, 200u);
  EXPECT_EQ(ended.body, R"({"ok":true})");

  EXPECT_EQ(bodies("PUT", "/api/presence/me"),
            (std::vector<std::string>{R"({"game_id":")" + std::string(kGame) + R"("})", R"({"game_id":null})"}));
  // The heartbeats only fill the tracker. The one report leaves at the end, with ended set and the
  // samples of both heartbeats.
  const auto reports = bodies("PUT", kPlayPath + id);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(same_json(reports[0]),
            same_json(R"({"game_id":")" + std::string(kGame) +
                      R"(","device_address":null,"seconds":45,"ended":true,"samples":[)" +
                      R"({"sample_id":"a","taken_at":1700000000,"fps_avg":59.5,"window_seconds":10,"frames":595,)"
                      R"("resolution":"1920x1080","graphics_preset":null},)"
                      R"({"sample_id":"b","taken_at":1700000000,"fps_avg":59.5,"window_seconds":10,"frames":595,)"
                      R"("resolution":"1920x1080","graphics_preset":null}]})"));
  EXPECT_EQ(events_named("library-playtime-updated"),
            (std::vector<std::string>{R"({"game_id":")" + std::string(kGame) + R"(","hours":3})"}));
  EXPECT_EQ(stopped_, (std::vector<std::string>{std::string(kGame)}));
  EXPECT_EQ(ended_, stopped_);
  EXPECT_FALSE(state_->tracker->session_exists(id, kGame));
}

TEST_F(PlayRouteTest, TheGameTakesTheLaunchersSessionOver) {
  const std::string launched = state_->tracker->open_session(std::string(kGame), "user-1", 0, true);
  state_->tracker->touch_launcher_session(launched, 70, 0);
  EXPECT_EQ(start_session(), launched);
  EXPECT_EQ(report("/session/heartbeat", launched, 30).status, 200u);
  // 70 from the launcher plus 30 from the game: after the takeover the game counts from its own
  // start, and the tracker adds what was there before.
  EXPECT_EQ(state_->tracker->session(launched)->seconds, 100u);
  // A second start while the first is open gets a session of its own.
  EXPECT_NE(start_session(), launched);
}

TEST_F(PlayRouteTest, Refusals) {
  const std::string id = start_session();
  const std::string upper = [] {
    std::string s(kGame);
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  struct Case {
    const char* name;
    std::function<RawAnswer()> send;
    unsigned status;
    std::string body;
  };
  const std::string unknown =
      R"({"error":"unknown_session","message":"This play session is no longer tracked. Open a new one with session/start."})";
  const Case cases[] = {
      {"unknown session", [&] { return report("/session/heartbeat", "nope", 1); }, 404, unknown},
      {"game id in another case",
       [&] {
         return call("POST", "/v1/games/" + upper + "/session/heartbeat",
                     R"({"session_id":")" + id + R"(","seconds":1})");
       },
       404, unknown},
      {"end of an unknown session", [&] { return report("/session/end", "nope", 1); }, 200, R"({"ok":true})"},
  };
  for (const auto& c : cases) {
    auto a = c.send();
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body, c.body) << c.name;
  }
  // End answers ok for an id it does not know, so a repeated end is no error, but no report may go
  // out for it.
  EXPECT_TRUE(bodies("PUT", kPlayPath + "nope").empty());

  // Game ids that are no UUID, with a token issued for that very text.
  for (std::string bad : {"1234", "0f8fad5bd9cb469fa16570867728950e"}) {
    const std::string token = tokens_->issue(bad).value();
    auto a =
        request("POST /v1/games/" + bad + "/session/start HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
                token + "\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(a.status, 404u) << bad;
    EXPECT_EQ(a.body, R"({"error":"game_not_found","message":"Game was not found."})") << bad;
  }

  // A session without a user and no session at all are both 401, but with different messages.
  sign_in(std::nullopt);
  auto no_user = call("POST", game_path("/session/start"), "");
  EXPECT_EQ(no_user.status, 401u);
  EXPECT_EQ(no_user.body,
            R"({"error":"not_authenticated","message":"The Pylora desktop session is not linked to an account yet."})");
  sign_out();
  for (auto route : {"/session/start", "/session/heartbeat", "/session/end"}) {
    // The id still belongs to an open session, so the 401 comes from the missing sign-in alone.
    // Even end, which accepts unknown ids, is refused.
    auto a = std::string(route) == "/session/start" ? call("POST", game_path(route), "") : report(route, id, 1);
    EXPECT_EQ(a.status, 401u) << route;
    EXPECT_EQ(
        a.body,
        R"({"error":"not_authenticated","message":"No active Pylora desktop session. Sign in to the Pylora app and try again."})")
        << route;
  }
}

TEST_F(PlayRouteTest, WithoutSharedPerformanceDataSamplesAreDroppedAndSecondsCount) {
  share_performance_data_ = false;
  auto started = call("POST", game_path("/session/start"), "");
  EXPECT_NE(started.body.find(R"("fps_sampling":false)"), std::string::npos);
  const std::string id = json::parse(started.body).value().find("session_id")->as_string();
  auto beat = report("/session/heartbeat", id, 12, "[" + sample_json("a") + "]");
  EXPECT_EQ(beat.body, R"({"ok":true,"fps_sampling":false})");
  EXPECT_TRUE(state_->tracker->session(id)->samples.empty());
  EXPECT_EQ(state_->tracker->session(id)->seconds, 12u);
}

TEST_F(PlayRouteTest, LaunchContextHandsAPendingJoinCodeOutOnce) {
  state_->tracker->store_pending_join_code("user-1", std::string(kGame), "ABC234", clock_.boot_nanos());
  // The code expires at an age of 300 seconds, that moment included. At 299 the first read gets it
  // and removes it, so the second read finds null.
  clock_.advance(299s);
  EXPECT_EQ(call("GET", game_path("/launch-context")).body, R"({"join_code":"ABC234"})");
  EXPECT_EQ(call("GET", game_path("/launch-context")).body, R"({"join_code":null})");
  state_->tracker->store_pending_join_code("user-1", std::string(kGame), "ABC234", clock_.boot_nanos());
  clock_.advance(300s);
  EXPECT_EQ(call("GET", game_path("/launch-context")).body, R"({"join_code":null})");
}

PlaySessionFlush flush_of(std::string user) {
  return PlaySessionFlush{"s-1", std::move(user), std::string(kGame), "0xqueued", 30, true, {}};
}

TEST_F(PlayRouteTest, ReportOutcomes) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::optional<FakeReply> reply;
    Delivery expected;
    // Whether a request left, which differs from Delivery::Sent: a refused report and a broken
    // connection also count as true.
    bool sent;
  };
  // A report is queued when it could not be sent as its user or got no answer, as a later try may
  // succeed. An answer that refuses it, or a 200 whose hours are no whole number, drops it: the
  // queue stays empty.
  const Case cases[] = {
      {"offline", [&] { access_.network().set_offline_mode(true); }, std::nullopt, Delivery::Queued, false},
      {"another user", [&] { sign_in("user-2"); }, std::nullopt, Delivery::Queued, false},
      {"signed out", [&] { sign_out(); }, std::nullopt, Delivery::Queued, false},
      {"connection failure", [] {}, FakeReply::reset(), Delivery::Queued, true},
      {"refused", [] {}, FakeReply::json(400, R"({"error":"bad"})"), Delivery::Refused, true},
      {"hours with a fraction", [] {}, FakeReply::json(200, R"({"hours":12.5})"), Delivery::Refused, true},
      {"sent", [] {}, FakeReply::json(200, R"({"hours":7})"), Delivery::Sent, true},
  };
  for (const auto& c : cases) {
    // The cases share one fixture, so each first gets an empty queue, a network that is on and
    // user-1 signed in. Without that, the offline case would leave the ones after it queued as
    // well.
    state_->queue.save({});
    access_.network().set_offline_mode(false);
    sign_in("user-1");
    c.arrange();
    backend_.clear_log();
    if (c.reply) backend_.push(*c.reply);
    (void)access_.events.take();
    EXPECT_EQ(run(report_play_session(*features_, *state_, flush_of("user-1"))), c.expected) << c.name;
    EXPECT_EQ(backend_.request_count(), c.sent ? 1u : 0u) << c.name;
    EXPECT_EQ(state_->queue.load().entries.size(), c.expected == Delivery::Queued ? 1u : 0u) << c.name;
    EXPECT_EQ(events_named("library-playtime-updated").size(), c.expected == Delivery::Sent ? 1u : 0u) << c.name;
    if (c.sent) {
      EXPECT_EQ(backend_.requests()[0].path(), kPlayPath + "s-1") << c.name;
      // Without wallet metadata the flush's own address goes out.
      EXPECT_NE(backend_.requests()[0].body.find(R"("device_address":"0xqueued")"), std::string::npos) << c.name;
    }
  }
}

TEST_F(PlayRouteTest, AnInfiniteFrameRateIsSentAsNullAndTheSessionIdIsOneSegment) {
  backend_.push(FakeReply::json(200, R"({"hours":1})"));
  auto flush = flush_of("user-1");
  // Put into the path as it is, this id would span three segments and resolve to plain b. The
  // slashes are sent as %2F; the dots need no escape.
  flush.session_id = "a/../b";
  // JSON has no number for infinity, so the frame rate goes out as null and the rest of the report
  // is still delivered.
  flush.samples.push_back(QueuedSample{"x", 1, FrameRate{std::numeric_limits<float>::infinity()}, 1, 1, {}, {}});
  EXPECT_EQ(run(report_play_session(*features_, *state_, flush)), Delivery::Sent);
  ASSERT_EQ(backend_.request_count(), 1u);
  EXPECT_EQ(backend_.requests()[0].target, "/api/play-sessions/a%2F..%2Fb");
  EXPECT_NE(backend_.requests()[0].body.find(R"("fps_avg":null)"), std::string::npos);
}

}  // namespace
}  // namespace pq::game_launch::testing
