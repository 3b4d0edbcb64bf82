/*
 * Moves rows between the save_sync table and SaveSyncRow values, tied together by one fixed column
 * order. Loads select that order and map it by index through a reader that stops at the first
 * badly typed column; stores bind the same order shifted by one and stamp the time of writing. The
 * forms that take a LocalCache open a connection for the one call, and where a form on the
 * caller's connection exists they hand over to it. Failures come back as results with a prefix
 * naming the operation.
 */
#include "cache_db/save_state.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace pq::cache_db {

namespace {

// The order is a contract: read_save_sync_row picks columns by position, so a column added or
// moved here must move in kColumnNames, in the mapper's indexes, and in the upsert with its binds.
// updated_at is left out because it is written but never loaded.
constexpr std::string_view kColumns =
    "subject, save_path, file_prefix, game_id, base_version_id, local_sha256, state, progress, message, "
    "summary, last_backup_at, path_level, detection, candidate_path, rejected_paths, portability, "
    "portability_notes, save_exclude, sync_anyway, scan_fingerprint, retryable, rank_fingerprint, "
    "rank_scores, rank_model, rank_at, restore_safe, state_path, multi_save_default, units, pending_version_id";

// The two reads, each made once as one fixed text that a held connection
// keeps prepared.
const std::string& select_one_text() {
  static const std::string text = fmt::format("SELECT {} FROM save_sync WHERE subject = ?1", kColumns);
  return text;
}
const std::string& select_all_text() {
  static const std::string text = fmt::format("SELECT {} FROM save_sync ORDER BY subject", kColumns);
  return text;
}

// Indexed by the zero-based result column, for error messages only. It has to match kColumns entry
// for entry, or a message would blame the wrong column, and a shorter array would be read past its
// end.
constexpr const char* kColumnNames[] = {"subject",
                                        "save_path",
                                        "file_prefix",
                                        "game_id",
                                        "base_version_id",
                                        "local_sha256",
                                        "state",
                                        "progress",
                                        "message",
                                        "summary",
                                        "last_backup_at",
                                        "path_level",
                                        "detection",
                                        "candidate_path",
                                        "rejected_paths",
                                        "portability",
                                        "portability_notes",
                                        "save_exclude",
                                        "sync_anyway",
                                        "scan_fingerprint",
                                        "retryable",
                                        "rank_fingerprint",
                                        "rank_scores",
                                        "rank_model",
                                        "rank_at",
                                        "restore_safe",
                                        "state_path",
                                        "multi_save_default",
                                        "units",
                                        "pending_version_id"};

// ON CONFLICT(subject) relies on subject being unique in the table. When the subject exists, each
// other column listed is overwritten from the new row, so a caller who wants to change one field
// should load the row, edit it and store it whole.
constexpr std::string_view kUpsert =
    "INSERT INTO save_sync(subject, save_path, file_prefix, game_id, base_version_id, local_sha256, state, "
    "progress, message, summary, last_backup_at, path_level, detection, candidate_path, rejected_paths, "
    "portability, portability_notes, save_exclude, sync_anyway, scan_fingerprint, retryable, "
    "rank_fingerprint, rank_scores, rank_model, rank_at, restore_safe, state_path, multi_save_default, "
    "units, pending_version_id, updated_at)\n"
    "  VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
    "?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31)\n"
    "  ON CONFLICT(subject) DO UPDATE SET\n"
    "    save_path = excluded.save_path, file_prefix = excluded.file_prefix, game_id = excluded.game_id, "
    "base_version_id = excluded.base_version_id, local_sha256 = excluded.local_sha256, "
    "state = excluded.state, progress = excluded.progress, message = excluded.message, "
    "summary = excluded.summary, last_backup_at = excluded.last_backup_at, "
    "path_level = excluded.path_level, detection = excluded.detection, "
    "candidate_path = excluded.candidate_path, rejected_paths = excluded.rejected_paths, "
    "portability = excluded.portability, portability_notes = excluded.portability_notes, "
    "save_exclude = excluded.save_exclude, sync_anyway = excluded.sync_anyway, "
    "scan_fingerprint = excluded.scan_fingerprint, retryable = excluded.retryable, "
    "rank_fingerprint = excluded.rank_fingerprint, rank_scores = excluded.rank_scores, "
    "rank_model = excluded.rank_model, rank_at = excluded.rank_at, restore_safe = excluded.restore_safe, "
    "state_path = excluded.state_path, multi_save_default = excluded.multi_save_default, "
    "units = excluded.units, pending_version_id = excluded.pending_version_id, updated_at = excluded.updated_at";

// One pairing of stored text and enum value, searched in both directions so that parsing and
// naming cannot drift apart.
struct SyncStateName {
  std::string_view name;
  SyncState state;
};
// Each enumerator of SyncState has one entry. A new one needs an entry too, otherwise it would be
// named "never" and its text would parse as never.
constexpr SyncStateName kStates[] = {
    {"synced", SyncState::synced},       {"syncing", SyncState::syncing},
    {"never", SyncState::never},         {"missing", SyncState::missing},
    {"error", SyncState::error},         {"conflict", SyncState::conflict},
    {"paused", SyncState::paused},       {"device_limit", SyncState::device_limit},
    {"cloudonly", SyncState::cloudonly}, {"unknown", SyncState::unknown},
    {"observing", SyncState::observing}, {"candidate", SyncState::candidate},
};

// Typed column reads that refuse any conversion between storage classes.
class RowReader {
 public:
  // Only a reference to the statement is kept, so the statement must outlive the reader and stay
  // on the same row while columns are read.
  explicit RowReader(const sql::Statement& st) : st_(st) {}
  // Holds the first failure. Once it is set, later reads return placeholders without touching the
  // statement, so a caller can read a whole row and check once at the end.
  std::optional<std::string> error;

