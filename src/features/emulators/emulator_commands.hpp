#pragma once
// The fifteen emulator and ROM folder commands.
#include "ipc/dispatcher.hpp"

namespace pq::emulators {

void register_emulator_commands(ipc::CommandTable& table);

}  // namespace pq::emulators
