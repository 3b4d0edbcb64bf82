#include "cache_db/owned_list/owned_games.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "json/codec.hpp"
#include "json/reader.hpp"
#include "support/library_records.hpp"
#include "support/temp_dir.hpp"

namespace pq::cache_db {
namespace {

using records::OwnedGameShort;
using testing::dlc_game;
using testing::owned_detail;
using testing::owned_entry;

struct Row {
  std::string game_id, list_payload;
  std::optional<std::string> detail_payload, detail_synced_at;
  std::string updated_at;
};

class OwnedGamesTest : public ::testing::Test {
 protected:
  OwnedGamesTest() : cache(prepare_local_cache(dir.path(), "account-1").value()) {}

  sql::Connection conn() { return open_cache_connection(cache).value(); }

  void exec(const std::string& sql) { ASSERT_TRUE(conn().exec(sql).ok()) << sql; }

  std::map<std::string, Row> rows() {
    auto c = conn();
    auto st =
        c.prepare("SELECT id, game_id, list_payload, detail_payload, detail_synced_at, updated_at FROM owned_game");
    std::map<std::string, Row> out;
    while (*st->step()) out[st->text(0)] = {st->text(1), st->text(2), st->opt_text(3), st->opt_text(4), st->text(5)};
    return out;
  }

  std::vector<std::string> mods() {
    auto c = conn();
    auto st = c.prepare("SELECT game_id FROM game_mods_cache ORDER BY game_id");
    std::vector<std::string> out;
    while (*st->step()) out.push_back(st->text(0));
    return out;
  }

  std::string meta(const char* key) {
    auto c = conn();
    auto v = read_sync_meta(c, key);
    return v.ok() && *v ? **v : "<none>";
  }

  static std::string id(int n) { return testing::test_uuid(0, n).to_string(); }
  static std::string game(int n) { return testing::test_uuid(1, n).to_string(); }

  static std::vector<std::string> ids(const std::vector<OwnedGameShort>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.id.to_string());
    return out;
  }