  // For a column that must not be NULL: NULL sets the error, and the empty string returned then is
  // a placeholder, not data.
  std::string text(int col) {
    auto v = opt_text(col, false);
    return v ? *v : std::string();
  }
  std::optional<std::string> opt_text(int col, bool nullable = true) {
    if (error) return std::nullopt;
    // The type is asked before the value is fetched, because SQLite may convert a value when it is
    // read as text and the original class would be lost.
    auto type = st_.column_type(col);
    if (type == sql::ColumnType::Null && nullable) return std::nullopt;
    // The comma expression records the error first and then yields none. With an integer in column
    // 6 the message starts "column 6 (state) holds" and ends "where TEXT is expected".
    if (type != sql::ColumnType::Text) return wrong_type(col, type, "TEXT"), std::nullopt;
    std::string v = st_.text(col);
    // SQLite does not check that stored text is valid UTF-8, so it is checked here before the text
    // goes any further.
    if (!is_valid_utf8(v)) {
      error = fmt::format("column {} ({}) holds text that is not UTF-8", col, kColumnNames[col]);
      return std::nullopt;
    }
    return v;
  }
  std::optional<std::int64_t> opt_int(int col, bool nullable = true) {
    if (error) return std::nullopt;
    auto type = st_.column_type(col);
    if (type == sql::ColumnType::Null && nullable) return std::nullopt;
    if (type != sql::ColumnType::Integer) return wrong_type(col, type, "INTEGER"), std::nullopt;
    return st_.int64(col);
  }
  // As with text, NULL is an error here and the 0 merely fills the gap.
  std::int64_t integer(int col) { return opt_int(col, false).value_or(0); }
  // Any nonzero integer counts as true. null_value is also what comes back after an earlier error,
  // when the row is going to be rejected anyway.
  bool flag(int col, bool null_value) {
    auto v = opt_int(col);
    return v ? *v != 0 : null_value;
  }
  // Keeps three outcomes apart: NULL gives none, 0 gives false, any other integer gives true.
  std::optional<bool> opt_flag(int col) {
    auto v = opt_int(col);
    if (!v) return std::nullopt;
    return *v != 0;
  }

 private:
  void wrong_type(int col, sql::ColumnType type, const char* expected) {
    error = fmt::format("column {} ({}) holds {} where {} is expected", col, kColumnNames[col],
                        sql::column_type_name(type), expected);
  }
  const sql::Statement& st_;
};

}  // namespace

SyncState parse_save_status(std::string_view text) {
  for (const auto& s : kStates)
    if (s.name == text) return s.state;
  return SyncState::never;
}

