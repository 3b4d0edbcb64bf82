#include "cache_db/db.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/text_unicode.hpp"
#include "core/try.hpp"

namespace pq::cache_db {
namespace fs = std::filesystem;

namespace {

// The cache's tables. `save_sync` departs from its planned layout (29
// columns, "subject" to "units", and the added-column list up to "units") by
// one column: `pending_version_id`, the version a single-folder upload
// announced and is completing, so a backup cut off after the completion does
// not take its own upload for another device's and report a conflict. It
// comes last here and in kAddedColumns, which adds it to a cache made
// without it; every read and write names its columns, so a cache without it
// keeps its rows, and a program that does not know it leaves it alone.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS sync_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS owned_game (id TEXT PRIMARY KEY, game_id TEXT NOT NULL, "
    "list_payload TEXT NOT NULL, detail_payload TEXT, detail_synced_at TEXT, updated_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS owned_dlc_list (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "payload TEXT NOT NULL, synced_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS game_mods_cache (game_id TEXT PRIMARY KEY, payload TEXT NOT NULL, "
    "synced_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS external_game_local (external_id_key TEXT PRIMARY KEY, "
    "payload TEXT NOT NULL, updated_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS local_install_size (item_key TEXT PRIMARY KEY, install_path TEXT NOT NULL, "
    "bytes INTEGER NOT NULL, source TEXT NOT NULL, measured_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS save_sync (subject TEXT PRIMARY KEY, save_path TEXT, file_prefix TEXT, "
    "game_id TEXT, base_version_id TEXT, local_sha256 TEXT, state TEXT NOT NULL, "
    "progress INTEGER NOT NULL DEFAULT 0, message TEXT, summary TEXT, last_backup_at TEXT, "
    "path_level INTEGER, detection TEXT NOT NULL DEFAULT 'unknown', candidate_path TEXT, "
    "rejected_paths TEXT, portability TEXT, portability_notes TEXT, save_exclude TEXT, "
    "sync_anyway INTEGER NOT NULL DEFAULT 0, scan_fingerprint TEXT, retryable INTEGER NOT NULL DEFAULT 1, "
    "rank_fingerprint TEXT, rank_scores TEXT, rank_model TEXT, rank_at TEXT, restore_safe INTEGER, "
    "state_path TEXT, multi_save_default INTEGER NOT NULL DEFAULT 0, units TEXT, pending_version_id TEXT, "
    "updated_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS media_cache (url_or_key TEXT PRIMARY KEY, local_path TEXT NOT NULL, "
    "bytes INTEGER, fetched_at TEXT NOT NULL);"
    // The count of changes to the stored answers and their copies below,
    // which a kept list is checked against (owned_game_served): the
    // triggers that write them count a change whoever writes, the first
    // after next_counts was set (by whoever keeps a list) and none after it
    // until it is set again, so that most rows written cost no count.
    "CREATE TABLE IF NOT EXISTS owned_game_answer_count (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "count INTEGER NOT NULL, next_counts INTEGER NOT NULL);"
    // The list as last answered, kept with the count of changes it was made
    // at and the state of the media folder its images were shown under: a
    // serve at the same count and state answers it as it stands.
    "CREATE TABLE IF NOT EXISTS owned_game_served (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "changes INTEGER NOT NULL, media_state TEXT NOT NULL, games INTEGER NOT NULL, answer BLOB NOT NULL);"

    // Each owned_game row's list entry as the library list answers it, so a
    // serve copies texts instead of reading and writing every entry. One row
    // per owned_game row, in the same order, with the same time: the
    // triggers keep it so whoever writes owned_game, and a changed list
    // entry leaves the payload NULL until its writer stores the new one
    // (a NULL payload is served from list_payload). An update of a row that
    // leaves its id, time and entry as they were is no change.
    "CREATE TABLE IF NOT EXISTS owned_game_answer (id TEXT PRIMARY KEY, updated_at TEXT NOT NULL, payload TEXT);"
    "CREATE TRIGGER IF NOT EXISTS owned_game_answer_insert AFTER INSERT ON owned_game BEGIN "
    "INSERT OR REPLACE INTO owned_game_answer(id, updated_at, payload) VALUES (NEW.id, NEW.updated_at, NULL); "
    "UPDATE owned_game_answer_count SET count = count + 1, next_counts = 0 WHERE id = 1 AND next_counts = 1; END;"
    "CREATE TRIGGER IF NOT EXISTS owned_game_answer_update AFTER UPDATE ON owned_game BEGIN "
    "UPDATE owned_game_answer SET id = NEW.id, updated_at = NEW.updated_at, "
    "payload = CASE WHEN NEW.list_payload IS OLD.list_payload THEN payload END WHERE id = OLD.id; "
    "UPDATE owned_game_answer_count SET count = count + 1, next_counts = 0 WHERE id = 1 AND next_counts = 1 "
    "AND (NEW.id IS NOT OLD.id OR NEW.updated_at IS NOT OLD.updated_at OR NEW.list_payload IS NOT OLD.list_payload); "
    "END;"
    "CREATE TRIGGER IF NOT EXISTS owned_game_answer_delete AFTER DELETE ON owned_game BEGIN "
    "DELETE FROM owned_game_answer WHERE id = OLD.id; "
    "UPDATE owned_game_answer_count SET count = count + 1, next_counts = 0 WHERE id = 1 AND next_counts = 1; END;"

