/*
 * Backs up one title's saves and turns each outcome into a state of its row and an answer for the
 * caller. backup_subject opens a cache connection and passes it to backup_subject_in, which loads
 * the row, runs the checks that can refuse, claims the title and then backs up either the whole
 * folder or its units. Errors from both routes end in settle_backup_error. The row in BackupRun is
 * shared with its RunProgress, so fields are set on the row first and the progress call follows.
 * The claim on the title is given back before an error is settled.
 */
#include "save_sync/backup/backup.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "api/path.hpp"
#include "api/request.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "core/uuid.hpp"
#include "json/codec.hpp"
#include "runtime/runtime.hpp"
#include "save_blocks/save_templates.hpp"
#include "save_sync/backup/units_backup.hpp"
#include "save_sync/detection/templates.hpp"
#include "save_sync/external/cloud_subject.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/log_target.hpp"
#include "save_sync/report.hpp"
#include "save_sync/restore/restore_files.hpp"
#include "save_sync/restore/version_restore.hpp"
#include "save_sync/save_errors.hpp"
#include "save_sync/shared/status.hpp"
#include "save_sync/transfer/versions.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Backup

namespace {

std::string debug_opt(const std::optional<std::string>& v) {
  return v ? fmt::format("Some(\"{}\")", *v) : std::string("None");
}

// One backup: its row, and the progress it reports through.
struct BackupRun {
  BackupRun(const SaveEngine& engine, cache_db::LocalCache cache, SaveState row, CancelFlag cancel, bool force,
            bool read_content)
      : engine(engine),
        cache(cache),
        row(std::move(row)),
        cancel(std::move(cancel)),
        force(force),
        read_content(read_content),
        progress(engine_rows(engine, this->cache), this->row) {}
  // `progress` is built on this object's own row, so a copy would report through the row of
  // another run.
  BackupRun(const BackupRun&) = delete;
  BackupRun& operator=(const BackupRun&) = delete;

