// The launcher as a user meets it: the embedded web interface in the real
// window shows the sign-in page; a click on "Sign in" opens the sign-in view
// on a loopback sign-in service, which redirects with a code; the page
// exchanges it (PKCE checked by the service, the account verified by the
// backend) and lands on the shell.
//
// PQ_E2E_SCREENSHOT=<folder> keeps a picture of the screen at each stage.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/config.hpp"
#include "app/run.hpp"
#include "assets/asset_table.hpp"
#include "assets/policy.hpp"
#include "auth/auth_state.hpp"
#include "core/paths.hpp"
#include "desktop/desktop_host.hpp"
#include "desktop/window_plugin.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_sign_in.hpp"
#include "framework/app.hpp"
#include "program/commands.hpp"
#include "shell/navigation.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/window_test.hpp"

namespace {

constexpr const char* kServerUserId = "5d1f3c2a-7b8e-4f90-a1b2-c3d4e5f60718";

void screenshot(const char* stage) {
  const char* folder = std::getenv("PQ_E2E_SCREENSHOT");
  if (!folder || !*folder) return;
  std::string command = std::string("import -window root '") + folder + "/web-sign-in-" + stage + ".png'";
  if (std::system(command.c_str()) != 0) std::printf("note: no screenshot for %s\n", stage);
}

// Asks the page the same question every 200 ms until `answer` says it is
// done; `answer` returns false to keep asking.
struct Poll {
  pq::desktop::DesktopHost* backend;
  std::string script;
  std::function<bool(const std::string&)> answer;

  static void start(std::shared_ptr<Poll> poll) {
    g_timeout_add(
        200,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<std::shared_ptr<Poll>*>(data);
          auto poll = *self;
          delete self;
          poll->backend->evaluate_in_webview("main", poll->script, [poll](pq::Result<std::string> r) {
            if (r && poll->answer(*r)) return;
            start(poll);
          });
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Poll>(std::move(poll)));
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace pq;
  testing::FakeSignIn service;
  testing::FakeBackend api;
  api.serve_auth_verify(kServerUserId);

  testing::TempDir dir;
  auto services = testing::memory_auth_services(
      dir.path(), auth::AuthConfig{service.origin(), "pylora-desktop", api.origin()}, api.origin());
  auto auth_state = services.state;

  const assets::AssetTable& table = assets::AssetTable::embedded();
  testing::Checks check;
  auto host = testing::test_host("web-sign-in", table);
  host.website_data_dir = dir.path() / "webview";
  host.asset_scope_root = roaming_app_data_dir();
  testing::TestWindow window(std::move(host), std::vector<std::string>(argv, argv + argc));
  auto& backend = window.backend;

  auto commands = std::make_shared<ipc::CommandTable>(program::build_command_table());
  auto app = app::build_in_window(
      app::assemble(commands, {"pylora-quenfel"}, std::move(services), platform::make_linux_shell()),
      app::build_app_context(), backend, window.runtime);

  bool saw_sign_in_page = false;
  std::string landed;
  window.time_limit(90, [] {
    std::printf("FAIL timed out\n");
    screenshot("timeout");
  });
  backend.post([&] {
    // First the sign-in page with its button, which a user clicks; then the
    // shell's side rail once the sign-in went through.
    auto shell = std::make_shared<Poll>(
        Poll{&backend, "document.querySelector('[data-testid=side-rail]') ? 'shell ' + location.pathname : 'waiting'",
             [&](const std::string& r) {
               if (r.rfind("shell", 0) != 0) return false;
               landed = r;
               screenshot("shell");
               backend.quit(0);
               return true;
             }});
    auto sign_in =
        std::make_shared<Poll>(Poll{&backend,
                                    "(() => { const b = document.querySelector('[data-testid=sign-in]');"
                                    " if (!b || b.disabled) return 'waiting'; b.click(); return 'clicked'; })()",
                                    [&, shell](const std::string& r) {
                                      if (r != "clicked") return false;
                                      saw_sign_in_page = true;
                                      screenshot("sign-in-page");
                                      Poll::start(shell);
                                      return true;
                                    }});
    Poll::start(sign_in);
  });
  fw::Builder::run(app, backend);
  rt::set_main_thread(nullptr);

  check(saw_sign_in_page, "the sign-in page showed its sign-in button and took the click");
  check(!landed.empty(), "the page landed on the shell (" + landed + ")");
  check(auth_state->session_account_id() == std::optional<std::string>("acct-1"),
        "the signed-in account is the service's account");
  check(auth_state->usable_session_user_id() == std::optional<std::string>(kServerUserId),
        "the session carries the backend's user id");
  check(service.token_requests() >= 1 && service.verifier_mismatches() == 0,
        "the sign-in service checked the PKCE verifier of the code exchange");
  bool verified = false;
  for (const auto& r : api.requests()) verified = verified || r.path() == "/api/auth/verify";
  check(verified, "the backend verified the new account");
  return check.finish();
}
