#pragma once
// Settling a conflict between a title's local save and its newest cloud
// version: the local side uploaded over the cloud, the cloud side restored
// (unit by unit for a title kept world by world), or both, the cloud side
// kept in a folder beside the save folder before the local side goes up.
#include <memory>
#include <string>

#include "api/error.hpp"
#include "runtime/task.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/records/state_records.hpp"
#include "save_sync/restore/restore_outcomes.hpp"
#include "save_sync/restore/subject_restore.hpp"

namespace pq::save_sync {

// "There is no cloud version to restore for this title."
api::Error no_cloud_version_error();

// `keep` is "local", "cloud" or "both"; anything else is refused once the
// row has been read. A unit's failure leaves the units before it done.
rt::Task<api::ApiResult<ConflictResolution>> resolve_subject_conflict(std::shared_ptr<const SaveEngine> engine,
                                                                      const SubjectRestoreHooks& hooks,
                                                                      OutcomeTracker& outcomes, std::string subject,
                                                                      std::string keep, bool confirmed);

}  // namespace pq::save_sync
