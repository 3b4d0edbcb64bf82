#pragma once
// The set-up hook and the callbacks it installs.
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "ipc/dispatcher.hpp"

namespace pq::game_launch {
class GameLaunchState;
}

namespace pq::app {

// Finishes the assembly once the event loop runs: crash hook, the window
// "main", start-up tasks, the deep-link listener and the window listener.
Status setup_app(fw::App& app, const std::shared_ptr<ipc::CommandTable>& commands);

// A second start of the program: brings "main" forward and hands the links
// among its arguments to the deep-link plug-in.
void on_second_instance(fw::App& app, std::vector<std::string> args, std::string cwd);
// A resize of "main" re-fits the sign-in view.
void on_main_window_event(fw::App& app, const fw::WindowEvent& event);

// What the play sessions borrow from the running application: the
// "sharePerformanceData" preference (the hardware feature's reader), the
// device address of reports, the save observer and the SDK sync queue's file.
void lend_to_play_sessions(fw::App& app, game_launch::GameLaunchState& sessions);

// Creates the window "main" from the configuration (or default settings).
Status create_main_window(fw::App& app);

}  // namespace pq::app
