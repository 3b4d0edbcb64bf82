/*
 * Runs the local cache's external game functions against a real SQLite cache in a temporary
 * directory. The fixture prepares the cache plus one game folder holding an executable. Tests put
 * rows in with raw SQL where they need payloads or values of their own making, then read them back
 * through the load functions. Covered are the correction of the installed flag from the disk,
 * tolerance of unreadable rows, the removed list under concurrent writers, and install sizes at
 * the edges of their range.
 */
#include "cache_db/external_games.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "json/codec.hpp"
#include "json/reader.hpp"
#include "support/temp_dir.hpp"

namespace pq::cache_db {
namespace {

namespace fs = std::filesystem;

class ExternalGamesTest : public ::testing::Test {
 protected:
  ExternalGamesTest() : cache(prepare_local_cache(dir.path() / "data", "acct").value()) {
    fs::create_directories(folder);
    std::ofstream(exe) << "x";
  }

  sql::Connection conn() { return open_cache_connection(cache).value(); }

  // Writes the payload unchecked, so a test can store text that does not decode. A failed
  // assertion here returns from this helper only; the calling test carries on.
  void put_row(const std::string& key, const std::string& payload) {
    auto c = conn();
    auto st = c.prepare(
        "INSERT OR REPLACE INTO external_game_local(external_id_key, payload, updated_at) VALUES(?1, ?2, 'now')");
    st->bind(1, key).bind(2, payload);
    ASSERT_TRUE(st->run().ok());
  }

  // Declaration order matters: the cache and both paths are built from this directory, so it must
  // come first. It is also destroyed last.
  testing::TempDir dir;
  LocalCache cache;
  fs::path folder = dir.path() / "games" / "one";
  fs::path exe = folder / "game.exe";
};

// The install path and both launch arguments are pasted in as raw JSON, so callers pass null or
// text that is already quoted. The title and candidates are extra members, there to show that a
// read keeps them.
std::string entry_json(const std::string& key, const std::string& source, bool installed,
                       const std::string& install_path, const std::string& launch = "null",
                       const std::string& launch_override = "null") {
  return R"({"key":")" + key + R"(","source":")" + source + R"(","installed_here":)" + (installed ? "true" : "false") +
         R"(,"install_path":)" + install_path + R"(,"launch":)" + launch + R"(,"launch_override":)" + launch_override +
         R"(,"title":"T","candidates":[{"path":"p"}]})";
}

// Adds the quotes but escapes nothing, so the path must hold no character that JSON needs escaped.
std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }
std::string exe_launch(const fs::path& p) { return R"({"kind":"exe","value":)" + quoted(p) + R"(,"args":[]})"; }

// A stored false turns true when the disk shows the install; a stored true stays, even with its
// folder gone. With an exe launch the file decides, and an override replaces the launch: case 5
// has a real exe but its override names a missing one, giving false.
TEST_F(ExternalGamesTest, InstalledHereIsCorrectedFromTheDisk) {
  const std::string dir_q = quoted(folder);
  const std::string gone_q = quoted(dir.path() / "gone");
  const std::string uri = R"({"kind":"uri","value":"steam://run/1","args":[]})";
  struct Case {
    std::string payload;
    bool installed;
  } cases[] = {
      {entry_json("steam:1", "steam", false, dir_q), true},                   // folder exists
      {entry_json("steam:2", "steam", false, gone_q), false},                 // folder missing
      {entry_json("steam:3", "steam", false, dir_q, uri), true},              // uri launch: folder
      {entry_json("steam:4", "steam", false, dir_q, exe_launch(exe)), true},  // exe exists
      {entry_json("steam:5", "steam", false, dir_q, exe_launch(exe), exe_launch(folder / "nope.exe")), false},
      {entry_json("steam:6", "steam", false, dir_q, "null", exe_launch(folder)), false},  // a folder is no file
      {entry_json("steam:7", "emulator", false, dir_q), false},                           // never switched
      {entry_json("steam:8", "steam", true, gone_q), true},                               // kept
      {entry_json("steam:9", "manual", false, "null"), false},                            // no folder
  };
  // Keys count from 1 in case order because the checks below pair results with cases by index.
  for (std::size_t i = 0; i < std::size(cases); ++i) put_row("steam:" + std::to_string(i + 1), cases[i].payload);

  auto games = load_external_games(cache);
  ASSERT_EQ(games.size(), std::size(cases));
  for (std::size_t i = 0; i < games.size(); ++i) {
    EXPECT_EQ(games[i].key, "steam:" + std::to_string(i + 1));
    EXPECT_EQ(games[i].installed_here, cases[i].installed) << cases[i].payload;
  }
  // Members this layer does not name survive a read.
  auto written = json::parse(json::to_text(games[0])).value();
  EXPECT_EQ(*written.find("title"), json::Value("T"));
  ASSERT_NE(written.find("candidates"), nullptr);
}

TEST_F(ExternalGamesTest, UndecodablePayloadsAreLeftOutAndBrokenTablesReadEmpty) {
  put_row("a", entry_json("a", "gog", true, "null"));
  put_row("b", R"({"key":"b","source":"nowhere"})");
  put_row("c", "not json");
  put_row("d", entry_json("d", "epic", true, "null"));
  auto games = load_external_games(cache);
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].key, "a");
  EXPECT_EQ(games[1].key, "d");

  // The loader returns a plain list rather than a result, so a missing table can show only as an
  // empty list.
  ASSERT_TRUE(conn().exec("DROP TABLE external_game_local").ok());
  EXPECT_TRUE(load_external_games(cache).empty());
}

