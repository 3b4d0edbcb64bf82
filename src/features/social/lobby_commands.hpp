/*
 * Declares the one function that adds the lobby commands to a command table.
 */
#pragma once
#include "ipc/dispatcher.hpp"

namespace pq::social {

void register_lobby_commands(ipc::CommandTable& table);

}  // namespace pq::social
