// The SDK sync queue: its stored form, merging, de-duplication, expiry, a
// value that does not read, and concurrent passes.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "framework/store.hpp"
#include "game_launch/sync_queue.hpp"
#include "json/reader.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"

namespace pq::game_launch {
namespace {

class SyncQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  // A fresh store over the same file, as after a restart.
  void reopen() {
    store_.reset();
    store_ = fw::Store::open(dir_ / std::string(kSyncQueueFile), runtime_);
    queue_ = std::make_unique<SyncQueue>();
    queue_->attach(store_);
  }
  std::string stored() const {
    auto v = store_->get(kSyncQueueKey);
    return v ? json::to_compact(*v) : "";
  }
  void store_raw(std::string_view text) { store_->set(std::string(kSyncQueueKey), json::parse(text).value()); }

  rt::Runtime runtime_;
  pq::testing::TempDir dir_;
  std::shared_ptr<fw::Store> store_;
  std::unique_ptr<SyncQueue> queue_;
};

PlaySessionFlush flush(std::string session, std::uint32_t seconds, bool ended, std::vector<std::string> samples) {
  PlaySessionFlush f{std::move(session), "u1", "g1", std::nullopt, seconds, ended, {}};
  for (auto& id : samples) f.samples.push_back(QueuedSample{std::move(id), 5, FrameRate{59.5f}, 10, 595, {}, {}});
  return f;
}

AchievementUnlock unlock(std::string user, std::string key, std::int64_t at, std::string game = "g1") {
  return AchievementUnlock{std::move(user), "g1", std::move(game), std::move(key), at};
}

TEST_F(SyncQueueTest, StoredWithSortedKeysAndReadBack) {
  queue_->queue_play_session_flush(flush("s1", 5, false, {"a"}));
  queue_->queue_achievement_unlock(unlock("u1", "first-win", 100), 100);
  EXPECT_EQ(stored(),
            R"({"entries":[{"device_address":null,"ended":false,"game_id":"g1","samples":[{"fps_avg":59.5,)"
            R"("frames":595,"graphics_preset":null,"resolution":null,"sample_id":"a","taken_at":5,)"
            R"("window_seconds":10}],"seconds":5,"session_id":"s1","user_id":"u1"}],)"
            R"("unlocks":[{"game_id":"g1","key":"first-win","public_key":"g1","queued_at":100,"user_id":"u1"}]})");
  reopen();
  auto back = queue_->load();
  ASSERT_EQ(back.entries.size(), 1u);
  EXPECT_EQ(back.entries[0].samples.at(0).fps_avg.value, 59.5f);
  ASSERT_EQ(back.unlocks.size(), 1u);
}

TEST_F(SyncQueueTest, ReadingRules) {
  struct Case {
    const char* stored;
    std::size_t entries, unlocks;
  };
  const Case cases[] = {
      {R"({"entries":[]})", 0, 0},
      {R"({"entries":[["s","u","g",null,5,true]],"unlocks":[{"user_id":"u","public_key":"p","key":"k"}]})", 1, 1},
      {R"([[{"session_id":"s","user_id":"u","game_id":"g","seconds":1,"ended":false}]])", 1, 0},
  };
  for (const auto& c : cases) {
    store_raw(c.stored);
    auto q = queue_->load();
    EXPECT_EQ(q.entries.size(), c.entries) << c.stored;
    EXPECT_EQ(q.unlocks.size(), c.unlocks) << c.stored;
  }
  store_raw(R"({"entries":[],"unlocks":[{"user_id":"u","public_key":"p","key":"k"}]})");
  EXPECT_EQ(queue_->load().unlocks.at(0).queued_at, 0);
  EXPECT_EQ(queue_->load().unlocks.at(0).game_id, std::nullopt);
}

TEST_F(SyncQueueTest, AnInfiniteFrameRateIsStoredAsNullAndReadsBack) {
  auto f = flush("s1", 5, false, {"a"});
  f.samples[0].fps_avg.value = std::numeric_limits<float>::infinity();
  queue_->queue_play_session_flush(f);
  EXPECT_NE(stored().find(R"("fps_avg":null)"), std::string::npos);
  reopen();
  auto back = queue_->load();
  ASSERT_EQ(back.entries.size(), 1u);
  EXPECT_FALSE(std::isfinite(back.entries[0].samples.at(0).fps_avg.value));
  // And a later change keeps the entry.
  queue_->queue_play_session_flush(flush("s2", 1, false, {}));
  EXPECT_EQ(queue_->load().entries.size(), 2u);
}

TEST_F(SyncQueueTest, AValueThatDoesNotReadIsKeptAsideBeforeItIsReplaced) {
  const std::string bad = R"({"unlocks":[{"user_id":"u","public_key":"p","key":"k"}]})";
  store_raw(bad);
  queue_->queue_play_session_flush(flush("s1", 5, false, {}));
  EXPECT_EQ(queue_->load().entries.size(), 1u);
  bool kept = false;
  for (const auto& [key, value] : store_->entries())
    if (key.starts_with(kUnreadableQueuePrefix))
      kept = json::to_compact(value) == json::to_compact(json::parse(bad).value());
  EXPECT_TRUE(kept);
}

TEST_F(SyncQueueTest, MergesReportsOfOneSession) {
  auto first = flush("s1", 120, true, {"a", "b"});
  first.device_address = "0xabc";
  queue_->queue_play_session_flush(first);
  auto second = flush("s1", 90, false, {"b", "c"});
  second.game_id = "g2";
  queue_->queue_play_session_flush(second);
  auto q = queue_->load();
  ASSERT_EQ(q.entries.size(), 1u);
  const auto& e = q.entries[0];
  EXPECT_EQ(e.seconds, 120u);
  EXPECT_TRUE(e.ended);
  EXPECT_EQ(e.game_id, "g2");
  EXPECT_EQ(e.device_address, std::nullopt);
  ASSERT_EQ(e.samples.size(), 3u);
  EXPECT_EQ(e.samples[2].sample_id, "c");
}

TEST_F(SyncQueueTest, UnlocksAreQueuedOnceAndExpireAfterThirtyDays) {
  const std::int64_t now = 1'800'000'000;
  queue_->queue_achievement_unlock(unlock("u1", "old", now - 2'592'001), now - 2'592'001);
  queue_->queue_achievement_unlock(unlock("u1", "edge", now - 2'592'000), now - 2'592'000);
  queue_->queue_achievement_unlock(unlock("u1", "future", now + 50), now);
  // The same unlock of another game id is the same unlock.
  queue_->queue_achievement_unlock(unlock("u1", "edge", now, "other"), now);
  queue_->queue_achievement_unlock(unlock("u2", "edge", now), now);
  auto q = queue_->load();
  std::vector<std::string> keys;
  for (const auto& u : q.unlocks) keys.push_back(u.user_id + "/" + u.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"u1/edge", "u1/future", "u2/edge"}));
  EXPECT_EQ(q.unlocks[0].queued_at, now - 2'592'000);
  EXPECT_TRUE(unlock_expired(unlock("u", "k", std::numeric_limits<std::int64_t>::min()), 1));
  EXPECT_FALSE(unlock_expired(unlock("u", "k", std::numeric_limits<std::int64_t>::max()), -5));
}