std::string_view sync_state_name(SyncState state) {
  for (const auto& s : kStates)
    if (s.state == state) return s.name;
  // Reached only by a value outside the table, such as an integer cast to SyncState; it matches
  // the fallback of parse_save_status.
  return "never";
}

// The statement must already be on a row selected with kColumns. State and detection are taken as
// stored, without checking that they are known words.
Result<SaveSyncRow> read_save_sync_row(const sql::Statement& st) {
  RowReader r(st);
  SaveSyncRow row;
  row.subject = r.text(0);
  row.save_path = r.opt_text(1);
  row.file_prefix = r.opt_text(2);
  row.game_id = r.opt_text(3);
  row.base_version_id = r.opt_text(4);
  row.local_sha256 = r.opt_text(5);
  row.state = r.text(6);
  row.progress = r.integer(7);
  row.message = r.opt_text(8);
  row.summary = r.opt_text(9);
  row.last_backup_at = r.opt_text(10);
  row.path_level = r.opt_int(11);
  row.detection = r.text(12);
  row.candidate_path = r.opt_text(13);
  row.rejected_paths = r.opt_text(14);
  row.portability = r.opt_text(15);
  row.portability_notes = r.opt_text(16);
  row.save_exclude = r.opt_text(17);
  // A NULL flag takes the same default as a fresh SaveSyncRow: false here and for
  // multi_save_default, true for retryable.
  row.sync_anyway = r.flag(18, false);
  row.scan_fingerprint = r.opt_text(19);
  row.retryable = r.flag(20, true);
  row.rank_fingerprint = r.opt_text(21);
  row.rank_scores = r.opt_text(22);
  row.rank_model = r.opt_text(23);
  row.rank_at = r.opt_text(24);
  row.restore_safe = r.opt_flag(25);
  row.state_path = r.opt_text(26);
  row.multi_save_default = r.flag(27, false);
  row.units = r.opt_text(28);
  row.pending_version_id = r.opt_text(29);
  // The single check for all the reads above. After an error the row is part data and part
  // placeholders, so it is dropped whole.
  if (r.error) return err(*r.error);
  return row;
}

// The returned row owns its strings, so it stays valid after the local connection is gone.
Result<std::optional<SaveSyncRow>> load_save_state(const LocalCache& cache, std::string_view subject) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  return load_save_state(conn, subject);
}

Result<std::optional<SaveSyncRow>> load_save_state(sql::Connection& conn, std::string_view subject) {
  PQ_TRY_WITH(auto st, conn.prepare_kept(select_one_text()), with_prefix("Failed to read the save state: "));
  st.bind(1, subject);
  PQ_TRY_WITH(auto row, st.step(), with_prefix("Failed to read the save state: "));
  // No row for the subject is a normal answer, given as none and distinct from an error.
  if (!row) return std::optional<SaveSyncRow>();
  PQ_TRY_WITH(auto mapped, read_save_sync_row(st), with_prefix("Failed to read the save state: "));
  return std::optional<SaveSyncRow>(std::move(mapped));
}

Result<std::vector<SaveSyncRow>> load_save_states(const LocalCache& cache) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  PQ_TRY_WITH(auto st, conn.prepare_kept(select_all_text()), with_prefix("Failed to prepare the save states query: "));
  std::vector<SaveSyncRow> rows;
  // Picks the error prefix: a failure on the third step, after two good rows, reads "Failed to
  // read a save state row: ".
  bool first = true;
  for (;;) {
    auto row = st.step();
    if (!row.ok()) {
      // A failure on the first step is the query failing to start.
      return err((first ? "Failed to read the save states: " : "Failed to read a save state row: ") + row.error());
    }
    first = false;
    if (!*row) break;
    // One unreadable row fails the whole load; the rows gathered so far are not returned. An empty
    // table gives an empty list.
    PQ_TRY_WITH(auto mapped, read_save_sync_row(st), with_prefix("Failed to read a save state row: "));
    rows.push_back(std::move(mapped));
  }
  return rows;
}

