#include "library_sync/library_sync_commands.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api/feature_context.hpp"
#include "api/path.hpp"
#include "api/request.hpp"
#include "cache_db/external_games.hpp"
#include "cache_db/save_state.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "core/white_space.hpp"
#include "downloads/manager.hpp"
#include "emulators/emulator_commands.hpp"
#include "folder_dialog/folder_dialog.hpp"
#include "framework/app.hpp"
#include "game_folders/folder_evidence.hpp"
#include "game_folders/folder_index.hpp"
#include "game_folders/game_config_store.hpp"
#include "game_folders/game_detection.hpp"
#include "json/codec.hpp"
#include "launchers/scan.hpp"
#include "launchers/steam_appinfo.hpp"
#include "library/launch.hpp"
#include "library_sync/cloud_save_commands.hpp"
#include "library_sync/library_items.hpp"
#include "library_sync/pickers.hpp"
#include "local_storage/state.hpp"
#include "media_cache/media_cache.hpp"
#include "platform/shell.hpp"
#include "platform/windows_env.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/external/cloud_subject.hpp"
#include "save_sync/external/forgotten_games.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/log_target.hpp"
#include "save_sync/observer/observer.hpp"
#include "save_sync/queue/replay.hpp"
#include "save_sync/records/state_records.hpp"
#include "save_sync/save_errors.hpp"
#include "save_sync/state.hpp"
#include "save_sync/subjects.hpp"
#include "save_sync/sync_pass/sync_pass.hpp"
#include "save_sync/sync_pass/watch.hpp"
#include "shell/shell_commands.hpp"

