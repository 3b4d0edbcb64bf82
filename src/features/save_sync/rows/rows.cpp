/*
 * Keeps a subject's save row in step between memory, the local cache and the listeners of save
 * events, and works out the status it shows. set_save_state stores the whole row,
 * update_save_progress writes the sync columns, and commit_save_state settles the cloud summary,
 * classifies the row and writes it only if the stored one is still what the caller started from.
 * Those three log a failed write instead of returning it. classify_save_status is the shared rule
 * for the status: it reads the row, the summary and the disk, and writes nothing.
 */
#include "save_sync/rows/rows.hpp"

#include <algorithm>
#include <system_error>

#include "core/log.hpp"
#include "core/try.hpp"
#include "events/event.hpp"
#include "json/codec.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/log_target.hpp"
#include "save_sync/records/cloud_records.hpp"
#include "save_sync/state.hpp"
#include "sqlite/sqlite.hpp"

namespace pq::save_sync {

namespace {

void log_store_failure(const std::string& error) {
  log::error(kTarget, "[save_sync] failed to store the save state: {}", error);
}

// Bounds the value for events, so -5 is sent as 0 and 250 as 100; the row itself keeps the number
// it was given.
std::uint32_t clamp_progress(std::int64_t progress) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(progress, 0, 100));
}

// "unknown" and the empty string are not in this list, which lets prepare_save_row confirm such a
// row once it has a path.
bool known_detection(std::string_view d) { return d == "observing" || d == "candidate" || d == "confirmed"; }

// The outcome of step 8 of a commit: written, dropped (no row, or a row
// changed by another writer) or failed.
enum class Commit { Written, Dropped };

// Compare and write in one transaction. `before` is the row as the caller first saw it; when the
// table holds anything else, or no row at all, nothing is written and Dropped is returned, so
// another writer's change is not overwritten.
Result<Commit> write_if_unchanged(const cache_db::LocalCache& cache, const SaveState& row, const SaveState& before) {
  PQ_TRY(auto conn, cache_db::open_cache_connection(cache));
  // Waits up to two seconds for another connection's lock before giving up.
  conn.set_busy_timeout(2000);
  // IMMEDIATE takes the write lock before the read below. With a plain BEGIN another connection
  // could write between the comparison and the store.
  if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun.ok())
    return err("Failed to store the save state: " + begun.error());
  // SQLite may already have ended the transaction itself after some errors, and a ROLLBACK outside
  // one would fail, hence the check.
  auto rollback = [&] {
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
  };
  auto stored = cache_db::load_save_state(conn, row.subject);
  if (!stored.ok()) {
    rollback();
    // The connection's read names what failed ("Failed to read the save
    // state: ...") itself.
    return err(std::move(stored).error());
  }
  // Detection is compared in its stored form: a `before` that still has "" must equal a table row
  // that says "unknown", or the commit would be dropped for no real change.
  SaveState expected = before;
  expected.detection = stored_detection(expected.detection);
  if (!*stored || **stored != expected) {
    rollback();
    return Commit::Dropped;
  }
  if (auto written = cache_db::store_save_state(conn, row); !written.ok()) {
    rollback();
    return err(written.error());
  }
  if (auto committed = cache_db::commit_transaction(conn); !committed.ok())
    return err("Failed to store the save state: " + committed.error());
  return Commit::Written;
}

// True when the folder holds a file anywhere below it; links are neither
// followed nor counted, and an entry or folder that cannot be read is skipped
// (the walk goes on with the next one).
bool folder_holds_a_file(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  // An explicit stack in place of recursion, so deep folders do not use up the call stack. The
  // walk stops at the first file found, and an empty file counts.
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    const fs::path at = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(at, ec);
    if (ec) continue;
    for (fs::directory_iterator end; it != end;) {
      std::error_code entry_ec;
      auto status = it->symlink_status(entry_ec);
      if (!entry_ec) {
        if (fs::is_directory(status)) {
          pending.push_back(it->path());
        } else if (!fs::is_symlink(status)) {
          return true;
        }
      }
      it.increment(ec);
      if (ec) break;
    }
  }
  return false;
}

}  // namespace

