#pragma once
// One subject's cloud state on this device: its cloud record, bringing its
// row in line with that record (the cached record stands in while offline),
// and leaving an external game out of cloud saves or taking it back in.
#include <optional>
#include <string>

#include "api/error.hpp"
#include "runtime/task.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/records/cloud_records.hpp"

namespace pq::save_sync {

// GET "/cloud-saves/{subject}".
rt::Task<api::ApiResult<CloudSaveDetail>> fetch_cloud_save(const SaveEngine& engine, std::string subject);

// Fetches the record and stores the recomputed state, unless another writer
// changed the row meanwhile. Offline, signed out, or for a title the cloud
// does not know, the cached record is used; any other failure is answered
// and nothing is written. A subject without a row has nothing to refresh.
rt::Task<api::ApiStatus> refresh_subject_state(const SaveEngine& engine, std::string subject);

// Sets (true or false) or clears (none) the cloud-save override of an
// external game, merges the answered games into the mirror of the account's
// cache and refreshes the subject.
rt::Task<api::ApiStatus> update_cloud_exclusion(const SaveEngine& engine, std::string subject,
                                                std::optional<bool> setting);

}  // namespace pq::save_sync