  testing::TempDir dir;
  LocalCache cache;
};

TEST_F(OwnedGamesTest, ListPayloadDropsFriendsAndSortsKeys) {
  OwnedGameShort entry = owned_entry(1);
  auto payload = owned_game_list_payload(entry);
  ASSERT_TRUE(payload.ok()) << payload.error();
  auto value = json::parse(*payload).value();
  ASSERT_NE(value.find("friends"), nullptr);
  EXPECT_EQ(*value.find("friends"), json::Value(json::Array{}));
  // The value form orders keys by bytes and widens 32-bit prices.
  EXPECT_LT(payload->find("\"friends\""), payload->find("\"game\""));
  EXPECT_NE(payload->find("19.989999771118164"), std::string::npos) << *payload;

  entry.friends.reset();
  EXPECT_EQ(*json::parse(owned_game_list_payload(entry).value()).value().find("friends"), json::Value(json::Array{}));
}

// A detail fetched after a play session brings the list entry's play time
// and last play forward (the list stays as it was until the next library
// fetch otherwise); an older last play, or none, leaves the list's, and every
// other key of the entry is kept.
TEST_F(OwnedGamesTest, AStoredDetailBringsTheListEntrysPlayForward) {
  ASSERT_TRUE(replace_owned_games(cache, {owned_entry(1), owned_entry(2), owned_entry(3)}).ok());
  const auto listed = [&](int n) { return json::parse(rows().at(id(n)).list_payload).value(); };
  const json::Value before = listed(1);

  records::OwnedGame played = owned_detail(1);
  played.last_played = parse_rfc3339("2026-12-29T09:30:00Z").value();  // the list says 2025-03-01
  ASSERT_TRUE(store_owned_game_detail(cache, played).ok());
  json::Value after = listed(1);
  EXPECT_EQ(*after.find("last_played"), json::Value("2026-12-29T09:30:00+00:00"));
  EXPECT_EQ(*after.find("hours"), json::Value(11LL));
  for (const auto& [key, value] : before.as_object()) {
    if (key != "hours" && key != "last_played") {
      EXPECT_EQ(*after.find(key), value) << key;
    }
  }
  auto list = load_owned_games_list(cache);
  ASSERT_TRUE(list.ok()) << list.error();
  const auto entry = std::find_if(list->begin(), list->end(), [](const auto& e) { return e.id.to_string() == id(1); });
  ASSERT_NE(entry, list->end());
  EXPECT_EQ(entry->last_played, std::optional<std::string>("2026-12-29T09:30:00+00:00"));

  records::OwnedGame older = owned_detail(2);  // 2025-02-19, before the list's 2025-03-01
  ASSERT_TRUE(store_owned_game_detail(cache, older).ok());
  EXPECT_EQ(*listed(2).find("last_played"), json::Value("2025-03-01T10:00:00Z"));
  records::OwnedGame never = owned_detail(3);
  never.last_played.reset();
  ASSERT_TRUE(store_owned_game_detail(cache, never).ok());
  EXPECT_EQ(*listed(3).find("last_played"), json::Value("2025-03-01T10:00:00Z"));
  EXPECT_EQ(*listed(3).find("hours"), json::Value(13LL));
}

TEST_F(OwnedGamesTest, ReplaceKeepsDetailsOfGamesStillOwned) {
  ASSERT_TRUE(replace_owned_games(cache, {owned_entry(1), owned_entry(2), owned_entry(3)}).ok());
  ASSERT_TRUE(store_owned_game_detail(cache, owned_detail(1)).ok());
  ASSERT_TRUE(store_owned_game_detail(cache, owned_detail(2)).ok());
  exec("UPDATE owned_game SET detail_synced_at = '2020-01-01T00:00:00+00:00' WHERE id = '" + id(1) + "'");
  const Row before = rows().at(id(1));

  OwnedGameShort fourth = owned_entry(4);
  fourth.game_id = testing::test_uuid(7, 4);  // an explicit game id wins over the game's
  ASSERT_TRUE(replace_owned_games(cache, {owned_entry(3), owned_entry(1), fourth}).ok());

  auto after = rows();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_FALSE(after.count(id(2))) << "a game that left the library loses its row and detail";
  const Row& kept = after.at(id(1));
  EXPECT_EQ(kept.detail_payload, before.detail_payload);
  EXPECT_EQ(kept.detail_synced_at, "2020-01-01T00:00:00+00:00");
  EXPECT_EQ(after.at(id(3)).detail_payload, std::nullopt);
  EXPECT_EQ(after.at(id(4)).game_id, testing::test_uuid(7, 4).to_string());
  EXPECT_EQ(after.at(id(3)).game_id, game(3));
  const std::string synced = meta("library_synced_at");
  for (const auto& [key, row] : after) EXPECT_EQ(row.updated_at, synced) << key;

  auto loaded = load_owned_games_list(cache);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_EQ(loaded->size(), 3u);
  for (const auto& e : *loaded) {
    ASSERT_TRUE(e.friends.has_value());
    EXPECT_TRUE(e.friends->empty()) << "friends are never cached";
  }
}

TEST_F(OwnedGamesTest, ListLoadsNewestFirstWithTiesInStoredOrderAndCountsPayloadBytes) {
  ASSERT_TRUE(replace_owned_games(cache, {owned_entry(5), owned_entry(2), owned_entry(4), owned_entry(1)}).ok());
  exec("UPDATE owned_game SET updated_at = '2030-01-01T00:00:00+00:00' WHERE id = '" + id(4) + "'");
  exec("UPDATE owned_game SET updated_at = '2000-01-01T00:00:00+00:00' WHERE id = '" + id(5) + "'");
  std::size_t stored = 0;
  for (const auto& [key, row] : rows()) stored += row.list_payload.size();

  std::size_t bytes = 0;
  auto loaded = load_owned_games_list(cache, &bytes);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(ids(*loaded), (std::vector<std::string>{id(4), id(2), id(1), id(5)}));
  EXPECT_EQ(bytes, stored);

  exec("UPDATE owned_game SET list_payload = X'00' WHERE id = '" + id(2) + "'");
  auto bad = load_owned_games_list(cache);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Failed to read library row: column 0 holds BLOB where TEXT is expected");
}

// Rows whose times put them far from their stored places: every record
// reaches its place, whole, whatever the rearrangement.
TEST_F(OwnedGamesTest, ListOrderOfManyRearrangedRowsIsNewestFirst) {
  const struct {
    const char* name;
    std::vector<int> years;     // of the rows, in stored order (games 1, 2, ...)
    std::vector<int> expected;  // games, newest first
  } cases[] = {
      {"reversed", {2001, 2002, 2003, 2004, 2005, 2006}, {6, 5, 4, 3, 2, 1}},
      {"one long cycle", {2003, 2005, 2004, 2001, 2006, 2002}, {5, 2, 3, 1, 6, 4}},
      {"swapped pairs", {2005, 2006, 2003, 2004, 2001, 2002}, {2, 1, 4, 3, 6, 5}},
      {"ties keep stored order", {2002, 2004, 2002, 2004, 2001, 2004}, {2, 4, 6, 1, 3, 5}},
  };
  for (const auto& c : cases) {
    std::vector<OwnedGameShort> list;
    for (std::size_t i = 1; i <= c.years.size(); ++i) list.push_back(owned_entry(static_cast<int>(i)));
    ASSERT_TRUE(replace_owned_games(cache, list).ok());
    for (std::size_t i = 0; i < c.years.size(); ++i)
      exec("UPDATE owned_game SET updated_at = '" + std::to_string(c.years[i]) + "-01-01T00:00:00+00:00' WHERE id = '" +
           id(static_cast<int>(i + 1)) + "'");
    auto loaded = load_owned_games_list(cache);
    ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error();
    std::vector<std::string> want;
    for (int n : c.expected) want.push_back(id(n));
    EXPECT_EQ(ids(*loaded), want) << c.name;
    for (const auto& e : *loaded) {
      const auto stored = std::find_if(list.begin(), list.end(), [&](const auto& l) { return l.id == e.id; });
      ASSERT_NE(stored, list.end()) << c.name;
      EXPECT_EQ(e.game.title, stored->game.title) << c.name;
    }
  }
}

TEST_F(OwnedGamesTest, ReplacePrunesModsCacheToListedGames) {
  auto seed = [&] {
    exec("DELETE FROM game_mods_cache");
    for (int n : {1, 2, 9})
      exec("INSERT INTO game_mods_cache(game_id, payload, synced_at) VALUES('" + game(n) + "', '[]', 'x')");
  };
  seed();
  ASSERT_TRUE(replace_owned_games(cache, {owned_entry(1), owned_entry(3), owned_entry(1)}).ok() == false)
      << "two rows for one owned game cannot be stored";
  EXPECT_EQ(mods().size(), 3u) << "a failed replace prunes nothing";

  ASSERT_TRUE(replace_owned_games(cache, {owned_entry(1), owned_entry(3)}).ok());
  EXPECT_EQ(mods(), std::vector<std::string>{game(1)});

  seed();
  ASSERT_TRUE(replace_owned_games(cache, {}).ok());
  EXPECT_TRUE(mods().empty());
  EXPECT_TRUE(rows().empty());
  EXPECT_NE(meta("library_synced_at"), "<none>");
}

TEST_F(OwnedGamesTest, FailedReplaceLeavesCacheAsItWas) {
  ASSERT_TRUE(replace_owned_games(cache, {owned_entry(1), owned_entry(2)}).ok());
  ASSERT_TRUE(store_owned_game_detail(cache, owned_detail(2)).ok());
  exec("INSERT INTO game_mods_cache(game_id, payload, synced_at) VALUES('" + game(5) + "', '[]', 'x')");
  const auto rows_before = rows();
  const auto synced_before = meta("library_synced_at");

  // The third insert hits the primary key of the first.
  auto st = replace_owned_games(cache, {owned_entry(3), owned_entry(4), owned_entry(3)});
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("Failed to insert owned_game: ")) << st.error();

  const auto rows_after = rows();
  ASSERT_EQ(rows_after.size(), rows_before.size());
  for (const auto& [key, row] : rows_before) {
    EXPECT_EQ(rows_after.at(key).list_payload, row.list_payload);
    EXPECT_EQ(rows_after.at(key).detail_payload, row.detail_payload);
    EXPECT_EQ(rows_after.at(key).updated_at, row.updated_at);
  }
  EXPECT_EQ(mods(), std::vector<std::string>{game(5)});
  EXPECT_EQ(meta("library_synced_at"), synced_before);
  EXPECT_FALSE(conn().in_transaction());
}

