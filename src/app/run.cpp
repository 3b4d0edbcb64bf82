#include "app/run.hpp"

#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/paths.hpp"

namespace pq::app {

int run() {
  set_current_thread_name("main");
  log::Config config;
  config.folder = logs_dir();
  log::init(config);
  install_crash_hook();
  log::info(log::kLibTarget, "[startup] Pylora Quenfel starting");
  log::info(log::kLibTarget, "[startup] shutting down");
  log::shutdown();
  return 0;
}

}  // namespace pq::app
