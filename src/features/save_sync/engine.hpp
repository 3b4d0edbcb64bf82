#pragma once
// The cloud-save engine's transfers of one subject: uploading a version of
// the save folder, downloading a version into a staging folder, restoring a
// version into the save folder, and the backup of a subject that decides
// among them and turns every outcome into the row's state.
//
// Each run holds the subject's in-progress registration; a second run for
// the same subject answers "already syncing" at once. Folder work runs on the
// blocking pool.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.hpp"
#include "api/session_access.hpp"
#include "cache_db/db.hpp"
#include "core/clock.hpp"
#include "core/event_sink.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"
#include "save_blocks/save_folder.hpp"
#include "save_blocks/version_records.hpp"
#include "save_sync/archive.hpp"
#include "save_sync/cloud_records.hpp"
#include "save_sync/queue.hpp"
#include "save_sync/rows.hpp"
#include "save_sync/state.hpp"
#include "save_sync/status.hpp"
#include "save_sync/templates.hpp"
#include "save_sync/transfer.hpp"
#include "save_sync/units.hpp"

namespace pq::save_sync {

// What the engine works with. The referenced objects outlive every run.
struct SaveEngine {
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::save_sync::SaveEngine";
  api::SessionAccess* session = nullptr;
  SaveSyncState* state = nullptr;
  EventSink* events = nullptr;
  const Clock* clock = nullptr;
  // The signed-in account's cache.
  std::function<Result<cache_db::LocalCache>()> open_cache;
  // This device's address towards the backend.
  std::function<Result<std::string>()> device_address;
  // Puts an operation into the offline queue (of the signed-in user).
  std::function<void(QueuedOp)> enqueue;
  EmulatorSaveRules emulator_rules;
  // The Steam installations whose folders save templates may name (none
  // when unset).
  std::function<SteamRoots()> steam_roots;
  PlayWatch play;
  TransferSettings transfer;
  ArchiveLimits archive_limits;
  // Where restore journals are kept (beside the account's caches).
  std::filesystem::path journal_folder;
};

// Why a run ended without success, besides its text (which the command
// answers): a subject that already runs, an error the engine retries later
// (the row stays retryable), or one it does not.
struct SaveRunError {
  enum class Kind { AlreadySyncing, Retryable, Final };
  Kind kind = Kind::Final;
  api::Error error;

  static SaveRunError already_syncing() { return {Kind::AlreadySyncing, api::Error::local("already syncing")}; }
  const std::string& text() const { return error.text(); }
};
inline const std::string& error_text(const SaveRunError& e) { return e.text(); }
using SaveRunStatus = Result<void, SaveRunError>;

// ---- the files of a save

// The scan fingerprint of the layout; none when it cannot be listed.
rt::Task<std::optional<std::string>> compute_scan_fingerprint(const SaveEngine& engine,
                                                              const cache_db::LocalCache& cache, const SaveState& row,
                                                              std::filesystem::path folder,
                                                              std::optional<SaveUnit> unit);
// The layout's files cut into blocks.
rt::Task<Result<save_blocks::VersionFiles>> read_save_files(const SaveEngine& engine, const cache_db::LocalCache& cache,
                                                            const SaveState& row, std::filesystem::path folder,
                                                            std::optional<SaveUnit> unit);

// The signed-in account's cache; "Not authenticated" without an opener.
Result<cache_db::LocalCache> open_account_cache(const SaveEngine& engine);
// This device's address, or none when it is not known.
std::optional<std::string> known_device_address(const SaveEngine& engine);

// ---- the backend

// GET "/cloud-saves/{subject}".
rt::Task<api::ApiResult<CloudSaveDetail>> fetch_cloud_save(const SaveEngine& engine, std::string subject);
// GET "/cloud-saves/{subject}/versions/{id}/url?device_address=...".
rt::Task<api::ApiResult<save_blocks::VersionPayload>> fetch_version_payload(const SaveEngine& engine,
                                                                            std::string subject,
                                                                            std::string version_id);

// ---- upload

struct UploadInput {
  save_blocks::SaveLocation location;
  std::vector<save_blocks::FileEntry> files;
  std::string content_fingerprint;
  std::optional<std::string> scan_fingerprint;
  int start_share = 25;
  std::optional<SaveUnit> unit;
  int low = 0;
  int high = 100;
  bool force = false;
};

// Announces the version, sends the blocks the backend lacks, completes it
// (once more after the missing blocks when the completion names some), and
// records the new version on the row.
rt::Task<api::ApiStatus> upload_save_version(const SaveEngine& engine, const cache_db::LocalCache& cache,
                                             SaveState& row, CancelFlag cancel, UploadInput input);

// ---- download and restore

// "<cache>/save-staging/pylora-save-restore-<id>-<seconds>": the id must
// read as a UUID so it can never add a path segment.
Result<std::filesystem::path> create_version_staging_dir(const cache_db::LocalCache& cache,
                                                         const std::string& version_id, std::int64_t now_secs);
// Deletes the staging folders earlier runs left, once per process run.
void clear_version_staging(const cache_db::LocalCache& cache, SaveSyncState& state);

// Downloads the version into `destination`/"files": its archive, or its
// blocks put back together. The fingerprint of the version's files when it
// came as blocks.
rt::Task<api::ApiResult<std::optional<std::string>>> download_saved_version(
    const SaveEngine& engine, const cache_db::LocalCache& cache, const SaveState& row, std::string version_id,
    save_blocks::VersionPayload payload, std::filesystem::path destination);

struct RestoreFailure {
  api::Error error;
  bool put_in_place = false;  // failed while the files were being put in place
};
inline const std::string& error_text(const RestoreFailure& e) { return e.error.text(); }

// Writes the version into the folder (the current files set aside), then
// adopts it as the local base when the folder now matches it, or publishes
// the folder as a new version (with force) when it does not. The aside
// folder, when anything was set aside.
rt::Task<Result<std::optional<std::string>, RestoreFailure>> restore_version_files(
    const SaveEngine& engine, const cache_db::LocalCache& cache, SaveState& row, CancelFlag cancel,
    std::filesystem::path target, std::string version_id, std::optional<SaveUnit> unit);

// ---- export

// The temporary folder of a version's export: "pylora-save-export-<id>-<ns>"
// in the system's temporary folder; the id must read as a UUID.
Result<std::filesystem::path> save_export_temp_dir(const std::string& version_id, std::int64_t now_nanos);
// Writes the version as a ZIP file at `target` (its archive as it is, or its
// files rebuilt from their blocks and packed), first under "<target>.part",
// renamed only once complete; after a failure no part file is left and an
// earlier target stays as it was.
rt::Task<api::ApiStatus> export_save_version(const SaveEngine& engine, std::string subject, std::string version_id,
                                             std::filesystem::path target);

// Puts back the files of restores a killed run left half done.
void mend_restores_at_start(const SaveEngine& engine);

// ---- backup

// Brings the cloud copy of the subject up to date with its save folder.
rt::Task<SaveRunStatus> backup_subject(std::shared_ptr<const SaveEngine> engine, std::string subject, bool force);
// The same through the caller's cache, held open for its operation
// (cache_db::hold_cache_connection): a pass over many titles opens it once.
rt::Task<SaveRunStatus> backup_subject_in(std::shared_ptr<const SaveEngine> engine, cache_db::LocalCache cache,
                                          std::string subject, bool force);

// Now in whole seconds since 1970, on the engine's clock when it has one.
std::int64_t now_secs(const SaveEngine& engine);

}  // namespace pq::save_sync
