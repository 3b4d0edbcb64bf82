/*
 * Checks how a save state row is stored, replaced, read back and deleted by its subject, and how
 * state names map to SyncState. The fixture prepares a fresh cache in a temporary folder for each
 * test, and most tests write with store_save_state and read with load_save_state or
 * load_save_states. Tests that need values the store would not write open a connection of their
 * own and insert them by SQL. The SaveStatus tests at the end touch no cache.
 */
#include "cache_db/save_state.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_dir.hpp"

namespace pq::cache_db {
namespace {

class SaveStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = prepare_local_cache(dir.path(), "acc");
    ASSERT_TRUE(c.ok()) << c.error();
    cache = *c;
  }
  sql::Connection conn() { return std::move(*open_cache_connection(cache)); }
  // Reads the stamp straight from the table. A missing row gives an empty string, which sorts
  // before any stamp.
  std::string updated_at(const char* subject) {
    auto c = conn();
    auto st = c.prepare("SELECT updated_at FROM save_sync WHERE subject = ?1");
    st->bind(1, subject);
    return *st->step() ? st->text(0) : "";
  }

  testing::TempDir dir;
  LocalCache cache;
};

// Gives the optional texts, the numbers and the flags a value, mostly a different one each, so
// that a column lost or swapped between write and read shows when whole rows are compared.
SaveSyncRow full_row() {
  SaveSyncRow r;
  r.subject = "pylora:g1";
  r.save_path = "/saves/g1";
  r.file_prefix = "slot";
  r.game_id = "g1";
  r.base_version_id = "v1";
  r.local_sha256 = "abc";
  r.state = "synced";
  r.progress = 100;
  r.message = "ok";
  r.summary = "{\"versions\":1}";
  r.last_backup_at = "2024-01-01T00:00:00+00:00";
  r.path_level = 4;
  r.detection = "confirmed";
  r.candidate_path = "/c";
  r.rejected_paths = "[]";
  r.portability = "portable";
  r.portability_notes = "n";
  r.save_exclude = "*.tmp";
  r.sync_anyway = true;
  r.scan_fingerprint = "fp";
  r.retryable = false;
  r.rank_fingerprint = "rf";
  r.rank_scores = "{}";
  r.rank_model = "m";
  r.rank_at = "t";
  r.restore_safe = false;
  r.state_path = "/states";
  r.multi_save_default = true;
  r.units = "[]";
  return r;
}

TEST_F(SaveStateTest, RoundTripAndUpsertReplacesEveryColumn) {
  // An absent row is no error: the load succeeds with an empty optional, and the delete succeeds
  // with nothing to remove.
  EXPECT_FALSE(load_save_state(cache, "pylora:g1").value());
  EXPECT_TRUE(delete_save_state(cache, "pylora:g1").ok());

  SaveSyncRow r = full_row();
  ASSERT_TRUE(store_save_state(cache, r).ok());
  EXPECT_EQ(load_save_state(cache, "pylora:g1").value(), r);
  std::string first = updated_at("pylora:g1");

  // Only the subject and the state are set, so any value of the first row that survives the second
  // store makes the comparison below fail.
  SaveSyncRow second;
  second.subject = r.subject;
  second.state = "error";
  // The stamps are compared as texts and the second must be strictly greater, so the two stores
  // may not fall on the same instant.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(store_save_state(cache, second).ok());
  auto back = load_save_state(cache, "pylora:g1").value();
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, second);  // absent fields are NULL now
  EXPECT_GT(updated_at("pylora:g1"), first);
  // The second store replaced the row of that subject and did not add another.
  EXPECT_EQ(load_save_states(cache)->size(), 1u);

  ASSERT_TRUE(delete_save_state(cache, "pylora:g1").ok());
  EXPECT_FALSE(load_save_state(cache, "pylora:g1").value());
}

TEST_F(SaveStateTest, DetectionIsNormalisedOnWrite) {
  // Each pair is the text stored and the text read back. The match is exact and case counts:
  // "confirmed" stays, while "Confirmed" and the empty text both come back as "unknown".
  const std::pair<const char*, const char*> cases[] = {
      {"observing", "observing"},
      {"candidate", "candidate"},
      {"confirmed", "confirmed"},
      {"Confirmed", "unknown"},
      {"", "unknown"},
      {"weird", "unknown"},
  };
  // The subject is the same in every round, so from the second case on the value must also replace
  // the one stored before it.
  for (auto [stored, read] : cases) {
    SaveSyncRow r;
    r.subject = "s";
    r.state = "never";
    r.detection = stored;
    ASSERT_TRUE(store_save_state(cache, r).ok());
    EXPECT_EQ(load_save_state(cache, "s").value()->detection, read) << stored;
  }
}