  // Only borrowed: the coroutine that creates the run holds the shared pointer to the engine until
  // the run is over.
  const SaveEngine& engine;
  cache_db::LocalCache cache;
  SaveState row;
  CancelFlag cancel;
  bool force = false;
  // The files are read whatever the scan fingerprint says.
  bool read_content = false;
  // Declared after `cache` and `row`, because members are initialised in declaration order and
  // this one is built from both. The constructor writes this->row since the parameter of that name
  // has already been moved from.
  RunProgress progress;
  // The connections counted when the run began.
  std::uint64_t connections = 0;
};

// The whole-folder backup (step 3); the outcome is sorted by the caller.
rt::Task<api::ApiStatus> back_up_whole_folder(BackupRun& run) {
  const SaveEngine& engine = run.engine;
  SaveState& row = run.row;
  const RunProgress& progress = run.progress;
  const fs::path folder = *row.save_path;
  auto scan = co_await compute_scan_fingerprint(engine, run.cache, row, folder, std::nullopt);
  const auto summary = parse_save_summary(row);
  const auto head = summary ? summary->head : std::nullopt;
  // A row that already reads so is not written again: a pass over many
  // unchanged titles would otherwise commit one write per title.
  const bool already =
      parse_sync_state(row.state) == SyncState::Synced && row.progress == 100 && !row.message && row.retryable;
  // The shortcut needs three things to agree: the scan with the recorded scan, a known cloud head,
  // and the recorded content with that head. `scan` is tested by itself because two empty
  // fingerprints would compare equal.
  if (!run.force && !run.read_content && scan && row.scan_fingerprint == scan && head &&
      row.local_sha256 == head->sha256) {
    row.retryable = true;
    if (!already) progress.update(SyncState::Synced, 100, std::nullopt);
    co_return api::ApiStatus{};
  }
  progress.step(5, "reading the save files");
  // The scan above was taken before this read. If a file changes in between, the row keeps the
  // older fingerprint, so the next scan differs and the files are read again.
  PQ_CO_TRY(auto files, co_await read_save_files(engine, run.cache, row, folder, std::nullopt));
  // The text of this error is not shown: settle_backup_error looks at the raised flag before it
  // looks at the error.
  if (run.cancel.raised()) co_return make_err(api::Error::cancelled("cancelled"));
  const std::string content = save_blocks::files_fingerprint(files.files);
  // Worked out before local_sha256 is rewritten below. A row with no recorded content counts as
  // changed, which keeps the pull further down from replacing files that were never compared.
  bool unchanged_since_backup = row.local_sha256 && *row.local_sha256 == content;
  // Covers files that were touched but hold the same bytes: the scan differs, the content equals
  // the head, and only the row is brought up to date. A forced run uploads even then.
  if (head && !run.force && head->sha256 == content) {
    row.base_version_id = head->id;
    row.local_sha256 = content;
    row.scan_fingerprint = scan;
    row.retryable = true;
    progress.update(SyncState::Synced, 100, std::nullopt);
    co_return api::ApiStatus{};
  }
  const auto location =
      save_blocks::save_location(folder, row.state_path ? std::optional<fs::path>(*row.state_path) : std::nullopt);
  // Kept for the conflict log line, because the retry below may replace the base in the row.
  const auto base_before = row.base_version_id;
  UploadInput input;
  input.location = location;
  input.files = std::move(files.files);
  input.content_fingerprint = content;
  input.scan_fingerprint = scan;
  input.start_share = 25;
  input.force = run.force;
  // `input` is not moved here, since the retry below may need it whole.
  auto uploaded = co_await upload_save_version(engine, progress, run.cancel, input);
  // Set only for a save_conflict whose error names the cloud head: `first` is the version id,
  // `second` the fingerprint of its content.
  auto conflict_head = uploaded.ok() || !has_error_code(uploaded.error(), "save_conflict")
                           ? std::nullopt
                           : error_head_version(uploaded.error());
  // Example: the row has v7 pending and the conflict names v7 with content h1 while the folder now
  // holds h2. v7 becomes the base and h2 is sent again. Had the folder still held h1, the branch
  // for equal content below would settle it without an upload.
  if (conflict_head && conflict_head->second != content && row.pending_version_id &&
      conflict_head->first == *row.pending_version_id) {
    // The cloud head is this device's own earlier upload, completed after
    // that run ended and before its row recorded it: it is the base, and the
    // folder goes up on top of it.
    row.base_version_id = conflict_head->first;
    row.local_sha256 = conflict_head->second;
    row.pending_version_id = std::nullopt;
    // The folder is known to differ from that head, so a second conflict must not reach the pull
    // below, which would put cloud files over the local ones.
    unchanged_since_backup = false;
    // Tried once more, not in a loop. The conflict head is then read afresh, as yet another
    // version may have become the head meanwhile.
    uploaded = co_await upload_save_version(engine, progress, run.cancel, std::move(input));
    conflict_head = uploaded.ok() || !has_error_code(uploaded.error(), "save_conflict")
                        ? std::nullopt
                        : error_head_version(uploaded.error());
  }
  if (uploaded.ok()) {
    co_await prune_beside(engine, location);
    co_return api::ApiStatus{};
  }
  const api::Error error = uploaded.error();
  if (!has_error_code(error, "save_conflict")) co_return make_err(error);
  if (conflict_head && conflict_head->second == content) {
    // The cloud already holds this very save.
    auto fetched = co_await fetch_cloud_save(engine, row.subject);
    // A failed fetch costs only the fresh summary; the base below comes from the conflict itself.
    if (fetched.ok()) progress.summarise(*fetched);
    row.base_version_id = conflict_head->first;
    row.local_sha256 = content;
    row.scan_fingerprint = scan;
    row.pending_version_id = std::nullopt;
    row.retryable = true;
    progress.update(SyncState::Synced, 100, std::nullopt);
    co_return api::ApiStatus{};
  }
  // The pull replaces local files, so it needs the folder to match the content last recorded.
  // Forced runs and changed folders go on to the conflict instead.
  if (!run.force && unchanged_since_backup) {
    // Another device moved the cloud ahead and nothing changed here: pull.
    auto fetched = co_await fetch_cloud_save(engine, row.subject);
    // Without a known head the conflict is returned, not the fetch error, so the row is settled
    // for what stopped the upload.
    if (!fetched.ok() || !fetched->head) co_return make_err(error);
    progress.summarise(*fetched);
    // Restores the head just fetched, which may be newer than the one named in the conflict.
    auto restored =
        co_await restore_version_files(engine, progress, run.cancel, folder, fetched->head->id, std::nullopt);
    if (!restored.ok()) co_return make_err(std::move(restored).error().error);
    co_return api::ApiStatus{};
  }
  log::warn(kTarget, "[save_sync] conflict on {}: base {}, local {} ({}), cloud head {} ({})", row.subject,
            debug_opt(base_before), content,
            unchanged_since_backup ? "unchanged since the last backup" : "changed or never compared",
            debug_opt(conflict_head ? std::optional<std::string>(conflict_head->first) : std::nullopt),
            debug_opt(conflict_head ? std::optional<std::string>(conflict_head->second) : std::nullopt));
  co_return make_err(error);
}

// The outcome table: the row's state for an error, and the answer.
rt::Task<SaveRunStatus> settle_backup_error(BackupRun& run, api::Error error) {
  const SaveEngine& engine = run.engine;
  SaveState& row = run.row;
  const RunProgress& progress = run.progress;
  // Sets only the answer's kind. row.retryable is written separately in each branch, and the two
  // have to be kept in step by hand.
  auto answer = [&](bool retryable, api::Error e) -> SaveRunStatus {
    return make_err(SaveRunError{retryable ? SaveRunError::Kind::Retryable : SaveRunError::Kind::Final, std::move(e)});
  };
  // Tested first, because a cancelled run can end in whatever error its interrupted step gave. The
  // caller gets success, not a failure to report.
  if (run.cancel.raised()) {
    row.retryable = true;
    progress.settle(SyncState::Never, std::string("cancelled"));
    co_return SaveRunStatus{};
  }
  if (is_save_changed(error)) {
    row.retryable = true;
    progress.settle(SyncState::Error, std::string(kSaveChanged));
    if (engine.state && row.save_path) engine.state->queue_pending_once(*row.save_path, row.subject);
    co_return answer(true, std::move(error));
  }
  // Not a failure: the row takes the state backup_readiness works out for it, and the run answers
  // success.
  if (is_nothing_to_back_up(error)) {
    row.retryable = true;
    auto ready = backup_readiness(row);
    progress.settle(ready.state, std::move(ready.message));
    co_return SaveRunStatus{};
  }
  if (is_offline_error(error)) {
    // Queued and settled before replay_queue is called, so the replay can find both the operation
    // and a row that no longer reads as syncing. Example: a run that began at connection count 3
    // and now sees 4 replays at once; if it still sees 3, the operation stays queued.
    if (engine.enqueue) engine.enqueue(QueuedOp{QueuedBackup{row.subject}});
    row.retryable = true;
    progress.settle(SyncState::Error, std::string("no connection"));
    // The connection came back while this run was out: its catch-up found
    // the title syncing, so nothing else retries it before the next one.
    if (engine.replay_queue && engine.state && engine.state->connections.now() != run.connections)
      engine.replay_queue();
    co_return SaveRunStatus{};
  }
  // The row believes in separate units but the backend's error casts doubt on it, so the cloud
  // save is fetched before anything is changed. If the fetch fails, or the title still has
  // multi-save on, the error goes on to the general table below.
  if (multi_save_enabled(row) &&
      (has_error_code(error, "multi_save_off") || has_error_code(error, "version_not_found"))) {
    auto fetched = co_await fetch_cloud_save(engine, row.subject);
    if (fetched.ok()) {
      progress.summarise(*fetched);
      // summarise has just put the fetched summary into the row, so this can answer differently
      // from the same test above.
      if (!multi_save_enabled(row)) {
        row.units = std::nullopt;
        // The unit records no longer apply, and the whole folder now builds on the cloud head, or
        // on nothing if there is none.
        row.base_version_id = fetched->head ? std::optional<std::string>(fetched->head->id) : std::nullopt;
        row.retryable = true;
        auto status = classify_save_status(row, parse_save_summary(row), true);
        progress.settle(status.state, std::move(status.message));
        // Queued again because this run sent nothing as a whole folder; a later run finds
        // multi-save off and takes back_up_whole_folder.
        if (engine.state && row.save_path) engine.state->queue_pending_once(*row.save_path, row.subject);
        co_return SaveRunStatus{};
      }
    }
  }
  const auto kind = classify_save_api_error(error);
  if (std::holds_alternative<SaveApiErrorKind::Conflict>(kind.value)) {
    row.retryable = true;
    progress.settle(SyncState::Conflict, conflict_message(row).value_or("another device uploaded a newer save"));
    co_return answer(true, api::Error::local("This save was changed on another device. Resolve the conflict."));
  }
  // Unlike a conflict or full storage, this is final: both the row and the answer say not to
  // retry.
  if (std::holds_alternative<SaveApiErrorKind::Detached>(kind.value)) {
    row.retryable = false;
    progress.settle(SyncState::CloudOnly, std::string("this title left your library"));
    co_return answer(false, api::Error::local("This title left your library. Its saved versions are kept, but "
                                              "nothing new is backed up."));
  }
  if (std::holds_alternative<SaveApiErrorKind::Excluded>(kind.value)) {
    row.retryable = true;
    progress.settle(SyncState::Never, std::string("excluded from cloud saves"));
    co_return answer(true, api::Error::local("This title is excluded from cloud saves."));
  }
  if (std::holds_alternative<SaveApiErrorKind::QuotaExceeded>(kind.value)) {
    row.retryable = true;
    progress.settle(SyncState::Paused, std::string("cloud storage full"));
    co_return answer(true, api::Error::local("storage_full"));
  }
  if (std::holds_alternative<SaveApiErrorKind::DeviceLimit>(kind.value)) {
    const std::string reason = device_limit_reason(error);
    row.retryable = true;
    progress.settle(SyncState::DeviceLimit, reason);
    co_return answer(true, api::Error::local(reason));
  }
  // `failed` points into `kind`, not into `error`, so its message stays valid when the error is
  // moved below.
  if (auto* failed = std::get_if<SaveApiErrorKind::Failed>(&kind.value)) {
    row.retryable = true;
    progress.settle(SyncState::Error, failed->message);
    // A message of the backend's body is shown as it is; else the error itself.
    auto shown = error_body_text(error, "message") ? api::Error::local(failed->message) : std::move(error);
    co_return answer(true, std::move(shown));
  }
  // std::get throws for any other alternative, so a kind added to the variant needs its own branch
  // above this line.
  const auto& refused = std::get<SaveApiErrorKind::Refused>(kind.value);
  row.retryable = false;
  progress.settle(SyncState::Error, refused.message);
  auto shown = error_body_text(error, "message") ? api::Error::local(refused.message) : std::move(error);
  co_return answer(false, std::move(shown));
}

}  // namespace

