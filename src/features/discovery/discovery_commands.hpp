#pragma once
// The commands of game discovery: the pass, accepting and rejecting what it
// found, and the games forgotten on this device.
#include "ipc/dispatcher.hpp"

namespace pq::discovery {
void register_discovery_commands(ipc::CommandTable& table);
}