TEST_F(SyncQueueTest, SettlingLeavesNewerReportsAndOtherEntries) {
  queue_->queue_play_session_flush(flush("s1", 10, false, {"a"}));
  queue_->queue_play_session_flush(flush("s2", 20, false, {}));
  const QueueState replayed = queue_->begin_replay(0);
  // A newer report of s1 arrived while the old one was being sent.
  queue_->queue_play_session_flush(flush("s1", 30, false, {"b"}));
  queue_->settle_play_session_flush(replayed.entries[0]);
  auto q = queue_->load();
  ASSERT_EQ(q.entries.size(), 2u);
  EXPECT_EQ(q.entries[0].seconds, 30u);
  ASSERT_EQ(q.entries[0].samples.size(), 1u);
  EXPECT_EQ(q.entries[0].samples[0].sample_id, "b");
  queue_->settle_play_session_flush(replayed.entries[1]);
  EXPECT_EQ(queue_->load().entries.size(), 1u);
}

TEST_F(SyncQueueTest, ConcurrentPassesLoseNothing) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([this, i] {
      if (i % 2 == 0)
        queue_->queue_play_session_flush(flush("s" + std::to_string(i), 1, false, {}));
      else
        queue_->queue_achievement_unlock(unlock("u1", "k" + std::to_string(i), 10), 10);
    });
  }
  for (auto& t : threads) t.join();
  reopen();
  auto q = queue_->load();
  EXPECT_EQ(q.entries.size(), 4u);
  EXPECT_EQ(q.unlocks.size(), 4u);
}

}  // namespace
}  // namespace pq::game_launch
