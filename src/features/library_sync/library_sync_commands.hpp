#pragma once
// The library's commands over other launchers' games: the scan, the library
// items, games added from folders, and the launch and management of a game of
// another launcher.
#include "ipc/dispatcher.hpp"

namespace pq::library_sync {

void register_library_sync_commands(ipc::CommandTable& table);

}  // namespace pq::library_sync
