#pragma once
// A saved version put in place: its staging folder in the account's cache,
// its download there (its archive, or its blocks put back together), the
// save folder's files set aside and the staged ones moved in
// (restore_files.hpp), the folder then adopted as the version or published
// as a new one; the aside folders pruned, and at start-up the restores a
// killed run left half done put back. A backup that finds the cloud ahead
// pulls through here too.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "api/error.hpp"
#include "cache_db/db.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"
#include "save_blocks/save_folder.hpp"
#include "save_blocks/version_records.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/shared/progress.hpp"

namespace pq::save_sync {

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
// `known` (when given) gets the hashes of the files checked (see
// check_version_files).
rt::Task<api::ApiResult<std::optional<std::string>>> download_saved_version(
    const SaveEngine& engine, const RunProgress& run, std::string version_id, save_blocks::VersionPayload payload,
    std::filesystem::path destination, save_blocks::KnownFileHashes* known = nullptr);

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

// Puts back the files of restores a killed run left half done.
void mend_restores_at_start(const SaveEngine& engine);

// Prunes the old aside folders beside the save folder and the state folder,
// on the blocking pool; the outcome is not told.
rt::Task<void> prune_beside(const SaveEngine& engine, save_blocks::SaveLocation location);

}  // namespace pq::save_sync
