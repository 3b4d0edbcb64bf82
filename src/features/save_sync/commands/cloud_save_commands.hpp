#pragma once
// The cloud-save commands: a title's save folder (picked, listed, revealed,
// proposed and confirmed), leaving a game out of cloud saves, backups,
// restores and conflicts, the title's cloud settings and versions, storage
// usage and trimming, the machines that sync, shares of a version, and the
// save-portability report.
#include "ipc/dispatcher.hpp"

namespace pq::save_sync {

void register_cloud_save_commands(ipc::CommandTable& table);

}  // namespace pq::save_sync
