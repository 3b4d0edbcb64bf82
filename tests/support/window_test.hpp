#pragma once
// What every real-window test program sets up: the host settings of a test
// window, the runtime and the desktop host with the main thread on it, a time
// limit on the run, and the tally of checks printed at the end.
#include <glib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.hpp"
#include "assets/policy.hpp"
#include "desktop/desktop_host.hpp"
#include "runtime/runtime.hpp"

namespace pq::testing {

// The checks of one program, each printed as "ok" or "FAIL".
class Checks {
 public:
  void operator()(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    ++checks_;
    if (!ok) ++failures_;
  }
  // Prints the tally; the program's exit code.
  int finish() const {
    std::printf("%d passed, %d failed\n", checks_ - failures_, failures_);
    return failures_ ? 1 : 0;
  }

 private:
  int checks_ = 0;
  int failures_ = 0;
};

// The host settings of a test window: the application id
// "com.kolvat.pylora-quenfel-desktop.e2e-<name>", `table`'s pages under
// `policy` with the page's own script hashes and `extra_script_hashes`, no
// single-instance lock, and the page's console on standard output.
inline desktop::HostConfig test_host(std::string_view name, const assets::AssetTable& table,
                                     std::vector<std::string> extra_script_hashes = {},
                                     const assets::Policy& policy = assets::production_policy()) {
  desktop::HostConfig host;
  host.application_id = "com.kolvat.pylora-quenfel-desktop.e2e-" + std::string(name);
  host.assets = &table;
  auto hashes = table.script_hashes_for_page("/index.html");
  hashes.insert(hashes.end(), extra_script_hashes.begin(), extra_script_hashes.end());
  host.page_policy = assets::policy_header(policy, hashes);
  host.single_instance = false;
  host.console_to_stdout = true;
  return host;
}

// A real window: a runtime of two workers and the desktop host as the
// application's backend, the main thread from construction on; the program
// releases it with rt::set_main_thread(nullptr) once the run is over.
class TestWindow {
 public:
  TestWindow(desktop::HostConfig host, std::vector<std::string> args)
      : backend(with_args(std::move(host), std::move(args))) {
    rt::set_main_thread(&backend);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // Ends the run with exit code 1 after `seconds`: `on_timeout` runs first,
  // or "FAIL timed out" is printed when there is none.
  void time_limit(unsigned seconds, std::function<void()> on_timeout = {}) {
    struct Limit {
      desktop::DesktopHost* backend;
      std::function<void()> on_timeout;
    };
    auto* limit = new Limit{&backend, std::move(on_timeout)};
    backend.post([seconds, limit] {
      g_timeout_add_seconds_full(
          G_PRIORITY_DEFAULT, seconds,
          [](gpointer data) -> gboolean {
            auto* l = static_cast<Limit*>(data);
            if (l->on_timeout)
              l->on_timeout();
            else
              std::printf("FAIL timed out\n");
            l->backend->quit(1);
            return G_SOURCE_REMOVE;
          },
          limit, [](gpointer data) { delete static_cast<Limit*>(data); });
    });
  }

  // The backend outlives the runtime: a command still running when the run
  // ends answers through the host, so the task threads stop first.
  desktop::DesktopHost backend;
  rt::Runtime runtime{{.worker_threads = 2}};

 private:
  static desktop::HostConfig with_args(desktop::HostConfig host, std::vector<std::string> args) {
    host.args = std::move(args);
    return host;
  }
};

}  // namespace pq::testing
