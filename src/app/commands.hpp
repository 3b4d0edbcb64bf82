#pragma once
// The program's commands: each feature registers its own with
// register_<feature>_commands.
#include "app/dispatcher.hpp"
#include "library/media.hpp"

namespace pq::app {

// set_ui_zoom, write_frontend_log, open_web_link, open_external_url and
// take_game_launch_request; all synchronous.
void register_shell_commands(CommandTable& table);
void register_request_commands(CommandTable& table);
// local_store_get/set/delete/entries/save, set_library_rating,
// get_library_rating and create_game_desktop_shortcut.
void register_local_store_commands(CommandTable& table);
// The owned library: its reads (cache-backed), the favourite and DLC switches.
void register_library_commands(CommandTable& table);
// The store: home, browse, game and DLC pages, reviews, tags, wishlist, cart.
void register_store_commands(CommandTable& table);
void register_downloads_commands(CommandTable& table);
// The storage view of the installs on this device and an owned game's
// install folder.
void register_local_storage_commands(CommandTable& table);
// Starts the background measuring of install sizes (once; the set-up hook).
void start_local_storage_worker(fw::App& app);
void register_uninstall_commands(CommandTable& table);
// Library images shown from, and downloaded into, the account's media cache.
library::LibraryMedia& media_cache_for_library();

// Every command of the program.
CommandTable build_command_table();

}  // namespace pq::app