// The two SyncState enums are converted by number, here and in sync_state_text, so their
// enumerators must keep the same values in both.
SyncState parse_sync_state(std::string_view text) {
  return static_cast<SyncState>(static_cast<int>(cache_db::parse_save_status(text)));
}

std::string sync_state_text(SyncState state) {
  return std::string(cache_db::sync_state_name(static_cast<cache_db::SyncState>(static_cast<int>(state))));
}

// Maps any text outside the three known ones to "unknown", the empty string of a new row included.
std::string stored_detection(std::string_view detection) {
  return known_detection(detection) ? std::string(detection) : std::string("unknown");
}

// Tells listeners the row as it is in memory. Without an event sink it does nothing, and a failed
// emit is ignored.
void emit_save_sync_changed(const SaveRows& rows, const SaveState& row) {
  if (!rows.events) return;
  SaveSyncChanged payload{.subject = row.subject,
                          .state = parse_sync_state(row.state),
                          .progress = clamp_progress(row.progress),
                          .message = row.message,
                          .detection = stored_detection(row.detection),
                          .candidate_path = row.candidate_path};
  (void)events::emit(*rows.events, kSaveSyncChanged, payload);
}

// Shows progress without reading or writing a row: the state is Syncing whatever the cache says,
// and the candidate path is sent empty.
void emit_save_progress(const SaveRows& rows, const std::string& subject, std::optional<std::string> detection,
                        std::int64_t progress, std::optional<std::string> message) {
  if (!rows.events) return;
  SaveSyncChanged payload{.subject = subject,
                          .state = SyncState::Syncing,
                          .progress = clamp_progress(progress),
                          .message = std::move(message),
                          .detection = std::move(detection),
                          .candidate_path = std::nullopt};
  (void)events::emit(*rows.events, kSaveSyncChanged, payload);
}

// Both the row and the live register must say so. A row left at syncing by a run that was killed
// is therefore not in flight, and other code may still reclassify it.
bool is_sync_in_flight(const SaveRows& rows, const SaveState& row) {
  return rows.state && parse_sync_state(row.state) == SyncState::Syncing && rows.state->syncs.is_syncing(row.subject);
}

void set_save_state(const SaveRows& rows, SaveState& row, SyncState state, std::int64_t progress,
                    std::optional<std::string> message) {
  row.state = sync_state_text(state);
  row.progress = progress;
  row.message = std::move(message);
  // A failed store is logged and the event still goes out, so the listeners follow the run even
  // when the cache cannot be written.
  if (auto stored = cache_db::store_save_state(rows.cache, row); !stored.ok()) log_store_failure(stored.error());
  emit_save_sync_changed(rows, row);
}

void update_save_progress(const SaveRows& rows, SaveState& row, SyncState state, std::int64_t progress,
                          std::optional<std::string> message) {
  row.state = sync_state_text(state);
  row.progress = progress;
  row.message = std::move(message);
  // PQ_TRY returns from this lambda only, so a failure to open or update reaches the log line
  // below and the event is still emitted. When the update reports that it changed no row, the
  // whole row is stored instead.
  auto write = [&]() -> Status {
    PQ_TRY(auto conn, cache_db::open_cache_connection(rows.cache));
    PQ_TRY(bool updated, cache_db::update_save_sync_columns(conn, row));
    if (updated) return {};
    return cache_db::store_save_state(rows.cache, row);
  };
  if (auto written = write(); !written.ok()) log_store_failure(written.error());
  emit_save_sync_changed(rows, row);
}

