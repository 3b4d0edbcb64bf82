// The sign-in road in a real window: the page calls start_login, the sign-in
// view opens over the main view on a loopback sign-in service, that service
// sends it on to the redirect URI with a code and a state, the guard stops
// the redirect inside the sign-in view, and the main page receives
// "oauth-callback" with exactly that code and state.
#include <glib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/config.hpp"
#include "assets/policy.hpp"
#include "auth/auth_state.hpp"
#include "auth/session_cache.hpp"
#include "auth/sign_in.hpp"
#include "auth/sign_in_view.hpp"
#include "desktop/desktop_host.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/memory_credential_store.hpp"
#include "framework/app.hpp"
#include "ipc/guard.hpp"
#include "platform/credential_store.hpp"
#include "program/commands.hpp"
#include "support/app_fixture.hpp"
#include "support/asset_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/window_test.hpp"
#include "url/url.hpp"

namespace {

// The element with id "app" stays empty: this page's sole purpose is to run the module script,
// which does the calling and the reporting.
const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script type="module" src="/assets/app.js"></script></head>
<body><div id="app"></div></body></html>)";

// The listener is added before start_login is sent, so the event can't arrive unheard. The report
// is turned into text when the event comes in, so results.start may be absent from it; the checks
// in main don't look at it.
const char* kScript = R"js(
const call = async (cmd, body) => {
  const r = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {method: "POST", body: JSON.stringify(body)});
  return {status: r.status, text: await r.text()};
};
const results = {};
window.addEventListener("pq-native-event", async (e) => {
  if (!e.detail.event.startsWith("oauth-callback")) return;
  results.event = e.detail.event;
  results.payload = e.detail.payload;
  results.page = location.href;
  await call("report", results);
});
call("start_login", {loginHint: null}).then((r) => { results.start = r; });
)js";

// The sign-in service's pages: the authorise page moves on to a second page of
// the service, which redirects to the redirect URI with the code and the state.
const char* kAuthorizePage = R"(<!doctype html><html><body>Signing in...
<script>setTimeout(() => {
  location.href = "/api/auth/continue" + location.search + "&w=" + innerWidth + "&h=" + innerHeight;
}, 50);</script>
</body></html>)";

// Used both in the redirect and in the expected payload. It holds just letters, digits and
// hyphens, so it can be put into a URL and into JSON without escaping.
constexpr const char* kCode = "e2e-code-7Q";

