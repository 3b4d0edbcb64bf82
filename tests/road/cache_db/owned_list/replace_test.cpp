// The library replace of a list long enough that its entries' texts are
// made ahead of the writes: what it leaves is what writing each entry alone
// leaves, and a failure anywhere leaves the cache as it was.
#include <gtest/gtest.h>

#include <algorithm>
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

// A replace refused at each of the entries BAD (a trigger refusing the row's
// WRITE, "INSERT" or "UPDATE") fails with TEXT and leaves the cache as KEPT.
void expect_refused_at(const LocalCache& cache, const std::vector<OwnedGameShort>& list,
                       std::initializer_list<std::size_t> bad, const std::string& write, const std::string& text,
                       const CacheState& kept) {
  for (const std::size_t at : bad) {
    SCOPED_TRACE(at);
    exec(cache, "CREATE TRIGGER refuse BEFORE " + write + " ON owned_game WHEN NEW.id = '" + list[at].id.to_string() +
                    "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const Status st = replace_owned_games(cache, list);
    exec(cache, "DROP TRIGGER refuse");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), text);
    EXPECT_EQ(state_of(cache), kept);
  }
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

  expect_refused_at(cache, list, {3, 400, 799}, "INSERT", "Failed to insert owned_game: refused", kept);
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

// A replace of a list whose rows stand as a replace of it left them (the
// same games in the same order) writes over them in place; any other goes
// through deleting every row. Each leaves what the other would: two caches
// brought to the same state, one of them with its rows' ids moved (nothing
// a reader sees) so that its replace deletes them, hold the same after the
// same replace, rows, answers, copies, count and order alike, and again
// after a second replace of the same list.
TEST_F(LongReplaceTest, AReplaceInPlaceLeavesWhatDeletingEveryRowLeaves) {
  const int games = 300;
  auto edited = [&](auto edit) {
    std::vector<OwnedGameShort> list = long_list(games);
    edit(list);
    return list;
  };
  const struct {
    const char* name;
    std::vector<OwnedGameShort> list;
    bool in_place;
  } cases[] = {
      {"the same list", long_list(games), true},
      {"one entry changed", edited([](auto& l) { l[150].hours = 999; }), true},
      {"a game id changed", edited([](auto& l) { l[7].game_id = testing::test_uuid(8, 7); }), true},
      {"an entry removed", edited([](auto& l) { l.erase(l.begin() + 100); }), false},
      {"an entry added", edited([](auto& l) { l.push_back(testing::owned_entry(games + 5)); }), false},
      {"an entry in another game's place", edited([](auto& l) { l[40] = testing::owned_entry(games + 6); }), false},
      {"two entries swapped", edited([](auto& l) { std::swap(l[3], l[200]); }), false},
      {"the list reversed", edited([](auto& l) { std::reverse(l.begin(), l.end()); }), false},
      {"an empty list", {}, false},
  };
  int account = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same writes into both: the list, a detail, a favourite and an
    // installed mark since, images' copies, a mods entry, a kept list's arm.
    auto prepared = [&](bool moved) {
      const LocalCache cache = open(("account-" + std::to_string(++account)).c_str());
      const std::vector<OwnedGameShort> base = long_list(games);
      register_copies(cache, base);
      EXPECT_TRUE(replace_owned_games(cache, base).ok());
      EXPECT_TRUE(store_owned_game_detail(cache, testing::owned_detail(9)).ok());
      exec(cache,
           "UPDATE owned_game SET detail_synced_at = '2020-01-01T00:00:00+00:00' WHERE detail_synced_at IS NOT NULL");
      EXPECT_TRUE(patch_cached_favorite(cache, base[30].id.to_string(), true).ok());
      EXPECT_TRUE(patch_cached_installed(cache, base[9].id.to_string(), true).ok());
      // Answers and copies that are not as the list's replace stored them:
      // renewed, lost, out of date, left over.
      exec(cache, "UPDATE owned_game_answer SET payload = NULL WHERE rowid = 50");
      exec(cache, "DELETE FROM owned_game_answer_copy WHERE answer_rowid = 13");
      exec(cache, "UPDATE owned_game_answer_copy SET first_copy = 'gone' WHERE answer_rowid = 12");
      exec(cache, "INSERT INTO owned_game_answer_copy(answer_rowid) VALUES (5000)");
      exec(cache, "INSERT INTO game_mods_cache(game_id, payload, synced_at) VALUES('" + base[5].game.id.to_string() +
                      "', '[]', 'x'), ('" + base[100].game.id.to_string() + "', '[]', 'x')");
      if (moved) exec(cache, "UPDATE owned_game SET rowid = rowid + 1000");
      exec(cache, "UPDATE owned_game_answer_count SET next_counts = 1");
      exec(cache,
           "CREATE TABLE deleted(n INTEGER); CREATE TRIGGER count_deletes AFTER DELETE ON owned_game BEGIN "
           "INSERT INTO deleted VALUES (1); END");
      return cache;
    };
    const LocalCache in_place = prepared(false), deleted = prepared(true);
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(round);
      ASSERT_TRUE(replace_owned_games(deleted, c.list).ok());
      ASSERT_TRUE(replace_owned_games(in_place, c.list).ok());
      CacheState ours = state_of(in_place), theirs = state_of(deleted);
      // The two replaces' times, which may fall in different seconds.
      for (CacheState* s : {&ours, &theirs})
        for (auto* rows : {&s->owned, &s->answers})
          for (auto& row : *rows)
            for (std::size_t at; (at = row.find(s->synced.substr(0, s->synced.size() - 1))) != std::string::npos;)
              row.replace(at, s->synced.size() - 1, "<now>");
      ours.synced = theirs.synced = "";
      EXPECT_EQ(ours.owned, theirs.owned);
      EXPECT_EQ(ours.answers, theirs.answers);
      EXPECT_EQ(ours.copies, theirs.copies);
      EXPECT_EQ(ours.mods, theirs.mods);
      EXPECT_EQ(ours.count, theirs.count);
      EXPECT_EQ(ours.owned.size(), c.list.size());
      std::vector<std::string> want, got;
      for (const auto& e : c.list) want.push_back(e.id.to_string());
      for (const auto& e : load_owned_games_list(in_place).value()) got.push_back(e.id.to_string());
      EXPECT_EQ(got, want) << "the list's order";
      auto conn = open_cache_connection(in_place).value();
      const std::string rows_deleted = table(conn, "SELECT count(*) FROM deleted")[0];
      // The second replace finds the rows as the first left them.
      EXPECT_EQ(rows_deleted == "0|", c.in_place || round == 2) << rows_deleted;
      exec(in_place, "DELETE FROM deleted");
      exec(in_place, "UPDATE owned_game_answer_count SET next_counts = 1");
      exec(deleted, "UPDATE owned_game_answer_count SET next_counts = 1");
    }
  }
}

// A failure while rows are written over in place leaves the cache exactly
// as it was.
TEST_F(LongReplaceTest, AFailureWhileWritingInPlaceLeavesTheCacheAsItWas) {
  const LocalCache cache = open("account-in-place");
  std::vector<OwnedGameShort> list = long_list(300);
  register_copies(cache, list);
  ASSERT_TRUE(replace_owned_games(cache, list).ok());
  ASSERT_TRUE(store_owned_game_detail(cache, testing::owned_detail(4)).ok());
  exec(cache, "UPDATE owned_game_answer_count SET next_counts = 1");
  const CacheState kept = state_of(cache);
  list[250].hours = 5000;
  expect_refused_at(cache, list, {0, 250, 299}, "UPDATE", "Failed to update owned_game: refused", kept);
}

}  // namespace
}  // namespace pq::cache_db
