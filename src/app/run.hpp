#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/services.hpp"
#include "auth/credentials.hpp"
#include "framework/app.hpp"
#include "ipc/dispatcher.hpp"
#include "platform/shell.hpp"

namespace pq::desktop {
class DesktopHost;
}
namespace pq::rt {
class Runtime;
}

namespace pq::app {

// Assembles the application (commands, context, plug-ins in their fixed
// order, managed state, invoke handler, set-up hook) and runs it. Returns the
// process exit code.
int run(int argc, char** argv);

// The assembly without running: for run() and for tests that drive the result
// on the headless backend.
// The sign-in state stands on the desktop's Secret Service and the roster
// file of the current user, both named after `identifier`, with the sign-in
// settings of this build.
fw::Builder assemble(std::shared_ptr<ipc::CommandTable> commands, std::vector<std::string> args,
                     std::shared_ptr<auth::AppIdentifier> identifier);
// The same with a sign-in state and a shell of the caller's (tests use an
// in-memory credential store, a fake sign-in service and a recording shell).
fw::Builder assemble(std::shared_ptr<ipc::CommandTable> commands, std::vector<std::string> args, AuthServices auth,
                     std::shared_ptr<platform::Shell> shell);

// The assembled application in the desktop window: adds the window plug-in,
// builds on `host` and attaches, and installs the main webview's guards (its
// navigation, page loads and new windows) and the hand-over of a second
// start. The caller then runs it with fw::Builder::run, or, when the host
// opened the window before the application was built, runs the set-up hook
// itself (fw::Builder::set_up) from the host's ready.
fw::AppHandle build_in_window(fw::Builder builder, fw::AppContext context, desktop::DesktopHost& host,
                              rt::Runtime& runtime);

// Installs the main webview's navigation, page-load and new-window guards on
// `host`, acting through `app`'s shell (part of build_in_window).
void guard_main_view(desktop::DesktopHost& host, fw::AppHandle app);

}  // namespace pq::app
