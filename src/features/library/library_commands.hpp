#pragma once
#include "ipc/dispatcher.hpp"

namespace pq::library {

// The owned library: its reads (cache-backed), the favourite and DLC switches.
void register_library_commands(ipc::CommandTable& table);

}  // namespace pq::library