    // Beside each stored answer (by its row id), the references of its two
    // images in the order they lie in it and their registered local copies:
    // the local_path of the media_cache row of each reference, NULL when it has
    // none. Whoever sets a reference sets its copy with it; the triggers on
    // media_cache keep the copies whoever registers, changes or removes a copy
    // (a change of a copy an answer names counted as above), and a removed
    // answer takes its row along. A row that does not name the
    // references its answer holds (none stored, or stored for an answer since
    // made again) says nothing about them: they are then looked up. Kept
    // narrow and apart from the answers, so the answers' pages stay as full.
    "CREATE TABLE IF NOT EXISTS owned_game_answer_copy (answer_rowid INTEGER PRIMARY KEY, "
    "first_reference TEXT, first_copy TEXT, second_reference TEXT, second_copy TEXT);"
    "CREATE INDEX IF NOT EXISTS owned_game_answer_copy_first ON owned_game_answer_copy(first_reference) "
    "WHERE first_reference IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS owned_game_answer_copy_second ON owned_game_answer_copy(second_reference) "
    "WHERE second_reference IS NOT NULL;"
    "CREATE TRIGGER IF NOT EXISTS owned_game_answer_copy_delete AFTER DELETE ON owned_game_answer BEGIN "
    "DELETE FROM owned_game_answer_copy WHERE answer_rowid = OLD.rowid; END;"
    "CREATE TRIGGER IF NOT EXISTS media_cache_answer_insert AFTER INSERT ON media_cache BEGIN "
    "UPDATE owned_game_answer_copy SET first_copy = NEW.local_path WHERE first_reference = NEW.url_or_key; "
    "UPDATE owned_game_answer_copy SET second_copy = NEW.local_path WHERE second_reference = NEW.url_or_key; "
    "UPDATE owned_game_answer_count SET count = count + 1, next_counts = 0 WHERE id = 1 AND next_counts = 1 "
    "AND (EXISTS (SELECT 1 FROM owned_game_answer_copy WHERE first_reference = NEW.url_or_key) "
    "OR EXISTS (SELECT 1 FROM owned_game_answer_copy WHERE second_reference = NEW.url_or_key)); END;"
    "CREATE TRIGGER IF NOT EXISTS media_cache_answer_update AFTER UPDATE OF url_or_key, local_path ON media_cache "
    "BEGIN "
    "UPDATE owned_game_answer_copy SET first_copy = NULL "
    "WHERE first_reference = OLD.url_or_key AND OLD.url_or_key IS NOT NEW.url_or_key; "
    "UPDATE owned_game_answer_copy SET second_copy = NULL "
    "WHERE second_reference = OLD.url_or_key AND OLD.url_or_key IS NOT NEW.url_or_key; "
    "UPDATE owned_game_answer_copy SET first_copy = NEW.local_path WHERE first_reference = NEW.url_or_key; "
    "UPDATE owned_game_answer_copy SET second_copy = NEW.local_path WHERE second_reference = NEW.url_or_key; "
    "UPDATE owned_game_answer_count SET count = count + 1, next_counts = 0 WHERE id = 1 AND next_counts = 1 "
    "AND (OLD.url_or_key IS NOT NEW.url_or_key OR OLD.local_path IS NOT NEW.local_path) "
    "AND (EXISTS (SELECT 1 FROM owned_game_answer_copy WHERE first_reference IN (OLD.url_or_key, NEW.url_or_key)) "
    "OR EXISTS (SELECT 1 FROM owned_game_answer_copy WHERE second_reference IN (OLD.url_or_key, NEW.url_or_key))); "
    "END;"
    "CREATE TRIGGER IF NOT EXISTS media_cache_answer_delete AFTER DELETE ON media_cache BEGIN "
    "UPDATE owned_game_answer_copy SET first_copy = NULL WHERE first_reference = OLD.url_or_key; "
    "UPDATE owned_game_answer_copy SET second_copy = NULL WHERE second_reference = OLD.url_or_key; "
    "UPDATE owned_game_answer_count SET count = count + 1, next_counts = 0 WHERE id = 1 AND next_counts = 1 "
    "AND (EXISTS (SELECT 1 FROM owned_game_answer_copy WHERE first_reference = OLD.url_or_key) "
    "OR EXISTS (SELECT 1 FROM owned_game_answer_copy WHERE second_reference = OLD.url_or_key)); END;";

// The triggers that count the changes a kept list is checked against, and
// a text each one's body holds when it counts them (a cache written before
// they did has them made again).
constexpr std::string_view kCountingTriggers[] = {
    "owned_game_answer_insert",  "owned_game_answer_update",  "owned_game_answer_delete",
    "media_cache_answer_insert", "media_cache_answer_update", "media_cache_answer_delete",
};
constexpr std::string_view kCountingMark = "owned_game_answer_count";

constexpr std::string_view kWipe =
    "DROP TABLE IF EXISTS media_cache;"
    "DROP TABLE IF EXISTS external_game_local;"
    "DROP TABLE IF EXISTS local_install_size;"
    "DROP TABLE IF EXISTS save_sync;"
    "DROP TABLE IF EXISTS game_mods_cache;"
    "DROP TABLE IF EXISTS owned_dlc_list;"
    "DROP TABLE IF EXISTS owned_game_served;"
    "DROP TABLE IF EXISTS owned_game_answer_count;"
    "DROP TABLE IF EXISTS owned_game_answer_copy;"
    "DROP TABLE IF EXISTS owned_game_answer;"
    "DROP TABLE IF EXISTS owned_game;"
    "DROP TABLE IF EXISTS sync_meta;";

struct AddedColumn {
  std::string_view name, definition;
};
constexpr AddedColumn kAddedColumns[] = {
    {"path_level", "path_level INTEGER"},
    {"detection", "detection TEXT NOT NULL DEFAULT 'unknown'"},
    {"candidate_path", "candidate_path TEXT"},
    {"rejected_paths", "rejected_paths TEXT"},
    {"portability", "portability TEXT"},
    {"portability_notes", "portability_notes TEXT"},
    {"save_exclude", "save_exclude TEXT"},
    {"sync_anyway", "sync_anyway INTEGER NOT NULL DEFAULT 0"},
    {"scan_fingerprint", "scan_fingerprint TEXT"},
    {"retryable", "retryable INTEGER NOT NULL DEFAULT 1"},
    {"rank_fingerprint", "rank_fingerprint TEXT"},
    {"rank_scores", "rank_scores TEXT"},
    {"rank_model", "rank_model TEXT"},
    {"rank_at", "rank_at TEXT"},
    {"restore_safe", "restore_safe INTEGER"},
    {"state_path", "state_path TEXT"},
    {"multi_save_default", "multi_save_default INTEGER NOT NULL DEFAULT 0"},
    {"units", "units TEXT"},
    {"pending_version_id", "pending_version_id TEXT"},
};

constexpr std::string_view kCurrentVersion = "1";
// The form of owned_game_answer's payloads. A cache whose rows were made
// before it, or in another form, has them made again: every payload NULL
// (served from list_payload) until the next library replace.
constexpr std::string_view kAnswerFormKey = "owned_answer_version";
constexpr std::string_view kAnswerFormVersion = "1";

Status check_answer_form(sql::Connection& conn) {
  PQ_TRY(auto form, read_sync_meta(conn, kAnswerFormKey));
  if (form == kAnswerFormVersion) return {};
  if (auto st = conn.exec("DELETE FROM owned_game_served; DELETE FROM owned_game_answer; "
                          "INSERT INTO owned_game_answer(id, updated_at, payload) "
                          "SELECT id, updated_at, NULL FROM owned_game ORDER BY rowid;");
      !st.ok())
    return err("Failed to renew the library answers: " + st.error());
  return write_sync_meta(conn, kAnswerFormKey, kAnswerFormVersion);
}

// Whether the versions and the answers' form are the current ones: then the
// cache needs no reset and nothing is written.
Result<bool> versions_current(sql::Connection& conn) {
  PQ_TRY(auto schema, read_sync_meta(conn, "schema_version"));
  PQ_TRY(auto payload, read_sync_meta(conn, "payload_version"));
  PQ_TRY(auto form, read_sync_meta(conn, kAnswerFormKey));
  return schema == kCurrentVersion && payload == kCurrentVersion && form == kAnswerFormVersion;
}

// The versions are read in a read transaction, which in the write-ahead log
// never waits for a writer: an open while the launcher's own background
// tasks write (a library replace, a pass storing save states) answers at
// once. Only a cache that needs its reset or its answers renewed takes the
// write lock, and checks again inside it, so two first opens of the same
// cache cannot both wipe it (the second sees the versions the first wrote).
// A writer holding the lock past the busy timeout (a long library replace on
// a loaded machine) is waited for again, up to this many times, before the
// open fails.
constexpr int kResetLockRounds = 3;

Status check_versions_and_reset(sql::Connection& conn, const LocalCache& cache) {
  for (int round = 1;; ++round) {
    if (auto st = conn.exec("BEGIN"); !st.ok()) return err("Failed to read sync_meta: " + st.error());
    auto current = versions_current(conn);
    (void)conn.exec("ROLLBACK");
    if (!current) return err(current.error());
    if (*current) return {};
    Status locked = conn.exec("BEGIN IMMEDIATE");
    if (locked.ok()) break;
    const int code = sqlite3_errcode(conn.raw()) & 0xff;
    if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || round == kResetLockRounds)
      return err("Failed to read sync_meta: " + locked.error());
    log::warn("cache", "library cache {} is being written by another task; waiting again to set it up",
              cache.db_path.string());
  }
  auto body = [&]() -> Status {
    PQ_TRY(auto schema, read_sync_meta(conn, "schema_version"));
    PQ_TRY(auto payload, read_sync_meta(conn, "payload_version"));
    if (schema == kCurrentVersion && payload == kCurrentVersion) return check_answer_form(conn);

    if (auto st = conn.exec(kWipe); !st.ok()) return err("Failed to wipe cache tables: " + st.error());
    std::error_code ec;
    if (fs::status(cache.media_dir, ec).type() != fs::file_type::not_found && !ec) {
      fs::remove_all(cache.media_dir, ec);
      if (auto made = create_private_folders(cache.media_dir); !made)
        return err("Failed to recreate media dir: " + made.error());
    }
    PQ_TRY_STATUS(migrate_cache_schema(conn));
    PQ_TRY_STATUS(write_sync_meta(conn, "schema_version", kCurrentVersion));
    PQ_TRY_STATUS(write_sync_meta(conn, "payload_version", kCurrentVersion));
    return check_answer_form(conn);
  };
  Status st = body();
  if (!st.ok()) {
    (void)conn.exec("ROLLBACK");
    return st;
  }
  return commit_transaction(conn);
}

