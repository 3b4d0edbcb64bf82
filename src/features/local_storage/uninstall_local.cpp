/*
 * Removes one installed game by the way the plan picks, and holds the replaceable services that
 * removal draws on. The game is looked up by key, the registry is read and the plan made on a
 * blocking task, saves are backed up where another program will do the removal, and the plan's
 * kind then selects the branch. A removal finished here returns an outcome flagged true; one
 * merely started returns false and leaves a detached watch to report the folder's disappearance.
 * The services object is shared between callers, so its fields are read and written under one
 * mutex and handed out as copies.
 */
#include "local_storage/uninstall_local.hpp"

#include <cstdlib>
#include <exception>
#include <filesystem>

#include "cache_db/db.hpp"
#include "cache_db/save_state.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "library/owned_library.hpp"
#include "local_storage/state.hpp"
#include "local_storage/uninstall_owned.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"

namespace pq::local_storage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "pylora_quenfel_desktop_lib::local_storage";

// The backup hook until set_backup replaces it. Its failure makes a removal by another program
// stop when saves lie inside the folder, unless the caller skips the backup.
rt::Task<Status> backup_unavailable(std::string) { co_return err(std::string(kBackupUnavailable)); }

// Rethrows to recover the exception's type, so the pointer must not be null; the callers pass
// std::current_exception() from inside a catch block.
std::string failure_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown failure";
  }
}

// The plan, as one blocking task: the registry read afresh, then the rules.
struct Planned {
  std::optional<UninstallPlan> plan;
  // Kept beside the plan so that the uninstaller starts in the same environment whose registry
  // entries the plan was made from.
  platform::WindowsEnvironment env;
};

}  // namespace

// ---- the machine's services ----

UninstallServices::UninstallServices()
    : open_environment_([] { return platform::WindowsEnvironment::process_default(); }),
      processes_(std::make_shared<platform::ProcProcessTable>()),
      backup_(&backup_unavailable) {}

platform::WindowsEnvironment UninstallServices::environment() const {
  std::function<platform::WindowsEnvironment()> open;
  {
    // Only the copy of the opener is made under the lock. Calling it there would block the other
    // accessors while it works, and an opener that used this object would deadlock, as std::mutex
    // is not recursive.
    std::lock_guard lock(mu_);
    open = open_environment_;
  }
  return open();
}

// The caller shares ownership, so a running look keeps its table alive even if set_processes swaps
// in another meanwhile.
std::shared_ptr<const platform::ProcessTable> UninstallServices::processes() const {
  std::lock_guard lock(mu_);
  return processes_;
}

UninstallPlaces UninstallServices::places(const platform::WindowsEnvironment& env) const {
  {
    std::lock_guard lock(mu_);
    // Places set by set_places win over the environment passed in; without them the machine's are
    // worked out anew on each call, outside the lock.
    if (places_) return *places_;
  }
  return UninstallPlaces::of_this_machine(env);
}

RemovalWatchTiming UninstallServices::watch_timing() const {
  std::lock_guard lock(mu_);
  return timing_;
}

BackupHook UninstallServices::backup() const {
  std::lock_guard lock(mu_);
  return backup_;
}

std::vector<ScannedInstall> UninstallServices::scanned_installs() const {
  std::lock_guard lock(mu_);
  return scanned_;
}

void UninstallServices::set_scanned_installs(std::vector<ScannedInstall> installs) {
  std::lock_guard lock(mu_);
  scanned_ = std::move(installs);
}

void UninstallServices::set_environment(std::function<platform::WindowsEnvironment()> open) {
  std::lock_guard lock(mu_);
  open_environment_ = std::move(open);
}
std::function<bool(const std::string&)> UninstallServices::launched_game_runs() const {
  std::lock_guard lock(mu_);
  return launched_runs_;
}
void UninstallServices::set_launched_game_runs(std::function<bool(const std::string&)> runs) {
  std::lock_guard lock(mu_);
  launched_runs_ = std::move(runs);
}

void UninstallServices::set_processes(std::shared_ptr<const platform::ProcessTable> processes) {
  std::lock_guard lock(mu_);
  processes_ = std::move(processes);
}
void UninstallServices::set_places(UninstallPlaces places) {
  std::lock_guard lock(mu_);
  places_ = std::move(places);
}
void UninstallServices::set_watch_timing(RemovalWatchTiming timing) {
  std::lock_guard lock(mu_);
  timing_ = timing;
}
void UninstallServices::set_backup(BackupHook hook) {
  std::lock_guard lock(mu_);
  backup_ = std::move(hook);
}