// Writes nothing and answers false in any doubt, which only means that the real run decides. Its
// conditions repeat those of the checks and of the shortcut in back_up_whole_folder, so a change
// there has to be made here too; a wrong true would leave a changed save without a backup.
bool backup_finds_nothing_to_do(const SaveEngine& engine, const cache_db::LocalCache& cache, const SaveState& row) {
  // What back_up_whole_folder answers at once, for a row that already reads
  // so, after the checks of backup_subject_in let it through.
  if (!row.save_path || !row.scan_fingerprint || !row.local_sha256) return false;
  const bool already =
      parse_sync_state(row.state) == SyncState::Synced && row.progress == 100 && !row.message && row.retryable;
  if (!already || blocked_by_portability(row) || !is_detection_confirmed(row)) return false;
  const auto summary = parse_save_summary(row);
  // multi_save_enabled, from the summary read once: such a title's units are
  // backed up one by one.
  if (!row.state_path && !row.file_prefix &&
      (row.multi_save_default || (summary && summary->multi_save.value_or(false))))
    return false;
  if (!summary || !summary->head || *row.local_sha256 != summary->head->sha256) return false;
  // Taken last, so the folder is looked at only for rows that passed every test on recorded data.
  const auto scan = scan_fingerprint_now(engine, cache, row, fs::path(*row.save_path), std::nullopt);
  return scan && *scan == *row.scan_fingerprint;
}

