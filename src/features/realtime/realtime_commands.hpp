#pragma once
#include "ipc/dispatcher.hpp"

namespace pq::realtime {

void register_realtime_commands(ipc::CommandTable& table);

}  // namespace pq::realtime