UninstallResolver plan_resolver(std::shared_ptr<UninstallServices> services) {
  struct Read {
    std::optional<platform::WindowsEnvironment> env;
    std::vector<UninstallEntry> entries;
    UninstallPlaces places;
  };
  // Held through a shared pointer so that copies of the returned resolver share one registry read.
  // Filling it takes no lock, so calls must not overlap.
  auto read = std::make_shared<Read>();
  return [services, read](const GameFolder& folder, const std::vector<GameFolder>& all) {
    // The first call fills the data and later ones reuse it, so a registry change shows up only in
    // a new resolver. The removal itself does not use this one and reads afresh.
    if (!read->env) {
      read->env = services->environment();
      read->entries = read_uninstall_entries(*read->env, true);
      read->places = services->places(*read->env);
    }
    return plan_uninstall(folder, all, read->entries, *read->env, read->places);
  };
}

// ---- the removal watch ----

namespace {

rt::Task<void> run_removal_watch(GameFolder folder_arg, RemovalWatchTiming timing,
                                 std::function<void(const GameFolder&)> removed_arg) {
  const GameFolder folder = std::move(folder_arg);
  const std::function<void(const GameFolder&)> removed = std::move(removed_arg);
  const fs::path path = folder.install_path;
  // Capturing by reference works because both locals live in the coroutine frame, which stays
  // alive until the awaited watch has ended.
  auto report = [&folder, &removed] { removed(folder); };
  const bool gone = co_await watch_install_removal(path, timing, report);
  if (!gone)
    log::info(kLogTarget, "[local-storage] the removal watch of {} ended; the folder is still there", folder.key);
}

}  // namespace

void spawn_install_removal_watch(GameFolder folder, RemovalWatchTiming timing,
                                 std::function<void(const GameFolder&)> removed) {
  rt::Runtime::current()->spawn(run_removal_watch(std::move(folder), timing, std::move(removed)), "removal watch");
}

// ---- the command's steps ----

namespace {

std::string marked(std::string_view text) { return std::string(kSavesNotBackedUp) + " " + std::string(text); }

// Step 5: the saves inside backed up, and the backup seen finished.
rt::Task<Status> back_up_saves(const LocalUninstall& with, const std::string& key) {
  // Success from the hook is not enough: the cache row of this key must also read "synced". A
  // cache that cannot be opened, an unreadable or missing row and any other state all give the
  // same error, "SAVES_NOT_BACKED_UP " followed by the unfinished-backup text.
  BackupHook backup = with.services->backup();
  Status done = co_await backup(key);
  if (!done.ok()) co_return err(marked(done.error()));
  auto cache = library::open_account_cache(with.features->session, with.features->app_data);
  if (!cache.ok()) co_return err(marked(kBackupUnfinished));
  auto row = cache_db::load_save_state(*cache, key);
  if (!row.ok() || !row->has_value() || (*row)->state != "synced") co_return err(marked(kBackupUnfinished));
  co_return Status{};
}

// The checks run before anything is touched, since a deletion cannot be undone: the scan must
// confirm the folder, no program may run from it, and it must not itself be a save folder.
rt::Task<Result<UninstallOutcome>> delete_way(const LocalUninstall& with, const GameFolder& game,
                                              const std::vector<fs::path>& saves) {
  // The folder comes from a record; only one the local scan found as this
  // game's install in its launcher's library is ever deleted.
  if (!confirmed_for_deletion(game, with.services->scanned_installs())) co_return err(std::string(kDeleteUnconfirmed));
  auto processes = with.services->processes();
  auto look = [processes, folder = game.install_path]() -> bool {
    try {
      return running_in_folders(*processes, {folder});
    } catch (...) {
      return false;  // a failed look counts as nothing running
    }
  };
  if (co_await rt::run_blocking(std::move(look))) co_return err(std::string(kCloseTheGame));
  if (install_folder_is_one_of(game, saves)) co_return err(std::string(kSaveFolderIsGameFolder));

  // Two kinds of failure come back: an exception becomes the Result's error and ends the removal
  // at the await, while a file-system error travels as the value, so that a lack of rights can be
  // told apart below.
  auto removal = [folder = game.install_path, saves]() -> Result<std::error_code> {
    try {
      return delete_install_folder(folder, saves);
    } catch (...) {
      return err("The game folder could not be deleted: " + failure_text(std::current_exception()));
    }
  };
  PQ_CO_TRY(auto ec, co_await rt::run_blocking(std::move(removal)));
  if (!ec) {
    // Reported directly rather than by a watch: when saves were kept, the folder itself stays, so
    // a watch for its disappearance would not fire.
    with.hooks.removed(game);
    co_return UninstallOutcome{UninstallKind::Delete, true};
  }
  if (is_permission_error(ec)) {
    // The elevated deletion takes no keep list, so it is not tried while saves are inside.
    if (!saves.empty()) co_return err(std::string(kNeedsAdminWithSaves));
    PQ_CO_TRY_STATUS(delete_folder_elevated(game.install_path));
    spawn_install_removal_watch(game, with.services->watch_timing(), with.hooks.removed);
    co_return UninstallOutcome{UninstallKind::Delete, false};
  }
  // The deletion stops at its first error, so part of the game may already be gone at this point.
  co_return err("The game folder could not be fully deleted — close anything using it and try again (" + ec.message() +
                ").");
}

}  // namespace

