// The owned list's rules of change and keeping, one named test a rule: what
// counts as a change of what a kept list was made from, and when a kept
// list is served.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache_db/owned_list/owned_games.hpp"
#include "support/library_records.hpp"
#include "support/temp_dir.hpp"

namespace pq::cache_db {
namespace {

// Images shown as they are, every copy carried, under a folder state the
// test sets.
class StatedImages final : public ImageTexts {
 public:
  // Both state_now and state_shown answer from this field, so the two agree within a call and a
  // test changes the folder state simply by assigning here.
  std::string state = "folder-1";

  bool shown(std::string_view, std::string&) override { return false; }
  bool expect_copies(std::size_t) override { return true; }
  CopyShown copy_shown(std::string_view, std::string_view, std::string&) override { return {}; }
  std::optional<std::string> state_now() override { return state; }
  std::optional<std::string> state_shown() override { return state; }
};

// A text no serve makes: a serve that answers it answered the kept list.
constexpr std::string_view kMarked = "[{\"kept\":1}]";

// Every test starts from a fresh cache holding entries 1 to 3. The helpers go through SQL on the
// same cache, so a test can read the counter and the kept row directly as well as through the
// public calls.
class OwnedListRulesTest : public ::testing::Test {
 protected:
  OwnedListRulesTest() : cache(prepare_local_cache(dir.path(), "account-rules").value()) {
    std::vector<records::OwnedGameShort> list;
    for (int n = 1; n <= 3; ++n) list.push_back(testing::owned_entry(n));
    // A constructor cannot hold an ASSERT, which returns from its function, so a failed fill is
    // reported but the test body still runs.
    EXPECT_TRUE(replace_owned_games(cache, list).ok());
  }

  // Each call opens its own connection. A failed ASSERT leaves only this helper, and the calling
  // test carries on.
  void exec(const std::string& sql) { ASSERT_TRUE(open_cache_connection(cache).value().exec(sql).ok()) << sql; }
  std::int64_t scalar(const std::string& sql) {
    auto conn = open_cache_connection(cache).value();
    auto stmt = conn.prepare(sql).value();
    EXPECT_TRUE(*stmt.step()) << sql;
    return stmt.int64(0);
  }
  std::int64_t count() { return scalar("SELECT count FROM owned_game_answer_count WHERE id = 1"); }
  // What a keep does first: the next change counts.
  void arm() { exec("UPDATE owned_game_answer_count SET next_counts = 1 WHERE id = 1"); }
  // Keeps the list, then marks the kept text.
  void keep_marked() {
    // The keep has to come first and succeed, because the UPDATE below can only mark a row that
    // already exists.
    ASSERT_TRUE(keep_owned_games_answer(cache, images).value());
    exec("UPDATE owned_game_served SET answer = CAST('" + std::string(kMarked) + "' AS BLOB)");
  }
  std::string served() { return owned_games_answer(cache, images).value().text; }
  std::string id(int n) { return testing::test_uuid(0, n).to_string(); }

