#pragma once
// A save-sync row as the library shows it, and the folder actions on a row:
// an emulator's save-state folder and the folder to reveal.
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "save_sync/records/state_records.hpp"
#include "save_sync/records/sync_records_external.hpp"
#include "save_sync/rows/rows.hpp"

namespace pq::save_sync {

LibraryCloud library_cloud_view(const SaveState& row, const std::optional<CloudSaveSummary>& summary,
                                const std::optional<ExternalGame>& external);
// Records `folder` as the row's save-state folder when it exists and does not
// overlap the battery save folder; the next backup compares afresh.
Status set_save_state_folder(const SaveRows& rows, const std::string& subject, const std::string& folder);
// The nearest existing folder of the row's save folder (or of `folder`, which
// must be one of the row's folders).
Result<std::filesystem::path> reveal_folder_target(const cache_db::LocalCache& cache, const std::string& subject,
                                                   const std::optional<std::string>& folder);

}  // namespace pq::save_sync
