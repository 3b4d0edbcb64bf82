#pragma once
// The download half of a restore: the version's address asked for, and its
// files rebuilt from its blocks (fetched, written into the files, checked).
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

// ---- the backend

// GET "/cloud-saves/{subject}/versions/{id}/url?device_address=...".
rt::Task<api::ApiResult<save_blocks::VersionPayload>> fetch_version_payload(const SaveEngine& engine,
                                                                            std::string subject,
                                                                            std::string version_id);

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

}  // namespace pq::save_sync
