#pragma once
// The files of a subject's save as the backup and the restore both read
// them: the scan fingerprint, the files cut into blocks or only hashed, and
// the local steps both take.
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
#include "save_sync/shared/progress.hpp"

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

// ---- steps the backup and the restore share

// A local step's failure as the request road's.
api::ApiStatus local_status(Status status);
// Removes a folder on the blocking pool and waits; the outcome is not told.
rt::Task<void> remove_folder_in_background(std::filesystem::path folder);

}  // namespace pq::save_sync
