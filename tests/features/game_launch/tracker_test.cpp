// The session tracker: takeover, heartbeats, ends, due reports and join codes.
#include <gtest/gtest.h>

#include "game_launch/tracker.hpp"

namespace pq::game_launch {
namespace {

// Exercises the tracker alone, passing moments in as nanoseconds, so kSec times a number of
// seconds sets the time. A session is opened by the launcher or the game, grows by heartbeats that
// carry a running total and new samples, and leaves as a flush from end_session or
// take_due_reports. That last call ends sessions unseen for 180 seconds and makes a periodic
// report, 300 seconds after opening, for those that changed. It also clears the samples and the
// dirty mark, so calling it changes what later calls see.
constexpr std::int64_t kSec = 1'000'000'000;
constexpr std::string_view kGame = "0f8fad5b-d9cb-469f-a165-70867728950e";

QueuedSample sample(std::string id) { return QueuedSample{std::move(id), 1, FrameRate{60}, 10, 600, {}, {}}; }

std::vector<std::string> ids_of(const std::vector<QueuedSample>& samples) {
  std::vector<std::string> out;
  for (const auto& s : samples) out.push_back(s.sample_id);
  return out;
}

TEST(SessionTracker, GameTakesTheLauncherSessionOverAndCountsFromItsSeconds) {
  SessionTracker tracker;
  const std::string launched = tracker.open_session(std::string(kGame), "u1", 0, true);
  tracker.touch_launcher_session(launched, 70, 70 * kSec);
  EXPECT_EQ(tracker.begin_session(std::string(kGame), "u1", 71 * kSec), launched);
  ASSERT_TRUE(tracker.record_heartbeat(launched, 30, {}, true, 100 * kSec));
  EXPECT_EQ(tracker.session(launched)->seconds, 100u);
  EXPECT_FALSE(tracker.session(launched)->launcher_tracked);
  // Once taken over, the launcher no longer ends or touches it.
  EXPECT_FALSE(tracker.end_launcher_session(launched, 500, 200 * kSec));
  tracker.touch_launcher_session(launched, 500, 200 * kSec);
  EXPECT_EQ(tracker.session(launched)->seconds, 100u);
  // A second start of the same game opens a session of its own.
  EXPECT_NE(tracker.begin_session(std::string(kGame), "u1", 101 * kSec), launched);
  // Another user's start never takes it over.
  const std::string other = tracker.open_session(std::string(kGame), "u1", 0, true);
  EXPECT_NE(tracker.begin_session(std::string(kGame), "u2", 0), other);
}

TEST(SessionTracker, HeartbeatSeconds) {
  struct Case {
    const char* name;
    std::uint32_t base, first, second, expected;
    bool dirty_after_second;
  };
  // The stored value is base plus the heartbeat's seconds, and it does not go down: 40 after 50
  // leaves 50 and is no change to report. In the last case 10 + 4294967295 would wrap to 9 in 32
  // bits, so the sum stops at the largest value.
  const Case cases[] = {
      {"higher raises", 0, 10, 20, 20, true},
      {"lower leaves it", 0, 50, 40, 50, false},
      {"saturates", 10, 0, 4'294'967'295u, 4'294'967'295u, true},
  };
  for (const auto& c : cases) {
    SessionTracker tracker;
    const std::string id = tracker.open_session(std::string(kGame), "u1", 0, true);
    tracker.touch_launcher_session(id, c.base, 0);
    // Takes the launcher's session over, which turns its base seconds into the starting value for
    // the game's count.
    tracker.begin_session(std::string(kGame), "u1", 0);
    // Seen at 250, the session is 50 seconds silent at 300, so the call there makes a periodic
    // report and does not end it.
    ASSERT_TRUE(tracker.record_heartbeat(id, c.first, {}, true, 250 * kSec));
    (void)tracker.take_due_reports(300 * kSec);  // reports and clears `dirty`
    ASSERT_TRUE(tracker.record_heartbeat(id, c.second, {}, true, 301 * kSec)) << c.name;
    const auto s = tracker.session(id);
    EXPECT_EQ(s->seconds, c.expected) << c.name;
    EXPECT_EQ(s->dirty, c.dirty_after_second) << c.name;
    EXPECT_EQ(s->last_seen, 301 * kSec) << c.name;
  }
}

TEST(SessionTracker, SamplesAreKeptOncePerIdUpToOneThousand) {
  SessionTracker tracker;
  const std::string id = tracker.begin_session(std::string(kGame), "u1", 0);
  ASSERT_TRUE(tracker.record_heartbeat(id, 1, {sample("a"), sample("a"), sample("b")}, true, 0));
  ASSERT_TRUE(tracker.record_heartbeat(id, 2, {sample("b"), sample("c")}, true, 0));
  EXPECT_EQ(ids_of(tracker.session(id)->samples), (std::vector<std::string>{"a", "b", "c"}));
  // Not kept when the user shares no performance data; seconds still count.
  ASSERT_TRUE(tracker.record_heartbeat(id, 3, {sample("d")}, false, 0));
  EXPECT_EQ(tracker.session(id)->samples.size(), 3u);
  EXPECT_EQ(tracker.session(id)->seconds, 3u);

  std::vector<QueuedSample> many;
  for (int i = 0; i < 1200; ++i) many.push_back(sample("m" + std::to_string(i)));
  // a, b and c already take three places, so 997 of the 1200 fit before the list is full.
  ASSERT_TRUE(tracker.record_heartbeat(id, 4, many, true, 0));
  EXPECT_EQ(tracker.session(id)->samples.size(), kMaxSamplesPerSession);
  // A report empties the list, and samples are taken again.
  SessionTracker fresh;
  const std::string f = fresh.begin_session(std::string(kGame), "u1", 0);
  ASSERT_TRUE(fresh.record_heartbeat(f, 1, many, true, 299 * kSec));
  auto periodic = fresh.take_due_reports(300 * kSec);
  ASSERT_EQ(periodic.size(), 1u);
  EXPECT_EQ(periodic[0].samples.size(), kMaxSamplesPerSession);
  // Had the full list stayed after the report, late would find no room.
  ASSERT_TRUE(fresh.record_heartbeat(f, 2, {sample("late")}, true, 300 * kSec));
  EXPECT_EQ(ids_of(fresh.session(f)->samples), (std::vector<std::string>{"late"}));
}

TEST(SessionTracker, SessionExistsComparesTheGameExactly) {
  SessionTracker tracker;
  const std::string id = tracker.begin_session("game-a", "u1", 0);
  struct Case {
    std::string session, game;
    bool expected;
  };
  const Case cases[] = {{id, "game-a", true}, {id, "GAME-A", false}, {id, "game-b", false}, {"nope", "game-a", false}};
  for (const auto& c : cases) EXPECT_EQ(tracker.session_exists(c.session, c.game), c.expected) << c.game;
  EXPECT_FALSE(tracker.record_heartbeat("nope", 1, {}, true, 0));
  EXPECT_FALSE(tracker.end_session("nope", 1, {}, true, 0));
  // The end brings its own total and samples, so play since the last heartbeat is part of the
  // final flush.
  auto flush = tracker.end_session(id, 9, {sample("x")}, true, 0);
  ASSERT_TRUE(flush);
  EXPECT_TRUE(flush->ended);
  EXPECT_EQ(flush->seconds, 9u);
  EXPECT_EQ(flush->session_id, id);
  EXPECT_FALSE(tracker.session_exists(id, "game-a"));
}

TEST(SessionTracker, DueReports) {
  SessionTracker tracker;
  const std::string silent = tracker.begin_session("game-a", "u1", 0);
  const std::string busy = tracker.begin_session("game-b", "u1", 0);
  const std::string idle = tracker.begin_session("game-c", "u1", 0);
  // Seen at 170, busy and idle are 10 seconds silent at 180, while the first session has been
  // silent since 0 and ends there, not at 179.
  ASSERT_TRUE(tracker.record_heartbeat(busy, 10, {sample("s")}, true, 170 * kSec));
  ASSERT_TRUE(tracker.record_heartbeat(idle, 0, {}, true, 170 * kSec));  // seen, but nothing changed
  EXPECT_TRUE(tracker.take_due_reports(179 * kSec).empty());
  auto at180 = tracker.take_due_reports(180 * kSec);
  ASSERT_EQ(at180.size(), 1u);
  EXPECT_EQ(at180[0].session_id, silent);
  EXPECT_TRUE(at180[0].ended);

  ASSERT_TRUE(tracker.record_heartbeat(busy, 20, {}, true, 299 * kSec));
  // Zero seconds again: idle is seen but stays unchanged, so it gets no report at 300 although it
  // is as old as busy.
  ASSERT_TRUE(tracker.record_heartbeat(idle, 0, {}, true, 299 * kSec));
  EXPECT_TRUE(tracker.take_due_reports(299 * kSec).empty());
  auto at300 = tracker.take_due_reports(300 * kSec);
  ASSERT_EQ(at300.size(), 1u);
  EXPECT_EQ(at300[0].session_id, busy);
  EXPECT_FALSE(at300[0].ended);
  EXPECT_EQ(at300[0].seconds, 20u);
  EXPECT_EQ(ids_of(at300[0].samples), (std::vector<std::string>{"s"}));
  EXPECT_TRUE(tracker.session(busy)->samples.empty());
  EXPECT_TRUE(tracker.take_due_reports(301 * kSec).empty());
}

TEST(SessionTracker, ActiveGamesOldestFirstEachOnce) {
  SessionTracker tracker;
  const std::string a1 = tracker.begin_session("A", "u1", 0);
  const std::string a2 = tracker.begin_session("A", "u1", 0);
  const std::string b = tracker.begin_session("B", "u1", 0);
  ASSERT_TRUE(tracker.record_heartbeat(a1, 1, {}, true, 90 * kSec));
  // Last seen at 0, this session gives A the oldest time. Going by a1, at 90, would put A behind
  // B, which was seen at 50.
  ASSERT_TRUE(tracker.record_heartbeat(a2, 1, {}, true, 0));
  ASSERT_TRUE(tracker.record_heartbeat(b, 1, {}, true, 50 * kSec));
  EXPECT_EQ(tracker.active_game_ids(), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(tracker.has_open_session("u1", "B"));
  EXPECT_FALSE(tracker.has_open_session("u2", "B"));
}

TEST(SessionTracker, JoinCodeIsHandedOutOnceWhileYoungerThanFiveMinutes) {
  struct Case {
    std::int64_t age_secs;
    std::optional<std::string> expected;
  };
  const Case cases[] = {{0, "ABC234"}, {299, "ABC234"}, {300, std::nullopt}};
  for (const auto& c : cases) {
    SessionTracker tracker;
    // Stored at 1 second rather than 0, so the age has to be a difference: at an age of 299 the
    // clock itself already reads 300.
    tracker.store_pending_join_code("u1", "g", "ABC234", kSec);
    EXPECT_EQ(tracker.take_pending_join_code("u1", "g", kSec + c.age_secs * kSec), c.expected) << c.age_secs;
    // Asked for the moment of storing, when no code is too old, so an empty answer proves that the
    // first take removed it, even when it had expired.
    EXPECT_EQ(tracker.take_pending_join_code("u1", "g", kSec), std::nullopt) << c.age_secs;
  }
  SessionTracker tracker;
  tracker.store_pending_join_code("u1", "g", "AAAAAA", 0);
  tracker.store_pending_join_code("u1", "g", "BBBBBB", 0);
  // Another user's request gets nothing and leaves the code in place for u1, whose second code has
  // replaced the first.
  EXPECT_EQ(tracker.take_pending_join_code("u2", "g", 0), std::nullopt);
  EXPECT_EQ(tracker.take_pending_join_code("u1", "g", 0), "BBBBBB");
}

}  // namespace
}  // namespace pq::game_launch