// How long a cache connection waits for another's lock.
constexpr int kBusyTimeoutMs = 5000;

// Busy timeout and write-ahead log on a freshly opened connection.
Status configure_cache_connection(sql::Connection& conn) {
  conn.set_busy_timeout(kBusyTimeoutMs);
  // Switching a new file to WAL takes a lock without waiting on the busy
  // handler, so opens racing on a brand-new cache retry for as long as the
  // busy timeout would have waited.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    Status st = conn.exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;");
    if (st.ok()) return {};
    const int code = sqlite3_errcode(conn.raw()) & 0xff;
    if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline)
      return err("Failed to configure SQLite: " + st.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Result<sql::Connection> open_configured_connection(const std::filesystem::path& db_path) {
  PQ_TRY_WITH(auto conn, sql::Connection::open(db_path), with_prefix("Failed to open library cache: "));
  PQ_TRY_STATUS(configure_cache_connection(conn));
  return conn;
}

void set_unreadable_cache_aside(const LocalCache& cache) {
  auto aside = set_file_aside(cache.db_path);
  if (!aside) {
    log::warn("cache", "library cache {} does not read and could not be set aside: {}", cache.db_path.string(),
              aside.error());
    return;
  }
  // The journal files belong to the file set aside.
  std::error_code ec;
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path journal = cache.db_path;
    journal += suffix;
    fs::remove(journal, ec);
  }
  log::warn("cache", "library cache {} does not read; kept as {} and built anew", cache.db_path.string(),
            aside->string());
}

