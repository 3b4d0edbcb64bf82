#pragma once
// The program's commands: each feature registers its own with
// register_<feature>_commands, and build_command_table calls them all.
#include "ipc/dispatcher.hpp"

namespace pq::program {

// The body of set_ui_zoom: the page's zoom (clamped and stored), then the
// sign-in view's over it; answers the factor applied.
Result<double> set_ui_zoom(fw::App& app, double factor);

// set_ui_zoom, write_frontend_log, open_web_link, open_external_url and
// take_game_launch_request; all synchronous.
void register_shell_commands(ipc::CommandTable& table);
// set_ui_locale and set_diagnostics_session.
void register_request_commands(ipc::CommandTable& table);

// Every command of the program.
ipc::CommandTable build_command_table();

}  // namespace pq::program
