// The library replace of a list long enough that its entries' texts are
// made ahead of the writes: what it leaves is what writing each entry alone
// leaves, and a failure anywhere leaves the cache as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cache_db/owned_list/owned_games.hpp"
#include "support/library_records.hpp"
#include "support/temp_dir.hpp"

namespace pq::cache_db {
namespace {

using records::OwnedGameShort;

// Every table the replace writes, read whole in row id order, one text a
// row (the columns joined).
struct CacheState {
  std::vector<std::string> owned, answers, copies, mods;
  std::string count, synced;
  bool operator==(const CacheState&) const = default;
};

std::vector<std::string> table(sql::Connection& conn, const std::string& select) {
  auto st = conn.prepare(select).value();
  std::vector<std::string> out;
  while (*st.step()) {
    std::string row;
    for (int c = 0; c < st.column_count(); ++c) row += (st.is_null(c) ? std::string("<null>") : st.text(c)) + "|";
    out.push_back(std::move(row));
  }
  return out;
}

CacheState state_of(const LocalCache& cache) {
  auto conn = open_cache_connection(cache).value();
  CacheState s;
  s.owned = table(conn,
                  "SELECT rowid, id, game_id, list_payload, detail_payload, detail_synced_at, updated_at FROM "
                  "owned_game ORDER BY rowid");
  s.answers = table(conn, "SELECT rowid, id, updated_at, payload FROM owned_game_answer ORDER BY rowid");
  s.copies = table(conn, "SELECT * FROM owned_game_answer_copy ORDER BY answer_rowid");
  s.mods = table(conn, "SELECT game_id FROM game_mods_cache ORDER BY game_id");
  s.count = table(conn, "SELECT count, next_counts FROM owned_game_answer_count")[0];
  auto synced = table(conn, "SELECT value FROM sync_meta WHERE key = 'library_synced_at'");
  s.synced = synced.empty() ? "<none>" : synced[0];
  return s;
}

void exec(const LocalCache& cache, const std::string& sql) {
  ASSERT_TRUE(open_cache_connection(cache).value().exec(sql).ok()) << sql;
}

// Entries that differ from one another in what their answers hold: every
// seventh without an icon, every eleventh with an image whose copy is
// registered.
std::vector<OwnedGameShort> long_list(int games) {
  std::vector<OwnedGameShort> list;
  for (int n = 1; n <= games; ++n) {
    OwnedGameShort e = testing::owned_entry(n);
    if (n % 7 == 0) e.game.icon.reset();
    if (n % 5 == 0) e.game.title += " \"quoted\" caf\u00e9";
    list.push_back(std::move(e));
  }
  return list;
}

void register_copies(const LocalCache& cache, const std::vector<OwnedGameShort>& list) {
  for (std::size_t i = 0; i < list.size(); i += 11)
    exec(cache, "INSERT OR REPLACE INTO media_cache(url_or_key, local_path, bytes, fetched_at) VALUES ('" +
                    list[i].game.main_image + "', '/m/" + std::to_string(i) + ".png', 1, 't')");
}

class LongReplaceTest : public ::testing::Test {
 protected:
  LocalCache open(const char* account) { return prepare_local_cache(dir.path(), account).value(); }
  testing::TempDir dir;
};

// Each row, its answer and its copies are those a replace of that entry
// alone writes (made on the writing thread), whatever block of the list the
// entry falls in.
TEST_F(LongReplaceTest, EachRowIsWhatWritingItsEntryAloneWrites) {
  const std::vector<OwnedGameShort> list = long_list(700);
  const LocalCache cache = open("account-long");
  register_copies(cache, list);
  ASSERT_TRUE(replace_owned_games(cache, list).ok());
  const CacheState all = state_of(cache);
  ASSERT_EQ(all.owned.size(), list.size());
  ASSERT_EQ(all.answers.size(), list.size());

  const LocalCache alone = open("account-alone");
  register_copies(alone, list);
  // The rows' times differ: each is compared without its own.
  auto without_time = [](const std::string& row, std::size_t time_field) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (std::size_t bar; (bar = row.find('|', at)) != std::string::npos; at = bar + 1)
      fields.push_back(row.substr(at, bar - at));
    fields[time_field] = "";
    fields[0] = "";  // the row id: 1 when alone
    std::string out;
    for (const auto& f : fields) out += f + "|";
    return out;
  };
  for (const std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{76},
                              std::size_t{255}, std::size_t{256}, std::size_t{640}, std::size_t{699}}) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(replace_owned_games(alone, {list[i]}).ok());
    const CacheState one = state_of(alone);
    ASSERT_EQ(one.owned.size(), 1u);
    EXPECT_EQ(without_time(all.owned[i], 6), without_time(one.owned[0], 6));
    EXPECT_EQ(without_time(all.answers[i], 2), without_time(one.answers[0], 2));
    EXPECT_NE(one.answers[0].find("Game "), std::string::npos) << "the answer is stored";
    ASSERT_EQ(one.copies.size(), 1u);
    const std::string rowid = std::to_string(i + 1) + "|";
    const auto copy = std::find_if(all.copies.begin(), all.copies.end(),
                                   [&](const std::string& row) { return row.starts_with(rowid); });
    ASSERT_NE(copy, all.copies.end());
    EXPECT_EQ(copy->substr(rowid.size()), one.copies[0].substr(2));
  }
  EXPECT_EQ(all.copies.size(), list.size());
}