// The connection that opens the cache. A "library.db" that is not a
// database, or whose schema does not read, is set aside first and the cache
// starts anew: it holds nothing that the backend and the folders cannot give
// again. A busy or locked file is left alone. The connection that read the
// schema is the one kept, so an open that finds the file sound opens it once.
Result<sql::Connection> open_healed_connection(const LocalCache& cache) {
  std::error_code ec;
  if (!fs::is_regular_file(cache.db_path, ec)) return open_configured_connection(cache.db_path);
  auto conn = sql::Connection::open(cache.db_path);
  // A file that does not open is reported by the open that follows.
  if (!conn) return open_configured_connection(cache.db_path);
  if (!conn->exec("SELECT count(*) FROM sqlite_master").ok()) {
    const int code = sqlite3_errcode(conn->raw()) & 0xff;
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
      conn->close();
      set_unreadable_cache_aside(cache);
      return open_configured_connection(cache.db_path);
    }
  }
  PQ_TRY_STATUS(configure_cache_connection(*conn));
  return std::move(*conn);
}

Result<LocalCache> prepare_cache(const fs::path& app_data, std::string_view account_id, bool hold) {
  LocalCache cache;
  cache.root_dir = app_data / "cache" / account_folder_name(account_id);
  cache.db_path = cache.root_dir / "library.db";
  cache.media_dir = cache.root_dir / "media";
  if (auto made = create_private_folders(cache.media_dir); !made)
    return err("Failed to create cache dirs: " + made.error());

  PQ_TRY(auto conn, open_healed_connection(cache));
  PQ_TRY_STATUS(migrate_cache_schema(conn));
  PQ_TRY_STATUS(check_versions_and_reset(conn, cache));
  if (hold) cache.held = std::make_shared<sql::Connection>(std::move(conn));
  return cache;
}

}  // namespace