Status store_save_state(sql::Connection& conn, const SaveSyncRow& row) {
  // Any other detection text is stored as "unknown", so a row loaded back can differ from the one
  // passed in. The state text gets no such treatment.
  const bool known = row.detection == "observing" || row.detection == "candidate" || row.detection == "confirmed";
  const std::string detection = known ? row.detection : "unknown";
  PQ_TRY_WITH(auto st, conn.prepare_kept(kUpsert), with_prefix("Failed to store the save state: "));
  auto flag = [](bool b) { return static_cast<std::int64_t>(b ? 1 : 0); };
  // Parameters count from 1 and result columns from 0, so each field is bound one above its read
  // index: detection is read at 12 and bound at 13.
  st.bind(1, row.subject)
      .bind(2, row.save_path)
      .bind(3, row.file_prefix)
      .bind(4, row.game_id)
      .bind(5, row.base_version_id)
      .bind(6, row.local_sha256)
      .bind(7, row.state)
      .bind(8, row.progress)
      .bind(9, row.message)
      .bind(10, row.summary)
      .bind(11, row.last_backup_at)
      .bind(12, row.path_level)
      .bind(13, detection)
      .bind(14, row.candidate_path)
      .bind(15, row.rejected_paths)
      .bind(16, row.portability)
      .bind(17, row.portability_notes)
      .bind(18, row.save_exclude)
      .bind(19, flag(row.sync_anyway))
      .bind(20, row.scan_fingerprint)
      .bind(21, flag(row.retryable))
      .bind(22, row.rank_fingerprint)
      .bind(23, row.rank_scores)
      .bind(24, row.rank_model)
      .bind(25, row.rank_at);
  // An unset value must be stored as NULL rather than 0, or it would load back as a definite
  // false.
  if (row.restore_safe)
    st.bind(26, flag(*row.restore_safe));
  else
    st.bind_null(26);
  st.bind(27, row.state_path)
      .bind(28, flag(row.multi_save_default))
      .bind(29, row.units)
      .bind(30, row.pending_version_id)
      .bind(31, cache_timestamp(SystemClock::instance().now_utc()));
  if (auto r = st.run(); !r.ok()) return err("Failed to store the save state: " + r.error());
  return {};
}

Result<bool> update_save_sync_columns(sql::Connection& conn, const SaveSyncRow& row) {
  constexpr std::string_view kUpdate =
      "UPDATE save_sync SET state = ?2, progress = ?3, message = ?4, base_version_id = ?5, local_sha256 = ?6, "
      "summary = ?7, last_backup_at = ?8, scan_fingerprint = ?9, retryable = ?10, units = ?11, updated_at = ?12, "
      "pending_version_id = ?13 WHERE subject = ?1";
  PQ_TRY_WITH(auto st, conn.prepare_kept(kUpdate), with_prefix("Failed to store the save state: "));
  // The numbers follow kUpdate, not the upsert: here 12 is the timestamp and 13 the pending
  // version, while the subject in the WHERE clause stays 1.
  st.bind(1, row.subject)
      .bind(2, row.state)
      .bind(3, row.progress)
      .bind(4, row.message)
      .bind(5, row.base_version_id)
      .bind(6, row.local_sha256)
      .bind(7, row.summary)
      .bind(8, row.last_backup_at)
      .bind(9, row.scan_fingerprint)
      .bind(10, static_cast<std::int64_t>(row.retryable ? 1 : 0))
      .bind(11, row.units)
      .bind(12, cache_timestamp(SystemClock::instance().now_utc()))
      .bind(13, row.pending_version_id);
  if (auto r = st.run(); !r.ok()) return err("Failed to store the save state: " + r.error());
  // SQLite counts the rows the WHERE matched, even if their values stay the same, so false means
  // the subject was not found. Read it before another write on this connection replaces the count.
  return conn.changes() > 0;
}

Status store_save_state(const LocalCache& cache, const SaveSyncRow& row) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  return store_save_state(conn, row);
}

// Deleting a subject that has no row also succeeds, since a DELETE that matches nothing is not an
// error in SQLite.
Status delete_save_state(const LocalCache& cache, std::string_view subject) {
  PQ_TRY(auto conn, open_cache_connection(cache));
  PQ_TRY_WITH(auto st, conn.prepare("DELETE FROM save_sync WHERE subject = ?1"),
              with_prefix("Failed to delete the save state: "));
  st.bind(1, subject);
  if (auto r = st.run(); !r.ok()) return err("Failed to delete the save state: " + r.error());
  return {};
}

}  // namespace pq::cache_db
