/*
 * Builds the save-sync services by filling structs with callbacks and then starts their background
 * work on the app's runtime. One engine struct carries the session, state, event sink, clock and a
 * way to open the account's cache; the other builders copy from it or capture it by shared
 * pointer, so their callbacks reach the same state. Callbacks that reach back into app-managed
 * objects such as the watch, the downloads or the features mostly hold them weakly and fall back
 * to an empty or successful answer once those are gone. At start, the stored cloud-saves setting
 * and the queue's file come first; mending, replay and the loops are spawned after them, and a
 * real-time connection later repeats the sync.
 */
#include "app/save_engine.hpp"

#include <utility>

#include "account_crypto/secret_store.hpp"
#include "api/feature_context.hpp"
#include "auth/auth_state.hpp"
#include "cache_db/db.hpp"
#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "discovery/save_path_candidates.hpp"
#include "downloads/files.hpp"
#include "downloads/manager.hpp"
#include "emulators/classify.hpp"
#include "emulators/stores.hpp"
#include "game_launch/state.hpp"
#include "launchers/machine_scan.hpp"
#include "media_cache/media_cache.hpp"
#include "platform/folder_watcher.hpp"
#include "platform/game_processes.hpp"
#include "platform/processes.hpp"
#include "platform/windows_env.hpp"
#include "realtime/connection.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/backup/backup.hpp"
#include "save_sync/detection/folder_search.hpp"
#include "save_sync/detection/observe.hpp"
#include "save_sync/external/cloud_subject.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/external/set_folder.hpp"
#include "save_sync/queue/queue.hpp"
#include "save_sync/restore/version_restore.hpp"
#include "save_sync/subjects.hpp"
#include "save_sync/sync_pass/loops.hpp"
#include "save_sync/sync_pass/watch.hpp"
#include "save_sync/transfer/versions.hpp"

