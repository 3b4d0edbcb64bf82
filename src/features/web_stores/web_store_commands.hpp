#pragma once
#include "ipc/dispatcher.hpp"

namespace pq::web_stores {

// local_store_get/set/delete/entries/save, set_library_rating,
// get_library_rating and create_game_desktop_shortcut.
void register_local_store_commands(ipc::CommandTable& table);

}  // namespace pq::web_stores
