// The main view's guards in a real window: a page that sends the view to the
// loopback host's http form, or clicks a web link from a script, stays on the
// app, runs no command from elsewhere and opens nothing in the browser.
#include <glib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/config.hpp"
#include "app/run.hpp"
#include "desktop/desktop_host.hpp"
#include "fakes/recording_shell.hpp"
#include "framework/app.hpp"
#include "ipc/guard.hpp"
#include "support/asset_fixture.hpp"
#include "support/window_test.hpp"

namespace {

const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/assets/app.js"></script></head>
<body><a id="out" href="https://example.com/scripted-click">out</a></body></html>)";

// Leaving is tried only once the native side knows the page is up.
const char* kScript = R"js(
window.stillHere = "yes";
fetch("ipc://localhost/ready", {method: "POST", body: "{}"}).then(() => {
  document.getElementById("out").click();
  setTimeout(() => { location.href = "http://app.localhost/"; }, 200);
  setTimeout(() => { location.href = "https://a@app.localhost/"; }, 500);
});
)js";

}  // namespace

int main(int argc, char** argv) {
  using namespace pq;
  testing::AssetFixture fixture{{"/index.html", kPage}, {"/assets/app.js", kScript}};
  auto table = fixture.table();
  testing::Checks check;
  testing::TestWindow window(testing::test_host("navigation", table), std::vector<std::string>(argv, argv + argc));
  auto& backend = window.backend;

  auto shell = std::make_shared<platform::RecordingShell>();
  std::vector<std::string> commands;
  fw::Builder builder;
  builder.manage_shared(std::shared_ptr<platform::Shell>(shell));
  builder.invoke_handler([&](fw::Invoke& invoke) {
    return ipc::guard_invoke(invoke, [&](fw::Invoke& admitted) {
      commands.push_back(admitted.message.command);
      admitted.resolver.resolve_json("null");
      if (admitted.message.command != "ready") return true;
      // Time for both navigations to be decided and any page to start.
      g_timeout_add(
          2000,
          [](gpointer data) -> gboolean {
            auto* b = static_cast<desktop::DesktopHost*>(data);
            b->evaluate_in_webview("main", "window.stillHere", [b](Result<std::string> r) {
              std::printf("page answers: %s\n", r.ok() ? r->c_str() : r.error().c_str());
              b->quit(r.ok() && *r == "yes" ? 0 : 2);
            });
            return G_SOURCE_REMOVE;
          },
          &backend);
      return true;
    });
  });
  builder.setup([](fw::App& app) {
    fw::WindowConfig main;
    main.width = 900;
    main.height = 600;
    return app.backend().create_window(main);
  });
  auto app = builder.build(app::build_app_context(), backend, window.runtime);
  backend.attach(app);
  app::guard_main_view(backend, app);
  window.time_limit(60);
  fw::Builder::run(app, backend);

  const std::string url = backend.webview_url("main").value_or("");
  std::printf("view at: %s\n", url.c_str());
  check(backend.exit_code() == 0, "the app's page is still loaded and answers");
  check(url.rfind("app://localhost/", 0) == 0, "the view stays on the app");
  check(commands == std::vector<std::string>{"ready"}, "only the app page's own command ran");
  check(shell->calls().empty(), "nothing opened in the browser without the user's click");
  rt::set_main_thread(nullptr);
  return check.finish();
}
