/*
 * Opens the sign-in view for a new sign-in. The command closes a leftover view, stores fresh
 * pending values in the flow, builds the authorise address from them and then creates the view on
 * the main thread. The view's navigation and load-failure callbacks carry the sign-in on from
 * there; the command itself returns without waiting for the user.
 */
#include "auth/sign_in_commands.hpp"

#include <fmt/format.h>

#include "api/backend.hpp"
#include "auth/auth_state.hpp"
#include "auth/config.hpp"
#include "auth/sign_in.hpp"
#include "auth/sign_in_view.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "shell/shell_commands.hpp"
#include "url/url.hpp"

namespace pq::auth {

using namespace ipc;

namespace {

// The main-thread part of start_login, from the window check on.
Status open_sign_in_view(fw::App& app, const std::string& authorize_url, bool keep_browsing_data) {
  fw::Backend& backend = app.backend();
  if (!backend.has_window(kMainWindowLabel)) return err("Main window not found");
  auto bounds = sign_in_webview_bounds(app, kMainWindowLabel);
  if (!bounds) return err(bounds.error());
  // The view starts on a blank page so that zoom and clearing are done before the first request to
  // the sign-in service; the real address is loaded last.
  auto blank = url::Url::parse("about:blank");
  if (!blank) return err("Invalid blank URL: about:blank");

  fw::WebviewConfig view;
  view.label = std::string(kSignInWebviewLabel);
  view.url = blank->href();
  // The callbacks live as long as the view, which belongs to the app, so a strong handle in them
  // could keep the app alive through itself. Once the app is gone, navigation is refused.
  std::weak_ptr<fw::App> weak = app.handle();
  view.on_navigation = [weak](const std::string& url) {
    auto handle = weak.lock();
    return handle && guard_sign_in_navigation(handle, url);
  };
  // Unreachable sign-in pages end the sign-in with an error the page shows,
  // instead of leaving the engine's error page over the window.
  view.on_load_failed = [weak](const std::string& url, const std::string& error) {
    auto handle = weak.lock();
    if (handle) report_sign_in_load_failure(handle, url, error);
  };
  view.x = bounds->x;
  view.y = bounds->y;
  view.width = bounds->width;
  view.height = bounds->height;
  PQ_TRY_STATUS(backend.create_webview(kMainWindowLabel, std::move(view)));

  (void)backend.set_zoom(kSignInWebviewLabel, shell::ui_zoom_factor(app));
  if (!keep_browsing_data) {
    if (auto cleared = backend.clear_browsing_data(kSignInWebviewLabel); !cleared)
      log::error(auth::kLogTarget, "Failed to clear auth webview browsing data: {}", cleared.error());
  }
  // Parsed only to reject a malformed address; the view is sent the text as it was built.
  auto target = url::Url::parse(authorize_url);
  if (!target) return err(fmt::format("Invalid auth URL: {}", "not an absolute URL"));
  return backend.navigate(kSignInWebviewLabel, authorize_url);
}

}  // namespace

rt::Task<Status> start_login(fw::AppHandle app, std::shared_ptr<auth::AuthState> auth,
                             std::shared_ptr<auth::SignInFlow> flow, std::optional<std::string> login_hint) {
  // Awaited before the new view is made, because both use the same label.
  auto close_old = [app] {
    if (app->backend().has_webview(kSignInWebviewLabel)) (void)app->backend().close_webview(kSignInWebviewLabel);
  };
  co_await rt::run_on_main(std::move(close_old));

  auth::PendingLogin pending = auth::new_pending_login();
  // Stored before the view opens, so a redirect that comes back at once finds its state and
  // verifier.
  flow->begin(pending);
  // A hint of only spaces counts as none: it is left out of the address and the browsing data is
  // cleared. A real hint keeps that data, so the sign-in service may recognise the user.
  const bool hint_used = login_hint && !trim_ascii(*login_hint).empty();
  std::string authorize_url =
      auth::build_authorize_url(auth->config(), pending, auth->backend().ui_locale(),
                                hint_used ? std::optional<std::string_view>(*login_hint) : std::nullopt);

  auto open = [app, authorize_url, hint_used] { return open_sign_in_view(*app, authorize_url, hint_used); };
  co_return co_await rt::run_on_main(std::move(open));
}

void register_sign_in_view_commands(ipc::CommandTable& table) {
  table
      .add_async("start_login", &start_login, AppArg{}, SharedState<auth::AuthState>{"auth_state"},
                 SharedState<auth::SignInFlow>{"sign_in_flow"}, Arg<std::optional<std::string>>{"login_hint"})
      .doc(
          " Start the OAuth login flow in a child webview below the custom title bar.\n"
          " When `login_hint` is set (typically an email), the sign-in page pre-fills it.");
}

}  // namespace pq::auth