  // Declared before cache because members are initialised in declaration order and the cache is
  // prepared from this directory's path.
  testing::TempDir dir;
  LocalCache cache;
  StatedImages images;
};

TEST_F(OwnedListRulesTest, AnUpdateThatLeavesARowAsItWasCountsAsNoChange) {
  arm();
  const auto before = count();
  // SQLite fires update triggers for a row even when the values assigned equal the old ones, so
  // this statement tests that such a write is told apart from a real change.
  exec("UPDATE owned_game SET list_payload = list_payload, updated_at = updated_at, id = id");
  EXPECT_EQ(count(), before);
  EXPECT_EQ(scalar("SELECT next_counts FROM owned_game_answer_count"), 1) << "the next change still counts";
  ASSERT_TRUE(patch_cached_favorite(cache, id(1), true).ok());
  EXPECT_EQ(count(), before + 1);
}

// With the counter at 5, two patches and a delete after one arm bring it to 6, not 8. Arming again
// lets the next delete bring it to 7.
TEST_F(OwnedListRulesTest, OnlyTheFirstChangeAfterAKeepCounts) {
  arm();
  const auto before = count();
  ASSERT_TRUE(patch_cached_favorite(cache, id(1), true).ok());
  ASSERT_TRUE(patch_cached_favorite(cache, id(2), true).ok());
  exec("DELETE FROM owned_game WHERE id = '" + id(3) + "'");
  EXPECT_EQ(count(), before + 1);
  arm();
  exec("DELETE FROM owned_game WHERE id = '" + id(2) + "'");
  EXPECT_EQ(count(), before + 2);
}

TEST_F(OwnedListRulesTest, ACopyCountsAsAChangeOnlyForAnImageAnAnswerNames) {
  // Built by the same helper that filled row 1, so this is an image the list really names.
  const std::string image = testing::owned_entry(1).game.main_image;
  arm();
  const auto before = count();
  exec(
      "INSERT INTO media_cache(url_or_key, local_path, bytes, fetched_at) VALUES ('https://elsewhere/x.png', "
      "'/m/x.png', 1, 't')");
  EXPECT_EQ(count(), before) << "an image no answer names";
  // There is no second arm: the insert above must have left next_counts set, or this one would not
  // be counted.
  exec("INSERT INTO media_cache(url_or_key, local_path, bytes, fetched_at) VALUES ('" + image +
       "', '/m/1.png', 1, 't')");
  EXPECT_EQ(count(), before + 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM owned_game_answer_copy WHERE first_copy = '/m/1.png' OR second_copy = "
                   "'/m/1.png'"),
            1)
      << "the answer carries the copy registered after it";
}

TEST_F(OwnedListRulesTest, AKeptListIsServedAsItStandsWhileNothingChanged) {
  const std::string made = served();
  keep_marked();
  EXPECT_EQ(served(), kMarked);
  exec("UPDATE owned_game SET list_payload = list_payload");
  EXPECT_EQ(served(), kMarked) << "an update that changes nothing";
  // Guards the test itself: if the made text equalled the marker, the checks above could not tell
  // a kept answer from a new one.
  EXPECT_NE(made, kMarked);
}

TEST_F(OwnedListRulesTest, AListKeptBeforeAWriteIsNotServedAfterIt) {
  const std::string before = served();
  keep_marked();
  ASSERT_TRUE(patch_cached_favorite(cache, id(2), true).ok());
  const std::string after = served();
  EXPECT_NE(after, kMarked);
  EXPECT_NE(after, before);
  EXPECT_EQ(after, carried_owned_games_answer(cache, images).value().text);
  // A write after that change counts no more until the list is kept again.
  ASSERT_TRUE(patch_cached_favorite(cache, id(3), true).ok());
  // The counter stands still for this second write, so the stale list must stay unserved because
  // of the first one alone.
  EXPECT_EQ(served(), carried_owned_games_answer(cache, images).value().text);
}

TEST_F(OwnedListRulesTest, AListKeptUnderOneFolderStateIsNotServedUnderAnother) {
  keep_marked();
  images.state = "folder-2";
  EXPECT_NE(served(), kMarked);
  // Nothing is kept again in between, so serving the marker here shows that the mismatch passed
  // over the kept row without deleting or replacing it.
  images.state = "folder-1";
  EXPECT_EQ(served(), kMarked);
}

TEST_F(OwnedListRulesTest, AListIsNotKeptWhenItsCountMovedWhileItWasMade) {
  // An ImageTexts that writes to the cache while the answer is made, as a
  // download registering its copy would.
  class WritingImages final : public ImageTexts {
   public:
    explicit WritingImages(LocalCache& cache) : cache_(cache) {}
    bool shown(std::string_view, std::string&) override { return false; }
    bool expect_copies(std::size_t) override {
      // The write lands in the middle of the keep, after the counter has been armed, so it moves
      // the count. The keep then answers false as an ordinary value, not an error, and leaves no
      // row behind.
      EXPECT_TRUE(patch_cached_favorite(cache_, testing::test_uuid(0, 1).to_string(), true).ok());
      return true;
    }
    CopyShown copy_shown(std::string_view, std::string_view, std::string&) override { return {}; }
    std::optional<std::string> state_now() override { return "folder-1"; }
    std::optional<std::string> state_shown() override { return "folder-1"; }

   private:
    LocalCache& cache_;
  };
  WritingImages writing(cache);
  EXPECT_FALSE(keep_owned_games_answer(cache, writing).value());
  EXPECT_EQ(scalar("SELECT count(*) FROM owned_game_served"), 0);
}

TEST_F(OwnedListRulesTest, ACacheWhoseCountingTriggersWereLostDropsItsKeptListAtTheNextOpen) {
  keep_marked();
  exec("DROP TRIGGER owned_game_answer_update");
  // With the trigger gone, changes could have passed uncounted, so the kept row can no longer be
  // relied on. Preparing the cache again both restores the trigger and empties the kept list,
  // although no row of owned_game changed here.
  cache = prepare_local_cache(dir.path(), "account-rules").value();
  EXPECT_EQ(scalar("SELECT count(*) FROM owned_game_served"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = 'owned_game_answer_update'"),
            1);
  EXPECT_NE(served(), kMarked);
}

}  // namespace
}  // namespace pq::cache_db
