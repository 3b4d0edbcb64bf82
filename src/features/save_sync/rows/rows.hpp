#pragma once
// The save-sync rows of the cache and the state each one shows: writing a
// row's state with its "save-sync-changed" event, the one compare-and-write
// that settles a refreshed row, creating rows, the cloud summary a row
// caches and the units it names, and the status rules (the summary's reading:
// cloud_summary.hpp; what a unit is: save_units.hpp; a row's records of its
// units: transfer/units.hpp).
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
#include "save_sync/cloud_summary.hpp"
#include "save_sync/records/cloud_records.hpp"
#include "save_sync/records/events.hpp"
#include "save_sync/records/sync_records.hpp"
#include "save_sync/save_units.hpp"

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

// ---------------------------------------------------------------------------
// Units

// The units the cloud keeps a head version of, with that version's id.
std::vector<std::pair<SaveUnit, std::string>> clone_entries_or_empty(const std::optional<CloudSaveSummary>& summary);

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
