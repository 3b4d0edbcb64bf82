#pragma once
// The save-sync rows of the cache and the state each one shows: writing a
// row's state with its "save-sync-changed" event, the one compare-and-write
// that settles a refreshed row, creating rows, the cloud summary a row
// caches, the status rules, and the per-unit records of multi-save titles.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cache_db/save_state.hpp"
#include "core/event_sink.hpp"
#include "core/result.hpp"
#include "save_sync/records/cloud_records.hpp"
#include "save_sync/records/events.hpp"
#include "save_sync/records/sync_records.hpp"

namespace pq::save_sync {

class SaveSyncState;
struct SaveEngine;

using SaveState = cache_db::SaveSyncRow;

// Where the row operations reach: the cache, the window events (none: no
// events) and the engine's state (none: no sync counts as running).
struct SaveRows {
  cache_db::LocalCache cache;
  EventSink* events = nullptr;
  const SaveSyncState* state = nullptr;
};

// The row operations of `cache` with the engine's events and state.
SaveRows engine_rows(const SaveEngine& engine, const cache_db::LocalCache& cache);

// The subject's row, or none when the cache cannot be read or has no row.
std::optional<SaveState> load_subject_save_state(const cache_db::LocalCache& cache, const std::string& subject);
std::optional<std::filesystem::path> saved_folder_of_subject(const cache_db::LocalCache& cache,
                                                             const std::string& subject);

// A stored state text as a state; unknown texts read as "never".
SyncState parse_sync_state(std::string_view text);
std::string sync_state_text(SyncState state);
// "observing", "candidate" or "confirmed"; anything else is "unknown".
std::string stored_detection(std::string_view detection);

// Sets state, progress and message and writes the whole row; the event goes
// out also when the write failed (the failure is logged).
void set_save_state(const SaveRows& rows, SaveState& row, SyncState state, std::int64_t progress,
                    std::optional<std::string> message);
// The same, writing only the columns a sync changes (the whole row when the
// subject has none yet), so detection data written meanwhile survives.
void update_save_progress(const SaveRows& rows, SaveState& row, SyncState state, std::int64_t progress,
                          std::optional<std::string> message);
// Recomputes the state of `row` (refreshed from `before`, the row as loaded)
// and stores it only when nobody changed the stored row since that load; a
// stale commit is dropped silently. Nothing is opened when nothing changed.
void commit_save_state(const SaveRows& rows, SaveState& row, const SaveState& before,
                       const std::optional<CloudSaveSummary>& summary, bool installed_here);
void emit_save_sync_changed(const SaveRows& rows, const SaveState& row);
// A transfer's progress step: no row is touched.
void emit_save_progress(const SaveRows& rows, const std::string& subject, std::optional<std::string> detection,
                        std::int64_t progress, std::optional<std::string> message);
bool is_sync_in_flight(const SaveRows& rows, const SaveState& row);

SaveState prepare_save_row(std::optional<SaveState> existing, const std::string& subject,
                           std::optional<std::string> save_path, std::optional<std::string> file_prefix,
                           std::optional<std::string> game_id);
Result<SaveState> ensure_save_state(const cache_db::LocalCache& cache, const std::string& subject,
                                    std::optional<std::string> save_path, std::optional<std::string> file_prefix,
                                    std::optional<std::string> game_id);
SaveState ensure_save_state_cached(const cache_db::LocalCache& cache, std::map<std::string, SaveState>& rows,
                                   const std::string& subject, std::optional<std::string> save_path,
                                   std::optional<std::string> file_prefix, std::optional<std::string> game_id);

std::optional<CloudSaveSummary> parse_save_summary(const SaveState& row);
CloudSaveSummary summary_of_detail(const CloudSaveDetail& detail);

// ---------------------------------------------------------------------------
// Units

// A part of a save folder with a cloud history of its own: "files" (the
// folder's loose files), "world:" + 16 hex digits (one subfolder), or for an
// emulated game a save slot ("battery", "state-<n>": the loose files of it).
struct SaveUnit {
  std::string key;
  std::string label;
  bool operator==(const SaveUnit&) const = default;
};

inline constexpr std::string_view kFilesUnit = "files";
SaveUnit other_files_unit();
// A unit of an emulated game's loose files that share one save slot: the key
// is the slot ("battery", "state-<n>"), its files lie directly in the save
// folder; labelled "Battery save" / "Save state <n>".
bool is_slot_unit(std::string_view key);
SaveUnit slot_unit(std::string_view slot);

// The units the cloud keeps a head version of, with that version's id.
std::vector<std::pair<SaveUnit, std::string>> clone_entries_or_empty(const std::optional<CloudSaveSummary>& summary);

// The row's units map; empty when the column is absent or does not decode.
LocalUnits row_units(const SaveState& row);
void record_unit_sync(SaveState& row, const SaveUnit& unit, const std::string& version_id, const std::string& digest,
                      std::optional<std::string> fingerprint);
void set_unit_fingerprint(SaveState& row, const SaveUnit& unit, std::optional<std::string> fingerprint);
void clear_unit_base_version(SaveState& row, const SaveUnit& unit);
void record_unit_restore(SaveState& row, const SaveUnit& unit, std::optional<std::string> version_id,
                         std::optional<std::string> digest, std::optional<std::string> fingerprint);
void mark_unit_conflict(SaveState& row, const SaveUnit& unit);
void record_unit_upload(SaveState& row, const SaveUnit& unit, const std::string& digest,
                        std::optional<std::string> version_id, std::optional<std::string> fingerprint,
                        const std::string& backup_time);
std::optional<std::string> unit_base_version(const SaveState& row, std::string_view key);
std::vector<std::string> cached_player_exclude(const SaveState& row);
// The patterns a save (or one of its units) leaves out: the row's own
// patterns as they are, then the player's, re-rooted into a world unit, then
// `emulator_patterns` (the emulator catalogue's, for an emulated game) and its
// firmware folders when the game has an emulator key.
std::vector<std::string> save_exclusion_patterns(const SaveState& row, const std::optional<SaveUnit>& unit,
                                                 const std::optional<std::vector<std::string>>& emulator_patterns);

// ---------------------------------------------------------------------------
// Status

struct SaveStatus {
  SyncState state = SyncState::Never;
  std::optional<std::string> message;
  bool operator==(const SaveStatus&) const = default;
};

inline constexpr std::string_view kNothingToBackUp = "nothing_to_back_up";

SaveStatus classify_save_status(const SaveState& row, const std::optional<CloudSaveSummary>& summary,
                                bool installed_here);
std::optional<std::string> kept_backup_reason(const SaveState& row);
SaveStatus backup_readiness(const SaveState& row);
std::optional<std::string> conflict_message(const SaveState& row);

bool is_detection_confirmed(const SaveState& row);
std::string portability_label(const SaveState& row);
bool blocked_by_portability(const SaveState& row);
bool multi_save_enabled(const SaveState& row);
bool cloud_has_all_unit(const SaveState& row, const std::vector<SaveUnit>& units, bool nothing_to_back_up);
bool is_backup_candidate(const SaveRows& rows, const SaveState& row, const std::set<std::string>& skipped);

void adopt_matching_version(SaveState& row, const std::optional<CloudSaveSummary>& summary);
void apply_subject_portability(SaveState& row, std::string_view portability, std::optional<std::string> notes,
                               const std::vector<std::string>& exclude, bool multi_save_default);

}  // namespace pq::save_sync
