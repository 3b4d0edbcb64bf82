// Start-up of the desktop host to the page's DOMContentLoaded, then its idle
// memory: the launcher's window, web view, schemes, policy and single instance,
// loading the embedded web interface, with the program's full command table
// assembled first, as the launcher does before its window opens.
#include <cstdio>
#include <cstdlib>

#include <glib.h>

#include "assets/policy.hpp"
#include "bench_page.hpp"
#include "core/paths.hpp"
#include "desktop/desktop_host.hpp"
#include "program/commands.hpp"

int main(int argc, char** argv) {
  pq::bench::ms_since_spawn();
  const int idle_ms = std::getenv("PQ_BENCH_IDLE_MS") ? std::atoi(std::getenv("PQ_BENCH_IDLE_MS")) : 3000;
  const auto commands = pq::program::build_command_table();
  pq::bench::BenchPage page;
  auto table = page.table();

  pq::desktop::HostConfig config;
  config.application_id = "com.kolvat.pylora-quenfel-desktop.bench";
  config.assets = &table;
  config.page_policy =
      pq::assets::policy_header(pq::assets::production_policy(), table.script_hashes_for_page("/index.html"));
  config.website_data_dir = pq::local_app_data_dir() / "webview";
  config.asset_scope_root = pq::roaming_app_data_dir();

  pq::desktop::DesktopHost* host = nullptr;
  double startup_ms = -1;
  pq::desktop::HostCallbacks callbacks;
  callbacks.on_ipc = [&](pq::desktop::IpcRequest req, pq::desktop::IpcResponder respond) {
    // The page's calls find their command as the launcher's would; every
    // one is answered null, as before the table was assembled.
    (void)commands.contains(req.command);
    respond({200, "application/json", "null"});
    if (req.command != pq::bench::kProbeCommand || startup_ms >= 0) return;
    startup_ms = pq::bench::ms_since_spawn();
    host->post([&, idle_ms] {
      g_timeout_add(
          static_cast<guint>(idle_ms),
          [](gpointer data) -> gboolean {
            auto* self = static_cast<std::pair<pq::desktop::DesktopHost*, double*>*>(data);
            pq::bench::print_result("host", *self->second);
            self->first->quit(0);
            return G_SOURCE_REMOVE;
          },
          new std::pair<pq::desktop::DesktopHost*, double*>(host, &startup_ms));
    });
  };
  pq::desktop::DesktopHost desktop(config, callbacks);
  host = &desktop;
  desktop.post([&] {
    g_timeout_add_seconds(
        60,
        [](gpointer h) -> gboolean {
          std::fprintf(stderr, "host: the page never reported DOMContentLoaded\n");
          static_cast<pq::desktop::DesktopHost*>(h)->quit(1);
          return G_SOURCE_REMOVE;
        },
        &desktop);
  });
  return desktop.run(argc, argv);
}
