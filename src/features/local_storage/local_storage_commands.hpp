#pragma once
#include <functional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "ipc/dispatcher.hpp"

namespace pq::local_storage {

// The storage view of the installs on this device and an owned game's
// install folder.
void register_local_storage_commands(ipc::CommandTable& table);
// Starts the background measuring of install sizes (once; the set-up hook).
// `active_play_game_ids` gives the games being played, during which the
// measuring waits; unset: no play is seen.
void start_local_storage_worker(fw::App& app, std::function<std::vector<std::string>()> active_play_game_ids = {});
void register_uninstall_commands(ipc::CommandTable& table);

}  // namespace pq::local_storage
