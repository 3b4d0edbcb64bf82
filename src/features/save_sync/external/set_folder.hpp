#pragma once
// The user's own word on where a title saves: setting its save folder on
// this device (confirmed, earlier guesses and their ranking dropped), and the
// one road by which what this device learned about save folders reaches the
// backend.
#include <string>

#include "core/result.hpp"
#include "runtime/task.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/records/sync_records.hpp"

namespace pq::save_sync {

inline constexpr std::string_view kObservationsPath = "/cloud-saves/observations";

// Makes `folder` the subject's confirmed save folder, stores its recomputed
// status, and reports the folder as "confirmed" (and a pending proposal the
// user passed over as "rejected"). Fails with "{folder} is not a folder on
// this device." or the cache's or the mirror's error, writing nothing.
rt::Task<Status> set_save_folder(std::shared_ptr<const SaveEngine> engine, std::string subject, std::string folder);

// Sends one report. Offline or signed out, it waits in the queue as an
// "observe" operation; a refused report is logged and dropped.
rt::Task<void> post_observation(std::shared_ptr<const SaveEngine> engine, ObserveRequest request);

}  // namespace pq::save_sync
