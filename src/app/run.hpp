#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "framework/app.hpp"

namespace pq::app {

// Assembles the application (commands, context, plug-ins in their fixed
// order, managed state, invoke handler, set-up hook) and runs it. Returns the
// process exit code.
int run(int argc, char** argv);

// The assembly without running: for run() and for tests that drive the result
// on the headless backend.
fw::Builder assemble(std::shared_ptr<CommandTable> commands, std::vector<std::string> args);

// Builds the context on a thread of its own with an 8 MiB stack and waits
// for it.
fw::AppContext build_context_on_big_stack();

}  // namespace pq::app
