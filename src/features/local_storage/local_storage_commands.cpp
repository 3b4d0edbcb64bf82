// The storage view's commands (the installs on this device with their sizes
// and disks, a measurement request, opening an install folder, the measuring
// switch, the system's page of installed applications), the install-folder
// commands of an owned game, and the start of the local-storage worker.
#include <fmt/format.h>

#include "cache_db/owned_list/owned_games.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "downloads/manager.hpp"
#include "downloads/records.hpp"
#include "game_folders/game_config_store.hpp"
#include "library/library_media.hpp"
#include "library/owned_library.hpp"
#include "local_storage/install_folder.hpp"
#include "local_storage/local_storage_commands.hpp"
#include "local_storage/state.hpp"
#include "local_storage/uninstall_local.hpp"
#include "local_storage/view.hpp"
#include "local_storage/worker.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell_commands.hpp"

namespace pq::local_storage {

using namespace ipc;

namespace {

namespace fs = std::filesystem;
namespace ls = local_storage;
using Features = std::shared_ptr<api::FeatureContext>;
using Manager = std::shared_ptr<downloads::DownloadManager>;
using StorageState = std::shared_ptr<ls::LocalStorageState>;
using Platform = std::shared_ptr<ls::StoragePlatform>;
using Shell = std::shared_ptr<platform::Shell>;

// The answer of open_local_install_folder when no listed install has the key.
constexpr std::string_view kNoLongerInstalled = "This game is no longer installed on this PC.";
// The Windows Settings address of the installed apps page.
constexpr std::string_view kInstalledAppsLink = "ms-settings:appsfeatures";

// The installs, read from the cache the operation opened.
rt::Task<Result<std::vector<ls::GameFolder>>> game_folders_in(cache_db::LocalCache cache, Features f, Manager m) {
  // gather_game_folders takes `media` by reference, so its task is awaited here and not returned
  // as it is: this frame has to keep `media` alive until the gathering ends.
  library::CachedLibraryMedia media;
  co_return co_await ls::gather_game_folders(std::move(cache), std::move(f), std::move(m), media);
}

// The installs, for an operation that reads nothing else of the cache.
rt::Task<Result<std::vector<ls::GameFolder>>> game_folders(Features f, Manager m) {
  PQ_CO_TRY(auto cache, library::open_account_cache(f->session, f->app_data));
  co_return co_await game_folders_in(std::move(cache), std::move(f), std::move(m));
}

// Reads the installs and their size rows from one opened cache, then leaves the disks, the
// recorded last uses and the removal plans to a job on the blocking pool. A cache that can't be
// opened fails the command, while unreadable size rows count as none and a missing library root
// stays unset.
rt::Task<Result<ls::LocalStorageSnapshot>> get_local_storage(Features f, Manager m, StorageState state,
                                                             Platform platform,
                                                             std::shared_ptr<ls::UninstallServices> uninstall) {
  PQ_CO_TRY(auto cache, library::open_account_cache(f->session, f->app_data));
  // `cache`, `f` and `m` are copied, not moved, because the size rows and the library root are
  // still read through them below.
  PQ_CO_TRY(auto folders, co_await game_folders_in(cache, f, m));
  auto rows = cache_db::load_install_sizes(cache).value_or({});
  auto current = state->status_snapshot().current_key;
  std::optional<fs::path> library;
  if (auto root = co_await m->library_root(f); root.ok()) library = *root;
  // How each install can be removed.
  auto resolve = ls::plan_resolver(uninstall);
  // The job runs on another thread, so it owns what it reads through copies, moved values and
  // shared pointers. `uninstall` is moved in here, so plan_resolver has to be given it before this
  // line.
  auto build = [folders = std::move(folders), rows = std::move(rows), current, library, platform, resolve,
                uninstall = std::move(uninstall)] {
    // The last use Windows recorded for each game's executable, read afresh.
    auto used = game_folders::game_config_store_entries(uninstall->environment());
    ls::ViewInputs inputs{
        folders, rows, current, library, platform->disks(), platform->system_drive(), std::move(used.entries)};
    return ls::build_local_storage_view(inputs, resolve);
  };
  std::string failure;
  // The worker's status is read again once the view is built, so the answer carries the later
  // status, while the view was built with the key taken before the job.
  try {
    auto view = co_await rt::run_blocking(std::move(build));
    co_return ls::LocalStorageSnapshot{std::move(view.disks), std::move(view.games), state->status_snapshot(),
                                       "windows"};
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "the task ended without a result";
  }
  co_return err(fmt::format("Failed to read local storage: {}", failure));
}

// Without a key every listed install is requested. A given key is compared with the library key,
// but the request carries size keys: "external:77" may be passed on as "abc". A key that matches
// nothing leaves the list empty and the command still succeeds.
rt::Task<Status> measure_local_install(Features f, Manager m, StorageState state, std::optional<std::string> key) {
  PQ_CO_TRY(auto folders, co_await game_folders(std::move(f), std::move(m)));
  std::vector<std::string> keys;
  for (const auto& folder : folders)
    if (!key || folder.key == *key) keys.push_back(folder.size_key);
  state->request_measure(keys);
  co_return Status{};
}

// The file manager is asked on the blocking pool: the answer of the program
// that shows the folder can take a few seconds.
rt::Task<Status> show_folder(Shell shell, fs::path folder) {
  // The job holds its own reference to the shell, which keeps it alive while the pool thread uses
  // it.
  auto show = [shell, folder = std::move(folder)] { return shell::open_in_explorer(*shell, folder); };
  co_return co_await rt::run_blocking(show);
}

// The caller names an install by its key and not by a path, so what gets opened comes from the
// list made at this moment. An install whose folder has gone since the view was drawn is no longer
// in that list and gives the error below.
rt::Task<Status> open_local_install_folder(Shell shell, Features f, Manager m, std::string key) {
  PQ_CO_TRY(auto folders, co_await game_folders(std::move(f), std::move(m)));
  for (const auto& folder : folders)
    if (folder.key == key) co_return co_await show_folder(std::move(shell), folder.install_path);
  co_return err(std::string(kNoLongerInstalled));
}

rt::Task<Result<downloads::GameInstallPath>> get_game_install_path(Features f, Manager m, std::string game_id) {
  PQ_CO_TRY(auto info, co_await ls::resolve_install_folder(std::move(f), std::move(m), std::move(game_id)));
  co_return downloads::GameInstallPath{std::move(info.path), info.exists};
}

// A folder that is not there is answered as 0 bytes with `exists` false; an error means that the
// path lookup or the walk failed.
rt::Task<Result<downloads::GameInstallSize>> get_game_install_size(Features f, Manager m, std::string game_id) {
  PQ_CO_TRY(auto size, co_await ls::measure_install_folder(std::move(f), std::move(m), std::move(game_id)));
  co_return downloads::GameInstallSize{size.bytes, size.exists};
}

// Takes the path straight from the download manager, so it works for a game the cache does not
// list as installed. Whether the folder exists is not tested here.
rt::Task<Status> open_game_install_folder(Shell shell, Features f, Manager m, std::string game_id) {
  PQ_CO_TRY(auto folder, co_await m->game_install_path(std::move(f), std::move(game_id)));
  co_return co_await show_folder(std::move(shell), std::move(folder));
}

}  // namespace

// The sources after each handler stand in the order of its parameters: get_local_storage takes
// features, manager, state, platform and uninstall, and its registration lists them that way.
// Change a handler's parameters and its registration together.
void register_local_storage_commands(ipc::CommandTable& table) {
  const SharedState<api::FeatureContext> features{"features"};
  const SharedState<downloads::DownloadManager> manager{"downloads"};
  const SharedState<ls::LocalStorageState> state{"state"};
  const SharedState<ls::StoragePlatform> platform{"platform"};
  const SharedState<platform::Shell> shell{"shell"};
  table.add_async("get_local_storage", &get_local_storage, features, manager, state, platform,
                  SharedState<ls::UninstallServices>{"uninstall"});
  table.add_async("measure_local_install", &measure_local_install, features, manager, state,
                  Arg<std::optional<std::string>>{"key"});
  table.add_async("open_local_install_folder", &open_local_install_folder, shell, features, manager,
                  Arg<std::string>{"key"});
  table
      .add_sync(
          "set_local_storage_enabled",
          [](StorageState s, bool enabled) -> Status {
            s->set_enabled(enabled);
            return {};
          },
          state, Arg<bool>{"enabled"})
      .no_result();
  // The link is the constant above, so this command takes no argument from the web interface.
  table.add_sync_offloaded(
      "open_installed_apps_settings", &shell::run_off_ui_thread,
      [](platform::Shell& shell) -> Status { return shell::open_launcher_link(shell, kInstalledAppsLink); },
      State<platform::Shell>{"shell"});

  table.add_async("get_game_install_path", &get_game_install_path, features, manager, Arg<std::string>{"game_id"});
  table.add_async("get_game_install_size", &get_game_install_size, features, manager, Arg<std::string>{"game_id"});
  table.add_async("open_game_install_folder", &open_game_install_folder, shell, features, manager,
                  Arg<std::string>{"game_id"});
  // Shows the folder's own contents, like opening it.
  table.add_async("reveal_game_install_folder", &open_game_install_folder, shell, features, manager,
                  Arg<std::string>{"game_id"});
}

void start_local_storage_worker(fw::App& app, std::function<std::vector<std::string>()> active_play_game_ids) {
  auto& states = app.states();
  // This test comes before the worker is marked as started, so a call made before all four states
  // exist changes nothing and a later call can still start it.
  if (!states.try_get<ls::LocalStorageState>() || !states.try_get<api::FeatureContext>() ||
      !states.try_get<downloads::DownloadManager>() || !states.try_get<ls::StoragePlatform>())
    return;
  auto state = states.get_shared<ls::LocalStorageState>();
  // Keeps a second call from replacing the hook and spawning another worker.
  if (!state->mark_worker_started()) return;
  auto features = states.get_shared<api::FeatureContext>();
  auto manager = states.get_shared<downloads::DownloadManager>();

  // A new or updated install: the cached library lists the game installed
  // (the storage view lists only those), its size is measured again and the
  // view is read anew.
  std::weak_ptr<ls::LocalStorageState> weak = state;
  // The hook stays with the manager, so it holds the state weakly and does not prolong its life.
  // The cache is opened at each install, from the session as it is then.
  manager->set_installed_hook(
      [weak](const api::FeatureContext& f, const std::string& owned_game_id, const fs::path& folder) {
        auto cache = library::open_account_cache(f.session, f.app_data);
        // The cache is patched before the change is announced, because a view read on that event
        // lists only games marked as installed. A failed patch is logged and the remaining steps
        // still run.
        if (cache.ok())
          if (auto st = cache_db::patch_cached_installed(*cache, owned_game_id, true); !st.ok())
            log::warn("local_storage", "Failed to mark the install in the cache: {}", st.error());
        // `s` is null once the state is gone, and `cache` may hold an error; both are passed on as
        // they are, and the event is sent in either case.
        auto s = weak.lock();
        ls::invalidate_install_size(s.get(), cache, folder);
        ls::emit_local_storage_changed(f.events);
      });

  // The worker goes on after this function returns, so its callbacks hold `features` and `manager`
  // by shared pointer.
  auto deps = std::make_shared<ls::WorkerDeps>();
  deps->state = state;
  deps->platform = states.get_shared<ls::StoragePlatform>();
  deps->folders = [features, manager](cache_db::LocalCache cache) {
    return game_folders_in(std::move(cache), features, manager);
  };
  deps->open_cache = [features] { return library::open_account_cache(features->session, features->app_data); };
  deps->has_running_jobs = [manager] { return manager->has_running_jobs(); };
  deps->active_play_game_ids = std::move(active_play_game_ids);
  deps->emit_changed = [features] { ls::emit_local_storage_changed(features->events); };
  // A plain address inside `features`. It stays valid because the callbacks in the same `deps`
  // keep `features` alive, so they must not be changed to hold it weakly.
  deps->clock = &features->clock;
  app.runtime().spawn(ls::run_local_storage_worker(std::move(deps)), "local_storage_worker");
}

}  // namespace pq::local_storage
