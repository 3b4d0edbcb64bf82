#include "app/setup.hpp"
#include "auth/sign_in_view.hpp"

#include "app/services.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "framework/plugins.hpp"
#include "local_storage/local_storage_commands.hpp"
#include "runtime/runtime.hpp"
#include "sdk_server/server.hpp"
#include "shell/deep_links.hpp"

namespace pq::app {

namespace {

// The signed-in session as the game SDK server reads it.
class AuthSdkSession final : public sdk_server::SdkSession {
 public:
  explicit AuthSdkSession(std::shared_ptr<auth::AuthState> auth) : auth_(std::move(auth)) {}
  bool has_usable_session() override { return auth_->has_usable_session(); }
  std::optional<std::string> usable_session_user_id() override { return auth_->usable_session_user_id(); }

 private:
  std::shared_ptr<auth::AuthState> auth_;
};

// The services that run beside the window: none of them is needed to show it.
void start_background_services(fw::App& app) {
  auto& runtime = app.runtime();
  // The session cache loads itself from the credential store, which may wait
  // on a keyring prompt: load it on the blocking pool before the window's
  // synchronous queries need it (the page asks only after the window shows).
  if (app.states().try_get<auth::AuthState>()) {
    auto load = [state = app.states().get_shared<auth::AuthState>()] { (void)state->cache().active_account_id(); };
    runtime.spawn(rt::spawn_blocking(std::move(load)), "load_session_cache");

    // The local server for running games; the application runs on without it
    // when it cannot listen.
    sdk_server::SdkServerState sdk_state;
    sdk_state.session = std::make_shared<AuthSdkSession>(app.states().get_shared<auth::AuthState>());
    if (app.states().try_get<api::FeatureContext>())
      sdk_state.features = app.states().get_shared<api::FeatureContext>();
    runtime.spawn(sdk_server::serve_sdk_api(std::move(sdk_state)), "serve_sdk_api");
  }
  local_storage::start_local_storage_worker(app);
}

}  // namespace

Status create_main_window(fw::App& app) {
  fw::WindowConfig config;
  for (const auto& w : app.config().windows)
    if (w.label == "main") config = w;
  config.label = "main";
  return app.create_window(config);
}

Status setup_app(fw::App& app, const std::shared_ptr<ipc::CommandTable>&) {
  install_crash_hook();
  PQ_TRY_STATUS(create_main_window(app));
  // The program declares no typed events: nothing to mount.
  // The sign-in state's events and the backend's "api-error" go out through
  // the running application.
  if (auto* sink = app.states().try_get<AuthEventSink>()) sink->set_app(app.handle());

  // Background services start once the window has been drawn, so that
  // showing it waits for none of them.
  std::weak_ptr<fw::App> starting = app.handle();
  app.after_first_draw([starting] {
    if (auto a = starting.lock()) start_background_services(*a);
  });

  auto handle = app.handle();
  std::weak_ptr<fw::App> weak = handle;
  app.listen(fw::DeepLinkPlugin::kNewUrlEvent, [weak](const fw::Event& event) {
    if (auto a = weak.lock()) shell::handle_deep_links(*a, event);
  });
  // The sign-in view follows the main window's size.
  if (app.has_window("main"))
    app.on_window_event("main", [weak](const fw::WindowEvent& event) {
      if (auto a = weak.lock()) on_main_window_event(*a, event);
    });
  return {};
}

void on_second_instance(fw::App& app, std::vector<std::string> args, std::string) {
  shell::bring_main_window_forward(app);
  // Links of a second start reach the running instance like those of the first.
  if (auto* deep_link = app.plugin_as<fw::DeepLinkPlugin>("deep-link")) deep_link->receive_args(app, args);
}

void on_main_window_event(fw::App& app, const fw::WindowEvent& event) {
  if (event.kind == fw::WindowEventKind::Resized) auth::fit_sign_in_webview(app);
}

}  // namespace pq::app
