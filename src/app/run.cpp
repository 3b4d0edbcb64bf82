#include "app/run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "account_crypto/key_store.hpp"
#include "account_keys/key_command_line.hpp"
#include "account_keys/signing_consent.hpp"
#include "api/backend.hpp"
#include "api/in_flight.hpp"
#include "app/config.hpp"
#include "app/save_engine.hpp"
#include "app/setup.hpp"
#include "assets/asset_table.hpp"
#include "assets/policy.hpp"
#include "auth/credentials.hpp"
#include "checkout/change_consent.hpp"
#include "checkout/checkout_commands.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/paths.hpp"
#include "core/stack_thread.hpp"
#include "data_export/download.hpp"
#include "desktop/desktop_host.hpp"
#include "desktop/window_plugin.hpp"
#include "discovery/store.hpp"
#include "discovery/verdicts.hpp"
#include "downloads/manager.hpp"
#include "emulators/stores.hpp"
#include "folder_dialog/pickers.hpp"
#include "framework/plugins.hpp"
#include "framework/store.hpp"
#include "friend_events/friend_events.hpp"
#include "game_folders/folder_index.hpp"
#include "game_launch/state.hpp"
#include "game_launch/tasks.hpp"
#include "in_game/in_game_commands.hpp"
#include "ipc/guard.hpp"
#include "library/library_media.hpp"
#include "local_storage/state.hpp"
#include "local_storage/system.hpp"
#include "local_storage/uninstall.hpp"
#include "local_storage/uninstall_local.hpp"
#include "media_cache/media_cache.hpp"
#include "p2p_events/p2p_events.hpp"
#include "platform/confirm_dialog.hpp"
#include "platform/dialogs.hpp"
#include "platform/folder_watcher.hpp"
#include "platform/libsecret_store.hpp"
#include "platform/processes.hpp"
#include "program/commands.hpp"
#include "realtime/connection.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/external/forgotten_games.hpp"
#include "save_sync/queue/queue.hpp"
#include "save_sync/queue/replay.hpp"
#include "save_sync/restore/restore_outcomes.hpp"
#include "save_sync/shared/status.hpp"
#include "save_sync/state.hpp"
#include "save_sync/sync_pass/watch.hpp"
#include "sdk_server/friend_cache.hpp"
#include "sdk_server/tokens.hpp"
#include "shell/deep_links.hpp"
#include "shell/navigation.hpp"
#include "shell/shell_commands.hpp"
#include "support/bug_report.hpp"
#include "updater/updater_plugin.hpp"
#include "web_stores/web_stores.hpp"