// `row` carries the caller's changes and `before` is the untouched copy it was loaded as; the two
// must come from the same load, or the write is dropped. The early returns leave the row and the
// cache as they were.
void commit_save_state(const SaveRows& rows, SaveState& row, const SaveState& before,
                       const std::optional<CloudSaveSummary>& summary, bool installed_here) {
  // A running sync owns the state and progress columns, and a commit now would replace its
  // progress with a settled status.
  if (is_sync_in_flight(rows, row)) return;
  const SyncState current = parse_sync_state(row.state);
  if (current == SyncState::Paused) return;
  // An error or cloud-only state marked as not retryable stays until something else changes it; a
  // retryable one is classified afresh.
  if (!row.retryable && (current == SyncState::Error || current == SyncState::CloudOnly)) return;

  // Settle the summary: a stored one wins only when it is newer.
  std::optional<CloudSaveSummary> stored = parse_save_summary(row);
  std::optional<CloudSaveSummary> chosen;
  if (summary && stored) {
    chosen = stored_summary_is_newer(*stored, *summary) ? stored : summary;
  } else if (summary) {
    chosen = summary;
  } else {
    chosen = stored;
  }
  // Must come before the steps below: adopt_matching_version and multi_save_enabled read the
  // multi-save flag from the row's own summary, not from `chosen`.
  if (chosen) row.summary = json::to_text(*chosen);

  // Adopting precedes classifying, so the status is judged against the updated base. The units are
  // cleared once multi-save is off, because they describe a split that no longer applies.
  adopt_matching_version(row, chosen);
  if (!multi_save_enabled(row)) row.units.reset();
  SaveStatus status = classify_save_status(row, chosen, installed_here);
  row.state = sync_state_text(status.state);
  row.progress = 0;
  row.message = std::move(status.message);
  // With nothing changed there is neither a write nor an event, so repeated refreshes stay quiet.
  if (row == before) return;

  auto committed = write_if_unchanged(rows.cache, row, before);
  if (!committed.ok()) {
    log_store_failure(committed.error());
    return;
  }
  // After a dropped commit no event is sent, since the table holds another writer's row. `row`
  // keeps the values computed here, so the caller must not take it for what is stored.
  if (*committed == Commit::Written) emit_save_sync_changed(rows, row);
}

// Builds the row in memory only; the callers store it. The path, prefix and game id passed in fill
// gaps and do not replace values the row already has.
SaveState prepare_save_row(std::optional<SaveState> existing, const std::string& subject,
                           std::optional<std::string> save_path, std::optional<std::string> file_prefix,
                           std::optional<std::string> game_id) {
  SaveState row;
  if (existing) {
    row = std::move(*existing);
  } else {
    row.subject = subject;
    row.state = "never";
    row.progress = 0;
    row.detection = "";
    row.retryable = true;
  }
  if (!row.save_path) row.save_path = std::move(save_path);
  if (!row.file_prefix) row.file_prefix = std::move(file_prefix);
  if (!row.game_id) row.game_id = std::move(game_id);
  // A known folder with no settled detection is taken as confirmed. "observing" and "candidate"
  // are left alone even with a path, and a path_level that is already set is kept.
  if (row.save_path && !known_detection(row.detection)) {
    row.detection = "confirmed";
    if (!row.path_level) row.path_level = 4;
  }
  return row;
}

Result<SaveState> ensure_save_state(const cache_db::LocalCache& cache, const std::string& subject,
                                    std::optional<std::string> save_path, std::optional<std::string> file_prefix,
                                    std::optional<std::string> game_id) {
  // A failed read is returned at once. Treating it as a missing row would store a fresh one over
  // the subject's real state.
  PQ_TRY(auto existing, cache_db::load_save_state(cache, subject));
  SaveState row =
      prepare_save_row(std::move(existing), subject, std::move(save_path), std::move(file_prefix), std::move(game_id));
  PQ_TRY_STATUS(cache_db::store_save_state(cache, row));
  return row;
}

