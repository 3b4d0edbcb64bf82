// Rejected folders, the ranking cache and the back-off deadlines (a huge
// count included).
#include <gtest/gtest.h>

#include "save_sync/rows/rows_rank.hpp"

namespace pq::save_sync {
namespace {

using Clock = BackoffDeadline::Clock;

TEST(RankBackoff, OnlyMovesLaterAndSurvivesHugeCounts) {
  BackoffDeadline d;
  EXPECT_TRUE(rank_backoff_passed(d));
  rank_backoff_until(d, 600);
  EXPECT_FALSE(rank_backoff_passed(d));

  BackoffDeadline e;
  const auto now = Clock::now();
  // Both calls share one now, so the deadlines can be compared exactly. The second asks for 900
  // seconds, earlier than 21600, and is ignored.
  e.until_from(now, 21600);
  e.until_from(now, 900);
  EXPECT_EQ(e.deadline(), now + std::chrono::seconds(21600));
  EXPECT_FALSE(e.passed_at(now + std::chrono::seconds(21599)));
  // The deadline itself counts as passed: false at 21599 seconds, true at 21600.
  EXPECT_TRUE(e.passed_at(now + std::chrono::seconds(21600)));

  // A "retry_after_seconds" of the largest count the backend can send.
  BackoffDeadline huge;
  // This count does not fit in a signed 64-bit number of seconds, so the deadline must stop at the
  // maximum instead of wrapping into the past.
  huge.until(18446744073709551615ull);
  EXPECT_EQ(huge.deadline(), Clock::time_point::max());
  EXPECT_FALSE(huge.passed());
  huge.until(1);  // never moved earlier
  EXPECT_EQ(huge.deadline(), Clock::time_point::max());
}

TEST(RankCache, RejectedFoldersAndRankFields) {
  SaveState row;
  reject_save_path(row, "/a");
  // Rejecting the same folder twice keeps one entry.
  reject_save_path(row, "/a");
  reject_save_path(row, "/b");
  EXPECT_EQ(row.rejected_paths, R"(["/a","/b"])");
  // An unreadable list is replaced by a new one holding just the new folder.
  row.rejected_paths = "{oops";
  reject_save_path(row, "/c");
  EXPECT_EQ(row.rejected_paths, R"(["/c"])");

  // Text that is not a timestamp reads as never ranked.
  row.rank_at = "yesterday";
  EXPECT_EQ(last_ranked_at(row), std::nullopt);
  row.rank_at = "2026-03-01T10:00:00+00:00";
  EXPECT_TRUE(last_ranked_at(row).has_value());
  row.rank_fingerprint = "f";
  row.rank_scores = "{}";
  row.rank_model = "m";
  clear_rank_fields(row);
  EXPECT_FALSE(row.rank_fingerprint || row.rank_scores || row.rank_model || row.rank_at);
}

}  // namespace
}  // namespace pq::save_sync
