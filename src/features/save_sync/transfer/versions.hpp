#pragma once
// Moving one version of a subject's save between its folder and the cloud:
// reading the save files, uploading a version of them, rebuilding a
// version's files from its blocks, and exporting a version as a ZIP file.
// Downloading a version and putting it in place is the restore's
// (restore/version_restore.hpp).
//
// Folder work runs on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <functional>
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

// The scan fingerprint of the layout, taken at the engine's clock; none
// when it cannot be listed, or cannot tell (a file was stamped within the
// file system's tick of that moment): a none is never taken for unchanged,
// so such a folder is read again by the next backup. Read on the calling
// thread, which it may block on the disk; compute_scan_fingerprint
// reads it on the blocking pool.
std::optional<std::string> scan_fingerprint_now(const SaveEngine& engine, const cache_db::LocalCache& cache,
                                                const SaveState& row, const std::filesystem::path& folder,
                                                const std::optional<SaveUnit>& unit);
rt::Task<std::optional<std::string>> compute_scan_fingerprint(const SaveEngine& engine,
                                                              const cache_db::LocalCache& cache, const SaveState& row,
                                                              std::filesystem::path folder,
                                                              std::optional<SaveUnit> unit);
// The layout's files cut into blocks; a folder with no file gives
// nothing_to_back_up_error(), any other refusal a Local error with its text.
rt::Task<api::ApiResult<save_blocks::VersionFiles>> read_save_files(const SaveEngine& engine,
                                                                    const cache_db::LocalCache& cache,
                                                                    const SaveState& row, std::filesystem::path folder,
                                                                    std::optional<SaveUnit> unit);
// The same files with their hashes alone, no blocks (see
// save_blocks::hash_version_files).
// A file of `known` (when given) is taken with its known hash.
rt::Task<Result<save_blocks::VersionFiles>> read_save_file_hashes(const SaveEngine& engine,
                                                                  const cache_db::LocalCache& cache,
                                                                  const SaveState& row, std::filesystem::path folder,
                                                                  std::optional<SaveUnit> unit,
                                                                  const save_blocks::KnownFileHashes* known = nullptr);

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

// ---- steps a restore shares

// A local step's failure as the request road's.
api::ApiStatus local_status(Status status);
// Removes a folder on the blocking pool and waits; the outcome is not told.
rt::Task<void> remove_folder_in_background(std::filesystem::path folder);

// Fetches the version's blocks and writes its files into
// `destination`/"files" (each block straight into its files, or staged in
// `destination`/"blocks" first); `progress` (when set) sees the bytes done
// and the total (at least 1) after each block. `known` (when given) gets
// the files checked that did not change while they were checked (see
// check_version_files).
using JobProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;
rt::Task<api::ApiStatus> rebuild_version_files(const SaveEngine& engine, std::string subject, std::string version_id,
                                               const std::vector<save_blocks::FileEntry>& files,
                                               std::filesystem::path destination, JobProgress progress,
                                               save_blocks::KnownFileHashes* known = nullptr);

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

}  // namespace pq::save_sync
