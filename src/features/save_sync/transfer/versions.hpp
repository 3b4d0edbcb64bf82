#pragma once
// Publishing a version of a subject's save: its blocks the backend lacks
// sent and the version completed and recorded on the run's row. The files'
// reading is shared with the restore (shared/save_files.hpp); downloading a
// version and putting it in place is the restore's (restore/).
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
#include "save_sync/shared/save_files.hpp"

namespace pq::save_sync {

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

}  // namespace pq::save_sync