SaveState ensure_save_state_cached(const cache_db::LocalCache& cache, std::map<std::string, SaveState>& rows,
                                   const std::string& subject, std::optional<std::string> save_path,
                                   std::optional<std::string> file_prefix, std::optional<std::string> game_id) {
  std::optional<SaveState> existing;
  // The row is taken out of the map, so a second call for the same subject with the same map finds
  // none and starts from a new row.
  if (auto node = rows.extract(subject)) existing = std::move(node.mapped());
  // `existing` is copied, not moved, because the next line compares against it to skip the write
  // when nothing changed. A failed store is logged and the row is returned all the same.
  SaveState row = prepare_save_row(existing, subject, std::move(save_path), std::move(file_prefix), std::move(game_id));
  if (!existing || row != *existing) {
    if (auto stored = cache_db::store_save_state(cache, row); !stored.ok()) log_store_failure(stored.error());
  }
  return row;
}

// ---------------------------------------------------------------------------
// Units

std::vector<std::pair<SaveUnit, std::string>> clone_entries_or_empty(const std::optional<CloudSaveSummary>& summary) {
  std::vector<std::pair<SaveUnit, std::string>> out;
  // Turns the summary's units into pairs of unit and head version. A unit without a head is left
  // out, as is a "world:" unit without a label or a key of any other kind.
  if (!summary) return out;
  for (const auto& unit : summary->units) {
    if (!unit.head_version_id) continue;
    if (unit.unit_key == kFilesUnit) {
      out.emplace_back(other_files_unit(), *unit.head_version_id);
    } else if (is_slot_unit(unit.unit_key)) {
      out.emplace_back(slot_unit(unit.unit_key), *unit.head_version_id);
    } else if (unit.unit_key.starts_with("world:") && unit.label) {
      out.emplace_back(SaveUnit{unit.unit_key, *unit.label}, *unit.head_version_id);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Status

std::optional<std::string> kept_backup_reason(const SaveState& row) {
  // Only the nothing-to-back-up message outlives a reclassification; other old messages are
  // dropped so that they do not linger beside a new state.
  if (row.message && *row.message == kNothingToBackUp) return row.message;
  return std::nullopt;
}

std::optional<std::string> conflict_message(const SaveState& row) {
  // Joins the names of the units in conflict: the files unit and one labelled "Slot 2" could give
  // "Other files, Slot 2: changed on another device". Units that are absent or cannot be parsed
  // count as no conflict.
  if (!row.units) return std::nullopt;
  auto units = json::from_text<LocalUnits>(*row.units);
  if (!units.ok()) return std::nullopt;
  std::string names;
  for (const auto& [key, entry] : *units) {
    if (!entry.conflict) continue;
    if (!names.empty()) names += ", ";
    names += key == kFilesUnit ? std::string("Other files") : entry.label;
  }
  if (names.empty()) return std::nullopt;
  return names + ": changed on another device";
}

bool is_detection_confirmed(const SaveState& row) { return row.detection == "confirmed"; }

// Reduces the stored text to one of the four known labels; unset or unrecognised text gives
// "unknown", which does not block backups.
std::string portability_label(const SaveState& row) {
  if (row.portability) {
    const std::string& p = *row.portability;
    if (p == "verified" || p == "partial" || p == "unsupported" || p == "suspect") return p;
  }
  return "unknown";
}

bool blocked_by_portability(const SaveState& row) {
  return portability_label(row) == "unsupported" && !row.sync_anyway;
}

// A row with its own state path or a file prefix is always a single save, whatever the default or
// the cloud says. The default is asked before the summary, which saves a parse.
bool multi_save_enabled(const SaveState& row) {
  if (row.state_path || row.file_prefix) return false;
  if (row.multi_save_default) return true;
  auto summary = parse_save_summary(row);
  return summary && summary->multi_save.value_or(false);
}

// True when the cloud still has the whole-save unit although the local save is fully covered by
// separate units. Any doubt, such as an unreadable summary or unit map, gives false.
bool cloud_has_all_unit(const SaveState& row, const std::vector<SaveUnit>& units, bool nothing_to_back_up) {
  auto summary = parse_save_summary(row);
  if (!summary) return false;
  // A unit with no head still counts while the cloud keeps versions of it.
  bool has_all = std::any_of(summary->units.begin(), summary->units.end(), [](const CloudSaveUnit& u) {
    return u.unit_key == save_blocks::kWholeSaveUnit && (u.head_version_id || u.versions_kept > 0);
  });
  if (!has_all || units.empty() || nothing_to_back_up) return false;
  if (!row.units) return false;
  auto map = json::from_text<LocalUnits>(*row.units);
  if (!map.ok() || map->empty()) return false;
  // Each recorded unit needs a base version and no conflict, and each unit passed in must be
  // recorded. With units a and b but only a in the map, the answer is false.
  for (const auto& [key, entry] : *map)
    if (!entry.base_version_id || entry.conflict) return false;
  for (const auto& unit : units)
    if (!map->contains(unit.key)) return false;
  return true;
}

bool is_backup_candidate(const SaveRows& rows, const SaveState& row, const std::set<std::string>& skipped) {
  if (!is_detection_confirmed(row)) return false;
  if (blocked_by_portability(row)) return false;
  if (skipped.contains(row.subject)) return false;
  const SyncState s = parse_sync_state(row.state);
  // These states rule a backup out even when the row is retryable, while an error or cloud-only
  // state does so only when it is not.
  if (s == SyncState::Conflict || s == SyncState::Paused || s == SyncState::DeviceLimit) return false;
  if (!row.retryable && (s == SyncState::Error || s == SyncState::CloudOnly)) return false;
  return !is_sync_in_flight(rows, row);
}

void adopt_matching_version(SaveState& row, const std::optional<CloudSaveSummary>& summary) {
  // Multi-save rows are left alone, as their units carry bases of their own. The flag is read from
  // the row's stored summary, so the caller sets that first.
  if (!row.state_path && !row.file_prefix) {
    if (row.multi_save_default) return;
    auto stored = parse_save_summary(row);
    if (stored && stored->multi_save.value_or(false)) return;
  }
  if (!summary || !summary->head || !row.local_sha256) return;
  // Equal hashes mean the folder already holds the head's content. With base v1, head v2 and
  // matching hashes, the base becomes v2 and a later local change is not mistaken for a conflict.
  if (*row.local_sha256 != summary->head->sha256) return;
  if (row.base_version_id == summary->head->id) return;
  row.base_version_id = summary->head->id;
}

void apply_subject_portability(SaveState& row, std::string_view portability, std::optional<std::string> notes,
                               const std::vector<std::string>& exclude, bool multi_save_default) {
  // The probe row lets portability_label normalise the incoming text, so an unrecognised value is
  // stored as "unknown". The other fields are overwritten too: absent notes clear the old ones,
  // while sync_anyway is not touched.
  SaveState probe;
  probe.portability = std::string(portability);
  row.portability = portability_label(probe);
  row.portability_notes = std::move(notes);
  row.save_exclude = json::to_text(exclude);
  row.multi_save_default = multi_save_default;
}

// The checks run in order and the first match wins: detection, files on disk, then the multi-save
// or single-save rules. `summary` should be the one stored in the row, since the multi-save flag
// is read from the row and the heads from the argument.
SaveStatus classify_save_status(const SaveState& row, const std::optional<CloudSaveSummary>& summary,
                                bool installed_here) {
  const bool multi = multi_save_enabled(row);
  const save_blocks::CloudSaveVersion* head = summary && summary->head ? &*summary->head : nullptr;
  const bool cloud_has = head != nullptr || (multi && !clone_entries_or_empty(summary).empty());
  bool has_files = false;
  if (row.save_path) {
    std::error_code ec;
    std::filesystem::path folder(*row.save_path);
    // For a single save with a cloud copy an empty folder counts as no files, so it shows as
    // CloudOnly instead of Never or Conflict. In the other cases the folder's existence is enough
    // and the walk is skipped.
    if (std::filesystem::is_directory(folder, ec))
      has_files = (!multi && cloud_has) ? folder_holds_a_file(folder) : true;
  }

  if (!is_detection_confirmed(row)) {
    if (cloud_has && !has_files) return {SyncState::CloudOnly, "not on this device"};
    if (row.detection == "observing") return {SyncState::Observing, "play it once so Pylora can learn where it saves"};
    if (row.detection == "candidate") return {SyncState::Candidate, "confirm the folder"};
    return {SyncState::Unknown, "not located yet"};
  }
  if (!has_files) {
    if (cloud_has) return {SyncState::CloudOnly, "not on this device"};
    if (installed_here && !row.save_path) return {SyncState::Missing, "no save folder set"};
    // The path can be dereferenced here because the line above has returned when it is unset.
    if (installed_here) return {SyncState::Missing, *row.save_path + " is unreachable"};
    return {SyncState::Never, "no backup yet"};
  }
  if (multi) {
    if (auto conflict = conflict_message(row)) return {SyncState::Conflict, std::move(conflict)};
    auto units = row_units(row);
    // One unit with a base is enough for Synced even when the summary shows no heads; conflicts
    // were already returned above.
    bool any_base = std::any_of(units.begin(), units.end(), [](const auto& u) { return u.second.base_version_id; });
    if (cloud_has || any_base) return {SyncState::Synced, std::nullopt};
    return {SyncState::Never, "no backup yet"};
  }
  if (!head) return {SyncState::Never, kept_backup_reason(row).value_or("no backup yet")};
  if (!row.local_sha256) return {SyncState::Never, "no backup yet"};
  if (*row.local_sha256 == head->sha256) return {SyncState::Synced, kept_backup_reason(row)};
  // Local files may have changed since the base and still count as Synced, because the cloud has
  // not moved. With base v3 and head v3 it is Synced; with head v4 and a different hash it goes on
  // to the pending check and then Conflict.
  if (row.base_version_id == head->id) return {SyncState::Synced, kept_backup_reason(row)};
  // This device's own upload, completed after its run ended: the next
  // backup takes it as the base.
  if (row.pending_version_id == head->id) return {SyncState::Synced, kept_backup_reason(row)};
  return {SyncState::Conflict, "local copy differs from the cloud"};
}

SaveStatus backup_readiness(const SaveState& row) {
  // Classified as installed here, so a missing folder reads as Missing and not as Never. Only
  // Synced and Never get the nothing-to-back-up message; the other states keep their own.
  SaveStatus status = classify_save_status(row, parse_save_summary(row), true);
  if (status.state == SyncState::Synced || status.state == SyncState::Never)
    status.message = std::string(kNothingToBackUp);
  return status;
}

SaveRows engine_rows(const SaveEngine& engine, const cache_db::LocalCache& cache) {
  return SaveRows{cache, engine.events, engine.state};
}

std::optional<SaveState> load_subject_save_state(const cache_db::LocalCache& cache, const std::string& subject) {
  auto row = cache_db::load_save_state(cache, subject);
  // A failed read and a missing row look the same to the caller, so an empty answer does not prove
  // that the subject has no row.
  if (!row.ok() || !*row) return std::nullopt;
  return std::move(**row);
}

std::optional<std::filesystem::path> saved_folder_of_subject(const cache_db::LocalCache& cache,
                                                             const std::string& subject) {
  auto row = load_subject_save_state(cache, subject);
  // Gives the recorded path without checking that the folder still exists.
  if (!row || !row->save_path) return std::nullopt;
  return std::filesystem::path(*row->save_path);
}

}  // namespace pq::save_sync