namespace pq::app {

// bug_report_build.cpp
std::shared_ptr<support::BugReportSetup> make_bug_report_setup();

namespace {

// The start-up thread builds the generated context in one deep call chain:
// it gets an 8 MiB stack.
constexpr std::size_t kContextStack = 8'388'608;

// Presence for every open game, once per real-time connection.
rt::Task<void> republish_presence(std::weak_ptr<api::FeatureContext> features,
                                  std::weak_ptr<game_launch::GameLaunchState> sessions) {
  auto f = features.lock();
  auto s = sessions.lock();
  if (f && s) co_await game_launch::refresh_presence(*f, *s);
}

// What the assembly's steps hand on to the later ones; a member moved into
// the builder is not used after.
struct Assembly {
  fw::Builder builder;
  AuthServices auth;
  std::shared_ptr<platform::Shell> shell;
  fw::StorePlugin* stores = nullptr;
  // What belongs to the signed-in user.
  std::shared_ptr<sdk_server::SdkTokenRegistry> sdk_tokens;
  std::shared_ptr<sdk_server::FriendListCache> friend_lists;
  std::shared_ptr<realtime::WsState> ws;
  std::shared_ptr<p2p_events::P2pEventStore> lobby_events;
  std::shared_ptr<friend_events::FriendEventStore> friend_events;
  std::shared_ptr<account_keys::SigningConsent> signing_consent;
  std::shared_ptr<checkout::ChangeConsent> change_consent;
  std::shared_ptr<api::InFlightGuard> in_flight;
  std::shared_ptr<game_launch::SessionTracker> play_sessions;
  std::shared_ptr<game_launch::GameLaunchState> game_launch;
  // The cloud saves' state and what they ask of the rest.
  std::shared_ptr<save_sync::ObserverState> observers;
  std::shared_ptr<save_sync::PlayWatch> play_watch;
  std::shared_ptr<api::FeatureContext> save_features;
  std::shared_ptr<save_sync::SaveSyncState> save_state;
  std::shared_ptr<save_sync::SaveEngine> save_engine;
  std::shared_ptr<emulators::EmulatorState> emulator_state;
  std::shared_ptr<save_sync::OutcomeTracker> outcomes;
  // The games on this machine: which one the launcher started runs, the
  // folder index, the downloads, the uninstall, the forgotten games.
  std::function<bool(const std::string&)> launched_game_runs;
  std::shared_ptr<game_folders::FolderIndexCache> folder_index;
  std::shared_ptr<downloads::DownloadManager> download_manager;
  std::shared_ptr<local_storage::UninstallServices> uninstall;
  std::shared_ptr<save_sync::ForgottenGames> forgotten;
};

// Plug-ins, in this order.
void add_plugins(Assembly& a) {
  fw::Builder& builder = a.builder;
  auto store_plugin = std::make_unique<fw::StorePlugin>();
  a.stores = store_plugin.get();
  builder.plugin(std::move(store_plugin));
  builder.plugin(std::make_unique<fw::OsPlugin>());
  builder.plugin(std::make_unique<fw::NotificationPlugin>());
  builder.plugin(std::make_unique<fw::NamedPlugin>("log"));
  builder.plugin(std::make_unique<fw::SingleInstancePlugin>(on_second_instance));
  builder.plugin(std::make_unique<fw::NamedPlugin>("dialog"));
  builder.plugin(std::make_unique<fw::DeepLinkPlugin>(std::vector<std::string>{std::string(kDeepLinkScheme)}));
  builder.plugin(std::make_unique<fw::HwinfoPlugin>());
  builder.plugin(std::make_unique<updater::UpdaterPlugin>());
  builder.plugin(std::make_unique<fw::ProcessPlugin>());
}

// What belongs to the signed-in user is emptied whenever that user changes.
void make_user_state(Assembly& a) {
  AuthServices& auth = a.auth;
  a.sdk_tokens = std::make_shared<sdk_server::SdkTokenRegistry>();
  a.friend_lists = std::make_shared<sdk_server::FriendListCache>();
  // The backend's real-time connection, on the address derived once from the
  // API base.
  a.ws = std::make_shared<realtime::WsState>();
  a.ws->options().url = realtime::websocket_url_of(auth.backend->base());
  a.lobby_events = std::make_shared<p2p_events::P2pEventStore>(SystemClock::instance());
  a.friend_events = std::make_shared<friend_events::FriendEventStore>(SystemClock::instance());
  // Its dialogs come with the window (build_in_window); tests hand in their own.
  a.signing_consent = std::make_shared<account_keys::SigningConsent>();
  // Giving a paid plan or membership up asks in the same window's dialogs.
  a.change_consent = std::make_shared<checkout::ChangeConsent>();
  // Payments on their way, one call each; a new user starts with none. A
  // held outcome is kept on disk for its account until it is found out.
  a.in_flight = std::make_shared<api::InFlightGuard>();
  if (auth.features) {
    a.in_flight->keep_on_disk(
        auth.features->app_data / "held-payments",
        [session = std::weak_ptr<api::SessionAccess>(auth.state)]() -> std::optional<std::string> {
          auto s = session.lock();
          return s ? s->account_id() : std::nullopt;
        });
    checkout::add_held_revivers(*a.in_flight, auth.features);
    in_game::add_held_revivers(*a.in_flight, auth.features);
  }
  a.play_sessions = std::make_shared<game_launch::SessionTracker>();
  a.game_launch = std::make_shared<game_launch::GameLaunchState>(a.play_sessions, auth.features->clock);
}

// The connection stops first: routing reads the current user, so an old
// user's connection would feed the new user's rings.
// The guard is held weakly: its held payments' reads hold the features,
// which hold the session that holds this hook.
void reset_user_state_on_user_change(Assembly& a) {
  a.auth.state->user_changed().subscribe([ws = std::weak_ptr<realtime::WsState>(a.ws), friend_lists = a.friend_lists,
                                          lobby_events = a.lobby_events, friend_events = a.friend_events,
                                          signing_consent = a.signing_consent, game_launch = a.game_launch,
                                          guard = std::weak_ptr<api::InFlightGuard>(a.in_flight)] {
    if (auto connection = ws.lock()) connection->stop();
    game_launch->clear_user_state();
    // Running games keep their tokens: each acts only while its own user is
    // signed in (the registry checks), so its play time is not lost.
    friend_lists->clear();
    lobby_events->clear();
    friend_events->clear();
    signing_consent->user_changed();
    if (auto in_flight = guard.lock()) in_flight->clear();
  });
  a.auth.state->user_changed().subscribe([change_consent = a.change_consent] { change_consent->user_changed(); });
}

// Save sync asks whether a game is being played through the game observer
// and the play sessions. A new user's sign-in ends every observer.
void make_save_state(Assembly& a) {
  AuthServices& auth = a.auth;
  a.observers = std::make_shared<save_sync::ObserverState>();
  if (auth.state)
    auth.state->user_changed().subscribe([observers = a.observers] { observers->stop_for_user_change(); });
  a.play_watch = std::make_shared<save_sync::PlayWatch>();
  a.play_watch->observed_running = [observers = a.observers](const std::string& subject) {
    return observers->is_observing(subject);
  };
  a.play_watch->signed_in_user = [session =
                                      std::weak_ptr<api::SessionAccess>(auth.state)]() -> std::optional<std::string> {
    auto s = session.lock();
    if (!s || !s->account_id()) return std::nullopt;
    return s->backend_user_id();
  };
  a.play_watch->open_play_session = [play_sessions = a.play_sessions](const std::string& user_id,
                                                                      const std::string& game_id) {
    return play_sessions->has_open_session(user_id, game_id);
  };
  a.save_features = auth.features;
  // The cloud-save engine: its state and the engine over the sign-in stack,
  // built while the sign-in services are still in hand (they go to the
  // builder below). A user change stops its syncs. The cloud-saves switch's
  // file opens through the store plug-in.
  a.save_state = std::make_shared<save_sync::SaveSyncState>(a.stores);
  a.save_engine = make_save_engine(auth, a.save_state);
  // The emulator settings' file locks, the program finds and the pickers:
  // machine-wide, nothing of them belongs to the signed-in account. Its
  // files open through the store plug-in.
  a.emulator_state = std::make_shared<emulators::EmulatorState>(a.stores);
  // A backup or restore waits while the title's game runs.
  a.save_engine->play = *a.play_watch;
  auth.state->user_changed().subscribe([save_state = a.save_state] { save_state->stop_for_user_change(); });
  // What became of a restore is the signed-in user's: a user change forgets
  // the restores still waiting for their game to start or end.
  a.outcomes = std::make_shared<save_sync::OutcomeTracker>();
  auth.state->user_changed().subscribe([outcomes = a.outcomes] { outcomes->clear(); });
  // A data export's download is the user's who started it: a user change
  // stops it, and its part file goes.
  auto export_runs = std::make_shared<data_export::ExportRuns>();
  auth.state->user_changed().subscribe([export_runs] { export_runs->stop_all(); });
  a.builder.manage_shared(std::move(export_runs));
}

// What the real-time connection routes: the lobby and friend events, and
// the presence of every open game once per connection.
void route_realtime(Assembly& a) {
  realtime::WsRoutes& routes = a.ws->routes();
  routes.lobby_events = a.lobby_events;
  routes.friend_events = a.friend_events;
  routes.presence_catch_up = [features = std::weak_ptr<api::FeatureContext>(a.auth.features),
                              sessions = std::weak_ptr<game_launch::GameLaunchState>(a.game_launch)] {
    return republish_presence(features, sessions);
  };
}

void manage_user_state(Assembly& a) {
  fw::Builder& builder = a.builder;
  builder.manage_shared(std::move(a.sdk_tokens));
  builder.manage_shared(std::move(a.friend_lists));
  builder.manage_shared(a.ws);
  builder.manage_shared(std::move(a.lobby_events));
  builder.manage_shared(std::move(a.friend_events));
  builder.manage_shared(std::move(a.signing_consent));
  builder.manage_shared(std::move(a.change_consent));
  // The account-key commands' line, which the wallet's PIN shares.
  builder.manage_shared(std::make_shared<account_keys::KeyCommandLine>());
  // How many of each cache's library prefetches are still settling.
  builder.manage_shared(std::make_shared<library::LibraryPrefetches>());
  builder.manage_shared(std::move(a.in_flight));
  builder.manage_shared(make_bug_report_setup());
}

// The play sessions, the folder index and the sign-in services.
void manage_sessions_and_sign_in(Assembly& a) {
  fw::Builder& builder = a.builder;
  // A game the launcher started keeps its files while its play session runs.
  a.launched_game_runs = [tracker = a.play_sessions](const std::string& game_id) {
    const auto running = tracker->active_game_ids();
    return std::find(running.begin(), running.end(), game_id) != running.end();
  };
  builder.manage_shared(std::move(a.play_sessions));
  builder.manage_shared(std::move(a.game_launch));
  builder.manage_shared(a.play_watch);
  a.folder_index = std::make_shared<game_folders::FolderIndexCache>(SystemClock::instance());
  builder.manage_shared(a.folder_index);
  builder.manage_shared(std::move(a.auth.state));
  builder.manage_shared(std::move(a.auth.sign_in));
  builder.manage_shared(std::move(a.auth.account_hooks));
  builder.manage_shared(std::move(a.auth.events));
  builder.manage_shared(std::move(a.auth.features));
  builder.manage_shared(std::move(a.auth.keys));
  builder.manage_shared(std::move(a.auth.backend));
  builder.manage_shared(std::move(a.shell));
}

void add_downloads(Assembly& a) {
  a.download_manager = std::make_shared<downloads::DownloadManager>();
  // A running game's files are neither checked nor updated under it, as
  // they are not uninstalled.
  a.download_manager->set_running_check(
      [launched = a.launched_game_runs, processes = std::make_shared<platform::ProcProcessTable>()](
          const std::string& game_id, const std::filesystem::path& folder) {
        return launched(game_id) || local_storage::running_in_folders(*processes, {folder});
      });
  a.builder.manage_shared(a.download_manager);
}

// The uninstall's backup of a title's save before its folder goes, and what
// the game observer does when a game starts or ends.
void add_uninstall_and_observers(Assembly& a) {
  fw::Builder& builder = a.builder;
  a.uninstall = std::make_shared<local_storage::UninstallServices>();
  a.uninstall->set_launched_game_runs(std::move(a.launched_game_runs));
  a.uninstall->set_backup([engine = std::shared_ptr<const save_sync::SaveEngine>(a.save_engine)](std::string subject) {
    return backup_subject_status(engine, std::move(subject));
  });
  auto observer_services = make_observer_services(a.save_engine, a.observers);
  lend_restore_outcomes(*observer_services, a.outcomes,
                        make_game_version_hash(a.save_engine, a.download_manager, a.save_features));
  builder.manage_shared(make_folder_change_backup(a.save_engine));
  builder.manage_shared(std::move(observer_services));
  builder.manage_shared(std::move(a.observers));
  builder.manage_shared(std::move(a.outcomes));
}

// The library's other launchers' games: the offline queue (its file
// attached at the start), its replay and uploads, the exit watch of a
// launched game, the save-folder watch, the forgotten games and the pickers
// (the window brings the dialogs). Here the forgotten games, discovery and
// the queue with its replay.
void add_discovery_and_save_queue(Assembly& a) {
  fw::Builder& builder = a.builder;
  const std::shared_ptr<api::FeatureContext>& save_features = a.save_features;
  a.forgotten =
      std::make_shared<save_sync::ForgottenGames>(save_features ? save_features->app_data : roaming_app_data_dir());
  // Game discovery: its store file and the ranking's back-off.
  builder.manage_shared(
      std::make_shared<discovery::DiscoveryStore>(save_features ? save_features->app_data : roaming_app_data_dir()));
  builder.manage_shared(std::make_shared<discovery::RankingBackoff>());
  auto save_queue = std::make_shared<save_sync::SaveQueue>(nullptr);
  {
    api::SessionAccess* session = a.save_engine->session;
    a.save_engine->enqueue = [queue = std::weak_ptr<save_sync::SaveQueue>(save_queue),
                              session](save_sync::QueuedOp op) {
      if (auto q = queue.lock(); q && session) q->enqueue_save_operation(session->backend_user_id(), std::move(op));
    };
  }
  auto replay = std::make_shared<save_sync::QueueReplay>();
  replay->engine = a.save_engine;
  replay->queue = save_queue;
  replay->prefetch_media = [](const cache_db::LocalCache& cache, std::vector<std::string> urls) {
    media::prefetch_media(cache, std::move(urls));
  };
  // A backup that missed a connection's catch-up replays the queue itself.
  a.save_engine->replay_queue = [weak = std::weak_ptr<const save_sync::QueueReplay>(replay)] {
    auto held = weak.lock();
    auto* runtime = rt::Runtime::current();
    if (held && runtime) runtime->spawn(save_sync::replay_save_queue(std::move(held)), "save_sync_replay");
  };
  auto exit_watch = make_exit_watch(replay);
  builder.manage_shared(std::move(save_queue));
  builder.manage_shared(std::move(replay));
  builder.manage_shared(std::move(exit_watch));
}

// The save-folder watch and what runs over it, the pickers, the sync pass,
// the cloud's pushed changes, and the save engine itself.
void add_save_watch_and_engine(Assembly& a) {
  fw::Builder& builder = a.builder;
  auto save_watch = std::make_shared<save_sync::SaveWatch>(std::make_shared<platform::InotifyWatchService>());
  builder.manage_shared(make_restore_services(
      a.save_engine, save_watch, make_game_version_hash(a.save_engine, a.download_manager, a.save_features)));
  builder.manage_shared(make_save_loops(a.save_engine, save_watch));
  builder.manage_shared(std::move(save_watch));
  builder.manage_shared(a.forgotten);
  builder.manage_shared(std::make_shared<folder_dialog::GamePickers>());
  builder.manage_shared(a.emulator_state);
  builder.manage_shared(
      make_sync_pass(a.save_engine, a.folder_index, a.download_manager, a.save_features, a.forgotten));
  auto cloud_pull = make_cloud_event_pull(a.save_engine);
  a.ws->routes().cloud_pull = cloud_pull;
  builder.manage_shared(std::move(cloud_pull));
  builder.manage_shared(std::move(a.save_state));
  builder.manage_shared(std::move(a.save_engine));
}

// Local storage, the uninstall, the page's stores, the pending launch and the zoom.
void add_local_storage_and_shell(Assembly& a) {
  fw::Builder& builder = a.builder;
  builder.manage_shared(std::make_shared<local_storage::LocalStorageState>());
  builder.manage_shared(local_storage::make_linux_storage_platform());
  builder.manage_shared(std::move(a.uninstall));
  builder.manage_shared(std::make_shared<web_stores::LocalStores>(a.stores));
  builder.manage_shared(std::make_shared<shell::PendingGameLaunch>());
  builder.manage_shared(std::make_shared<shell::UiZoom>());
}

// Every call from the page passes the guard, then the command table; the
// set-up runs once the loop does.
void add_invoke_handler(fw::Builder& builder, std::shared_ptr<ipc::CommandTable> commands) {
  builder.invoke_handler([commands](fw::Invoke& invoke) {
    return ipc::guard_invoke(invoke, [&commands](fw::Invoke& admitted) { return commands->dispatch(admitted); });
  });
  builder.setup([commands](fw::App& app) { return setup_app(app, commands); });
}

}  // namespace

fw::Builder assemble(std::shared_ptr<ipc::CommandTable> commands, std::vector<std::string> args,
                     std::shared_ptr<auth::AppIdentifier> identifier) {
  auto store = std::make_unique<platform::LibsecretCredentialStore>(
      [service = identifier->credential_service_name()] { return service; });
  fw::Builder builder =
      assemble(std::move(commands), std::move(args),
               make_auth_services(std::move(store), auth::RosterFile::for_current_user(*identifier),
                                  build_auth_config(), service_addresses().api_url + "/api", roaming_app_data_dir()),
               platform::make_linux_shell());
  builder.manage_shared(std::move(identifier));
  return builder;
}

fw::Builder assemble(std::shared_ptr<ipc::CommandTable> commands, std::vector<std::string> args, AuthServices auth,
                     std::shared_ptr<platform::Shell> shell) {
  Assembly a{.auth = std::move(auth), .shell = std::move(shell)};
  a.builder.args(std::move(args));
  add_plugins(a);
  make_user_state(a);
  reset_user_state_on_user_change(a);
  make_save_state(a);
  route_realtime(a);
  manage_user_state(a);
  manage_sessions_and_sign_in(a);
  add_downloads(a);
  add_uninstall_and_observers(a);
  add_discovery_and_save_queue(a);
  add_save_watch_and_engine(a);
  add_local_storage_and_shell(a);
  add_invoke_handler(a.builder, std::move(commands));
  return std::move(a.builder);
}

void guard_main_view(desktop::DesktopHost& host, fw::AppHandle app) {
  auto pages = std::make_shared<shell::MainPageTracker>();
  host.set_navigation_hooks({
      // The engine tells the frame only with the answer (judged below).
      [app](const std::string& url, bool user_started) {
        return shell::check_main_navigation(shell::shell_of(*app), url, shell::NavigationFrame::NotYetKnown,
                                            user_started);
      },
      [pages, app](const std::string& url, desktop::LoadEvent event) {
        pages->on_page_load(
            *app, url, event == desktop::LoadEvent::Started ? shell::PageLoad::Started : shell::PageLoad::Finished);
      },
      [app](const std::string& url) { shell::guard_new_window(shell::shell_of(*app), url); },
      [app](const std::string& url, bool main_frame) {
        return shell::check_navigation_answer(shell::shell_of(*app), url, main_frame);
      },
  });
}

fw::AppHandle build_in_window(fw::Builder builder, fw::AppContext context, desktop::DesktopHost& host,
                              rt::Runtime& runtime) {
  // The window's own commands, carried out by the desktop host.
  builder.plugin(std::make_unique<desktop::WindowPlugin>(host));
  auto app = builder.build(std::move(context), host, runtime);
  host.attach(app);
  app->state<folder_dialog::GamePickers>().set_dialogs(
      platform::make_gtk_file_dialogs({[&host](std::string_view label) { return host.has_window(label); },
                                       [&host](std::string_view label) { return host.native_window(label); }}));
  app->state<emulators::EmulatorState>().set_dialogs(
      platform::make_gtk_file_dialogs({[&host](std::string_view label) { return host.has_window(label); },
                                       [&host](std::string_view label) { return host.native_window(label); }}));
  std::shared_ptr<platform::ConfirmDialogs> confirm_dialogs =
      platform::make_gtk_confirm_dialogs({[&host](std::string_view label) { return host.has_window(label); },
                                          [&host](std::string_view label) { return host.native_window(label); }});
  app->state<account_keys::SigningConsent>().set_dialogs(confirm_dialogs);
  app->state<checkout::ChangeConsent>().set_dialogs(confirm_dialogs);
  guard_main_view(host, app);
  host.on_second_start([app](std::vector<std::string> second_args) {
    if (auto* single = app->plugin_as<fw::SingleInstancePlugin>("single-instance")) {
      std::error_code ec;
      single->second_start(std::move(second_args), std::filesystem::current_path(ec).string());
    }
  });
  return app;
}

namespace {

// The program's own start, made on a thread with a big stack while GTK shows
// the window: the command table, the context, the task and blocking threads
// and the assembled application (and with its HTTP client, libcurl).
struct OwnStart {
  std::vector<std::string> args;
  // Declared first, so that what was assembled goes before the threads.
  std::unique_ptr<rt::Runtime> runtime;
  fw::Builder builder;
  fw::AppContext context;
  std::exception_ptr failed;
  std::optional<StackThread> thread;
  bool started = false;