namespace pq::app {

// The engine keeps plain pointers to the session, the state and the events, and the shared
// pointers passed in are not stored. Their owners must therefore outlive the engine and everything
// built from it. A null session is allowed: the callbacks that need it then answer "Not
// authenticated".
std::shared_ptr<save_sync::SaveEngine> make_save_engine(const AuthServices& auth,
                                                        std::shared_ptr<save_sync::SaveSyncState> state) {
  auto engine = std::make_shared<save_sync::SaveEngine>();
  auth::AuthState* session = auth.state.get();
  engine->session = session;
  engine->state = state.get();
  engine->events = auth.events.get();
  engine->clock = &SystemClock::instance();
  // Stays empty when there are no features. The cache is then opened without an explicit folder
  // and the journal folder below is left unset.
  const std::optional<std::filesystem::path> app_data =
      auth.features ? std::optional<std::filesystem::path>(auth.features->app_data) : std::nullopt;
  // The account id is read at each call, not at construction, so after a change of account the
  // next call opens that account's cache. The folder, by contrast, is fixed here.
  engine->open_cache = [session, app_data]() -> Result<cache_db::LocalCache> {
    if (!session) return err("Not authenticated");
    return cache_db::open_local_cache_db(session->account_id(), app_data);
  };
  // The signed-in account's wallet, the same one `get_device_id` answers
  // from: one address for this machine towards the backend, whichever
  // request carries it.
  engine->device_address = [session, secrets = auth.secrets]() -> Result<std::string> {
    if (!session || !secrets) return err("Not authenticated");
    // Adapts the secret store's error type to plain text. It borrows `secrets` from the enclosing
    // callback, which is fine because the address is worked out before that callback returns.
    auto ensure = [&secrets](std::string_view account) -> Result<std::string> {
      auto wallet = secrets->ensure_wallet(account);
      if (!wallet.ok()) return err(wallet.error().display());
      return std::move(wallet).value();
    };
    return save_sync::current_device_address(session->backend_user_id(), session->account_id(), ensure);
  };
  // Journals of restores go under the app's data folder; without one the field keeps its default
  // value.
  if (app_data) engine->journal_folder = *app_data / "save-restore-journals";
  // The machine is scanned anew at each call, so a Steam library that appears while the program
  // runs is found by the next one. Callers that need the roots several times should keep the
  // result.
  engine->steam_roots = [] {
    return launchers::machine_steam_roots(launchers::LinuxHome::from_environment(),
                                          platform::WindowsEnvironment::process_default());
  };
  engine->emulator_rules = emulators::emulator_save_rules();
  return engine;
}

namespace {

// Takes the engine by shared pointer although the refresh wants a reference: the coroutine's frame
// then keeps the engine alive while the refresh is suspended. The refreshed row is dropped and an
// error is reduced to its text, which gives the plain status that both the folder-change backup
// and the cloud event pull expect.
rt::Task<Status> refresh_subject_row(std::shared_ptr<const save_sync::SaveEngine> engine, std::string subject) {
  auto refreshed = co_await save_sync::refresh_subject_state(*engine, std::move(subject));
  if (!refreshed.ok()) co_return Status(err(refreshed.error().text()));
  co_return Status{};
}

}  // namespace

// State and events are copied as plain pointers, while the callbacks share ownership of the
// engine. Holding this object keeps the engine alive, but not the state it points to.
std::shared_ptr<save_sync::FolderChangeBackup> make_folder_change_backup(
    std::shared_ptr<const save_sync::SaveEngine> engine) {
  auto backup = std::make_shared<save_sync::FolderChangeBackup>();
  backup->state = engine->state;
  backup->events = engine->events;
  backup->open_cache = engine->open_cache;
  backup->backup_subject = [engine](std::string subject) { return backup_subject_status(engine, std::move(subject)); };
  backup->refresh_subject = [engine](std::string subject) { return refresh_subject_row(engine, std::move(subject)); };
  backup->excluded_subjects = [](const cache_db::LocalCache& cache) {
    return save_sync::cloud_excluded_subjects(cache);
  };
  return backup;
}

// Drops the value of a successful backup and keeps just the error text, to fit the status callback
// of the folder-change backup. The engine is moved into the backup's own task and must not be used
// here afterwards.
rt::Task<Status> backup_subject_status(std::shared_ptr<const save_sync::SaveEngine> engine, std::string subject) {
  auto done = co_await save_sync::backup_subject(std::move(engine), std::move(subject), false);
  if (!done.ok()) co_return err(done.error().text());
  co_return Status{};
}

std::shared_ptr<save_sync::ObserverServices> make_observer_services(
    std::shared_ptr<const save_sync::SaveEngine> engine, std::shared_ptr<save_sync::ObserverState> registry) {
  auto services = std::make_shared<save_sync::ObserverServices>();
  services->engine = engine;
  services->registry = std::move(registry);
  services->rank = [engine](save_sync::RankRequestInput input) {
    return save_sync::rank_observed_candidates(engine, std::move(input));
  };
  // Looking through the process table is blocking work, so it runs as a blocking job while the
  // coroutine waits. The job owns its copies of the table pointer and the path, so it reads
  // nothing from the caller while on another thread. One table is shared by all calls of this
  // callback.
  services->game_running =
      [processes = std::make_shared<platform::ProcProcessTable>()](std::filesystem::path executable) -> rt::Task<bool> {
    auto job = [processes, executable = std::move(executable)] {
      return platform::is_game_process_running(*processes, executable);
    };
    co_return co_await rt::run_blocking(std::move(job));
  };
  // Built per call from the install folder, which may be empty, and the current Steam roots. An
  // engine without a root scanner gives an empty set of roots instead of calling an unset
  // function.
  services->template_context = [engine](const std::optional<std::filesystem::path>& install) {
    auto context = save_sync::build_template_context(
        install, engine->steam_roots ? engine->steam_roots() : save_sync::SteamRoots{});
    // The prefix is applied last because it rewrites the finished context; without a prefix in the
    // environment the context is returned as built.
    if (auto prefix = save_sync::compat_prefix_of(platform::WindowsEnvironment::process_default()))
      context = save_sync::apply_compat_prefix(std::move(context), *prefix);
    return context;
  };
  return services;
}

namespace {

// Both owners are locked once at the beginning, before the first suspension, so neither can vanish
// while the install path is being looked up. A missing owner or a failed lookup gives no build id
// rather than an error.
rt::Task<std::optional<std::string>> installed_build_id(std::weak_ptr<downloads::DownloadManager> weak_downloads,
                                                        std::weak_ptr<api::FeatureContext> weak_features,
                                                        std::string game_id) {
  auto downloads = weak_downloads.lock();
  auto features = weak_features.lock();
  if (!downloads || !features) co_return std::nullopt;
  auto folder = co_await downloads->game_install_path(std::move(features), std::move(game_id));
  if (!folder.ok()) co_return std::nullopt;
  co_return downloads::read_install_state(*folder);
}

}  // namespace

// The returned function shares ownership of the engine but refers weakly to the downloads and
// features. It may thus outlive them, in which case the build lookup simply finds nothing. Both
// steps of the restore outcomes and the restore services can use copies of the same function.
save_sync::GameVersionHash make_game_version_hash(std::shared_ptr<const save_sync::SaveEngine> engine,
                                                  std::weak_ptr<downloads::DownloadManager> downloads,
                                                  std::weak_ptr<api::FeatureContext> features) {
  save_sync::InstalledBuild installed = [downloads, features](std::string game_id) {
    return installed_build_id(downloads, features, std::move(game_id));
  };
  return [engine, installed = std::move(installed)](std::string subject) {
    return save_sync::subject_game_version_hash(engine, installed, std::move(subject));
  };
}

void lend_restore_outcomes(save_sync::ObserverServices& services, std::weak_ptr<save_sync::OutcomeTracker> tracker,
                           save_sync::GameVersionHash version_hash) {
  // A factory: the outer call fixes the step, the inner one takes the subject when a game launches
  // or exits. The tracker is locked at that later moment, so the step receives null if the tracker
  // has gone by then.
  auto step = [engine = services.engine, tracker, version_hash](save_sync::OutcomeStep which) {
    return [engine, tracker, version_hash, which](std::string subject) {
      return save_sync::run_restore_outcome_step(engine, tracker.lock(), version_hash, std::move(subject), which);
    };
  };
  services.restore_launch_step = step(save_sync::OutcomeStep::Launch);
  services.restore_exit_step = step(save_sync::OutcomeStep::Exit);
}

namespace {

rt::Task<void> start_owned_game_observer(std::shared_ptr<save_sync::ObserverServices> services,
                                         std::shared_ptr<api::FeatureContext> features,
                                         std::shared_ptr<downloads::DownloadManager> downloads, std::string subject,
                                         std::string game_id) {
  // An unknown install folder does not stop the observer. It stays empty when there is no download
  // manager or the lookup fails, and the observer starts regardless.
  std::optional<std::filesystem::path> install;
  if (downloads) {
    auto folder = co_await downloads->game_install_path(features, game_id);
    if (folder.ok()) install = std::move(folder).value();
  }
  save_sync::start_observer(*services, std::move(subject), std::move(install), save_sync::UntrackedTarget{});
}

}  // namespace

void lend_save_observer(fw::App& app, game_launch::GameLaunchState& sessions) {
  // Without both the observer services and the features the hooks stay unset and nothing else is
  // changed. The download manager is optional: its weak pointer then locks to null, which the
  // starting task accepts.
  if (!app.states().try_get<save_sync::ObserverServices>() || !app.states().try_get<api::FeatureContext>()) return;
  auto services = app.states().get_shared<save_sync::ObserverServices>();
  auto features = app.states().get_shared<api::FeatureContext>();
  std::shared_ptr<downloads::DownloadManager> downloads;
  if (app.states().try_get<downloads::DownloadManager>())
    downloads = app.states().get_shared<downloads::DownloadManager>();
  // A plain pointer, captured by the spawn callback and by the start hook, so the runtime has to
  // outlive both of them.
  rt::Runtime* runtime = &app.runtime();
  services->spawn = [runtime](rt::Task<void> task) { runtime->spawn(std::move(task), "save_observer"); };
  // Owned games started by the launcher or opening an SDK session give no
  // process to watch: their session's end stops the observer. The hooks live
  // in the play sessions' state, which the program owns: they hold the rest
  // weakly, so no ring of owners keeps the program alive.
  std::weak_ptr<save_sync::ObserverServices> weak_services = services;
  std::weak_ptr<api::FeatureContext> weak_features = features;
  std::weak_ptr<downloads::DownloadManager> weak_downloads = downloads;
  sessions.hooks.start_observer = [weak_services, weak_features, weak_downloads, runtime](const std::string& game_id) {
    auto services = weak_services.lock();
    auto features = weak_features.lock();
    if (!services || !features) return;
    const save_sync::SaveSyncState* state = services->engine->state;
    // The switch is read each time a game starts, so turning cloud saves off takes effect at the
    // next start without installing the hooks again.
    if (!state || !state->cloud_saves.on()) return;
    auto subject = save_sync::owned_game_subject(features->session.account_id(), game_id, features->app_data);
    if (!subject) return;
    // The hook itself returns at once; the install path lookup happens in the spawned task. That
    // task holds the services and features strongly until the observer has been started.
    runtime->spawn(start_owned_game_observer(services, features, weak_downloads.lock(), std::move(*subject), game_id),
                   "start_observer");
  };
  // Unlike the start hook this does not look at the cloud-saves switch, so an observer begun while
  // it was on is still stopped after it was turned off. The subject is derived from the same
  // account, game id and folder as at the start, which is how the stop finds the right observer in
  // the registry.
  sessions.hooks.stop_observing_game = [weak_services, weak_features](const std::string& game_id) {
    auto services = weak_services.lock();
    auto features = weak_features.lock();
    if (!services || !features) return;
    auto subject = save_sync::owned_game_subject(features->session.account_id(), game_id, features->app_data);
    if (subject) save_sync::stop_observer(*services->registry, *subject);
  };
}

std::shared_ptr<save_sync::SyncPass> make_sync_pass(std::shared_ptr<const save_sync::SaveEngine> engine,
                                                    std::shared_ptr<game_folders::FolderIndexCache> index,
                                                    std::shared_ptr<downloads::DownloadManager> downloads,
                                                    std::shared_ptr<api::FeatureContext> features,
                                                    std::shared_ptr<save_sync::ForgottenGames> forgotten) {
  auto pass = std::make_shared<save_sync::SyncPass>();
  pass->session = engine->session;
  pass->state = engine->state;
  pass->events = engine->events;
  pass->open_cache = engine->open_cache;
  pass->steam_roots = engine->steam_roots;
  pass->search = save_sync::make_folder_search(std::move(index));
  pass->chooser = discovery::save_path_chooser;
  // With a live store the keys come from it, held weakly, and the list is empty once the store is
  // gone. Without one, each call reads them from the roaming data folder.
  if (forgotten)
    pass->forgotten_games = [weak = std::weak_ptr<save_sync::ForgottenGames>(forgotten)] {
      std::vector<std::string> keys;
      if (auto store = weak.lock())
        for (auto& game : store->load()) keys.push_back(std::move(game.key));
      return keys;
    };
  else
    pass->forgotten_games = [] { return save_sync::load_forgotten_game_keys(roaming_app_data_dir()); };
  // Read from disk at each call, so a pass sees emulators forgotten since the previous one.
  pass->forgotten_emulators = [] {
    std::vector<std::string> slugs;
    for (auto& e : emulators::load_forgotten_emulators_in(roaming_app_data_dir())) slugs.push_back(std::move(e.slug));
    return slugs;
  };
  pass->mirror_save_folder = [](const cache_db::LocalCache& cache, const std::string& subject,
                                const std::string& folder) {
    return save_sync::set_external_save_field(cache, subject, folder);
  };
  // Set just when both are present; otherwise the field stays as constructed. This callback holds
  // both strongly, so the pass keeps them alive. A failed lookup becomes an empty path.
  if (downloads && features)
    pass->game_install_path = [downloads,
                               features](std::string game_id) -> rt::Task<std::optional<std::filesystem::path>> {
      auto folder = co_await downloads->game_install_path(features, std::move(game_id));
      if (!folder.ok()) co_return std::nullopt;
      co_return std::move(folder).value();
    };
  return pass;
}

std::shared_ptr<save_sync::CloudEventPull> make_cloud_event_pull(std::shared_ptr<const save_sync::SaveEngine> engine) {
  auto pull = std::make_shared<save_sync::CloudEventPull>();
  // Must come before the move below: the lambda copies the engine pointer, and after the move that
  // copy would be null.
  pull->refresh_subject = [engine](std::string subject) { return refresh_subject_row(engine, std::move(subject)); };
  pull->engine = std::move(engine);
  return pull;
}

namespace {

// The external-library sync, then one reconcile pass whatever its outcome;
// the connection counts as come back first.
rt::Task<void> save_catch_up(std::shared_ptr<const save_sync::QueueReplay> replay,
                             std::weak_ptr<const save_sync::SaveLoops> loops) {
  if (replay->engine->state) replay->engine->state->connections.count();
  co_await save_sync::sync_external_library(std::move(replay));
  // The loops are locked after the sync has finished, not before it. If they ended in the
  // meantime, the reconcile pass is skipped.
  if (auto held = loops.lock()) co_await save_sync::reconcile_save_sync(std::move(held));
}

// Something runs from inside the folder: its program, or a Wine loader
// started there or naming it.
bool runs_from_folder(const platform::ProcessTable& processes, const std::filesystem::path& folder) {
  for (const auto& process : processes.snapshot()) {
    if (process.executable && save_sync::folder_contains(folder, *process.executable)) return true;
    // Under Wine the executable is the loader, which usually lies outside the game's folder, so
    // the first test misses it. Example: a loader in /usr/bin with working directory
    // /games/foo/bin counts as running from /games/foo. Processes whose executable is unknown are
    // passed over by both tests.
    if (process.executable && platform::is_wine_loader_process(*process.executable) && process.working_dir &&
        save_sync::folder_contains(folder, *process.working_dir))
      return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<save_sync::ExitWatch> make_exit_watch(std::shared_ptr<const save_sync::QueueReplay> replay) {
  auto watch = std::make_shared<save_sync::ExitWatch>();
  watch->replay = std::move(replay);
  watch->poll = [processes = std::make_shared<platform::ProcProcessTable>()](const std::filesystem::path& target) {
    using Poll = save_sync::ExitWatch::Poll;
    // The target may be a folder or a program, and this is decided anew at each poll. An existing
    // folder counts as running while any process runs from inside it; any other path, including a
    // folder that has since been removed, is looked up as a program.
    const bool running = is_existing_folder(target) ? runs_from_folder(*processes, target)
                                                    : platform::is_game_process_running(*processes, target);
    return running ? Poll::Running : Poll::Ended;
  };
  return watch;
}

std::shared_ptr<save_sync::RestoreServices> make_restore_services(std::shared_ptr<const save_sync::SaveEngine> engine,
                                                                  std::weak_ptr<save_sync::SaveWatch> watch,
                                                                  save_sync::GameVersionHash version_hash) {
  auto services = std::make_shared<save_sync::RestoreServices>();
  save_sync::SubjectRestoreHooks& hooks = services->hooks;
  hooks.set_save_folder = [engine](std::string subject, std::string folder) {
    return save_sync::set_save_folder(engine, std::move(subject), std::move(folder));
  };
  // A watch that no longer exists counts as success, so a restore does not fail because the
  // watching has ended.
  hooks.refresh_save_watch = [engine, watch]() -> Status {
    auto held = watch.lock();
    if (!held) return {};
    return held->refresh(*engine);
  };
  hooks.process_in_folder = [processes = std::make_shared<platform::ProcProcessTable>()](
                                const std::filesystem::path& folder) { return runs_from_folder(*processes, folder); };
  hooks.game_version_hash = std::move(version_hash);
  hooks.report_restore_failed = [engine](std::string subject, std::string folder) -> rt::Task<void> {
    auto cache = save_sync::open_account_cache(*engine);
    const auto roots = engine->steam_roots ? engine->steam_roots() : save_sync::SteamRoots{};
    // An external game's folders by its install folder and the prefix it names.
    const auto context = cache.ok() ? save_sync::external_template_context(*cache, subject, roots)
                                    : save_sync::build_template_context(std::nullopt, roots);
    // Building the request may yield nothing for this subject and folder; then no report is
    // posted.
    if (auto report = save_sync::build_observe_request(subject, folder, context, "restore_failed", std::nullopt))
      co_await save_sync::post_observation(engine, std::move(*report));
  };
  return services;
}

// Shares ownership of the engine but not of the watch: the refresh callback does nothing and
// reports success once the watch is gone.
std::shared_ptr<save_sync::SaveLoops> make_save_loops(std::shared_ptr<const save_sync::SaveEngine> engine,
                                                      std::weak_ptr<save_sync::SaveWatch> watch) {
  auto loops = std::make_shared<save_sync::SaveLoops>();
  loops->engine = engine;
  loops->refresh_watch = [watch, engine]() -> Status {
    auto held = watch.lock();
    if (!held) return {};
    return held->refresh(*engine);
  };
  return loops;
}

void start_save_engine(fw::App& app) {
  // No managed engine means save sync is not part of this app, and nothing is started. With an
  // engine, the state, queue, watch and replay fetched below are expected to be managed as well.
  auto* engine_ptr = app.states().try_get<save_sync::SaveEngine>();
  if (!engine_ptr) return;
  auto engine = app.states().get_shared<save_sync::SaveEngine>();
  auto state = app.states().get_shared<save_sync::SaveSyncState>();
  // Loaded before any task is spawned, so the tasks started below find the stored setting and not
  // the default.
  state->cloud_saves.set(save_sync::load_cloud_saves_flag(app));
  // The queue reaches its file now; the program built it without.
  app.states().get<save_sync::SaveQueue>().attach(app);
  // Restores a killed run left half done get their files back before
  // anything else touches a save folder; old staging folders go.
  auto watch = app.states().get_shared<save_sync::SaveWatch>();
  // The order inside the job matters: half-done restores are mended first, then staging folders
  // are cleared, then the watch is armed on folders that are already mended. If the cache does not
  // open, clearing is skipped but the watch is still armed; a failure there is logged and does not
  // stop the start. The job touches the disk, hence the blocking run.
  auto mend = [engine, watch] {
    save_sync::mend_restores_at_start(*engine);
    if (auto cache = engine->open_cache(); cache.ok()) save_sync::clear_version_staging(*cache, *engine->state);
    if (auto armed = watch->refresh(*engine); !armed.ok())
      log::error("pylora_quenfel_desktop_lib::save_sync", "[save_sync] could not watch the save folders: {}",
                 armed.error());
  };
  app.runtime().spawn(rt::run_blocking(std::move(mend)), "save_sync_start");
  // What waited for the connection goes out once at the start, then the
  // whole external library.
  auto replay = app.states().get_shared<save_sync::QueueReplay>();
  app.runtime().spawn(save_sync::sync_external_library(replay), "save_sync_replay");
  std::shared_ptr<save_sync::SaveLoops> loops;
  if (app.states().try_get<save_sync::SaveLoops>()) loops = app.states().get_shared<save_sync::SaveLoops>();
  // Loops managed by the app are reused, so other users of that state share the object with the
  // two tasks below; otherwise a private set is made here.
  if (!loops) loops = make_save_loops(engine, watch);
  save_sync::start_save_sync_reconcile(app.runtime(), loops);
  save_sync::start_folder_change_watch(app.runtime(), loops);
  // Each real-time connection runs the same sync, then one reconcile pass.
  // The replay is the connection's to keep; the loops live with their tasks.
  if (auto* ws = app.states().try_get<realtime::WsState>()) {
    ws->routes().save_catch_up = [replay = std::shared_ptr<const save_sync::QueueReplay>(replay),
                                  loops = std::weak_ptr<const save_sync::SaveLoops>(loops)] {
      // Passes copies and leaves the captured pointers intact, because this handler runs again at
      // every later connection.
      return save_catch_up(replay, loops);
    };
  }
}

}  // namespace pq::app