namespace pq::library_sync {

using namespace ipc;

namespace {

namespace fs = std::filesystem;
using records::LaunchKind;
using records::LaunchSpec;
using records::LibrarySource;
using save_sync::ExternalLaunch;
using save_sync::kTarget;
using save_sync::LibraryItem;
using save_sync::MirrorEntry;
using save_sync::ScanSummary;

using Features = std::shared_ptr<api::FeatureContext>;
using SyncState = std::shared_ptr<save_sync::SaveSyncState>;
using Sources = std::optional<std::vector<LibrarySource>>;

constexpr std::string_view kExternalGame = "/library/external/{}";
constexpr std::string_view kNoLongerInLibrary = "This game is no longer in your library.";

// The body of a rename: always the one key, a null title drops the user's own.
struct ExternalGamePatchBody {
  std::optional<std::string> title;
};

constexpr auto json_describe(json::Of<ExternalGamePatchBody>) {
  using R = ExternalGamePatchBody;
  return json::record<R>("ExternalGamePatchBody", json::optional("title", &R::title));
}

bool quiet_failure(const api::Error& error) {
  return save_sync::is_offline_error(error) || error.kind() == api::ErrorKind::Unauthorized;
}

const save_sync::SaveEngine* engine_of(fw::App& app) { return app.states().try_get<save_sync::SaveEngine>(); }

Result<cache_db::LocalCache> open_cache(fw::App& app) {
  const auto* engine = engine_of(app);
  if (!engine || !engine->open_cache) return err("Not authenticated");
  return engine->open_cache();
}

// ---- the game id rule

// The first entry, in key order, whose server record has the id or whose key
// is the id.
std::optional<MirrorEntry> find_entry(const std::vector<MirrorEntry>& entries, std::string_view id) {
  for (const auto& e : entries)
    if ((e.remote && e.remote->id == id) || e.key == id) return e;
  return std::nullopt;
}

Result<MirrorEntry> entry_for(const cache_db::LocalCache& cache, std::string_view id) {
  auto entry = find_entry(save_sync::load_mirror_entries(cache), id);
  if (!entry) return err(std::string(kNoLongerInLibrary));
  return std::move(*entry);
}

std::optional<LaunchSpec> chosen_launch(const MirrorEntry& e) {
  return e.launch_override ? e.launch_override : e.launch;
}

std::optional<fs::path> parent_of(const std::string& value) {
  const fs::path path(value);
  if (!path.has_parent_path() || path.parent_path().empty()) return std::nullopt;
  return path.parent_path();
}

// The folder the launch information shows: the chosen app's folder, else the
// install folder.
std::optional<fs::path> launch_folder(const MirrorEntry& e) {
  if (e.launch_override && e.launch_override->kind == LaunchKind::Exe)
    if (auto parent = parent_of(e.launch_override->value)) return parent;
  if (e.install_path) return fs::path(*e.install_path);
  return std::nullopt;
}

ExternalLaunch launch_info_of(const MirrorEntry& e) {
  ExternalLaunch out;
  const auto folder = launch_folder(e);
  if (folder) {
    out.install_path = path_text(*folder);
    out.install_exists = is_existing_folder(*folder);
  }
  const auto chosen = chosen_launch(e);
  if (chosen) out.app = chosen->value;
  out.app_is_override = e.launch_override.has_value();
  out.launchable = chosen.has_value();
  out.can_pick_app = e.source != LibrarySource::Emulator;
  out.accepts_args = chosen && chosen->kind == LaunchKind::Exe;
  return out;
}

Result<ExternalLaunch> external_launch_info(fw::App& app, std::string_view id) {
  PQ_TRY(auto cache, open_cache(app));
  PQ_TRY(auto entry, entry_for(cache, id));
  return launch_info_of(entry);
}

struct LaunchTarget {
  LaunchSpec spec;
  std::optional<fs::path> working_folder;
};

Result<LaunchTarget> external_launch_target(const MirrorEntry& e) {
  auto chosen = chosen_launch(e);
  if (!chosen) return err("Pylora does not know which app starts this game. Choose it from the game's page.");
  LaunchTarget target{*chosen, std::nullopt};
  if (e.source == LibrarySource::Emulator && !e.launch_override) {
    if (chosen->kind == LaunchKind::Exe && fs::path(chosen->value).is_absolute())
      target.working_folder = parent_of(chosen->value);
  } else if (e.launch_override && e.launch_override->kind == LaunchKind::Exe) {
    target.working_folder = parent_of(e.launch_override->value);
  }
  if (!target.working_folder && e.install_path) target.working_folder = fs::path(*e.install_path);
  return target;
}

// The nearest existing folder at or above an absolute path.
std::optional<fs::path> nearest_existing_folder(const fs::path& start) {
  if (!start.is_absolute()) return std::nullopt;
  for (fs::path at = start;; at = at.parent_path()) {
    if (is_existing_folder(at)) return at;
    if (at == at.parent_path()) return std::nullopt;
  }
}

Result<ExternalLaunch> store_override(fw::App& app, const std::string& id, std::optional<fs::path> chosen) {
  if (chosen) {
    std::error_code ec;
    if (!fs::is_regular_file(*chosen, ec)) return err("That file no longer exists.");
    if (game_folders::is_store_app_path(*chosen))
      return err("Windows only lets the Xbox app start this file, so Pylora starts this game through Windows.");
  }
  PQ_TRY(auto cache, open_cache(app));
  PQ_TRY(auto entry, entry_for(cache, id));
  if (chosen) {
    entry.launch_override = LaunchSpec{LaunchKind::Exe, path_text(*chosen), {}};
    if (!entry.install_path && chosen->has_parent_path()) entry.install_path = path_text(chosen->parent_path());
  } else {
    entry.launch_override.reset();
  }
  PQ_TRY_STATUS(save_sync::store_mirror_entry(cache, entry));
  return external_launch_info(app, id);
}

// ---- get_external_game_launch, launch_external_game

rt::Task<Result<ExternalLaunch>> get_external_game_launch(fw::AppHandle app, std::string id) {
  co_return external_launch_info(*app, id);
}

// How the observer tells that a started game ended.
save_sync::WatchTarget observer_target(std::shared_ptr<platform::ChildProcess> child,
                                       const std::optional<fs::path>& install) {
  if (child)
    return save_sync::ProcessHandleTarget{[child] {
      auto status = child->try_wait();
      return !status.ok() || status->has_value();
    }};
  return save_sync::ExecutablePathTarget{*install};
}

rt::Task<Status> launch_external_game(fw::AppHandle app, SyncState state, std::string id,
                                      std::optional<std::vector<std::string>> extra_args) {
  PQ_CO_TRY(auto cache, open_cache(*app));
  PQ_CO_TRY(auto entry, entry_for(cache, id));
  PQ_CO_TRY(auto target, external_launch_target(entry));
  platform::Shell* shell = app->states().try_get<platform::Shell>();
  auto opener = [shell](std::string_view link) -> Status {
    if (!shell) return err("This launcher link cannot be opened.");
    return shell::open_launcher_link(*shell, link);
  };
  PQ_CO_TRY(auto started, library::start_launch_spec(target.spec, target.working_folder,
                                                     extra_args.value_or(std::vector<std::string>{}), opener));
  std::shared_ptr<platform::ChildProcess> child;
  if (started) child = std::make_shared<platform::ChildProcess>(std::move(*started));

  // The game runs: what follows never fails the command. The lookup reads
  // the cache again, as the entry may have changed meanwhile.
  auto again = open_cache(*app);
  if (!again.ok()) co_return Status{};
  auto now = find_entry(save_sync::load_mirror_entries(*again), id);
  if (!now || !now->remote) co_return Status{};
  const std::string server_id = now->remote->id;
  const std::string subject = std::string(save_sync::kExternalSubjectPrefix) + server_id;
  const std::optional<fs::path> install =
      now->install_path ? std::optional<fs::path>(*now->install_path) : std::nullopt;
  if (install) {
    if (auto* watch = app->states().try_get<save_sync::ExitWatch>()) {
      // A started program is looked for by its file, a game a link started
      // in its install folder.
      const fs::path polled = child ? fs::path(target.spec.value) : *install;
      save_sync::register_launch_watch(app->runtime(), app->states().get_shared<save_sync::ExitWatch>(), server_id,
                                       polled);
      (void)watch;
    }
  }
  if (state->cloud_saves.on() && (child || install)) {
    if (auto* services = app->states().try_get<save_sync::ObserverServices>())
      save_sync::start_observer(*services, subject, install, observer_target(child, install));
  }
  co_return Status{};
}

// ---- the library scan

const std::vector<LibrarySource>& all_sources() {
  static const std::vector<LibrarySource> kAll{
      LibrarySource::Steam,     LibrarySource::Epic,       LibrarySource::Gog,       LibrarySource::Itch,
      LibrarySource::Ubisoft,   LibrarySource::Ea,         LibrarySource::Battlenet, LibrarySource::Xbox,
      LibrarySource::Minecraft, LibrarySource::Curseforge, LibrarySource::Hytale,    LibrarySource::Amazon,
      LibrarySource::Manual,    LibrarySource::Emulator};
  return kAll;
}

std::vector<LibrarySource> scan_order(const Sources& sources, bool emulators) {
  std::vector<LibrarySource> order = sources ? *sources : all_sources();
  std::erase_if(order, [&](LibrarySource s) {
    return s == LibrarySource::Pylora || (s == LibrarySource::Emulator && !emulators);
  });
  return order;
}

bool installed_now(const MirrorEntry& e) {
  const auto chosen = chosen_launch(e);
  std::error_code ec;
  if (chosen && chosen->kind == LaunchKind::Exe) return fs::is_regular_file(fs::path(chosen->value), ec);
  return e.install_path && is_existing_folder(fs::path(*e.install_path));
}

// One source's games, on the blocking pool. A scanner that throws on what it
// read counts as none, with its reason logged.
rt::Task<std::vector<launchers::LauncherGame>> detect_source(std::shared_ptr<game_folders::FolderIndexCache> index,
                                                             LibrarySource source,
                                                             launchers::EmulatorScanContext emulators) {
  auto job = [index, source, emulators = std::move(emulators)]() -> std::vector<launchers::LauncherGame> {
    try {
      if (!index || source == LibrarySource::Amazon || source == LibrarySource::Manual) return {};
      const auto env = platform::WindowsEnvironment::process_default();
      const launchers::LauncherScan scan{env, *index, launchers::appinfo_cache_path()};
      return launchers::scan_launcher(source, scan, emulators);
    } catch (const std::exception& e) {
      log::error(kTarget, "[save_sync] scanning {} failed: {}", save_sync::library_source_name(source), e.what());
      return {};
    }
  };
  co_return co_await rt::spawn_blocking(std::move(job));
}

void prefetch_covers(const cache_db::LocalCache& cache, std::vector<std::string> urls) {
  if (!urls.empty()) media::prefetch_media(cache, std::move(urls));
}

rt::Task<Result<ScanSummary>> scan_library(fw::AppHandle app, Features features, SyncState state, Sources sources,
                                           bool cloud_saves, bool emulators) {
  save_sync::save_cloud_saves_flag(*state, *app, cloud_saves);
  PQ_CO_TRY(auto cache, open_cache(*app));
  const auto* engine = engine_of(*app);
  EventSink* events = &features->events;
  const auto emulator_context = co_await emulators::prepare_emulator_scan(*app, features->session, emulators);
  const auto order = scan_order(sources, emulators);
  std::vector<std::string> removed;
  if (auto list = cache_db::load_removed_external_games(cache); list.ok()) removed = std::move(*list);
  const std::set<std::string> removed_keys(removed.begin(), removed.end());

  std::shared_ptr<game_folders::FolderIndexCache> index;
  if (app->states().try_get<game_folders::FolderIndexCache>())
    index = app->states().get_shared<game_folders::FolderIndexCache>();
  ScanSummary summary;
  std::vector<launchers::LauncherGame> detected;
  auto emit = [&](std::string step, bool done) {
    if (events) save_sync::emit_library_scan_progress(*events, std::move(step), summary.found, summary.sources, done);
  };
  for (const LibrarySource source : order) {
    const std::string name = save_sync::library_source_name(source);
    emit(name, false);
    auto games = co_await detect_source(index, source, emulator_context);
    std::uint32_t count = 0;
    for (auto& game : games) {
      if (removed_keys.contains(save_sync::mirror_key(game.source, game.external_id))) continue;
      ++count;
      detected.push_back(std::move(game));
    }
    summary.found += count;
    summary.sources.push_back({source, count});
    emit(name, false);
  }

  const std::vector<MirrorEntry> mirrored = save_sync::load_mirror_entries(cache);
  std::vector<MirrorEntry> entries;
  std::set<std::string> listed;
  for (const auto& game : detected) {
    const std::string key = save_sync::mirror_key(game.source, game.external_id);
    std::optional<MirrorEntry> existing;
    for (const auto& e : mirrored)
      if (e.key == key) {
        existing = e;
        break;
      }
    entries.push_back(save_sync::mirror_entry_from_detection(game, existing));
    listed.insert(key);
  }
  const std::set<LibrarySource> scanned(order.begin(), order.end());
  for (auto e : mirrored) {
    if (listed.contains(e.key)) continue;
    if (scanned.contains(e.source)) e.installed_here = installed_now(e);
    entries.push_back(std::move(e));
  }
  for (const auto& e : entries) PQ_CO_TRY_STATUS(save_sync::store_mirror_entry(cache, e));
  std::vector<std::string> covers;
  for (const auto& e : entries)
    if (e.cover_url) covers.push_back(*e.cover_url);
  prefetch_covers(cache, std::move(covers));

  emit("syncing", false);
  summary.step = "done";
  auto address =
      engine && engine->device_address ? engine->device_address() : Result<std::string>(err("Not authenticated"));
  if (!address.ok()) {
    log::error(kTarget, "[save_sync] no device address for the library sync: {}", address.error());
    summary.step = "sync_failed";
  } else {
    save_sync::SyncRequest request;
    request.device_address = *address;
    request.device_label = save_sync::device_label();
    const auto roots = engine->steam_roots ? engine->steam_roots() : save_sync::SteamRoots{};
    request.games = save_sync::build_sync_game_payloads(cache, entries, roots);
    auto answer =
        co_await api::authorized_put<save_sync::SyncResponse>(features->session, "/library/external/sync", request);
    if (!answer.ok()) {
      if (save_sync::is_offline_error(answer.error())) {
        if (engine->enqueue) engine->enqueue(save_sync::QueuedOp{std::move(request)});
        summary.step = "offline";
      } else {
        log::error(kTarget, "[save_sync] library sync refused: {}", answer.error().text());
        summary.step = "sync_failed";
      }
    } else {
      if (auto dropped = save_sync::remove_external_games_locally(cache, answer->removed); !dropped.ok()) {
        log::error(kTarget, "[save_sync] applying removals failed: {}", dropped.error());
        summary.step = "sync_failed";
      }
      auto merged = save_sync::merge_server_external_games(cache, *address, answer->games, roots);
      if (!merged.ok()) {
        log::error(kTarget, "[save_sync] merging the account library failed: {}", merged.error());
        summary.step = "sync_failed";
      } else {
        prefetch_covers(cache, std::move(merged).value());
      }
    }
  }

  if (cloud_saves) {
    if (app->states().try_get<save_sync::SyncPass>()) {
      auto refreshed = co_await save_sync::refresh_save_states(app->states().get_shared<save_sync::SyncPass>(), true);
      if (!refreshed.ok()) log::error(kTarget, "[save_sync] refreshing save states failed: {}", refreshed.error());
    }
    if (auto* watch = app->states().try_get<save_sync::SaveWatch>(); watch && engine)
      if (auto armed = watch->refresh(*engine); !armed.ok())
        log::error(kTarget, "[save_sync] arming the save watcher failed: {}", armed.error());
  } else if (auto* watch = app->states().try_get<save_sync::SaveWatch>(); watch && engine) {
    (void)watch->refresh(*engine);  // the switch is off: the watch comes down
  }
  emit(summary.step, true);
  if (auto* storage = app->states().try_get<local_storage::LocalStorageState>()) storage->wake().notify();
  summary.done = true;
  co_return summary;
}

// ---- library items

rt::Task<Result<LibraryItemsAnswer>> get_library_items(fw::AppHandle app, Features features, SyncState state,
                                                       bool cloud_saves, bool emulators) {
  save_sync::save_cloud_saves_flag(*state, *app, cloud_saves);
  // The items are made while the answer is written.
  PQ_CO_TRY(auto sources, co_await library_item_sources(app, std::move(features), cloud_saves, emulators));
  co_return LibraryItemsAnswer{{}, std::move(sources)};
}

rt::Task<Status> refresh_library_items(fw::AppHandle app, Features features, SyncState state, bool cloud_saves) {
  (void)state;
  const auto* engine = engine_of(*app);
  auto answer = co_await api::authorized_get<save_sync::SyncResponse>(features->session, "/library/external");
  if (!answer.ok()) {
    if (!quiet_failure(answer.error()))
      log::error(kTarget, "[save_sync] account library unavailable: {}", answer.error().text());
  } else if (auto cache = open_cache(*app); cache.ok()) {
    if (auto dropped = save_sync::remove_external_games_locally(*cache, answer->removed); !dropped.ok())
      log::error(kTarget, "[save_sync] failed to drop the removed games: {}", dropped.error());
    std::optional<std::string> address;
    if (engine && engine->device_address)
      if (auto known = engine->device_address(); known.ok()) address = std::move(known).value();
    const auto roots = engine && engine->steam_roots ? engine->steam_roots() : save_sync::SteamRoots{};
    auto merged = save_sync::merge_server_external_games(*cache, address, answer->games, roots);
    if (!merged.ok())
      log::error(kTarget, "[save_sync] failed to merge the account library: {}", merged.error());
    else
      prefetch_covers(*cache, std::move(merged).value());
  }
  if (cloud_saves) {
    if (app->states().try_get<save_sync::SyncPass>())
      PQ_CO_TRY_STATUS(co_await save_sync::refresh_save_states(app->states().get_shared<save_sync::SyncPass>(), false));
    if (auto* watch = app->states().try_get<save_sync::SaveWatch>(); watch && engine)
      PQ_CO_TRY_STATUS(watch->refresh(*engine));
  } else {
    (void)co_await save_sync::owned_games_for_sync(features->session, [app] { return open_cache(*app); });
  }
  co_return Status{};
}

// ---- adding games by folder

std::shared_ptr<platform::FileDialogs> dialogs_of(fw::App& app) {
  auto* pickers = app.states().try_get<GamePickers>();
  return pickers ? pickers->dialogs() : nullptr;
}

rt::Task<std::optional<fs::path>> pick_folder(fw::App& app, std::string_view title) {
  auto dialogs = dialogs_of(app);
  if (!dialogs) co_return std::nullopt;
  folder_dialog::PickRequest request;
  request.title = std::string(title);
  co_return co_await folder_dialog::pick_folder(*dialogs, std::move(request));
}

// The folders as games, in order, each tested in the prefix's Windows form.
rt::Task<std::vector<save_sync::FoundGame>> inspect_folders(fw::App& app, std::vector<fs::path> folders) {
  std::shared_ptr<game_folders::FolderIndexCache> index;
  if (app.states().try_get<game_folders::FolderIndexCache>())
    index = app.states().get_shared<game_folders::FolderIndexCache>();
  auto job = [index, folders = std::move(folders)] {
    std::vector<save_sync::FoundGame> found;
    if (!index) return found;
    const auto env = platform::WindowsEnvironment::process_default();
    for (const auto& folder : folders)
      if (auto game = game_folders::inspect_game_folder(folder, env, *index))
        found.push_back(save_sync::found_game_from_install(*game));
    return found;
  };
  co_return co_await rt::spawn_blocking(std::move(job));
}

// The folders below a picked one that look like games: two levels, at most
// 600 folders looked at.
rt::Task<std::vector<fs::path>> game_folders_below(fw::App& app, fs::path folder) {
  std::shared_ptr<game_folders::FolderIndexCache> index;
  if (app.states().try_get<game_folders::FolderIndexCache>())
    index = app.states().get_shared<game_folders::FolderIndexCache>();
  auto job = [index, folder = std::move(folder)] {
    const auto env = platform::WindowsEnvironment::process_default();
    unsigned budget = 600;
    return save_sync::find_game_folders(folder, 2, budget, [&](const fs::path& below) {
      return index && game_folders::inspect_game_folder(below, env, *index).has_value();
    });
  };
  co_return co_await rt::spawn_blocking(std::move(job));
}

rt::Task<Result<std::vector<std::string>>> upload(fw::App& app, std::vector<save_sync::FoundGame> found) {
  if (!app.states().try_get<save_sync::QueueReplay>()) co_return err("Not authenticated");
  co_return co_await save_sync::upload_external_games(app.states().get_shared<save_sync::QueueReplay>(),
                                                      std::move(found));
}

rt::Task<Result<std::optional<LibraryItem>>> add_manual_game_folder(fw::AppHandle app, Features features) {
  auto folder = co_await pick_folder(*app, folder_dialog::kTitleAddGameFolder);
  if (!folder) co_return std::optional<LibraryItem>{};
  std::vector<fs::path> picked{*folder};
  auto found = co_await inspect_folders(*app, std::move(picked));
  if (found.empty()) co_return err("That folder does not look like a game folder.");
  PQ_CO_TRY(auto keys, co_await upload(*app, std::move(found)));
  if (keys.empty()) co_return std::optional<LibraryItem>{};
  PQ_CO_TRY(auto items, co_await build_library_items(app, std::move(features), false, true));
  for (auto& item : items)
    if (item.key == keys.front()) co_return std::optional<LibraryItem>{std::move(item)};
  co_return std::optional<LibraryItem>{};
}

rt::Task<Result<std::vector<LibraryItem>>> scan_folder_for_games(fw::AppHandle app, Features features) {
  auto folder = co_await pick_folder(*app, folder_dialog::kTitleScanFolder);
  if (!folder) co_return std::vector<LibraryItem>{};
  if (!is_existing_folder(*folder)) co_return err("That folder no longer exists.");
  std::vector<fs::path> folders{*folder};
  auto below = co_await game_folders_below(*app, *folder);
  folders.insert(folders.end(), below.begin(), below.end());
  auto found = co_await inspect_folders(*app, std::move(folders));
  if (found.empty()) co_return err("Pylora found no game in that folder.");
  PQ_CO_TRY(auto keys, co_await upload(*app, std::move(found)));
  if (keys.empty()) co_return std::vector<LibraryItem>{};
  PQ_CO_TRY(auto items, co_await build_library_items(app, std::move(features), false, true));
  const std::set<std::string> wanted(keys.begin(), keys.end());
  std::erase_if(items, [&](const LibraryItem& item) { return !wanted.contains(item.key); });
  co_return items;
}

// ---- managing an external game

rt::Task<Result<std::optional<ExternalLaunch>>> pick_external_game_app(fw::AppHandle app, std::string id) {
  std::optional<fs::path> start;
  if (auto info = external_launch_info(*app, id); info.ok()) {
    if (info->app) start = nearest_existing_folder(fs::path(*info->app));
    if (!start && info->install_path) start = nearest_existing_folder(fs::path(*info->install_path));
  }
  auto dialogs = dialogs_of(*app);
  if (!dialogs) co_return std::optional<ExternalLaunch>{};
  folder_dialog::PickRequest request;
  request.start_folder = start;
  request.title = std::string(folder_dialog::kTitleGameApp);
  auto chosen = co_await folder_dialog::pick_file(*dialogs, std::move(request));
  if (!chosen) co_return std::optional<ExternalLaunch>{};
  PQ_CO_TRY(auto launch, store_override(*app, id, *chosen));
  co_return std::optional<ExternalLaunch>{std::move(launch)};
}

rt::Task<Result<ExternalLaunch>> clear_external_game_app(fw::AppHandle app, std::string id) {
  co_return store_override(*app, id, std::nullopt);
}

rt::Task<Status> reveal_external_game_folder(fw::AppHandle app, std::string id) {
  PQ_CO_TRY(auto cache, open_cache(*app));
  PQ_CO_TRY(auto entry, entry_for(cache, id));
  const auto start = launch_folder(entry);
  const auto folder = start ? nearest_existing_folder(*start) : std::nullopt;
  if (!folder) co_return err("Pylora does not know where this game is installed.");
  platform::Shell* shell = app->states().try_get<platform::Shell>();
  if (!shell) co_return err("Failed to open folder: no file manager");
  co_return shell::open_in_explorer(*shell, *folder);
}

rt::Task<api::ApiStatus> rename_external_game(fw::AppHandle app, Features features, std::string item_key,
                                              std::optional<std::string> title) {
  std::string id = item_key;
  if (id.size() >= save_sync::kExternalSubjectPrefix.size() && id.starts_with(save_sync::kExternalSubjectPrefix))
    id = id.substr(save_sync::kExternalSubjectPrefix.size());
  PQ_CO_TRY(auto cache, open_cache(*app));
  auto entry = find_entry(save_sync::load_mirror_entries(cache), id);
  if (!entry) co_return make_err(api::Error::local("This game is not in your library on this device."));
  if (!entry->remote) co_return make_err(api::Error::local("This game has not synced with Pylora yet."));
  ExternalGamePatchBody body;
  if (title) {
    const std::string_view trimmed = trim_white_space(*title);
    if (!trimmed.empty()) body.title = std::string(trimmed);
  }
  PQ_CO_TRY(auto path, api::api_path(kExternalGame, entry->remote->id));
  PQ_CO_TRY(auto game,
            co_await api::authorized_patch<save_sync::ExternalGame>(features->session, std::move(path), body));
  const auto* engine = engine_of(*app);
  std::optional<std::string> address;
  if (engine && engine->device_address)
    if (auto known = engine->device_address(); known.ok()) address = std::move(known).value();
  const auto roots = engine && engine->steam_roots ? engine->steam_roots() : save_sync::SteamRoots{};
  const std::vector<save_sync::ExternalGame> answered{std::move(game)};
  PQ_CO_TRY(auto media, save_sync::merge_server_external_games(cache, address, answered, roots));
  prefetch_covers(cache, std::move(media));
  if (engine)
    PQ_CO_TRY_STATUS(co_await save_sync::refresh_subject_state(
        *engine, std::string(save_sync::kExternalSubjectPrefix) + entry->remote->id));
  co_return api::ApiStatus{};
}

rt::Task<Status> forget_game_here(fw::AppHandle app, std::string key, std::string title) {
  auto* forgotten = app->states().try_get<save_sync::ForgottenGames>();
  if (!forgotten) co_return err("Failed to open the forgotten games: no store");
  PQ_CO_TRY_STATUS(forgotten->add(key, title));
  PQ_CO_TRY(auto cache, open_cache(*app));
  if (auto deleted = cache_db::delete_save_state(cache, key); !deleted.ok())
    co_return err("Failed to delete the save state: " + deleted.error());
  co_return Status{};
}

rt::Task<Status> forget_external_game(fw::AppHandle app, std::string id, bool delete_saves) {
  if (!app->states().try_get<save_sync::QueueReplay>()) co_return err("Not authenticated");
  PQ_CO_TRY_STATUS(
      co_await save_sync::remove_external_game(app->states().get_shared<save_sync::QueueReplay>(), id, delete_saves));
  if (auto* forgotten = app->states().try_get<save_sync::ForgottenGames>())
    PQ_CO_TRY_STATUS(forgotten->unforget(std::string(save_sync::kExternalSubjectPrefix) + id));
  co_return Status{};
}

}  // namespace

void register_library_sync_commands(ipc::CommandTable& table) {
  const SharedState<api::FeatureContext> features{"features"};
  const SharedState<save_sync::SaveSyncState> save_state{"save_sync"};
  table.add_async("scan_library", &scan_library, AppArg{}, features, save_state, Arg<Sources>{"sources"},
                  Arg<bool>{"cloud_saves"}, Arg<bool>{"emulators"});
  table.add_async("get_library_items", &get_library_items, AppArg{}, features, save_state, Arg<bool>{"cloud_saves"},
                  Arg<bool>{"emulators"});
  table.add_async("refresh_library_items", &refresh_library_items, AppArg{}, features, save_state,
                  Arg<bool>{"cloud_saves"});
  table.add_async("add_manual_game_folder", &add_manual_game_folder, AppArg{}, features);
  table.add_async("scan_folder_for_games", &scan_folder_for_games, AppArg{}, features);
  table.add_async("get_external_game_launch", &get_external_game_launch, AppArg{},
                  Arg<std::string>{"external_game_id"});
  table.add_async("launch_external_game", &launch_external_game, AppArg{}, save_state,
                  Arg<std::string>{"external_game_id"}, Arg<std::optional<std::vector<std::string>>>{"extra_args"});
  table.add_async("pick_external_game_app", &pick_external_game_app, AppArg{}, Arg<std::string>{"external_game_id"});
  table.add_async("clear_external_game_app", &clear_external_game_app, AppArg{}, Arg<std::string>{"external_game_id"});
  table.add_async("reveal_external_game_folder", &reveal_external_game_folder, AppArg{},
                  Arg<std::string>{"external_game_id"});
  table.add_async("rename_external_game", &rename_external_game, AppArg{}, features, Arg<std::string>{"item_key"},
                  Arg<std::optional<std::string>>{"title"});
  table.add_async("forget_game_here", &forget_game_here, AppArg{}, Arg<std::string>{"key"}, Arg<std::string>{"title"});
  table.add_async("forget_external_game", &forget_external_game, AppArg{}, Arg<std::string>{"external_game_id"},
                  Arg<bool>{"delete_saves"});
  register_cloud_save_commands(table);
}

}  // namespace pq::library_sync