rt::Task<SaveRunStatus> backup_subject(std::shared_ptr<const SaveEngine> engine, std::string subject, bool force,
                                       bool read_content) {
  auto local = [](std::string text) -> SaveRunStatus {
    return make_err(SaveRunError{SaveRunError::Kind::Final, api::Error::local(std::move(text))});
  };
  if (!engine->open_cache) co_return local("Not authenticated");
  auto cache = engine->open_cache();
  if (!cache.ok()) co_return local(std::move(cache).error());
  // The connection is held once here and handed on, so the whole run works through the same one.
  auto held = cache_db::hold_cache_connection(std::move(cache).value());
  if (!held.ok()) co_return local(std::move(held).error());
  co_return co_await backup_subject_in(std::move(engine), std::move(held).value(), std::move(subject), force,
                                       read_content);
}

rt::Task<SaveRunStatus> backup_subject_in(std::shared_ptr<const SaveEngine> engine_ptr, cache_db::LocalCache cache,
                                          std::string subject, bool force, bool read_content) {
  // The shared pointer lives in the coroutine frame, which keeps this reference valid across every
  // co_await below.
  const SaveEngine& engine = *engine_ptr;
  auto local = [](std::string text) -> SaveRunStatus {
    return make_err(SaveRunError{SaveRunError::Kind::Final, api::Error::local(std::move(text))});
  };
  auto loaded = cache_db::load_save_state(cache, subject);
  if (!loaded.ok()) co_return local(std::move(loaded).error());
  // A load can succeed and still find no row: the outer value is the result, the inner one is
  // optional.
  if (!*loaded) co_return local("This title is not set up for cloud saves yet.");
  SaveState row = std::move(**loaded);
  // Where a check below refuses the run, the row's state says why.
  const RunProgress checks(engine_rows(engine, cache), row);

  // This refusal leaves the row's state as it is, as does the unconfirmed folder below; the other
  // checks on the title and its folder settle the row first.
  if (portability_label(row) == "unsupported" && !row.sync_anyway)
    co_return local(
        "save_unsupported: this game's saves cannot be moved between machines. Turn on Sync anyway to back it up "
        "regardless.");
  if (external_game_cloud_excluded(cache, subject)) {
    checks.settle(SyncState::Never, std::string("excluded from cloud saves"));
    co_return local("This title is excluded from cloud saves.");
  }
  if (!is_detection_confirmed(row)) co_return local("Confirm the save folder first.");
  if (!row.save_path) {
    checks.settle(SyncState::Missing, std::string("no save folder set"));
    co_return local("Point Pylora at this game's save folder first.");
  }
  {
    std::error_code ec;
    // The error_code form does not throw, so an unreadable path, a missing one and a plain file
    // all end here as Missing.
    if (!fs::is_directory(*row.save_path, ec)) {
      checks.settle(SyncState::Missing, fmt::format("{} is unreachable", *row.save_path));
      co_return local(fmt::format("The save folder {} could not be found.", *row.save_path));
    }
  }
  // A title being played is skipped with success and its row is left alone. This comes before the
  // claim below, so there is nothing to give back.
  if (is_game_in_play(engine.play, row)) co_return SaveRunStatus{};
  if (!engine.state) co_return local("Not authenticated");
  // begin gives an empty flag when the title is already syncing. Once it succeeds, no co_return
  // may be added before the matching end, or the title would go on counting as syncing.
  CancelFlag cancel = engine.state->syncs.begin(subject);
  if (!cancel) co_return make_err(SaveRunError::already_syncing());

  // `row` is moved into the run, so `checks`, which was built on it, must not be used from here
  // on.
  BackupRun run(engine, cache, std::move(row), cancel, force, read_content);
  // Counted before any transfer, so a connection regained at any point of the run shows as a
  // difference in settle_backup_error.
  run.connections = engine.state->connections.now();
  api::ApiStatus outcome;
  if (multi_save_enabled(run.row)) {
    outcome = co_await backup_subject_units(engine, run.progress, run.cancel, force, read_content);
  } else {
    outcome = co_await back_up_whole_folder(run);
  }
  // Ended before the error is settled, because settling may queue this title or replay the queue,
  // and either could otherwise find it still claimed.
  engine.state->syncs.end(subject);
  if (outcome.ok()) co_return SaveRunStatus{};
  co_return co_await settle_backup_error(run, std::move(outcome).error());
}

}  // namespace pq::save_sync
