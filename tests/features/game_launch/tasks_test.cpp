// The ticker's passes and the task that follows a launched game, on a fake
// clock whose sleeps return at once.
#include <gtest/gtest.h>

#include <atomic>

#include "features/game_launch/play_fixture.hpp"
#include "game_launch/tasks.hpp"

namespace pq::game_launch::testing {
namespace {

using namespace std::chrono_literals;

// Runs one ticker pass or a whole launch task to its end and compares the backend requests it
// caused, in order. The sleep hook moves the fake clock forward instead of waiting, so the time a
// task sleeps still counts for the tracker. In the ticker tests the test itself moves the clock
// and passes previous_offline, which a pass compares with the network state and then updates.
// Sessions, queue and network mode carry over from one pass to the next, so the passes of a test
// depend on their order.
class TaskTest : public PlayRouteTest {
 protected:
  void SetUp() override {
    PlayRouteTest::SetUp();
    // The coroutine reads this from the lambda itself, so the lambda has to stay in hooks for as
    // long as a sleep is awaited.
    state_->hooks.sleep = [this](std::chrono::seconds d) -> rt::Task<void> {
      clock_.advance(d);
      co_return;
    };
    backend_.set_handler([](const pq::testing::RecordedRequest& r) {
      if (r.path().starts_with("/api/play-sessions/")) return FakeReply::json(200, R"({"hours":1})");
      return FakeReply::json(200, "{}");
    });
  }
  // Method, path and body of every backend request, in order.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& r : backend_.requests()) out.push_back(r.method + " " + r.path() + " " + r.body);
    return out;
  }
  static std::string presence(std::optional<std::string> game) {
    return "PUT /api/presence/me " + (game ? R"({"game_id":")" + *game + R"("})" : R"({"game_id":null})");
  }
};

TEST_F(TaskTest, APassEndsSilentSessionsThenReportsChangedOnes) {
  SessionTracker& tracker = *state_->tracker;
  const std::string silent = tracker.begin_session("game-a", "user-1", clock_.boot_nanos());
  clock_.advance(100s);
  const std::string busy = tracker.begin_session("game-b", "user-1", clock_.boot_nanos());
  clock_.advance(80s);
  // At 180 seconds the silent session has reached the limit for ending. busy was opened 80 seconds
  // ago and is seen now, so it neither ends nor is due for a report.
  ASSERT_TRUE(tracker.record_heartbeat(busy, 80, {}, true, clock_.boot_nanos()));
  bool previous_offline = false;
  run(play_session_ticker_pass(*features_, *state_, previous_offline));
  // No heartbeat ever came, so the 180 seconds of silence are not counted as play.
  const std::string ended_body = R"({"device_address":null,"ended":true,"game_id":"game-a","samples":[],"seconds":0})";
  EXPECT_EQ(calls(), (std::vector<std::string>{"PUT /api/play-sessions/" + silent + " " + ended_body,
                                               presence(std::nullopt), presence("game-b")}));
  EXPECT_EQ(stopped_, (std::vector<std::string>{"game-a"}));
  // Only the silent session ended: the one still beating plays on.
  EXPECT_EQ(ended_, stopped_);

  backend_.clear_log();
  clock_.advance(219s);  // 299 s after busy opened
  // Needed to keep busy alive: 219 seconds since its last heartbeat would be over the 180 second
  // limit.
  ASSERT_TRUE(tracker.record_heartbeat(busy, 120, {}, true, clock_.boot_nanos()));
  run(play_session_ticker_pass(*features_, *state_, previous_offline));
  EXPECT_EQ(calls(), (std::vector<std::string>{presence("game-b")}));
  backend_.clear_log();
  // Now 300 seconds have passed since busy opened, and its changed total of 120 goes out as a
  // report that does not end it.
  clock_.advance(1s);
  run(play_session_ticker_pass(*features_, *state_, previous_offline));
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "PUT /api/play-sessions/" + busy + " " +
                             R"({"device_address":null,"ended":false,"game_id":"game-b","samples":[],"seconds":120})",
                         presence("game-b")}));
}