TEST_F(SaveStateTest, FlagsReadFromNullAndOtherIntegers) {
  // The table's NOT NULL flags cannot hold NULL; the row reader still gives
  // the documented values for a loose table of the same columns.
  auto c = conn();
  // The columns are declared without a type or a constraint, so SQLite keeps NULL and each integer
  // just as inserted.
  ASSERT_TRUE(c.exec("CREATE TABLE loose2 (subject, save_path, file_prefix, game_id, base_version_id, "
                     "local_sha256, state, progress, message, summary, last_backup_at, path_level, detection, "
                     "candidate_path, rejected_paths, portability, portability_notes, save_exclude, sync_anyway, "
                     "scan_fingerprint, retryable, rank_fingerprint, rank_scores, rank_model, rank_at, "
                     "restore_safe, state_path, multi_save_default, units);"
                     "INSERT INTO loose2(subject, state, progress, detection, retryable, sync_anyway, "
                     "multi_save_default, restore_safe) VALUES "
                     "('a', 'synced', 0, 'unknown', NULL, NULL, NULL, NULL),"
                     "('b', 'synced', 0, 'unknown', 0, 5, -1, 0),"
                     "('c', 'synced', 0, 'unknown', 7, 0, 0, 2)")
                  .ok());
  auto st = c.prepare("SELECT * FROM loose2 ORDER BY subject");
  std::vector<SaveSyncRow> rows;
  while (*st->step()) {
    auto r = read_save_sync_row(*st);
    ASSERT_TRUE(r.ok()) << r.error();
    rows.push_back(*r);
  }
  ASSERT_EQ(rows.size(), 3u);
  // Row a holds NULL in all four flags: retryable falls back to true, the next two to false, and
  // restore_safe stays unset, because it tells "not known" apart from "no".
  EXPECT_TRUE(rows[0].retryable);
  EXPECT_FALSE(rows[0].sync_anyway);
  EXPECT_FALSE(rows[0].multi_save_default);
  EXPECT_EQ(rows[0].restore_safe, std::nullopt);
  // Zero is false and any other integer is true, negative ones included: in row b sync_anyway is 5
  // and multi_save_default is -1, and both read as true.
  EXPECT_FALSE(rows[1].retryable);
  EXPECT_TRUE(rows[1].sync_anyway);
  EXPECT_TRUE(rows[1].multi_save_default);
  EXPECT_EQ(rows[1].restore_safe, false);
  EXPECT_TRUE(rows[2].retryable);
  EXPECT_EQ(rows[2].restore_safe, true);
}

TEST_F(SaveStateTest, WrongStorageClassFailsWholeRead) {
  auto c = conn();
  // SQLite lets a column hold a value of another storage class, so 2.5 and 'three' reach the
  // table, and it is the read that must reject them.
  ASSERT_TRUE(c.exec("INSERT INTO save_sync(subject, state, updated_at, progress) VALUES "
                     "('a', 'synced', 't', 1), ('b', 'synced', 't', 2.5), ('c', 'synced', 't', 'three')")
                  .ok());
  EXPECT_TRUE(load_save_state(cache, "a").ok());
  for (const char* bad : {"b", "c"}) {
    auto one = load_save_state(cache, bad);
    ASSERT_FALSE(one.ok()) << bad;
    EXPECT_EQ(one.error().rfind("Failed to read the save state: ", 0), 0u) << one.error();
    EXPECT_NE(one.error().find("progress"), std::string::npos) << one.error();
  }
  // Row a is sound and loads alone, but the list fails as a whole: it neither skips the bad rows
  // nor returns the good one by itself.
  auto all = load_save_states(cache);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().rfind("Failed to read a save state row: ", 0), 0u) << all.error();
}

TEST_F(SaveStateTest, RowsComeBackInByteOrderOfSubject) {
  // Stored out of order on purpose. Upper case comes first in byte order ('B' is 0x42, 'a' is
  // 0x61), where an order that ignores case would put "a" beside "A".
  for (const char* s : {"b", "a", "B", "external:z", "A"}) {
    SaveSyncRow r;
    r.subject = s;
    r.state = "never";
    ASSERT_TRUE(store_save_state(cache, r).ok());
  }
  std::vector<std::string> order;
  for (const auto& r : load_save_states(cache).value()) order.push_back(r.subject);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "a", "b", "external:z"}));
}

TEST(SaveStatus, StatesRankInTheShownOrder) {
  // The shown order of the twelve states; code that compares or indexes
  // states relies on "never" coming third.
  const char* shown[] = {"synced", "syncing",      "never",     "missing", "error",     "conflict",
                         "paused", "device_limit", "cloudonly", "unknown", "observing", "candidate"};
  // Checks both directions by position: "never" at index 2 must parse to the state whose value is
  // 2, and that value must give the name "never" again.
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(static_cast<int>(parse_save_status(shown[i])), i) << shown[i];
    EXPECT_EQ(sync_state_name(static_cast<SyncState>(i)), shown[i]);
  }
}

TEST(SaveStatus, ExactNamesElseNever) {
  const std::pair<const char*, SyncState> cases[] = {
      {"synced", SyncState::synced},
      {"syncing", SyncState::syncing},
      {"missing", SyncState::missing},
      {"error", SyncState::error},
      {"conflict", SyncState::conflict},
      {"paused", SyncState::paused},
      {"device_limit", SyncState::device_limit},
      {"cloudonly", SyncState::cloudonly},
      {"unknown", SyncState::unknown},
      {"observing", SyncState::observing},
      {"candidate", SyncState::candidate},
      {"never", SyncState::never},
      {"", SyncState::never},
      {"Synced", SyncState::never},
      {"device-limit", SyncState::never},
      {"synced ", SyncState::never},
  };
  // The second check sends each state through its name and back, so a text that fell back to never
  // must stay never.
  for (auto [text, state] : cases) {
    EXPECT_EQ(parse_save_status(text), state) << text;
    EXPECT_EQ(parse_save_status(sync_state_name(state)), state);
  }
}

}  // namespace
}  // namespace pq::cache_db