// A row that cannot be written, early, in the middle or last of a long
// list (one the cache refuses, or a repeated entry), fails the replace and
// leaves the cache exactly as it was.
TEST_F(LongReplaceTest, AFailureAnywhereInALongListLeavesTheCacheAsItWas) {
  const LocalCache cache = open("account-fail");
  const std::vector<OwnedGameShort> before = long_list(300);
  register_copies(cache, before);
  ASSERT_TRUE(replace_owned_games(cache, before).ok());
  ASSERT_TRUE(store_owned_game_detail(cache, testing::owned_detail(4)).ok());
  exec(cache, "INSERT INTO game_mods_cache(game_id, payload, synced_at) VALUES('" +
                  testing::test_uuid(1, 9999).to_string() + "', '[]', 'x')");
  exec(cache, "UPDATE owned_game_answer_count SET next_counts = 1");
  const CacheState kept = state_of(cache);
  const std::vector<OwnedGameShort> list = long_list(800);

  for (const std::size_t bad : {std::size_t{3}, std::size_t{400}, std::size_t{799}}) {
    SCOPED_TRACE(bad);
    exec(cache, "CREATE TRIGGER refuse BEFORE INSERT ON owned_game WHEN NEW.id = '" + list[bad].id.to_string() +
                    "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const Status st = replace_owned_games(cache, list);
    exec(cache, "DROP TRIGGER refuse");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Failed to insert owned_game: refused");
    EXPECT_EQ(state_of(cache), kept);
  }
  std::vector<OwnedGameShort> repeated = list;
  repeated[700] = repeated[10];
  const Status st = replace_owned_games(cache, repeated);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("Failed to insert owned_game: ")) << st.error();
  EXPECT_EQ(state_of(cache), kept);
}

// The held connection lent to a replace keeps its own page cache size
// after it, whether the replace was written or failed.
TEST_F(LongReplaceTest, AHeldConnectionKeepsItsPageCacheSize) {
  const LocalCache cache = prepare_held_local_cache(dir.path(), "account-held").value();
  auto cache_size = [&] {
    auto conn = open_cache_connection(cache).value();
    auto st = conn.prepare("PRAGMA cache_size").value();
    EXPECT_TRUE(*st.step());
    return st.int64(0);
  };
  exec(cache, "PRAGMA cache_size = -3000");
  ASSERT_EQ(cache_size(), -3000);
  ASSERT_TRUE(replace_owned_games(cache, long_list(300)).ok());
  EXPECT_EQ(cache_size(), -3000);
  std::vector<OwnedGameShort> repeated = long_list(300);
  repeated[200] = repeated[1];
  ASSERT_FALSE(replace_owned_games(cache, repeated).ok());
  EXPECT_EQ(cache_size(), -3000);
}

}  // namespace
}  // namespace pq::cache_db