std::string account_folder_name(std::string_view id) {
  std::string out;
  out.reserve(id.size());
  // One "_" per scalar value that is not an ASCII letter, digit or "-".
  for (char32_t c : decode_utf8(id)) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    out += keep ? static_cast<char>(c) : '_';
  }
  return out;
}

std::string cache_timestamp(UtcTime t) { return format_rfc3339(t, UtcSuffix::PlusZero); }

namespace {

Result<LocalCache> open_account_cache_db(const std::optional<std::string>& id, const std::optional<fs::path>& app_data,
                                         bool hold) {
  if (!id) return err("Not authenticated");
  fs::path base = app_data ? *app_data : roaming_app_data_dir();
  if (base.empty()) return err("app data dir: no home folder");
  return prepare_cache(base, *id, hold);
}

}  // namespace

Result<LocalCache> open_local_cache_db(const std::optional<std::string>& id, const std::optional<fs::path>& app_data) {
  return open_account_cache_db(id, app_data, false);
}

Result<LocalCache> open_held_local_cache_db(const std::optional<std::string>& id,
                                            const std::optional<fs::path>& app_data) {
  return open_account_cache_db(id, app_data, true);
}

Result<LocalCache> prepare_local_cache(const fs::path& app_data, std::string_view account_id) {
  return prepare_cache(app_data, account_id, false);
}

Result<LocalCache> prepare_held_local_cache(const fs::path& app_data, std::string_view account_id) {
  return prepare_cache(app_data, account_id, true);
}

Result<sql::Connection> open_cache_connection(const LocalCache& cache) {
  if (cache.held && *cache.held) {
    sql::Connection lent = cache.held->borrow();
    // A borrower may have shortened it for its own write.
    lent.set_busy_timeout(kBusyTimeoutMs);
    return lent;
  }
  return open_configured_connection(cache.db_path);
}

Result<LocalCache> hold_cache_connection(LocalCache cache) {
  if (cache.held && *cache.held) return cache;
  PQ_TRY(auto conn, open_cache_connection(cache));
  cache.held = std::make_shared<sql::Connection>(std::move(conn));
  return cache;
}

