#include "cache_db/db.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "sqlite/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace pq::cache_db {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> columns(sql::Connection& c, const char* table) {
  std::vector<std::string> out;
  auto st = c.prepare(std::string("PRAGMA table_info(") + table + ")");
  while (*st->step()) out.push_back(st->text(1));
  return out;
}

std::string meta(sql::Connection& c, const char* key) {
  auto v = read_sync_meta(c, key);
  return v.ok() && *v ? **v : "<none>";
}

TEST(AccountFolder, ReplacesEveryOtherScalarValue) {
  struct Case {
    const char* id;
    const char* folder;
  } cases[] = {
      {"a.b+c", "a_b_c"},   {"Zo\xC3\xAB-1", "Zo_-1"},   {"../x", "___x"},
      {"user_1", "user_1"}, {"\xF0\x9F\x98\x80!", "__"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(account_folder_name(c.id), c.folder) << c.id;
}

TEST(OpenCache, NeedsASession) {
  testing::TempDir dir;
  std::optional<std::string> none;
  auto r = open_local_cache_db(none, dir.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not authenticated");
  EXPECT_FALSE(fs::exists(dir / "cache"));
}

TEST(OpenCache, FirstOpenCreatesEverythingAndSecondChangesNothing) {
  testing::TempDir dir;
  std::optional<std::string> s;
  s = "acc.1";
  auto cache = open_local_cache_db(s, dir.path());
  ASSERT_TRUE(cache.ok()) << cache.error();
  EXPECT_EQ(cache->root_dir, dir / "cache/acc_1");
  EXPECT_TRUE(fs::is_directory(cache->media_dir));
  // The cache holds the user's library: its folders and database are the owner's only.
  for (const fs::path& folder : {dir / "cache", cache->root_dir, cache->media_dir})
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
  EXPECT_EQ(fs::status(cache->db_path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  auto c = open_cache_connection(*cache);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(meta(*c, "schema_version"), "1");
  EXPECT_EQ(meta(*c, "payload_version"), "1");
  EXPECT_EQ(columns(*c, "save_sync").size(), 31u);
  // owned_dlc_list holds at most the row with id 1.
  EXPECT_TRUE(c->exec("INSERT INTO owned_dlc_list VALUES (1, '[]', 'x')").ok());
  EXPECT_FALSE(c->exec("INSERT INTO owned_dlc_list VALUES (2, '[]', 'x')").ok());
  ASSERT_TRUE(write_sync_meta(*c, "library_synced_at", "t1").ok());
  std::ofstream(cache->media_dir / "cover.png") << "img";

  ASSERT_TRUE(open_local_cache_db(s, dir.path()).ok());
  EXPECT_EQ(meta(*c, "library_synced_at"), "t1");
  EXPECT_TRUE(fs::exists(cache->media_dir / "cover.png"));

  // A media folder deleted by hand comes back.
  fs::remove_all(cache->media_dir);
  ASSERT_TRUE(open_local_cache_db(s, dir.path()).ok());
  EXPECT_TRUE(fs::is_directory(cache->media_dir));
}

TEST(OpenCache, AFileThatIsNoDatabaseIsSetAsideAndBuiltAnew) {
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"text", "this is not a database"},
      {"header then junk", std::string("SQLite format 3\0", 16) + std::string(600, '\x7f')},
  };
  // The plain open, and the open that keeps its connection for what follows.
  const struct {
    const char* name;
    Result<LocalCache> (*open)(const fs::path&, std::string_view);
    bool held;
  } opens[] = {{"plain", &prepare_local_cache, false}, {"held", &prepare_held_local_cache, true}};
  for (const auto& o : opens) {
    for (const auto& c : cases) {
      testing::TempDir dir;
      fs::create_directories(dir / "cache/acc");
      std::ofstream(dir / "cache/acc/library.db", std::ios::binary) << c.content;
      std::ofstream(dir / "cache/acc/library.db-wal", std::ios::binary) << "stale journal";
      std::ofstream(dir / "cache/acc/media/cover.png") << "img";

      auto cache = o.open(dir.path(), "acc");
      ASSERT_TRUE(cache.ok()) << o.name << " " << c.name << ": " << cache.error();
      EXPECT_EQ(cache->held != nullptr, o.held) << o.name;
      auto conn = open_cache_connection(*cache);
      ASSERT_TRUE(conn.ok()) << c.name;
      EXPECT_EQ(meta(*conn, "schema_version"), "1") << c.name;
      EXPECT_EQ(columns(*conn, "save_sync").size(), 31u) << c.name;

      std::vector<fs::path> kept;
      for (const auto& e : fs::directory_iterator(cache->root_dir))
        if (e.path().filename().string().starts_with("library.db.unreadable-")) kept.push_back(e.path());
      ASSERT_EQ(kept.size(), 1u) << c.name;
      std::ifstream in(kept[0], std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content) << c.name;
    }
  }
}

TEST(OpenCache, OtherVersionsWipeTablesAndMedia) {
  const char* versions[][2] = {{"2", "1"}, {"01", "1"}, {" 1", "1"}, {"1", nullptr}, {"1", "2"}};
  for (auto& v : versions) {
    testing::TempDir dir;
    auto cache = prepare_local_cache(dir.path(), "acc");
    ASSERT_TRUE(cache.ok());
    {
      auto c = open_cache_connection(*cache);
      ASSERT_TRUE(write_sync_meta(*c, "schema_version", v[0]).ok());
      if (v[1])
        ASSERT_TRUE(write_sync_meta(*c, "payload_version", v[1]).ok());
      else
        ASSERT_TRUE(c->exec("DELETE FROM sync_meta WHERE key = 'payload_version'").ok());
      ASSERT_TRUE(write_sync_meta(*c, "removed_external_games", "[\"a\"]").ok());
      ASSERT_TRUE(c->exec("INSERT INTO owned_game VALUES ('o1', 'g1', '{}', NULL, NULL, 't')").ok());
    }
    std::ofstream(cache->media_dir / "cover.png") << "img";
    ASSERT_TRUE(prepare_local_cache(dir.path(), "acc").ok());
    auto c = open_cache_connection(*cache);
    EXPECT_EQ(meta(*c, "schema_version"), "1") << v[0];
    EXPECT_EQ(meta(*c, "payload_version"), "1");
    EXPECT_EQ(meta(*c, "removed_external_games"), "<none>");
    auto count = c->prepare("SELECT COUNT(*) FROM owned_game");
    ASSERT_TRUE(*count->step());
    EXPECT_EQ(count->int64(0), 0);
    EXPECT_TRUE(fs::is_directory(cache->media_dir));
    EXPECT_FALSE(fs::exists(cache->media_dir / "cover.png"));
  }
}

TEST(Migration, OldSaveSyncTableGainsColumnsAndConfirmsSavedRows) {
  testing::TempDir dir;
  auto conn = sql::Connection::open(dir / "library.db");
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->exec("CREATE TABLE save_sync (subject TEXT PRIMARY KEY, save_path TEXT, file_prefix TEXT, "
                         "game_id TEXT, base_version_id TEXT, local_sha256 TEXT, state TEXT NOT NULL, "
                         "progress INTEGER NOT NULL DEFAULT 0, message TEXT, summary TEXT, "
                         "last_backup_at TEXT, updated_at TEXT NOT NULL);"
                         "INSERT INTO save_sync(subject, save_path, state, updated_at) VALUES "
                         "('a', '/saves/a', 'idle', 't'), ('b', '', 'idle', 't'), ('c', NULL, 'idle', 't');")
                  .ok());
  ASSERT_TRUE(migrate_cache_schema(*conn).ok());
  auto cols = columns(*conn, "save_sync");
  ASSERT_EQ(cols.size(), 31u);
  EXPECT_EQ(cols[12], "path_level");  // added in list order after the old ones
  EXPECT_EQ(cols.back(), "pending_version_id");
  auto rows = conn->prepare("SELECT subject, detection, path_level FROM save_sync ORDER BY subject");
  std::vector<std::string> got;
  while (*rows->step())
    got.push_back(rows->text(0) + ":" + rows->text(1) + ":" +
                  (rows->is_null(2) ? "null" : std::to_string(rows->int64(2))));
  EXPECT_EQ(got, (std::vector<std::string>{"a:confirmed:4", "b:unknown:null", "c:unknown:null"}));

  // A table that has detection but lacks units gains only units; no row changes.
  ASSERT_TRUE(conn->exec("UPDATE save_sync SET detection = 'unknown' WHERE subject = 'a';"
                         "ALTER TABLE save_sync DROP COLUMN units;")
                  .ok());
  ASSERT_TRUE(migrate_cache_schema(*conn).ok());
  EXPECT_EQ(columns(*conn, "save_sync").back(), "units");
  auto a = conn->prepare("SELECT detection FROM save_sync WHERE subject = 'a'");
  ASSERT_TRUE(*a->step());
  EXPECT_EQ(a->text(0), "unknown");
}

TEST(OpenCache, ConcurrentFirstOpensDoNotWipeEachOther) {
  // Every thread opens a brand-new cache and then stores a row. Without the
  // version check and the reset in one transaction, a late reset could wipe
  // the rows of threads that finished earlier.
  for (int round = 0; round < 5; ++round) {
    testing::TempDir dir;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 6; ++i)
      threads.emplace_back([&, i] {
        auto cache = prepare_local_cache(dir.path(), "acc");
        if (!cache.ok()) {
          ADD_FAILURE() << cache.error();
          ++failures;
          return;
        }
        auto c = open_cache_connection(*cache);
        if (!c.ok() || !write_sync_meta(*c, "k" + std::to_string(i), "v").ok()) ++failures;
      });
    for (auto& t : threads) t.join();
    ASSERT_EQ(failures, 0);
    auto c = open_cache_connection(*prepare_local_cache(dir.path(), "acc"));
    auto count = c->prepare("SELECT COUNT(*) FROM sync_meta WHERE key LIKE 'k%'");
    ASSERT_TRUE(*count->step());
    EXPECT_EQ(count->int64(0), 6);
  }
}

// Another task of the launcher holds a write transaction open (a library
// replace, a pass storing save states) while a command opens the cache and
// reads. Held longer than the busy timeout (5 s): a read that waited for the
// write lock would fail with "database is locked".
TEST(OpenCache, AReadWhileAnotherConnectionWritesAnswersWithoutALockError) {
  testing::TempDir dir;
  auto cache = prepare_local_cache(dir.path(), "acc");
  ASSERT_TRUE(cache.ok());
  auto writer = open_cache_connection(*cache);
  ASSERT_TRUE(write_sync_meta(*writer, "library_synced_at", "before").ok());
  ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE").ok());
  ASSERT_TRUE(write_sync_meta(*writer, "library_synced_at", "after").ok());

  std::atomic<bool> answered{false};
  Result<std::optional<std::string>> read = err("not read");
  std::thread reader([&] {
    auto opened = prepare_local_cache(dir.path(), "acc");
    if (!opened.ok()) {
      read = err(opened.error());
    } else if (auto c = open_cache_connection(*opened); !c.ok()) {
      read = err(c.error());
    } else {
      read = read_sync_meta(*c, "library_synced_at");
    }
    answered = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (!answered && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool answered_during_write = answered;
  ASSERT_TRUE(commit_transaction(*writer).ok());
  reader.join();
  EXPECT_TRUE(answered_during_write);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, std::optional<std::string>("before"));  // the committed value, not the open write
  auto after = open_cache_connection(*prepare_local_cache(dir.path(), "acc"));
  EXPECT_EQ(meta(*after, "library_synced_at"), "after");
}

// A cache that does need its reset (its versions gone) while another task
// writes, longer than one busy timeout: the open waits for the writer (again
// after the first timeout) and answers after it ends, with the cache set up,
// not with a lock error.
TEST(OpenCache, AnOpenThatMustResetWaitsForTheWriterAndAnswersAfterIt) {
  testing::TempDir dir;
  auto cache = prepare_local_cache(dir.path(), "acc");
  ASSERT_TRUE(cache.ok());
  auto writer = open_cache_connection(*cache);
  ASSERT_TRUE(writer->exec("DELETE FROM sync_meta WHERE key = 'payload_version'").ok());
  ASSERT_TRUE(writer->exec("BEGIN IMMEDIATE").ok());
  ASSERT_TRUE(write_sync_meta(*writer, "k", "v").ok());

  std::atomic<bool> committed{false}, answered_before_commit{false};
  Result<LocalCache> opened = err("not opened");
  std::thread reader([&] {
    opened = prepare_local_cache(dir.path(), "acc");
    answered_before_commit = !committed;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(6000));
  committed = true;
  ASSERT_TRUE(commit_transaction(*writer).ok());
  reader.join();
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_FALSE(answered_before_commit);
  auto c = open_cache_connection(*opened);
  EXPECT_EQ(meta(*c, "schema_version"), "1");
  EXPECT_EQ(meta(*c, "payload_version"), "1");
  EXPECT_EQ(meta(*c, "k"), "<none>");  // the reset came after the write
}

TEST(CommitStep, RollsBackWhenCommitFails) {
  testing::TempDir dir;
  auto cache = prepare_local_cache(dir.path(), "acc");
  auto c = open_cache_connection(*cache);
  ASSERT_TRUE(c->exec("BEGIN IMMEDIATE").ok());
  ASSERT_TRUE(write_sync_meta(*c, "k", "v").ok());
  EXPECT_TRUE(commit_transaction(*c).ok());
  EXPECT_FALSE(c->in_transaction());
  EXPECT_EQ(meta(*c, "k"), "v");
  // COMMIT outside a transaction fails and leaves no transaction open.
  EXPECT_FALSE(commit_transaction(*c).ok());
  EXPECT_FALSE(c->in_transaction());
  EXPECT_EQ(cache_timestamp({0, 5'000'000}), "1970-01-01T00:00:00.005+00:00");
}

TEST(HeldConnection, AnOperationReadsAndWritesThroughOneConnectionThatClosesWithItsLastCopy) {
  testing::TempDir dir;
  auto opened = prepare_local_cache(dir.path(), "acc");
  ASSERT_TRUE(opened.ok()) << opened.error();
  auto held = hold_cache_connection(*opened);
  ASSERT_TRUE(held.ok()) << held.error();
  {
    auto c = open_cache_connection(*held);
    ASSERT_TRUE(c.ok()) << c.error();
    ASSERT_TRUE(write_sync_meta(*c, "k", "1").ok());
  }
  // The borrowed connection's end left the held one open: a copy of the
  // held cache still reads, even with the file gone from its path (a new
  // connection would open an empty database there).
  LocalCache copy = *held;
  fs::path wal = opened->db_path;
  wal += "-wal";
  fs::rename(opened->db_path, dir / "moved.db");
  fs::rename(wal, dir / "moved.db-wal");
  {
    auto c = open_cache_connection(copy);
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(meta(*c, "k"), "1");
  }
  fs::rename(dir / "moved.db", opened->db_path);
  fs::rename(dir / "moved.db-wal", wal);

  // A transaction a borrower began and left open ends with it, as closing
  // would end it; one open before the borrow is the lender's and stays.
  {
    auto c = open_cache_connection(copy);
    ASSERT_TRUE(c->exec("BEGIN IMMEDIATE").ok());
    ASSERT_TRUE(write_sync_meta(*c, "k", "2").ok());
  }
  {
    auto outer = open_cache_connection(copy);
    EXPECT_FALSE(outer->in_transaction());
    EXPECT_EQ(meta(*outer, "k"), "1");
    ASSERT_TRUE(outer->exec("BEGIN IMMEDIATE").ok());
    ASSERT_TRUE(write_sync_meta(*outer, "k", "3").ok());
    { auto inner = open_cache_connection(copy); }
    EXPECT_TRUE(outer->in_transaction());
    EXPECT_TRUE(commit_transaction(*outer).ok());
  }
  // Another connection sees what the held one committed; once every copy
  // is gone the held connection is closed (the last close removes the log).
  auto own = open_cache_connection(*opened);
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(meta(*own, "k"), "3");
  own->close();
  EXPECT_TRUE(fs::exists(wal));
  held = opened;
  copy = *opened;
  EXPECT_FALSE(fs::exists(wal));
}

TEST(KeptStatement, ComesBackResetWithoutItsBindingsAndTheSameTextTwiceAtOnceIsTwoStatements) {
  testing::TempDir dir;
  auto conn = sql::Connection::open(dir / "kept.db");
  ASSERT_TRUE(conn.ok()) << conn.error();
  ASSERT_TRUE(conn->exec("CREATE TABLE t(k TEXT, v INTEGER); INSERT INTO t VALUES('a', 1), ('b', 2), ('c', 3);").ok());
  constexpr std::string_view kRead = "SELECT v FROM t WHERE k >= ?1 ORDER BY k";
  {
    auto st = conn->prepare_kept(kRead);
    ASSERT_TRUE(st.ok()) << st.error();
    st->bind(1, "b");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->int64(0), 2);  // left with rows to go
  }
  // Nothing of the read is left open: another connection writes at once
  // (the file's default journal: a reader's lock would refuse it).
  auto writer = sql::Connection::open(dir / "kept.db");
  ASSERT_TRUE(writer.ok());
  EXPECT_TRUE(writer->exec("INSERT INTO t VALUES('d', 4)").ok());
  {
    auto st = conn->prepare_kept(kRead);
    ASSERT_TRUE(st.ok());
    EXPECT_FALSE(*st->step()) << "its binding is gone: k >= NULL holds for no row";
    st->reset();
    st->bind(1, "a");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->int64(0), 1);
    // Taken again while the first is out: a statement of its own.
    auto other = conn->prepare_kept(kRead);
    ASSERT_TRUE(other.ok());
    other->bind(1, "d");
    ASSERT_TRUE(*other->step());
    EXPECT_EQ(other->int64(0), 4);
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->int64(0), 2);
  }
  // A borrower takes the same statements; one still out when the handle
  // closes is finalized when it ends.
  auto borrowed = conn->borrow();
  auto late = borrowed.prepare_kept(kRead);
  ASSERT_TRUE(late.ok());
  late->bind(1, "c");
  ASSERT_TRUE(*late->step());
  EXPECT_EQ(late->int64(0), 3);
  EXPECT_FALSE(borrowed.prepare_kept("SELECT nothing FROM nowhere").ok());
  borrowed.close();
  conn->close();
}

}  // namespace
}  // namespace pq::cache_db
