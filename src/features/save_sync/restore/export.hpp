#pragma once
// A saved version exported as a ZIP file: its archive as it is, or its files
// rebuilt from their blocks (fetch.hpp) and packed.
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