Status migrate_cache_schema(sql::Connection& conn) {
  // The stored answers' copies are only as good as the triggers that keep
  // them: a cache whose media_cache lost them (made again by a program that
  // does not know them) has its copies forgotten, to be stored again.
  // Likewise the kept list and the triggers that count the changes it is
  // checked against: with any of them lost, or made before they counted
  // (made again here, in one transaction with the rest of the schema so no
  // other writer comes between), the kept list goes.
  bool copies_kept = false;
  std::size_t counting = 0;
  std::string remade;
  {
    PQ_TRY_WITH(auto stmt, conn.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'trigger'"),
                with_prefix("Failed to inspect the cache schema: "));
    for (;;) {
      PQ_TRY_WITH(auto row, stmt.step(), with_prefix("Failed to inspect the cache schema: "));
      if (!row) break;
      const std::string_view name = stmt.text_view(0);
      if (name == "media_cache_answer_insert") copies_kept = true;
      if (std::find(std::begin(kCountingTriggers), std::end(kCountingTriggers), name) == std::end(kCountingTriggers))
        continue;
      if (stmt.text_view(1).find(kCountingMark) != std::string_view::npos)
        ++counting;
      else
        remade += fmt::format("DROP TRIGGER \"{}\";", name);
    }
  }
  const bool own = !remade.empty() && !conn.in_transaction();
  if (own)
    if (auto st = conn.exec("BEGIN IMMEDIATE"); !st.ok()) return err("Failed to create cache schema: " + st.error());
  auto schema = [&]() -> Status {
    if (auto st = conn.exec(remade + std::string(kSchema)); !st.ok())
      return err("Failed to create cache schema: " + st.error());
    if (!copies_kept)
      if (auto st = conn.exec("DELETE FROM owned_game_answer_copy"); !st.ok())
        return err("Failed to create cache schema: " + st.error());
    // (Its row is made with the triggers, not at every open.)
    if (counting != std::size(kCountingTriggers))
      if (auto st = conn.exec("DELETE FROM owned_game_served; INSERT OR IGNORE INTO owned_game_answer_count(id, "
                              "count, next_counts) VALUES (1, 0, 1);");
          !st.ok())
        return err("Failed to create cache schema: " + st.error());
    return {};
  };
  if (Status st = schema(); !st.ok()) {
    if (own) (void)conn.exec("ROLLBACK");
    return st;
  }
  if (own)
    if (auto st = commit_transaction(conn); !st.ok()) return err("Failed to create cache schema: " + st.error());

  std::set<std::string> columns;
  {
    PQ_TRY_WITH(auto stmt, conn.prepare("PRAGMA table_info(save_sync)"), with_prefix("Failed to inspect save_sync: "));
    for (;;) {
      PQ_TRY_WITH(auto row, stmt.step(), with_prefix("Failed to inspect save_sync: "));
      if (!row) break;
      if (!stmt.is_null(1)) columns.insert(stmt.text(1));
    }
  }
  bool added_detection = false;
  for (const auto& col : kAddedColumns) {
    if (columns.count(std::string(col.name))) continue;
    if (auto st = conn.exec(fmt::format("ALTER TABLE save_sync ADD COLUMN {}", col.definition)); !st.ok())
      return err("Failed to extend save_sync: " + st.error());
    if (col.name == "detection") added_detection = true;
  }
  if (added_detection) {
    if (auto st = conn.exec("UPDATE save_sync SET detection = 'confirmed', path_level = 4 "
                            "WHERE save_path IS NOT NULL AND save_path <> '' AND detection = 'unknown'");
        !st.ok())
      return err("Failed to migrate save_sync: " + st.error());
  }
  return {};
}

Result<std::optional<std::string>> read_sync_meta(sql::Connection& conn, std::string_view key) {
  PQ_TRY_WITH(auto stmt, conn.prepare("SELECT value FROM sync_meta WHERE key = ?1"),
              with_prefix("Failed to read sync_meta: "));
  stmt.bind(1, key);
  PQ_TRY_WITH(auto row, stmt.step(), with_prefix("Failed to read sync_meta: "));
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(stmt.text(0));
}

Status write_sync_meta(sql::Connection& conn, std::string_view key, std::string_view value) {
  PQ_TRY_WITH(
      auto stmt,
      conn.prepare(
          "INSERT INTO sync_meta(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
      with_prefix("Failed to write sync_meta: "));
  stmt.bind(1, key).bind(2, value);
  if (auto st = stmt.run(); !st.ok()) return err("Failed to write sync_meta: " + st.error());
  return {};
}

Status commit_transaction(sql::Connection& conn) {
  Status st = conn.exec("COMMIT");
  if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
  return st;
}

}  // namespace pq::cache_db