rt::Task<api::ApiResult<UninstallOutcome>> uninstall_local_game(LocalUninstall with_arg,
                                                                std::vector<GameFolder> folders_arg, std::string key,
                                                                bool skip_backup) {
  // Lambdas below capture only locals: g++ 12 destroys a coroutine parameter
  // that a lambda captured twice.
  const LocalUninstall with = std::move(with_arg);
  const std::vector<GameFolder> folders = std::move(folders_arg);
  const GameFolder* found = nullptr;
  for (const auto& f : folders)
    if (f.key == key) {
      found = &f;
      break;
    }
  if (!found) co_return err(std::string(kNoLongerInstalled));
  // A copy of the first folder with this key; the full list is still needed, because the plan is
  // made with the other folders in view.
  const GameFolder game = *found;

  auto services = with.services;
  auto planning = [services, game, folders]() -> Result<Planned> {
    try {
      Planned out{std::nullopt, services->environment()};
      const auto entries = read_uninstall_entries(out.env, true);
      out.plan = plan_uninstall(game, folders, entries, out.env, services->places(out.env));
      return out;
    } catch (...) {
      return err("The removal could not be planned: " + failure_text(std::current_exception()));
    }
  };
  PQ_CO_TRY(auto planned, co_await rt::run_blocking(std::move(planning)));
  if (!planned.plan) co_return err(std::string(kNoUninstaller));
  const UninstallPlan plan = *planned.plan;

  const std::vector<fs::path> saves = saves_inside_install(game);
  // The Delete way is left out because it keeps the save folders itself. With one save folder
  // inside and skip_backup false, a Registry plan backs up first, while a Delete plan goes
  // straight to its checks.
  const bool by_another_program = plan.kind == UninstallKind::Launcher || plan.kind == UninstallKind::Registry ||
                                  plan.kind == UninstallKind::Folder;
  // Must come before the switch: once another program has been started, nothing here can hold it
  // back from the saves.
  if (by_another_program && !saves.empty() && !skip_backup) PQ_CO_TRY_STATUS(co_await back_up_saves(with, key));

  // Called only after the link or uninstaller started without error, so a failed start leaves no
  // watch behind. The references are used only during the call; the spawned watch gets its own
  // copies.
  const auto watch = [&with, &game] {
    spawn_install_removal_watch(game, with.services->watch_timing(), with.hooks.removed);
  };
  switch (plan.kind) {
    case UninstallKind::Pylora: {
      if (!game.game_id) co_return err("Missing game id");
      if (!game.owned_game_id) co_return err("Missing owned game id");
      PQ_CO_TRY_STATUS(co_await remove_owned_install(with.features, with.downloads, *game.game_id, *game.owned_game_id,
                                                     with.services->processes()));
      with.hooks.forget_size(game.size_key);
      co_return UninstallOutcome{UninstallKind::Pylora, true};
    }
    case UninstallKind::Launcher:
      PQ_CO_TRY_STATUS(with.hooks.open_link(plan.target));
      watch();
      co_return UninstallOutcome{UninstallKind::Launcher, false};
    case UninstallKind::Registry: {
      // A registry target is a whole command line and has to be split, whereas the Folder way's
      // target is passed as the program itself, with no arguments.
      const UninstallCommand command = split_uninstall_command(plan.target);
      PQ_CO_TRY_STATUS(start_uninstaller(planned.env, command.program, command.arguments));
      watch();
      co_return UninstallOutcome{UninstallKind::Registry, false};
    }
    case UninstallKind::Folder:
      PQ_CO_TRY_STATUS(start_uninstaller(planned.env, plan.target, std::nullopt));
      watch();
      co_return UninstallOutcome{UninstallKind::Folder, false};
    case UninstallKind::Delete:
      co_return api::local_result(co_await delete_way(with, game, saves));
  }
  co_return err(std::string(kNoUninstaller));
}

}  // namespace pq::local_storage
