#pragma once

namespace pq::app {

// Starts the logger and the task runtime, then the application. Returns the
// process exit code.
int run();

}  // namespace pq::app