// A recorded target is a path with a query, so a made-up origin is put in front to give the parser
// an absolute URL: "/x?state=abc" with key "state" gives "abc". A target that doesn't parse and a
// missing key both give "".
std::string query_value(const std::string& target, const char* key) {
  auto url = pq::url::Url::parse("http://service.test" + target);
  return url ? url->query_value(key).value_or("") : "";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pq;
  testing::AssetFixture fixture{{"/index.html", kPage}, {"/assets/app.js", kScript}};
  auto table = fixture.table();

  testing::FakeBackend service;
  // The state travels by query: the authorise page hands its whole search string to the continue
  // page and adds w and h, so the second handler can echo the state it was given. Other paths get
  // a 404.
  service.set_handler([](const testing::RecordedRequest& r) {
    if (r.path() == "/api/auth/oauth2/authorize") return testing::FakeReply::text(200, kAuthorizePage, "text/html");
    if (r.path() == "/api/auth/continue") {
      std::string location =
          auth::sign_in_redirect_uri() + "?code=" + kCode + "&state=" + query_value(r.target, "state");
      return testing::FakeReply::text(302, "").with_header("Location", location);
    }
    return testing::FakeReply::text(404, "");
  });

  pq::testing::TempDir dir;
  auto services = pq::testing::memory_auth_services(
      dir.path(), auth::AuthConfig{service.origin(), "pylora-desktop", "https://api.example.test"});

  testing::Checks check;
  testing::TestWindow window(testing::test_host("sign-in", table), std::vector<std::string>(argv, argv + argc));
  auto& backend = window.backend;
  backend.set_navigation_hooks(
      {[](const std::string& url, bool) { return url == "about:blank" || url.rfind("app://localhost", 0) == 0; },
       nullptr, nullptr});

  auto commands = std::make_shared<ipc::CommandTable>(program::build_command_table());
  std::string report;
  bool view_closed_after = false;
  fw::Builder builder;
  // The test keeps its own shared pointers in services, which is how it can still read the pending
  // sign-in once the window loop has ended.
  builder.manage_shared(services.state);
  builder.manage_shared(services.sign_in);
  // Each call passes the guard first. An admitted "report" is taken here, before the command table
  // would be asked for it; the other admitted commands are dispatched as in the program.
  builder.invoke_handler([&](fw::Invoke& invoke) {
    return ipc::guard_invoke(invoke, [&](fw::Invoke& admitted) {
      const auto& m = admitted.message;
      if (m.command != "report") return commands->dispatch(admitted);
      // A body that isn't text leaves the report empty, which the first check after the run turns
      // into a failure.
      report = std::holds_alternative<std::string>(m.body) ? std::get<std::string>(m.body) : "";
      admitted.resolver.resolve_json("null");
      // The view closes right after the event; look again a moment later.
      g_timeout_add(
          500,
          [](gpointer data) -> gboolean {
            auto* b = static_cast<desktop::DesktopHost*>(data);
            // The exit code carries the finding out of the loop: 2 if the view labelled "auth" is
            // still there half a second after the report, 0 if it is gone.
            b->quit(b->has_webview("auth") ? 2 : 0);
            return G_SOURCE_REMOVE;
          },
          &backend);
      return true;
    });
  });
  builder.setup([](fw::App& a) -> Status {
    fw::WindowConfig main;
    main.width = 1024;
    main.height = 700;
    return a.backend().create_window(main);
  });
  fw::AppContext context = app::build_app_context();
  auto app = builder.build(std::move(context), backend, window.runtime);
  backend.attach(app);
  window.time_limit(60);
  fw::Builder::run(app, backend);
  view_closed_after = backend.exit_code() == 0;
  rt::set_main_thread(nullptr);

  std::string state;
  // This page never exchanges the code, so the attempt begun by start_login is still pending here
  // and its state can be compared with what the page and the service saw.
  if (auto pending = services.sign_in->pending()) state = pending->state;
  std::printf("report: %s\n", report.c_str());
  auto has = [&](const std::string& s) { return report.find(s) != std::string::npos; };
  check(!report.empty(), "the main page reported back");
  // The length check also supports the later ones: with an empty state, a request lacking the
  // parameter would compare equal, since query_value gives "" for it.
  check(state.size() == 32, "start_login kept a pending sign-in");
  check(has(R"("event":"oauth-callback")"), "the main page received oauth-callback");
  // The closing brace is part of the text searched for, so a payload with a further field after
  // the state would not match.
  check(has(std::string(R"("payload":{"code":")") + kCode + R"(","state":")" + state + R"("})"),
        "the event carries the redirect's code and the pending state");
  check(has(R"("page":"app://localhost/index.html")"), "the main view stayed on its page");
  check(view_closed_after, "the sign-in view was closed after the redirect");

  bool authorize_seen = false, continue_seen = false;
  std::string seen_size;
  for (const auto& r : service.requests()) {
    if (r.path() == "/api/auth/oauth2/authorize") {
      // Assigned, not accumulated: if the authorise page were requested more than once, the last
      // request would decide.
      authorize_seen = query_value(r.target, "state") == state &&
                       query_value(r.target, "redirect_uri") == "http://app.localhost/callback";
    }
    if (r.path() == "/api/auth/continue") {
      continue_seen = true;
      seen_size = query_value(r.target, "w") + "x" + query_value(r.target, "h");
    }
  }
  check(authorize_seen, "the sign-in view loaded the authorise page with the state and redirect URI");
  check(continue_seen, "the service's own second page loaded in the sign-in view");
  // The window is 1024 x 700 at scale 1 and zoom 1: the view fills it below the 40 px bar.
  check(seen_size == "1024x660", "the sign-in view fills the window below the bar (saw " + seen_size + ")");
  return check.finish();
}