TEST_F(ExternalGamesTest, DeleteRowRemovesOnlyThatKey) {
  put_row("a", entry_json("a", "gog", true, "null"));
  put_row("b", entry_json("b", "gog", true, "null"));
  ASSERT_TRUE(delete_external_game_row(cache, "a").ok());
  // Deleting a key that has no row counts as success.
  ASSERT_TRUE(delete_external_game_row(cache, "missing").ok());
  auto games = load_external_games(cache);
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].key, "b");
}

TEST_F(ExternalGamesTest, RemovedListReadsEmptyWhenMissingOrUnreadable) {
  EXPECT_TRUE(load_removed_external_games(cache).value().empty());
  // Covers empty text, invalid JSON, and valid JSON of the wrong shape: an object, and an array of
  // numbers.
  for (const char* bad : {"", "not json", "{\"a\":1}", "[1,2]"}) {
    auto c = conn();
    ASSERT_TRUE(write_sync_meta(c, "removed_external_games", bad).ok());
    EXPECT_TRUE(load_removed_external_games(cache).value().empty()) << bad;
  }
  ASSERT_TRUE(store_removed_external_games(cache, {"steam:1", "gog:\"x\""}).ok());
  auto c = conn();
  EXPECT_EQ(read_sync_meta(c, "removed_external_games").value(), R"(["steam:1","gog:\"x\""])");
  EXPECT_EQ(load_removed_external_games(cache).value(), (std::vector<std::string>{"steam:1", "gog:\"x\""}));
}

// Four threads add five distinct keys each (k0 to k4, k10 to k14, and so on), and all repeat
// steam:0. That makes 20 new keys plus the one already stored, 21. An update lost between reading
// and writing the list would give fewer, a repeated steam:0 more.
TEST_F(ExternalGamesTest, ConcurrentAdditionsToTheRemovedListAreAllKept) {
  ASSERT_TRUE(store_removed_external_games(cache, {"steam:0"}).ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(add_removed_external_games(cache, {"k" + std::to_string(t * 10 + i), "steam:0"}).ok());
    });
  for (auto& t : threads) t.join();
  auto keys = load_removed_external_games(cache).value();
  EXPECT_EQ(keys.size(), 21u);
  EXPECT_EQ(keys.front(), "steam:0");
}

TEST_F(ExternalGamesTest, InstallSizesClampAndSkipUnreadableTimes) {
  const UtcTime t{1'700'000'000, 500'000'000};
  // SQLite integers are signed 64-bit, so this size is stored as the largest signed value.
  ASSERT_TRUE(store_install_size(cache, {"big", "/g/big", UINT64_MAX, "measured", t}).ok());
  ASSERT_TRUE(store_install_size(cache, {"a", "/g/a", 1234, "declared", t}).ok());
  ASSERT_TRUE(store_install_size(cache, {"a", "/g/a2", 99, "measured", t}).ok());  // replaces
  {
    auto c = conn();
    // Plain SQL reaches values the store call cannot take: a negative size, which reads as 0, and
    // a time that is no time. 02:00 at +02:00 is midnight UTC, 1704067200 seconds.
    ASSERT_TRUE(c.exec("INSERT INTO local_install_size VALUES('neg', '/g/n', -5, 's', "
                       "'2024-01-01T02:00:00+02:00');"
                       "INSERT INTO local_install_size VALUES('word', '/g/w', 5, 's', 'yesterday')")
                    .ok());
    auto st = c.prepare("SELECT bytes, measured_at FROM local_install_size WHERE item_key = 'big'");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->int64(0), INT64_MAX);
    EXPECT_EQ(st->text(1), "2023-11-14T22:13:20.500+00:00");
  }
  auto rows = load_install_sizes(cache);
  ASSERT_TRUE(rows.ok()) << rows.error();
  std::map<std::string, InstallSizeRow> by_key;
  for (const auto& r : *rows) by_key[r.item_key] = r;
  ASSERT_EQ(by_key.size(), 3u) << "the row with a word for a time is left out";
  EXPECT_EQ(by_key.at("big").bytes, static_cast<std::uint64_t>(INT64_MAX));
  EXPECT_EQ(by_key.at("big").measured_at, t);
  EXPECT_EQ(by_key.at("a"), (InstallSizeRow{"a", "/g/a2", 99, "measured", t}));
  EXPECT_EQ(by_key.at("neg").bytes, 0u);
  EXPECT_EQ(by_key.at("neg").measured_at, (UtcTime{1'704'067'200, 0}));

  ASSERT_TRUE(delete_install_size(cache, "a").ok());
  ASSERT_TRUE(delete_install_size(cache, "never").ok());
  // Big and neg remain; the row with the unreadable time is still in the table but is skipped
  // again.
  EXPECT_EQ(load_install_sizes(cache).value().size(), 2u);

  // A blob in the bytes column fails the whole load, whereas an unreadable time drops just its own
  // row.
  ASSERT_TRUE(conn()
                  .exec("INSERT INTO local_install_size VALUES('blob', '/g', x'00', 's', "
                        "'2024-01-01T00:00:00Z')")
                  .ok());
  auto broken = load_install_sizes(cache);
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("Failed to read an install size row: ")) << broken.error();
}

}  // namespace
}  // namespace pq::cache_db
