#include "app/setup.hpp"
#include "auth/sign_in_view.hpp"

#include "account_crypto/key_store.hpp"
#include "api/in_flight.hpp"
#include "app/config.hpp"
#include "app/save_engine.hpp"
#include "app/services.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "framework/plugins.hpp"
#include "framework/store.hpp"
#include "game_launch/sdk_routes.hpp"
#include "game_launch/tasks.hpp"
#include "in_game/hardware.hpp"
#include "local_storage/local_storage_commands.hpp"
#include "local_storage/state.hpp"
#include "runtime/runtime.hpp"
#include "sdk_server/server.hpp"
#include "shell/deep_links.hpp"
#include "url/url.hpp"

namespace pq::app {

void lend_to_play_sessions(fw::App& app, game_launch::GameLaunchState& sessions) {
  std::weak_ptr<fw::App> weak = app.handle();
  sessions.hooks.share_performance_data = [weak] {
    auto a = weak.lock();
    return !a || in_game::share_performance_data(*a);
  };
  // Reports name the device by the account's wallet address when it has one.
  if (app.states().try_get<account_crypto::AccountKeys>()) {
    // Held weakly: the keys live with the session state, whose user-changed
    // signal holds the play sessions.
    std::weak_ptr<account_crypto::AccountKeys> keys = app.states().get_shared<account_crypto::AccountKeys>();
    sessions.hooks.device_address = [keys](const std::string& account_id) -> std::optional<std::string> {
      auto k = keys.lock();
      if (!k) return std::nullopt;
      return k->secrets().load_wallet_meta(account_id).address;
    };
  }
  lend_save_observer(app, sessions);
  // The disk measuring waits 30 s after a running game paused it: a game that
  // stops wakes it, so "On this PC" stops saying the game runs at once.
  if (app.states().try_get<local_storage::LocalStorageState>()) {
    std::weak_ptr<local_storage::LocalStorageState> storage =
        app.states().get_shared<local_storage::LocalStorageState>();
    sessions.hooks.play_ended = [storage](const std::string&) {
      if (auto s = storage.lock()) s->wake().notify();
    };
  }
  if (auto* plugin = fw::store_plugin(app); plugin && app.states().try_get<api::FeatureContext>())
    sessions.queue.attach(plugin->open(app.states().get<api::FeatureContext>().app_data / game_launch::kSyncQueueFile));
}

namespace {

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
    sdk_state.session = app.states().get_shared<auth::AuthState>();
    if (app.states().try_get<api::FeatureContext>())
      sdk_state.features = app.states().get_shared<api::FeatureContext>();
    // The signed-in user's state, emptied by the composition when that user
    // changes.
    sdk_state.tokens = app.states().get_shared<sdk_server::SdkTokenRegistry>();
    sdk_state.friends = app.states().get_shared<sdk_server::FriendListCache>();
    sdk_state.lobby_events = app.states().get_shared<p2p_events::P2pEventStore>();
    sdk_state.friend_events = app.states().get_shared<friend_events::FriendEventStore>();
    auto sessions = app.states().get_shared<game_launch::GameLaunchState>();
    lend_to_play_sessions(app, *sessions);
    sdk_state.play = game_launch::make_play_routes(sessions);
    runtime.spawn(sdk_server::serve_sdk_api(std::move(sdk_state), {.port = sdk_server_port()}), "serve_sdk_api");
    if (app.states().try_get<api::FeatureContext>()) {
      auto features = app.states().get_shared<api::FeatureContext>();
      runtime.spawn(game_launch::run_play_session_ticker(features, sessions), "run_play_session_ticker");
      runtime.spawn(game_launch::replay_queued_unlocks_at_start(features, sessions), "replay_queued_unlocks_at_start");
    }
  }
  // Payments held by an earlier run or whose answer was lost are found out
  // at once and then on a schedule while they stay unknown.
  if (app.states().try_get<api::InFlightGuard>()) {
    using namespace std::chrono_literals;
    runtime.spawn(api::InFlightGuard::keep_asking(app.states().get_shared<api::InFlightGuard>(), 10s, 5min),
                  "keep_asking_held_payments");
  }
  std::function<std::vector<std::string>()> active_play_game_ids;
  if (app.states().try_get<game_launch::SessionTracker>())
    active_play_game_ids = [tracker = app.states().get_shared<game_launch::SessionTracker>()] {
      return tracker->active_game_ids();
    };
  local_storage::start_local_storage_worker(app, std::move(active_play_game_ids));
  start_save_engine(app);
}

}  // namespace

Status create_main_window(fw::App& app) {
  fw::WindowConfig config;
  for (const auto& w : app.config().windows)
    if (w.label == "main") config = w;
  config.label = "main";
  return app.backend().create_window(config);
}

Status setup_app(fw::App& app, const std::shared_ptr<ipc::CommandTable>&) {
  install_crash_hook();
  // The desktop host may have opened it already, beside the program's own
  // start.
  if (!app.backend().has_window("main")) PQ_TRY_STATUS(create_main_window(app));
  // The program declares no typed events: nothing to mount.
  // The sign-in state's events and the backend's "api-error" go out through
  // the running application.
  if (auto* sink = app.states().try_get<AuthEventSink>()) sink->set_app(app.handle());

  // Background services start once the window has been drawn, so that
  // showing it waits for none of them.
  std::weak_ptr<fw::App> starting = app.handle();
  app.backend().after_first_draw([starting] {
    if (auto a = starting.lock()) start_background_services(*a);
  });

  auto handle = app.handle();
  std::weak_ptr<fw::App> weak = handle;
  app.listen(fw::DeepLinkPlugin::kNewUrlEvent, [weak](const fw::Event& event) {
    if (auto a = weak.lock()) shell::handle_deep_links(*a, event);
  });
  // The sign-in view follows the main window's size.
  if (app.backend().has_window("main"))
    app.on_window_event("main", [weak](const fw::WindowEvent& event) {
      if (auto a = weak.lock()) on_main_window_event(*a, event);
    });
  return {};
}

void on_second_instance(fw::App& app, std::vector<std::string> args, std::string) {
  // A second start brings the running window forward and hands over the
  // links of our scheme among its arguments (what the desktop does when a
  // link is opened while the launcher runs); other arguments are ignored.
  shell::bring_main_window_forward(app);
  std::vector<url::Url> links;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto url = url::Url::parse(args[i]);
    if (url && url->scheme() == kDeepLinkScheme) links.push_back(std::move(*url));
  }
  // The count only: a link can carry a lobby's join code.
  log::info(log::kLibTarget, "[single-instance] a second start handed over {} link(s)", links.size());
  if (!links.empty()) shell::handle_deep_link_urls(app, links);
}

void on_main_window_event(fw::App& app, const fw::WindowEvent& event) {
  if (event.kind == fw::WindowEventKind::Resized) auth::fit_sign_in_webview(app);
}

}  // namespace pq::app
