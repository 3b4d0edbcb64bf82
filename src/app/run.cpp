#include "app/run.hpp"

#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/paths.hpp"
#include "runtime/runtime.hpp"

namespace pq::app {

int run() {
  set_current_thread_name("main");
  log::Config config;
  config.folder = logs_dir();
  log::init(config);
  install_crash_hook();
  log::info(log::kLibTarget, "[startup] Pylora Quenfel starting");
  {
    rt::Runtime runtime;
    rt::HeadlessMainLoop main_loop;
    rt::set_main_thread(&main_loop);
    // Until the window exists the main loop only proves the round trip
    // between the task pool and the main thread, then ends.
    auto started = [&main_loop]() -> rt::Task<void> {
      co_await rt::run_on_main([] { log::info(log::kLibTarget, "[startup] runtime ready"); });
      main_loop.quit();
    };
    runtime.spawn(started());
    main_loop.run();
    rt::set_main_thread(nullptr);
  }
  log::info(log::kLibTarget, "[startup] shutting down");
  log::shutdown();
  return 0;
}

}  // namespace pq::app
