#pragma once
#include "framework/app.hpp"
#include "ipc/dispatcher.hpp"

namespace pq::local_storage {

// The storage view of the installs on this device and an owned game's
// install folder.
void register_local_storage_commands(ipc::CommandTable& table);
// Starts the background measuring of install sizes (once; the set-up hook).
void start_local_storage_worker(fw::App& app);
void register_uninstall_commands(ipc::CommandTable& table);

}  // namespace pq::local_storage