TEST_F(OwnedGamesTest, ReplaceWaitsForAWriterThatFinishesWithinTheBusyTimeout) {
  ASSERT_TRUE(replace_owned_games(cache, {owned_entry(1)}).ok());
  auto holder = conn();
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE").ok());
  std::thread replace([&] { EXPECT_TRUE(replace_owned_games(cache, {owned_entry(2)}).ok()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Readers still see the old list while the replace waits.
  EXPECT_EQ(ids(load_owned_games_list(cache).value()), std::vector<std::string>{id(1)});
  ASSERT_TRUE(holder.exec("COMMIT").ok());
  replace.join();
  EXPECT_EQ(ids(load_owned_games_list(cache).value()), std::vector<std::string>{id(2)});
}

TEST_F(OwnedGamesTest, ListIsNewestFirstAndOneCorruptRowFailsIt) {
  ASSERT_TRUE(replace_owned_games(cache, {owned_entry(1), owned_entry(2), owned_entry(3)}).ok());
  exec("UPDATE owned_game SET updated_at = '2030-01-01T00:00:00+00:00' WHERE id = '" + id(2) + "'");
  exec("UPDATE owned_game SET updated_at = '2000-01-01T00:00:00+00:00' WHERE id = '" + id(3) + "'");
  EXPECT_EQ(ids(load_owned_games_list(cache).value()), (std::vector<std::string>{id(2), id(1), id(3)}));

  struct Case {
    const char* payload;
    const char* prefix;
  } cases[] = {
      {"'not json'", "Corrupt list_payload: "},
      {"'{\"id\":\"x\"}'", "Corrupt list_payload: "},
      {"x'7b7d'", "Failed to read library row: "},
  };
  for (const auto& c : cases) {
    exec(std::string("UPDATE owned_game SET list_payload = ") + c.payload + " WHERE id = '" + id(3) + "'");
    auto r = load_owned_games_list(cache);
    ASSERT_FALSE(r.ok()) << c.payload;
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
  }
}

TEST_F(OwnedGamesTest, DetailReadsNoneForMissingRowOrMissingDetail) {
  ASSERT_TRUE(replace_owned_games(cache, {owned_entry(1)}).ok());
  EXPECT_EQ(load_owned_game_detail(cache, id(1)).value(), std::nullopt);
  EXPECT_EQ(load_owned_game_detail(cache, id(9)).value(), std::nullopt);

  ASSERT_TRUE(store_owned_game_detail(cache, owned_detail(1)).ok());
  auto stored = load_owned_game_detail(cache, id(1)).value();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(json::to_text(stored->game), json::to_text(owned_detail(1)));
  EXPECT_EQ(stored->synced_at, rows().at(id(1)).detail_synced_at);

  exec("UPDATE owned_game SET detail_payload = '{\"id\":1}' WHERE id = '" + id(1) + "'");
  auto corrupt = load_owned_game_detail(cache, id(1));
  ASSERT_FALSE(corrupt.ok());
  EXPECT_TRUE(corrupt.error().starts_with("Corrupt detail_payload: ")) << corrupt.error();
}

TEST_F(OwnedGamesTest, DetailOfAGameOutsideTheListAddsAListEntry) {
  ASSERT_TRUE(replace_owned_games(cache, {owned_entry(1)}).ok());
  exec("UPDATE owned_game SET updated_at = '2000-01-01T00:00:00+00:00'");
  ASSERT_TRUE(store_owned_game_detail(cache, owned_detail(2)).ok());

  const Row row = rows().at(id(2));
  EXPECT_EQ(row.game_id, game(2));
  EXPECT_EQ(row.detail_synced_at, row.updated_at);
  auto payload = json::parse(row.list_payload).value();
  EXPECT_EQ(*payload.find("friends"), json::Value(json::Array{}));
  for (const char* empty : {"created_at", "purchase_type", "tags", "has_update_available"})
    EXPECT_EQ(*payload.find(empty), json::Value()) << empty;
  EXPECT_EQ(*payload.find("last_played"), json::Value("2025-02-19T21:20:00+00:00"));
  EXPECT_EQ(*payload.find("hours"), json::Value(12));
  EXPECT_EQ(*payload.find("is_favorite"), json::Value(true));
  EXPECT_EQ(*payload.find("game_id"), json::Value(game(2)));

  auto list = load_owned_games_list(cache).value();
  EXPECT_EQ(ids(list), (std::vector<std::string>{id(2), id(1)})) << "a stored detail comes first";
}

TEST_F(OwnedGamesTest, FavouritePatchKeepsUnknownKeysAndMovesTheGameFirst) {
  ASSERT_TRUE(replace_owned_games(cache, {owned_entry(1), owned_entry(2)}).ok());
  ASSERT_TRUE(store_owned_game_detail(cache, owned_detail(1)).ok());
  exec(
      "UPDATE owned_game SET updated_at = '2000-01-01T00:00:00+00:00', list_payload = "
      "json_set(list_payload, '$.shelf', 'top', '$.is_favorite', json('true')) WHERE id = '" +
      id(1) + "'");
  const Row before = rows().at(id(1));

  ASSERT_TRUE(patch_cached_favorite(cache, id(1), false).ok());
  const Row after = rows().at(id(1));
  auto payload = json::parse(after.list_payload).value();
  EXPECT_EQ(*payload.find("is_favorite"), json::Value(false));
  EXPECT_EQ(*payload.find("shelf"), json::Value("top"));
  EXPECT_EQ(after.detail_payload, before.detail_payload) << "the detail keeps its own flag";
  EXPECT_GT(after.updated_at, before.updated_at);
  auto list = load_owned_games_list(cache).value();
  ASSERT_EQ(list.front().id.to_string(), id(1));
  EXPECT_EQ(list.front().is_favorite, false);

  const auto all_before = rows();
  EXPECT_TRUE(patch_cached_favorite(cache, id(9), true).ok());
  const auto all_after = rows();
  ASSERT_EQ(all_after.size(), all_before.size());
  for (const auto& [key, row] : all_before) EXPECT_EQ(all_after.at(key).updated_at, row.updated_at);
}

TEST_F(OwnedGamesTest, FavouritePatchOfCorruptPayloadFailsAndKeepsTheRow) {
  ASSERT_TRUE(replace_owned_games(cache, {owned_entry(1)}).ok());
  exec("UPDATE owned_game SET list_payload = '{broken' WHERE id = '" + id(1) + "'");
  auto st = patch_cached_favorite(cache, id(1), true);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("Corrupt list_payload: ")) << st.error();
  EXPECT_EQ(rows().at(id(1)).list_payload, "{broken");

  // A payload that is JSON but not an object is written back as it is.
  exec("UPDATE owned_game SET list_payload = '[1, 2]' WHERE id = '" + id(1) + "'");
  ASSERT_TRUE(patch_cached_favorite(cache, id(1), true).ok());
  EXPECT_EQ(rows().at(id(1)).list_payload, "[1,2]");
}

TEST_F(OwnedGamesTest, InstalledPatchReachesTheListEntryAndTheDetail) {
  ASSERT_TRUE(replace_owned_games(cache, {owned_entry(1), owned_entry(2)}).ok());
  ASSERT_TRUE(store_owned_game_detail(cache, owned_detail(1)).ok());
  for (bool installed : {true, false}) {
    SCOPED_TRACE(installed);
    ASSERT_TRUE(patch_cached_installed(cache, id(1), installed).ok());
    // Every view reads the same answer: the library list and the game page.
    auto list = load_owned_games_list(cache).value();
    for (const auto& g : list) {
      if (g.id.to_string() == id(1)) {
        EXPECT_EQ(g.installed, installed);
      }
    }
    auto detail = load_owned_game_detail(cache, id(1)).value();
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ(detail->game.installed, installed);
  }
  // A game without a cached detail gets its list entry patched and no detail.
  ASSERT_TRUE(patch_cached_installed(cache, id(2), true).ok());
  EXPECT_FALSE(rows().at(id(2)).detail_payload.has_value());
}

TEST_F(OwnedGamesTest, DlcListRoundTripsAndOverwrites) {
  EXPECT_EQ(load_owned_dlc_list(cache).value(), std::nullopt);

  ASSERT_TRUE(store_owned_dlc_list(cache, {dlc_game(1), dlc_game(2)}).ok());
  auto stored = load_owned_dlc_list(cache).value();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(json::to_text(stored->games), json::to_text(std::vector{dlc_game(1), dlc_game(2)}));
  EXPECT_EQ(stored->synced_at, meta("dlc_list_synced_at"));

  ASSERT_TRUE(store_owned_dlc_list(cache, {}).ok());
  EXPECT_TRUE(load_owned_dlc_list(cache).value()->games.empty());

  exec("UPDATE owned_dlc_list SET payload = '[{\"game_id\":\"nope\"}]'");
  auto corrupt = load_owned_dlc_list(cache);
  ASSERT_FALSE(corrupt.ok());
  EXPECT_TRUE(corrupt.error().starts_with("Corrupt DLC list: ")) << corrupt.error();
}

TEST_F(OwnedGamesTest, TwoAccountsKeepSeparateLibraries) {
  auto other = prepare_local_cache(dir.path(), "account-2").value();
  ASSERT_NE(other.db_path, cache.db_path);
  ASSERT_TRUE(replace_owned_games(cache, {owned_entry(1), owned_entry(2)}).ok());
  ASSERT_TRUE(replace_owned_games(other, {owned_entry(3)}).ok());
  ASSERT_TRUE(store_owned_dlc_list(other, {dlc_game(3)}).ok());

  EXPECT_EQ(load_owned_games_list(cache).value().size(), 2u);
  EXPECT_EQ(ids(load_owned_games_list(other).value()), std::vector<std::string>{id(3)});
  EXPECT_EQ(load_owned_dlc_list(cache).value(), std::nullopt);
}

namespace answer_test {

// Shows the images of games 1 and 3 as local copies and records what it saw;
// asked from several threads at once when THREADS says so.
class FakeImages final : public ImageTexts {
 public:
  explicit FakeImages(bool threads = false) : threads_(threads) {}
  void expect(std::size_t references) override { expected = references; }
  bool ready_for_threads() override { return threads_; }
  bool shown(std::string_view reference, std::string& text) override {
    {
      std::lock_guard lock(mutex_);
      seen.emplace_back(reference);
    }
    if (reference.find("/games/1/") == std::string_view::npos && reference.find("/games/3/") == std::string_view::npos)
      return false;
    text = "asset://localhost/copy" + std::string(reference.substr(reference.size() - 9));
    return true;
  }
  std::size_t expected = 0;
  std::vector<std::string> seen;

 private:
  bool threads_;
  std::mutex mutex_;
};

// What the list answer was before it was written from the stored texts:
// the loaded list, its games' images shown, written as a list.
Result<std::string> decoded_answer(const LocalCache& cache) {
  auto list = load_owned_games_list(cache);
  if (!list.ok()) return err(list.error());
  FakeImages images;
  for (auto& e : *list) {
    std::string text;
    if (images.shown(e.game.main_image, text)) e.game.main_image = text;
    if (e.game.icon && images.shown(*e.game.icon, text)) e.game.icon = text;
  }
  return json::to_text(*list);
}

}  // namespace answer_test

// The answer written from the stored texts has the bytes of the loaded list
// written, for entries of every shape, stored as the cache stores them or
// in any other form the codec reads, and whatever their times' order.
TEST_F(OwnedGamesTest, ListAnswerHasTheBytesOfTheLoadedListWritten) {
  std::vector<OwnedGameShort> list;
  for (int n = 1; n <= 6; ++n) list.push_back(owned_entry(n));
  // Escapes, Unicode, control characters and quotes in texts.
  list[0].game.title = "Tab\there \"quoted\" back\\slash \x01 caf\u00e9 \u20ac \U0001F600";
  list[0].game.description = "line\nbreak\r\n";
  // Absent optional members, empty lists, nulls.
  list[1].game.icon.reset();
  list[1].hours.reset();
  list[1].is_favorite.reset();
  list[1].game.publisher.reset();
  list[1].game.tags = std::vector<records::LibraryGameTag>{};
  // Floats the value form writes long, nested games whose images stay.
  list[2].game.us_price = 0.1f;
  list[2].game.marketplace_price = 1e-7f;
  records::GameUpdate update{testing::test_uuid(7, 3),
                             testing::test_game(3),
                             UtcTime{1'700'000'000, 250'000'000},
                             "1.2",
                             records::VersionStatus::Beta,
                             "n.zip",
                             "Fixes",
                             ""};
  list[2].installed_version = update;
  list[2].game_updates = std::vector<records::GameUpdate>{update, update};
  list[3].game.main_image = "  ";
  list[3].game.icon = "file:///local/icon.png";
  ASSERT_TRUE(replace_owned_games(cache, list).ok());
  records::OwnedGame detail = owned_detail(3);
  ASSERT_TRUE(store_owned_game_detail(cache, detail).ok());
  ASSERT_TRUE(patch_cached_favorite(cache, id(2), true).ok());

  // Other forms the codec reads: declared order with white space, escapes
  // the writer does not write, a UUID in capitals, an unknown key, a nested
  // record in its array form, a missing optional member.
  const std::string uuid5 = id(5);
  std::string upper = game(5);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const std::string hand_written = "{ \"id\" : \"" + uuid5 + "\", \"installed\": true, \"game\": {\"id\": \"" + upper +
                                   "\", \"title\": \"caf\\u00e9 \\/ \\ud83d\\ude00\", \"main_image\": "
                                   "\"https://cdn.example/games/3/\\u006dain.png\", \"publisher\": [\"" +
                                   uuid5 + "\", \"Pub\"]}, \"unknown\": {\"x\": [1, 2]}, \"hours\": 7 }";
  exec("UPDATE owned_game SET list_payload = '" + hand_written + "' WHERE id = '" + uuid5 + "'");
  exec("UPDATE owned_game SET list_payload = '{\"id\":\"" + id(6) + "\",\"installed\":false,\"game\":{\"id\":\"" +
       game(6) +
       "\",\"title\":\"t\",\"main_image\":\"https://cdn.example/games/1/m.png\",\"icon\":null}}' WHERE id = '" + id(6) +
       "'");

  const struct {
    const char* name;
    std::vector<int> years;  // of games 1..6; 0 keeps the time the cache wrote
  } orders[] = {
      {"as written", {0, 0, 0, 0, 0, 0}},
      {"one newer", {2001, 2001, 2001, 2030, 2001, 2001}},
      {"reversed", {2001, 2002, 2003, 2004, 2005, 2006}},
      {"ties among newer ones", {2002, 2004, 2001, 2004, 2001, 2002}},
      {"all one time", {2005, 2005, 2005, 2005, 2005, 2005}},
  };
  for (const auto& order : orders) {
    for (int n = 1; n <= 6; ++n)
      if (order.years[n - 1] != 0)
        exec("UPDATE owned_game SET updated_at = '" + std::to_string(order.years[n - 1]) +
             "-01-01T00:00:00+00:00' WHERE id = '" + id(n) + "'");
    answer_test::FakeImages images;
    auto answer = owned_games_answer(cache, images);
    ASSERT_TRUE(answer.ok()) << order.name << ": " << answer.error();
    EXPECT_EQ(answer->text, answer_test::decoded_answer(cache).value()) << order.name;
    EXPECT_EQ(answer->games, 6u) << order.name;
    EXPECT_GE(images.expected, 6u) << order.name;
    // Each entry's own game's images are asked about (an entry that is
    // decoded after all may be asked about again).
    std::set<std::string> images_of_list;
    for (const auto& e : load_owned_games_list(cache).value()) {
      images_of_list.insert(e.game.main_image);
      if (e.game.icon) images_of_list.insert(*e.game.icon);
    }
    EXPECT_EQ(std::set<std::string>(images.seen.begin(), images.seen.end()), images_of_list) << order.name;
  }
}

TEST_F(OwnedGamesTest, ListAnswerFailsAsTheLoadedListDoes) {
  answer_test::FakeImages images;
  auto empty = owned_games_answer(cache, images);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->text, "[]");
  EXPECT_EQ(empty->games, 0u);

  ASSERT_TRUE(replace_owned_games(cache, {owned_entry(1), owned_entry(2), owned_entry(3)}).ok());
  for (const char* payload :
       {"'not json'", "'{\"id\":\"x\"}'", "x'7b7d'", "'{\"id\":\"00000000-0000-4000-8000-000000000002\"}'", "'[]'",
        "'{}  x'", "'{\"installed\":true,\"installed\":true}'"}) {
    exec(std::string("UPDATE owned_game SET list_payload = ") + payload + " WHERE id = '" + id(2) + "'");
    auto answer = owned_games_answer(cache, images);
    auto loaded = load_owned_games_list(cache);
    ASSERT_FALSE(answer.ok()) << payload;
    ASSERT_FALSE(loaded.ok()) << payload;
    EXPECT_EQ(answer.error(), loaded.error()) << payload;
  }
}

// A long list is carried over a run of rows at a time on several threads
// while the rows that follow are read: the answer and its failures are
// still those of the loaded list, wherever in the list the rows lie that
// are decoded instead, are newer, or do not read.
TEST_F(OwnedGamesTest, LongListAnswerIsTheLoadedListWrittenAndFailsAtItsFirstBadRow) {
  constexpr int kGames = 700;
  std::vector<OwnedGameShort> list;
  for (int n = 1; n <= kGames; ++n) list.push_back(owned_entry(n));
  list[0].game.main_image = "https://cdn.example/games/1/\"main\".png";
  ASSERT_TRUE(replace_owned_games(cache, list).ok());
  // Rows the carrying declines (a record in its array form), in early and
  // late runs, and newer rows among them.
  for (int n : {5, 130, 640}) {
    exec("UPDATE owned_game SET list_payload = '{\"id\":\"" + id(n) + "\",\"installed\":false,\"game\":{\"id\":\"" +
         game(n) + "\",\"title\":\"t\",\"main_image\":\"https://cdn.example/games/3/m.png\",\"publisher\":[\"" + id(n) +
         "\",\"Pub\"]}}' WHERE id = '" + id(n) + "'");
  }
  for (int n : {2, 300, 699})
    exec("UPDATE owned_game SET updated_at = '2090-01-01T00:00:00+00:00' WHERE id = '" + id(n) + "'");
  // The images asked one at a time, and from several threads at once.
  for (const bool threads : {false, true}) {
    answer_test::FakeImages images(threads);
    auto answer = owned_games_answer(cache, images);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer->games, static_cast<std::size_t>(kGames));
    EXPECT_EQ(answer->text, answer_test::decoded_answer(cache).value()) << threads;
    std::set<std::string> images_of_list;
    for (const auto& e : load_owned_games_list(cache).value()) {
      images_of_list.insert(e.game.main_image);
      if (e.game.icon) images_of_list.insert(*e.game.icon);
    }
    EXPECT_EQ(std::set<std::string>(images.seen.begin(), images.seen.end()), images_of_list) << threads;
  }

  const struct {
    const char* name;
    std::vector<std::pair<int, const char*>> payloads;  // game, stored payload
  } cases[] = {
      {"not JSON in a late run", {{650, "'not json'"}}},
      {"not JSON, then a blob", {{200, "'{}  x'"}, {600, "x'7b7d'"}}},
      {"a blob, then not JSON", {{200, "x'7b7d'"}, {600, "'not json'"}}},
      {"a missing member in the first run, another in the last", {{3, "'{\"id\":\"x\"}'"}, {690, "'[]'"}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(replace_owned_games(cache, list).ok());
    for (const auto& [n, payload] : c.payloads)
      exec(std::string("UPDATE owned_game SET list_payload = ") + payload + " WHERE id = '" + id(n) + "'");
    answer_test::FakeImages images;
    auto answer = owned_games_answer(cache, images);
    auto loaded = load_owned_games_list(cache);
    ASSERT_FALSE(answer.ok()) << c.name;
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_EQ(answer.error(), loaded.error()) << c.name;
  }
}

namespace answer_test {

// A list of every shape the stored answers must keep: escapes, Unicode and
// control characters in texts and in image addresses, absent and null
// members, images shown as they are (blank, file and asset addresses) and
// images with local copies (FakeImages shows games 1 and 3).
std::vector<OwnedGameShort> odd_list(int games) {
  std::vector<OwnedGameShort> list;
  for (int n = 1; n <= games; ++n) list.push_back(owned_entry(n));
  list[0].game.title = "Tab\there \"quoted\" back\\slash \x01 caf\u00e9 \u20ac \U0001F600";
  list[0].game.main_image = "https://cdn.example/games/1/\"main\" \\ \u00e9.png";
  list[1].game.icon.reset();
  list[1].hours.reset();
  list[1].is_favorite.reset();
  list[1].game.publisher.reset();
  list[2].game.icon = "asset://localhost/already-local.png";
  list[3].game.main_image = "  ";
  list[3].game.icon = "file:///local/icon.png";
  list[4].game.main_image = "https://cdn.example/games/3/\x02\x03\x04.png";
  list[5].game.description = "line\nbreak\r\n\x03 marks \x04 in a text";
  return list;
}

std::vector<std::optional<std::string>> stored_payloads(const LocalCache& cache) {
  auto conn = open_cache_connection(cache).value();
  auto st = conn.prepare("SELECT payload FROM owned_game_answer ORDER BY rowid").value();
  std::vector<std::optional<std::string>> out;
  while (*st.step()) out.push_back(st.opt_text(0));
  return out;
}

}  // namespace answer_test

// Every writer of the list stores each entry's answer beside it, and the
// answer served from those texts has the bytes of the answer carried over
// from the list entries (and of the loaded list written), in every order,
// short and long, its images asked one at a time and from several threads,
// and a list of several megabytes whose later entries are longer than its
// first (more than the room its first entry asks for).
TEST_F(OwnedGamesTest, StoredAnswersServeTheBytesOfTheCarriedAnswer) {
  const struct {
    int games;
    std::size_t first_description, other_descriptions;  // bytes; 0 as the list makes them
  } lists[] = {{6, 0, 0}, {700, 0, 0}, {700, 7000, 9000}};
  for (const auto& [games, first_description, other_descriptions] : lists) {
    std::vector<OwnedGameShort> list = answer_test::odd_list(games);
    for (std::size_t i = 0; i < list.size(); ++i)
      if (const std::size_t bytes = i == 0 ? first_description : other_descriptions; bytes > 0)
        list[i].game.description = std::string(bytes, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(replace_owned_games(cache, list).ok());
    ASSERT_TRUE(store_owned_game_detail(cache, owned_detail(3)).ok());    // a listed game
    ASSERT_TRUE(store_owned_game_detail(cache, owned_detail(900)).ok());  // a new one
    ASSERT_TRUE(patch_cached_favorite(cache, id(2), true).ok());
    ASSERT_TRUE(patch_cached_installed(cache, id(5), true).ok());
    const auto payloads = answer_test::stored_payloads(cache);
    ASSERT_EQ(payloads.size(), static_cast<std::size_t>(games + 1));
    for (const auto& payload : payloads) ASSERT_TRUE(payload.has_value()) << games;
    // The images asked one at a time and from several threads; a list
    // whose stored texts are read into one block, and one whose texts are
    // read into blocks each given back once its entries are copied.
    for (const auto& [threads, long_list_bytes] :
         {std::pair{false, kLongListBytes}, std::pair{true, kLongListBytes}, std::pair{true, std::size_t{0}}}) {
      answer_test::FakeImages images(threads), carried_images(threads);
      auto answer = owned_games_answer(cache, images, long_list_bytes);
      auto carried = carried_owned_games_answer(cache, carried_images);
      ASSERT_TRUE(answer.ok()) << answer.error();
      ASSERT_TRUE(carried.ok()) << carried.error();
      EXPECT_EQ(answer->text, carried->text) << games << " " << threads << " " << long_list_bytes;
      EXPECT_EQ(answer->text, answer_test::decoded_answer(cache).value()) << games << " " << threads;
      EXPECT_EQ(answer->games, static_cast<std::size_t>(games + 1));
      EXPECT_GE(images.expected, static_cast<std::size_t>(games));
      EXPECT_EQ(std::set<std::string>(images.seen.begin(), images.seen.end()),
                std::set<std::string>(carried_images.seen.begin(), carried_images.seen.end()));
    }
  }
}

namespace answer_test {

// Texts that take the copies the rows carry: each registered copy shown as
// "copy:<path>", the images whose copies are not carried shown as they are.
// Records what it was told and asked. With THREADS they may be asked from
// another thread than the answer's (never two at once: what they record is
// not locked), so the copies are shown as soon as they are read.
class CarriedCopies final : public ImageTexts {
 public:
  explicit CarriedCopies(bool threads = false) : threads(threads) {}
  void expect(std::size_t references) override { looked_up += references; }
  bool ready_for_threads() override { return threads; }
  bool expect_copies(std::size_t) override { return true; }
  bool shown(std::string_view, std::string&) override { return false; }
  CopyShown copy_shown(std::string_view reference, std::string_view path, std::string& out) override {
    copies.emplace_back(reference, path);
    if (std::this_thread::get_id() == asking) asked_here = true;
    // Written whole, or as a prefix and the path's last bytes.
    if (copies.size() % 2 == 0) return {CopyShown::Kind::Prefixed, prefix, 0};
    json::append_quoted(out, "copy:" + std::string(path));
    return {CopyShown::Kind::Written, {}, 0};
  }
  const std::string prefix = "\"copy:";
  const bool threads;
  const std::thread::id asking = std::this_thread::get_id();
  bool asked_here = false;  // a copy asked by the thread that made these texts
  std::size_t looked_up = 0;
  std::vector<std::pair<std::string, std::string>> copies;
};

}  // namespace answer_test

// The stored answers carry each image's registered copy, in the order the
// images lie in the answer, from the registration before the replace and
// through every later change of media_cache (insert, upsert, changed
// address, removal), whichever images the entry has; none is looked up.
TEST_F(OwnedGamesTest, StoredAnswersCarryTheCopiesMediaCacheHolds) {
  std::vector<OwnedGameShort> list = answer_test::odd_list(6);
  const std::string escaped = list[0].game.main_image;  // holds a quote and a backslash
  const std::string main2 = list[1].game.main_image;    // game 2 has no icon
  const std::string icon3 = *list[2].game.icon;         // an asset address
  const std::string icon5 = *list[4].game.icon;
  auto served_by = [&](const char* step, const std::set<std::pair<std::string, std::string>>& expected, bool threads) {
    SCOPED_TRACE(threads ? "shown as read" : "shown with the answer");
    answer_test::CarriedCopies images(threads);
    auto answer = owned_games_answer(cache, images);
    ASSERT_TRUE(answer.ok()) << step << ": " << answer.error();
    EXPECT_EQ(images.looked_up, 0u) << step;
    EXPECT_EQ(std::set(images.copies.begin(), images.copies.end()), expected) << step;
    // The answer is the list written with those images as the copies show
    // them.
    auto records = load_owned_games_list(cache).value();
    for (auto& e : records) {
      for (std::string* image : {&e.game.main_image, e.game.icon ? &*e.game.icon : nullptr})
        for (const auto& [reference, path] : expected)
          if (image && *image == reference) *image = "copy:" + path;
    }
    EXPECT_EQ(answer->text, json::to_text(records)) << step;
  };
  // The copies shown with the answer, or on their own thread as soon as
  // they are read.
  auto served = [&](const char* step, const std::set<std::pair<std::string, std::string>>& expected) {
    for (const bool threads : {false, true}) served_by(step, expected, threads);
  };
  auto registered = [&](const std::string& reference, const std::string& path) {
    auto c = conn();
    auto st = c.prepare(
                   "INSERT INTO media_cache(url_or_key, local_path, bytes, fetched_at) VALUES(?1, ?2, 1, 't') "
                   "ON CONFLICT(url_or_key) DO UPDATE SET local_path = excluded.local_path")
                  .value();
    st.bind(1, reference).bind(2, path);
    ASSERT_TRUE(st.run().ok());
  };
  registered(escaped, "/m/escaped.png");
  registered(icon3, "/m/asset.png");
  ASSERT_TRUE(replace_owned_games(cache, list).ok());
  served("registered before", {{escaped, "/m/escaped.png"}, {icon3, "/m/asset.png"}});
  registered(main2, "/m/two.png");
  registered(escaped, "/m/escaped-2.png");
  served("registered and changed after",
         {{escaped, "/m/escaped-2.png"}, {icon3, "/m/asset.png"}, {main2, "/m/two.png"}});
  exec("DELETE FROM media_cache WHERE local_path = '/m/asset.png'");
  exec("UPDATE media_cache SET url_or_key = '" + icon5 + "' WHERE local_path = '/m/two.png'");
  served("removed, and an address changed", {{escaped, "/m/escaped-2.png"}, {icon5, "/m/two.png"}});
  // Each writer of the list keeps them.
  ASSERT_TRUE(patch_cached_favorite(cache, id(1), true).ok());
  ASSERT_TRUE(patch_cached_installed(cache, id(5), true).ok());
  ASSERT_TRUE(store_owned_game_detail(cache, owned_detail(2)).ok());
  served("after the patches", {{escaped, "/m/escaped-2.png"}, {icon5, "/m/two.png"}});
  // A row that does not carry them has its two images looked up.
  exec(
      "UPDATE owned_game_answer_copy SET first_reference = NULL WHERE answer_rowid = "
      "(SELECT rowid FROM owned_game_answer WHERE id = '" +
      id(5) + "')");
  answer_test::CarriedCopies images;
  ASSERT_TRUE(owned_games_answer(cache, images).ok());
  EXPECT_EQ(images.looked_up, 1u);
}

// A long list's rows are matched with the copies they carry: with the
// copies of some rows gone (at the start, so that the rows and the copies
// no longer line up, and in the middle), every other row's images are shown
// from its copies and only the images of those rows are looked up.
TEST_F(OwnedGamesTest, ALongListTakesEveryCopyItsRowsCarry) {
  std::vector<OwnedGameShort> list;
  for (int n = 1; n <= 1100; ++n) list.push_back(owned_entry(n));
  {
    auto c = conn();
    auto st =
        c.prepare("INSERT INTO media_cache(url_or_key, local_path, bytes, fetched_at) VALUES(?1, ?2, 1, 't')").value();
    for (const auto& e : list)
      for (const std::string* image : {&e.game.main_image, e.game.icon ? &*e.game.icon : nullptr}) {
        if (!image) continue;
        st.reset();
        st.bind(1, *image).bind(2, "/m/" + std::to_string(std::hash<std::string>{}(*image)) + ".png");
        ASSERT_TRUE(st.run().ok());
      }
  }
  ASSERT_TRUE(replace_owned_games(cache, list).ok());
  const std::string gone =
      "answer_rowid IN (SELECT rowid FROM owned_game_answer ORDER BY rowid LIMIT 150) OR answer_rowid IN "
      "(SELECT rowid FROM owned_game_answer ORDER BY rowid LIMIT 40 OFFSET 600)";
  std::size_t uncarried = 0;
  {
    auto c = conn();
    auto st =
        c.prepare("SELECT count(first_reference) + count(second_reference) FROM owned_game_answer_copy WHERE " + gone)
            .value();
    ASSERT_TRUE(*st.step());
    uncarried = static_cast<std::size_t>(st.int64(0));
  }
  ASSERT_GT(uncarried, 0u);
  exec("DELETE FROM owned_game_answer_copy WHERE " + gone);
  std::map<std::string, std::string> copies;  // of the rows that still carry them
  {
    auto c = conn();
    auto st = c.prepare(
                   "SELECT first_reference, first_copy FROM owned_game_answer_copy WHERE first_copy IS NOT NULL "
                   "UNION ALL SELECT second_reference, second_copy FROM owned_game_answer_copy "
                   "WHERE second_copy IS NOT NULL")
                  .value();
    while (*st.step()) copies.emplace(st.text_view(0), st.text_view(1));
  }
  auto records = load_owned_games_list(cache).value();
  ASSERT_EQ(records.size(), list.size());
  for (auto& e : records)
    for (std::string* image : {&e.game.main_image, e.game.icon ? &*e.game.icon : nullptr})
      if (image)
        if (const auto found = copies.find(*image); found != copies.end()) *image = "copy:" + found->second;
  // The copies shown with the answer, or on their own thread as soon as
  // they are read.
  for (const bool threads : {false, true}) {
    answer_test::CarriedCopies images(threads);
    auto answer = owned_games_answer(cache, images);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(images.looked_up, uncarried) << threads;
    EXPECT_EQ(images.copies.size(), copies.size()) << threads;
    EXPECT_EQ(answer->text, json::to_text(records)) << threads;
    EXPECT_EQ(images.asked_here, !threads);
  }
}

// Whatever changes the rows another way, and a cache made before the
// stored answers or in another form of them, is served from the list
// entries, never from a stored answer that no longer says what its entry
// says; the next replace stores them again.
TEST_F(OwnedGamesTest, AnswersNotStoredOrOutdatedAreCarriedFromTheListEntries) {
  const std::vector<OwnedGameShort> list = answer_test::odd_list(6);
  auto check = [&](const char* name, std::size_t games) {
    answer_test::FakeImages images;
    auto answer = owned_games_answer(cache, images);
    ASSERT_TRUE(answer.ok()) << name << ": " << answer.error();
    EXPECT_EQ(answer->text, answer_test::decoded_answer(cache).value()) << name;
    EXPECT_EQ(answer->games, games) << name;
  };
  auto nulls = [&] {
    std::size_t n = 0;
    for (const auto& payload : answer_test::stored_payloads(cache)) n += !payload;
    return n;
  };

  ASSERT_TRUE(replace_owned_games(cache, list).ok());
  // Another program's writes: a changed entry, a new row, a removed one.
  exec("UPDATE owned_game SET list_payload = replace(list_payload, '\"hours\":4', '\"hours\":44') WHERE id = '" +
       id(4) + "'");
  EXPECT_EQ(nulls(), 1u);
  check("a changed entry", 6);
  exec("INSERT INTO owned_game(id, game_id, list_payload, updated_at) SELECT '" + id(77) +
       "', game_id, replace(list_payload, '" + id(6) + "', '" + id(77) + "'), '2099-01-01T00:00:00+00:00' " +
       "FROM owned_game WHERE id = '" + id(6) + "'");
  exec("DELETE FROM owned_game WHERE id = '" + id(1) + "'");
  check("a row added and one removed", 6);
  // A time changed alone keeps the stored answer, in its new place.
  ASSERT_TRUE(replace_owned_games(cache, list).ok());
  exec("UPDATE owned_game SET updated_at = '2099-01-01T00:00:00+00:00' WHERE id = '" + id(5) + "'");
  EXPECT_EQ(nulls(), 0u);
  check("a newer time", 6);
  // A stored answer whose marks are not as stored.
  exec("UPDATE owned_game_answer SET payload = replace(payload, char(4), '') WHERE id = '" + id(2) + "'");
  check("marks cut short", 6);

  // A cache without the stored answers (or in another form of them) has
  // them made again at its next open: none stored until the next replace.
  for (const char* form : {"<none>", "0"}) {
    ASSERT_TRUE(replace_owned_games(cache, list).ok());
    if (std::string(form) == "<none>")
      exec("DROP TABLE owned_game_answer; DELETE FROM sync_meta WHERE key = 'owned_answer_version'");
    else
      exec(std::string("UPDATE sync_meta SET value = '") + form + "' WHERE key = 'owned_answer_version'");
    cache = prepare_local_cache(dir.path(), "account-1").value();
    EXPECT_EQ(meta("owned_answer_version"), "1") << form;
    EXPECT_EQ(answer_test::stored_payloads(cache).size(), 6u) << form;
    EXPECT_EQ(nulls(), 6u) << form;
    check(form, 6);
    ASSERT_TRUE(replace_owned_games(cache, list).ok());
    EXPECT_EQ(nulls(), 0u) << form;
    check(form, 6);
  }
}

}  // namespace
}  // namespace pq::cache_db
