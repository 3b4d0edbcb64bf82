#pragma once
// Rows of the "save_sync" table: the local state of every cloud-save subject.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache_db/db.hpp"
#include "core/result.hpp"

namespace pq::cache_db {

// The shown state of a row, in the order the web interface and the save-sync
// code rank them.
enum class SyncState {
  synced,
  syncing,
  never,
  missing,
  error,
  conflict,
  paused,
  device_limit,
  cloudonly,
  unknown,
  observing,
  candidate,
};

// Exact, case-sensitive; any other text (including "") gives never.
SyncState parse_save_status(std::string_view text);
std::string_view sync_state_name(SyncState state);

struct SaveSyncRow {
  std::string subject;
  std::optional<std::string> save_path;
  std::optional<std::string> file_prefix;
  std::optional<std::string> game_id;
  std::optional<std::string> base_version_id;
  std::optional<std::string> local_sha256;
  std::string state;
  std::int64_t progress = 0;
  std::optional<std::string> message;
  std::optional<std::string> summary;
  std::optional<std::string> last_backup_at;
  std::optional<std::int64_t> path_level;
  std::string detection = "unknown";
  std::optional<std::string> candidate_path;
  std::optional<std::string> rejected_paths;
  std::optional<std::string> portability;
  std::optional<std::string> portability_notes;
  std::optional<std::string> save_exclude;
  bool sync_anyway = false;
  std::optional<std::string> scan_fingerprint;
  bool retryable = true;
  std::optional<std::string> rank_fingerprint;
  std::optional<std::string> rank_scores;
  std::optional<std::string> rank_model;
  std::optional<std::string> rank_at;
  std::optional<bool> restore_safe;
  std::optional<std::string> state_path;
  bool multi_save_default = false;
  std::optional<std::string> units;
  // The version a single-folder upload announced and is completing: should
  // the run end before its completion is recorded, the next backup knows the
  // cloud head of that id as its own upload, not another device's.
  std::optional<std::string> pending_version_id;

  bool operator==(const SaveSyncRow&) const = default;
};

Result<std::optional<SaveSyncRow>> load_save_state(const LocalCache& cache, std::string_view subject);
// The same read on the caller's connection (inside its transaction, if any).
Result<std::optional<SaveSyncRow>> load_save_state(sql::Connection& conn, std::string_view subject);
Result<std::vector<SaveSyncRow>> load_save_states(const LocalCache& cache);
// Writes only the columns a sync changes (state, progress, message, base
// version, digest, summary, last backup, scan fingerprint, retryable, units,
// pending version);
// false when the subject has no row.
Result<bool> update_save_sync_columns(sql::Connection& conn, const SaveSyncRow& row);
// Upsert on the caller's connection (inside its transaction, if any).
Status store_save_state(sql::Connection& conn, const SaveSyncRow& row);
// The one-call form: opens and closes its own connection.
Status store_save_state(const LocalCache& cache, const SaveSyncRow& row);
Status delete_save_state(const LocalCache& cache, std::string_view subject);
// Maps the current result row (the 29 columns in table order).
Result<SaveSyncRow> read_save_sync_row(const sql::Statement& row);

}  // namespace pq::cache_db