  // Once: from the host just before the window is shown, or before the
  // join when no window came first.
  void start() {
    if (started) return;
    started = true;
    try {
      thread.emplace(kContextStack, [this] { make(); });
    } catch (const std::system_error&) {
      panic("unable to create thread with 8MiB stack");
    }
  }

  // Waits for the start; what failed on its thread fails here.
  void join() {
    if (!thread) return;
    thread.reset();
    if (failed) std::rethrow_exception(std::exchange(failed, nullptr));
  }

  void make() {
    set_current_thread_name("app-start");
    try {
      auto commands = std::make_shared<ipc::CommandTable>(program::build_command_table());
      try {
        context = build_app_context();
      } catch (...) {
        std::fputs("the generated application context failed during creation\n", stderr);
        std::_Exit(101);
      }
      // Credential store entries live under the service of this identifier.
      auto identifier = std::make_shared<auth::AppIdentifier>(context.config.identifier);
      runtime = std::make_unique<rt::Runtime>();
      builder = assemble(std::move(commands), args, std::move(identifier));
    } catch (...) {
      failed = std::current_exception();
    }
  }
};

}  // namespace

int run(int argc, char** argv) {
  set_current_thread_name("main");
  // The single-instance registration needs the session bus: its connection
  // is made meanwhile.
  desktop::start_session_bus_connection();

  log::Config config;
  config.folder = logs_dir();
  log::init(config);
  log::info(log::kLibTarget, "[startup] Pylora Quenfel starting");
  // Resolved (and a development override logged and applied) before anything
  // reaches a service.
  const ServiceAddresses& addresses = service_addresses();

  std::vector<std::string> args(argv, argv + argc);
  int exit_code = 0;
  {
    // The program's own start begins as the window is shown (GTK then
    // realises and maps it, mostly waiting on the display), so that it does
    // not compete with the display connection and the webview's creation.
    OwnStart own;
    own.args = args;
    const assets::AssetTable& table = assets::AssetTable::embedded();
    desktop::HostConfig host_config;
    host_config.application_id = std::string(kAppIdentifier);
    host_config.application_name = std::string(kProductName);
    host_config.assets = &table;
    // Against the development service the store's images come from its own
    // http origin on the loopback host, and the page asks it for the feature
    // flags as the analytics service; the shipped policy admits https only.
    host_config.page_policy = assets::policy_header(
        addresses.development
            ? assets::with_analytics_origin(assets::with_media_origin(assets::production_policy(), addresses.api_url),
                                            addresses.api_url)
            : assets::production_policy(),
        table.script_hashes_for_page("/index.html"));
    // The card frame's page runs its one script inline: its hash admits it.
    const auto card_page = assets::resolve_app_request(table, assets::kCardFramePage);
    host_config.card_frame_policy =
        assets::policy_header(assets::card_frame_policy(),
                              card_page ? assets::inline_script_hashes(card_page->bytes) : std::vector<std::string>{});
    host_config.website_data_dir = local_app_data_dir() / "webview";
    host_config.asset_scope_root = roaming_app_data_dir();
    host_config.args = args;
    // The window is made as soon as this is known to be the first instance,
    // before the program's own start.
    host_config.window = desktop::window_options(main_window());
    host_config.window_before_ready = true;
    host_config.before_show = [&own] { own.start(); };
    desktop::DesktopHost host(std::move(host_config));
    rt::set_main_thread(&host);

    fw::AppHandle app;
    host.run([&] {
      // Before the loop runs again, and so before the page's first call or a
      // second start can reach the application.
      own.start();
      own.join();
      app = build_in_window(std::move(own.builder), std::move(own.context), host, *own.runtime);
      fw::Builder::set_up(*app);
    });
    // A second start hands its arguments over without a window and never
    // begins its own start; one begun is waited for.
    own.join();
    exit_code = host.exit_code();
    // No application was built: this start handed its arguments to the
    // launcher already running, or could not reach it.
    if (!app) {
      if (exit_code == 0)
        log::info(log::kLibTarget, "[single-instance] handed this start over to the running launcher");
      else
        log::warn(log::kLibTarget, "[single-instance] the running launcher could not be reached (status {})",
                  exit_code);
    }
    rt::set_main_thread(nullptr);
    // The application goes first, then the task and blocking threads (a
    // command still running when the window closes answers through the
    // host), then the host.
    app.reset();
    own.runtime.reset();
  }
  log::info(log::kLibTarget, "[startup] shutting down");
  log::shutdown();
  return exit_code;
}

}  // namespace pq::app
