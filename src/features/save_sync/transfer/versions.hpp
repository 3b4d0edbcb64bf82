#pragma once
// Moving one version of a subject's save between its folder and the cloud:
// reading the save files, uploading a version of them, downloading a version
// into a staging folder, restoring a version into the save folder, and
// exporting a version as a ZIP file.
//
// Folder work runs on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "api/error.hpp"
#include "cache_db/db.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"
#include "save_blocks/save_folder.hpp"
#include "save_blocks/version_records.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/records/cloud_records.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/transfer/progress.hpp"

namespace pq::save_sync {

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
// The same files with their hashes alone, no blocks (see
// save_blocks::hash_version_files).
rt::Task<Result<save_blocks::VersionFiles>> read_save_file_hashes(const SaveEngine& engine,
                                                                  const cache_db::LocalCache& cache,
                                                                  const SaveState& row, std::filesystem::path folder,
                                                                  std::optional<SaveUnit> unit);

// ---- the backend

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
// records the new version on the run's row.
rt::Task<api::ApiStatus> upload_save_version(const SaveEngine& engine, const RunProgress& run, CancelFlag cancel,
                                             UploadInput input);

// ---- download and restore

// "<cache>/save-staging/pylora-save-restore-<id>-<seconds>": the id must
// read as a UUID so it can never add a path segment.
Result<std::filesystem::path> create_version_staging_dir(const cache_db::LocalCache& cache,
                                                         const std::string& version_id, std::int64_t now_secs);
// Deletes the staging folders earlier runs left, once per process run.
void clear_version_staging(const cache_db::LocalCache& cache, SaveSyncState& state);
// The same folder, made after the once-a-process cleanup has run (it runs
// here if it has not yet), so that cleanup never removes it.
Result<std::filesystem::path> create_version_staging_dir(const cache_db::LocalCache& cache, SaveSyncState* state,
                                                         const std::string& version_id, std::int64_t now);

// Downloads the version into `destination`/"files": its archive, or its
// blocks put back together. The fingerprint of the version's files when it
// came as blocks. The run's row is shown the progress, not written.
rt::Task<api::ApiResult<std::optional<std::string>>> download_saved_version(const SaveEngine& engine,
                                                                            const RunProgress& run,
                                                                            std::string version_id,
                                                                            save_blocks::VersionPayload payload,
                                                                            std::filesystem::path destination);

struct RestoreFailure {
  api::Error error;
  bool put_in_place = false;  // failed while the files were being put in place
};
inline const std::string& error_text(const RestoreFailure& e) { return e.error.text(); }

// Writes the version into the folder (the current files set aside), then
// adopts it as the local base when the folder now matches it, or publishes
// the folder as a new version (with force) when it does not. A version that
// is not the cloud's head of its unit (`cloud_head` false: an older version
// the user went back to) is always published, so that it becomes the
// current save here and in the cloud instead of a conflict with the head.
// The aside folder, when anything was set aside.
rt::Task<Result<std::optional<std::string>, RestoreFailure>> restore_version_files(
    const SaveEngine& engine, const RunProgress& run, CancelFlag cancel, std::filesystem::path target,
    std::string version_id, std::optional<SaveUnit> unit, bool cloud_head = true);

// ---- export

// The temporary folder of a version's export, made private (0700) in the
// system's temporary folder: "pylora-save-export-<id>-<ns>-" and six random
// letters; the id must read as a UUID.
Result<std::filesystem::path> save_export_temp_dir(const std::string& version_id, std::int64_t now_nanos);
// Writes the version as a ZIP file at `target` (its archive as it is, or its
// files rebuilt from their blocks and packed), first under "<target>.part",
// renamed only once complete; after a failure no part file is left and an
// earlier target stays as it was.
rt::Task<api::ApiStatus> export_save_version(const SaveEngine& engine, std::string subject, std::string version_id,
                                             std::filesystem::path target);

// Puts back the files of restores a killed run left half done.
void mend_restores_at_start(const SaveEngine& engine);

// Prunes the old aside folders beside the save folder and the state folder,
// on the blocking pool; the outcome is not told.
rt::Task<void> prune_beside(const SaveEngine& engine, save_blocks::SaveLocation location);

}  // namespace pq::save_sync
