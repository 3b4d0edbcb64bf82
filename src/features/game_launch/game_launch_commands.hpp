#pragma once
// The command that starts an installed owned game.
namespace pq::ipc {
class CommandTable;
}

namespace pq::game_launch {

void register_game_launch_commands(ipc::CommandTable& table);

}  // namespace pq::game_launch