TEST_F(TaskTest, BackOnlineTheQueueGoesOutBeforeDueReports) {
  state_->queue.queue_play_session_flush(PlaySessionFlush{"queued", "user-1", "game-q", std::nullopt, 5, true, {}});
  const std::string silent = state_->tracker->begin_session("game-a", "user-1", clock_.boot_nanos());
  clock_.advance(180s);
  // Unchanged offline state: no replay.
  bool previous_offline = false;
  // The replay hangs on the change from offline to online, so with both sides online the queued
  // entry stays.
  access_.network().set_offline_mode(false);
  run(play_session_ticker_pass(*features_, *state_, previous_offline));
  EXPECT_EQ(backend_.requests().at(0).path(), "/api/play-sessions/" + silent);
  EXPECT_EQ(state_->queue.load().entries.size(), 1u);

  backend_.clear_log();
  previous_offline = true;
  state_->tracker->begin_session("game-b", "user-1", clock_.boot_nanos());
  clock_.advance(180s);
  run(play_session_ticker_pass(*features_, *state_, previous_offline));
  ASSERT_GE(backend_.request_count(), 2u);
  EXPECT_EQ(backend_.requests()[0].path(), "/api/play-sessions/queued");
  EXPECT_TRUE(backend_.requests()[1].path().starts_with("/api/play-sessions/"));
  // The pass stores the present mode here, so that the next one does not take the same return for
  // a new one.
  EXPECT_FALSE(previous_offline);
  EXPECT_TRUE(state_->queue.load().entries.empty());

  // Offline: reports are queued and presence is not refreshed.
  backend_.clear_log();
  access_.network().set_offline_mode(true);
  state_->tracker->begin_session("game-c", "user-1", clock_.boot_nanos());
  clock_.advance(180s);
  run(play_session_ticker_pass(*features_, *state_, previous_offline));
  EXPECT_EQ(calls(), (std::vector<std::string>{presence(std::nullopt)}));
  EXPECT_EQ(state_->queue.load().entries.size(), 1u);
}

TEST_F(TaskTest, ALaunchedGameThatExitsAfterTwentyFiveSeconds) {
  const std::string token = tokens_->issue("game-l").value();
  std::atomic<int> polls = 0;
  // The callback tells whether the game has exited: no on the first two polls, yes on the third.
  // It holds polls by reference, so polls must outlive the run.
  LaunchedGame game{"game-l", "user-1", token, [&polls] { return ++polls >= 3; }};
  run(run_launch_session(features_, state_, tokens_, std::move(game)));
  EXPECT_EQ(polls.load(), 3);
  const auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(calls().front(), presence("game-l"));
  EXPECT_TRUE(requests[1].path().starts_with("/api/play-sessions/"));
  // Three polls make 30 seconds: the time up to the poll that sees the exit counts as play.
  EXPECT_EQ(requests[1].body, R"({"device_address":null,"ended":true,"game_id":"game-l","samples":[],"seconds":30})");
  EXPECT_EQ(calls().back(), presence(std::nullopt));
  EXPECT_EQ(stopped_, (std::vector<std::string>{"game-l"}));
  // Told once the exit is seen, at the poll that finds it, so the disk
  // measuring does not wait out its pause.
  EXPECT_EQ(ended_, stopped_);
  EXPECT_FALSE(tokens_->game_for(token));
  EXPECT_TRUE(state_->tracker->active_game_ids().empty());
  // The page shows the game running from its start to its end.
  EXPECT_EQ(events_named("owned-game-running"), (std::vector<std::string>{R"({"game_id":"game-l","running":true})",
                                                                          R"({"game_id":"game-l","running":false})"}));
}

TEST_F(TaskTest, ALaunchedGameThatTookItsSessionOverIsNotReportedByTheLauncher) {
  const std::string token = tokens_->issue("game-l").value();
  state_->tracker->begin_session("game-x", "user-1", clock_.boot_nanos());  // another game still runs
  std::atomic<int> polls = 0;
  LaunchedGame game{"game-l", "user-1", token, [this, &polls] {
                      // The seventh poll stands in for the game calling session/start: same game
                      // and user, so the launcher's session is taken over. When the exit shows on
                      // the ninth poll, the launcher no longer owns it and sends no report.
                      if (++polls == 7) state_->tracker->begin_session("game-l", "user-1", clock_.boot_nanos());
                      return polls >= 9;
                    }};
  run(run_launch_session(features_, state_, tokens_, std::move(game)));
  for (const auto& call : calls()) EXPECT_FALSE(call.starts_with("PUT /api/play-sessions/")) << call;
  // Touched once a minute while it ran; presence stays, another game runs.
  EXPECT_EQ(calls(), (std::vector<std::string>{presence("game-l")}));
  EXPECT_FALSE(tokens_->game_for(token));
}

}  // namespace
}  // namespace pq::game_launch::testing
