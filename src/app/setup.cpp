#include "app/setup.hpp"
#include "app/sign_in_view.hpp"

#include "api/events.hpp"

#include <mutex>

#include "app/auth_commands.hpp"
#include "app/deep_links.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "framework/plugins.hpp"
#include "runtime/runtime.hpp"

namespace pq::app {

bool AppHandleCell::set(fw::AppHandle handle) {
  if (claimed_.exchange(true)) return false;
  handle_ = std::move(handle);
  ready_.store(true, std::memory_order_release);
  return true;
}

fw::AppHandle AppHandleCell::get() const { return ready_.load(std::memory_order_acquire) ? handle_ : nullptr; }

AppHandleCell& api_error_app_handle() {
  static AppHandleCell cell;
  return cell;
}

namespace {

// Sends "api-error" through the application handle kept for it.
class AppEventSink final : public api::EventSink {
 public:
  Status emit(std::string_view event, std::string_view payload_json) override {
    fw::AppHandle app = api_error_app_handle().get();
    if (!app) return err("the application is not running");
    return app->emit(event, payload_json);
  }
};

AppEventSink& api_error_sink() {
  static AppEventSink sink;
  return sink;
}

}  // namespace

namespace {

std::mutex g_fit_mutex;
std::function<void(fw::App&)> g_fit_sign_in;

// The long-lived start-up tasks of the features. Each body is empty until
// its feature lands; the order of spawning is fixed here.
rt::Task<void> serve_sdk_api(fw::AppHandle) { co_return; }                   // local SDK server
rt::Task<void> run_play_session_ticker(fw::AppHandle) { co_return; }         // play sessions, every 60 s
rt::Task<void> replay_queued_unlocks_at_start(fw::AppHandle) { co_return; }  // offline unlocks
// The save-sync start: cloud-save preference, staging clean-up, external
// library sync, folder watch and the reconcile loop, once cloud saves land.
rt::Task<void> start_save_sync(fw::AppHandle) { co_return; }
// Starts the local-storage worker once local storage lands.
void start_local_storage_worker(fw::AppHandle) {}

}  // namespace

void set_sign_in_fit_hook(std::function<void(fw::App&)> hook) {
  std::lock_guard lock(g_fit_mutex);
  g_fit_sign_in = std::move(hook);
}

Status create_main_window(fw::App& app) {
  fw::WindowConfig config;
  for (const auto& w : app.config().windows)
    if (w.label == "main") config = w;
  config.label = "main";
  return app.create_window(config);
}

Status setup_app(fw::App& app, const std::shared_ptr<CommandTable>&) {
  install_crash_hook();
  PQ_TRY_STATUS(create_main_window(app));
  // The program declares no typed events: nothing to mount.
  // The sign-in state's events go out through the running application.
  if (auto* sink = app.states().try_get<AuthEventSink>()) sink->set_app(app.handle());
  api_error_app_handle().set(app.handle());
  api::set_api_error_sink(&api_error_sink());

  auto& runtime = app.runtime();
  runtime.spawn(serve_sdk_api(app.handle()), "serve_sdk_api");
  runtime.spawn(run_play_session_ticker(app.handle()), "run_play_session_ticker");
  runtime.spawn(replay_queued_unlocks_at_start(app.handle()), "replay_queued_unlocks_at_start");
  runtime.spawn(start_save_sync(app.handle()), "start_save_sync");
  start_local_storage_worker(app.handle());
  // The session cache loads itself from the credential store, which may wait
  // on a keyring prompt: load it on the blocking pool before the window's
  // synchronous queries need it.
  if (app.states().try_get<auth::AuthState>()) {
    auto load = [state = app.states().get_shared<auth::AuthState>()] { (void)state->cache().active_account_id(); };
    runtime.spawn(rt::spawn_blocking(std::move(load)), "load_session_cache");
  }

  auto handle = app.handle();
  std::weak_ptr<fw::App> weak = handle;
  app.listen(fw::DeepLinkPlugin::kNewUrlEvent, [weak](const fw::Event& event) {
    if (auto a = weak.lock()) handle_deep_links(*a, event);
  });
  // The sign-in view follows the main window's size and the UI zoom.
  install_sign_in_view_hooks();
  if (app.has_window("main"))
    app.on_window_event("main", [weak](const fw::WindowEvent& event) {
      if (auto a = weak.lock()) on_main_window_event(*a, event);
    });
  return {};
}

void on_second_instance(fw::App& app, std::vector<std::string> args, std::string) {
  bring_main_window_forward(app);
  // Links of a second start reach the running instance like those of the first.
  if (auto* deep_link = app.plugin_as<fw::DeepLinkPlugin>("deep-link")) deep_link->receive_args(app, args);
}

void on_main_window_event(fw::App& app, const fw::WindowEvent& event) {
  if (event.kind != fw::WindowEventKind::Resized) return;
  std::function<void(fw::App&)> fit;
  {
    std::lock_guard lock(g_fit_mutex);
    fit = g_fit_sign_in;
  }
  if (fit) fit(app);
}

}  // namespace pq::app
