/*
 * Registers the library's commands and holds the rules by which an external game is found,
 * launched, given another app, revealed or renamed. The commands that act on one external game
 * open the cache through the engine, look the game up by id among the mirror's entries, and derive
 * everything else from that entry. Adding games runs from a picked folder through inspection and
 * upload to a newly built item list, cut down to the uploaded keys. A dialog that yields no choice
 * gives an empty answer, not an error. The registration at the end ties handler parameters to
 * shared state and call arguments by position.
 */
#include "library_sync/library_sync_commands.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/feature_context.hpp"
#include "api/path.hpp"
#include "api/request.hpp"
#include "cache_db/save_state.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "core/white_space.hpp"
#include "downloads/manager.hpp"
#include "emulators/stores.hpp"
#include "folder_dialog/folder_dialog.hpp"
#include "folder_dialog/pickers.hpp"
#include "framework/app.hpp"
#include "game_folders/folder_index.hpp"
#include "game_folders/game_detection.hpp"
#include "json/codec.hpp"
#include "launchers/machine_scan.hpp"
#include "library/launch.hpp"
#include "library_sync/library_items.hpp"
#include "library_sync/scan.hpp"
#include "local_storage/state.hpp"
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
#include "web_stores/web_stores.hpp"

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
using Engine = std::shared_ptr<const save_sync::SaveEngine>;
using Index = std::shared_ptr<game_folders::FolderIndexCache>;
using Pickers = std::shared_ptr<folder_dialog::GamePickers>;
using Replay = std::shared_ptr<save_sync::QueueReplay>;
using Forgotten = std::shared_ptr<save_sync::ForgottenGames>;
using Watch = std::shared_ptr<save_sync::SaveWatch>;
using Downloads = std::shared_ptr<downloads::DownloadManager>;
using Emulators = std::shared_ptr<emulators::EmulatorState>;
using LocalStores = std::shared_ptr<web_stores::LocalStores>;
using Sources = std::optional<std::vector<LibrarySource>>;

// The placeholder takes the server record's id, not the mirror's key, so a game without a server
// record cannot be addressed here.
constexpr std::string_view kExternalGame = "/library/external/{}";
constexpr std::string_view kNoLongerInLibrary = "This game is no longer in your library.";

// The body of a rename: always the one key, a null title drops the user's own.
struct ExternalGamePatchBody {
  // Stays empty for a missing title and for one of white space alone, so both ask for the same
  // thing.
  std::optional<std::string> title;
};

constexpr auto json_describe(json::Of<ExternalGamePatchBody>) {
  using R = ExternalGamePatchBody;
  return json::record<R>("ExternalGamePatchBody", json::optional("title", &R::title));
}

// Being offline or signed out is an ordinary state, so the refresh keeps these two out of the
// error log. It goes on with its later steps whatever the kind of failure.
bool quiet_failure(const api::Error& error) {
  return save_sync::is_offline_error(error) || error.kind() == api::ErrorKind::Unauthorized;
}

// The opener is tested before it is called, as an engine may have none. Callers then get the same
// "Not authenticated" text that the item list gives.
Result<cache_db::LocalCache> open_cache(const save_sync::SaveEngine& engine) {
  if (!engine.open_cache) return err("Not authenticated");
  return engine.open_cache();
}

// The device address and the Steam roots the account's games are merged with.
std::optional<std::string> device_address_of(const save_sync::SaveEngine& engine) {
  // A missing lookup and a failed one both come out as no address, so a merge goes on without it
  // instead of failing.
  if (!engine.device_address) return std::nullopt;
  auto known = engine.device_address();
  if (!known.ok()) return std::nullopt;
  return std::move(known).value();
}

// Without a lookup the merge gets default-made roots, not an error.
save_sync::SteamRoots steam_roots_of(const save_sync::SaveEngine& engine) {
  return engine.steam_roots ? engine.steam_roots() : save_sync::SteamRoots{};
}

// ---- the game id rule

// The first entry, in key order, whose server record has the id or whose key
// is the id.
std::optional<MirrorEntry> find_entry(const std::vector<MirrorEntry>& entries, std::string_view id) {
  // Both tests are made in one pass, so an earlier entry that matches by key wins over a later one
  // that matches by server id. The key test is what lets a game with no server record be found.
  // The result is a copy: it outlives a temporary list passed in, and changes to it reach the
  // mirror only through store_mirror_entry.
  for (const auto& e : entries)
    if ((e.remote && e.remote->id == id) || e.key == id) return e;
  return std::nullopt;
}

// Loads the mirror's entries anew on each call, so the answer is a snapshot of that moment. Use
// find_entry directly where a missing game needs another message or is no error.
Result<MirrorEntry> entry_for(const cache_db::LocalCache& cache, std::string_view id) {
  auto entry = find_entry(save_sync::load_mirror_entries(cache), id);
  if (!entry) return err(std::string(kNoLongerInLibrary));
  return std::move(*entry);
}

// The user's own choice wins over the launch the entry came with. An empty result means that no
// way to start the game is known.
std::optional<LaunchSpec> chosen_launch(const MirrorEntry& e) {
  return e.launch_override ? e.launch_override : e.launch;
}

// "/games/a/game.exe" gives "/games/a", while a bare "game.exe" gives nothing. Callers can thus
// fall back to another folder instead of carrying an empty path.
std::optional<fs::path> parent_of(const std::string& value) {
  const fs::path path(value);
  if (!path.has_parent_path() || path.parent_path().empty()) return std::nullopt;
  return path.parent_path();
}

// The folder the launch information shows: the chosen app's folder, else the
// install folder.
std::optional<fs::path> launch_folder(const MirrorEntry& e) {
  // Only an Exe launch has a file path as its value; for another kind, such as a link, the parent
  // would be meaningless. An Exe override without a folder part falls through to the install
  // folder too.
  if (e.launch_override && e.launch_override->kind == LaunchKind::Exe)
    if (auto parent = parent_of(e.launch_override->value)) return parent;
  if (e.install_path) return fs::path(*e.install_path);
  return std::nullopt;
}

// Works from the entry alone and looks at the disk only to see whether the folder is there.
// Forgotten games are not considered, so `launchable` can be true here while the list's item of
// the same game says false.
ExternalLaunch launch_info_of(const MirrorEntry& e) {
  ExternalLaunch out;
  const auto folder = launch_folder(e);
  // The path and its existence mark are set together; with no known folder both keep their
  // defaults. A folder that is known but gone is still shown, with the mark false.
  if (folder) {
    out.install_path = path_text(*folder);
    out.install_exists = is_existing_folder(*folder);
  }
  // The app, `launchable` and `accepts_args` all come from this one choice and so cannot
  // contradict each other. A link gives an app text and is launchable, but takes no arguments.
  const auto chosen = chosen_launch(e);
  if (chosen) out.app = chosen->value;
  out.app_is_override = e.launch_override.has_value();
  out.launchable = chosen.has_value();
  out.can_pick_app = e.source != LibrarySource::Emulator;
  out.accepts_args = chosen && chosen->kind == LaunchKind::Exe;
  return out;
}

// Opens the cache and reads the entry itself, so a caller that has just stored a change gets back
// what was stored.
Result<ExternalLaunch> external_launch_info(const save_sync::SaveEngine& engine, std::string_view id) {
  PQ_TRY(auto cache, open_cache(engine));
  PQ_TRY(auto entry, entry_for(cache, id));
  return launch_info_of(entry);
}

struct LaunchTarget {
  LaunchSpec spec;
  // Empty when neither the launch nor the entry names a folder.
  std::optional<fs::path> working_folder;
  std::optional<fs::path> prefix;  // the game's own Wine prefix
};

// Picks the launch and then its working folder, from the most exact source to the least. With an
// override of "/games/a/bin/game.exe" and an install path of "/games/a", the game starts in
// "/games/a/bin"; without the override it starts in "/games/a".
Result<LaunchTarget> external_launch_target(const MirrorEntry& e) {
  auto chosen = chosen_launch(e);
  if (!chosen) return err("Pylora does not know which app starts this game. Choose it from the game's page.");
  LaunchTarget target{*chosen, std::nullopt, std::nullopt};
  // An empty text counts as no prefix. Otherwise the launch would be given an empty path as its
  // prefix, and prefix links would be opened there.
  if (e.prefix && !e.prefix->empty()) target.prefix = fs::path(*e.prefix);
  // An emulator entry's own launch uses the program's folder, but only for an absolute path: a
  // bare program name says nothing about where it lies. An emulator entry with an override takes
  // the branch below, like any other game.
  if (e.source == LibrarySource::Emulator && !e.launch_override) {
    if (chosen->kind == LaunchKind::Exe && fs::path(chosen->value).is_absolute())
      target.working_folder = parent_of(chosen->value);
  } else if (e.launch_override && e.launch_override->kind == LaunchKind::Exe) {
    target.working_folder = parent_of(e.launch_override->value);
  }
  // Covers what the branches left open: links, relative emulator programs, and launches that are
  // not overrides.
  if (!target.working_folder && e.install_path) target.working_folder = fs::path(*e.install_path);
  return target;
}

// The nearest existing folder at or above an absolute path.
std::optional<fs::path> nearest_existing_folder(const fs::path& start) {
  // A relative path would be resolved against the process's current folder and could find an
  // unrelated one.
  if (!start.is_absolute()) return std::nullopt;
  // Climbs one level at a time: for "/games/a/bin/x.exe" with only "/games" left on disk, the
  // answer is "/games". A path to a file works too, since the file is not a folder and its parent
  // is tried next. The root is its own parent, which is what ends the loop.
  for (fs::path at = start;; at = at.parent_path()) {
    if (is_existing_folder(at)) return at;
    if (at == at.parent_path()) return std::nullopt;
  }
}

// Sets the user's app, or drops it when CHOSEN is empty. The file is checked before the cache is
// opened, so a refused choice changes nothing.
Result<ExternalLaunch> store_override(const save_sync::SaveEngine& engine, const std::string& id,
                                      std::optional<fs::path> chosen) {
  if (chosen) {
    std::error_code ec;
    // The error-code form does not throw: a path that cannot be examined is answered like a
    // missing file. A folder is refused too.
    if (!fs::is_regular_file(*chosen, ec)) return err("That file no longer exists.");
    if (game_folders::is_store_app_path(*chosen))
      return err("Windows only lets the Xbox app start this file, so Pylora starts this game through Windows.");
  }
  PQ_TRY(auto cache, open_cache(engine));
  PQ_TRY(auto entry, entry_for(cache, id));
  if (chosen) {
    entry.launch_override = LaunchSpec{LaunchKind::Exe, path_text(*chosen), {}};
    // A known install path is kept; only an entry without one takes the app's folder. Choosing
    // "/games/a/bin/game.exe" for such an entry makes its install path "/games/a/bin".
    if (!entry.install_path && chosen->has_parent_path()) entry.install_path = path_text(chosen->parent_path());
  } else {
    // Only the override goes, so chosen_launch falls back to the entry's own launch. An install
    // path filled in by an earlier choice stays.
    entry.launch_override.reset();
  }
  // Must come before the read below, which loads the entry from the cache and not from the copy
  // changed here.
  PQ_TRY_STATUS(save_sync::store_mirror_entry(cache, entry));
  return external_launch_info(engine, id);
}

// ---- get_external_game_launch, launch_external_game

rt::Task<Result<ExternalLaunch>> get_external_game_launch(Engine engine, std::string id) {
  co_return external_launch_info(*engine, id);
}

// How the observer tells that a started game ended.
save_sync::WatchTarget observer_target(std::shared_ptr<platform::ChildProcess> child,
                                       const std::optional<fs::path>& install) {
  // Needs a child or an install folder: without a child, INSTALL is dereferenced unchecked, and
  // the caller's `child || install` test is what keeps that valid. The closure shares ownership of
  // the child, so the process handle lives as long as the target does.
  if (child)
    return save_sync::ProcessHandleTarget{[child] {
      // An empty status means still running. A failed query counts as ended, so an unreadable
      // process is not watched for ever.
      auto status = child->try_wait();
      return !status.ok() || status->has_value();
    }};
  return save_sync::ExecutablePathTarget{*install};
}

rt::Task<Status> launch_external_game(SyncState state, Engine engine, std::shared_ptr<platform::Shell> shell,
                                      std::shared_ptr<const save_sync::ExitWatch> exit_watch,
                                      std::shared_ptr<const save_sync::ObserverServices> observers, std::string id,
                                      std::optional<std::vector<std::string>> extra_args) {
  PQ_CO_TRY(auto cache, open_cache(*engine));
  PQ_CO_TRY(auto entry, entry_for(cache, id));
  PQ_CO_TRY(auto target, external_launch_target(entry));
  // A Windows launcher's link of a game in a Wine prefix opens in that
  // prefix; any other link on the desktop, where a Steam link nothing opens
  // goes to the Steam client on PATH.
  auto opener = [shell, prefix = target.prefix](std::string_view link) -> Status {
    if (prefix && launchers::is_prefix_launcher_link(link)) {
      launchers::PrefixShell in_prefix(*prefix);
      return shell::open_launcher_link(in_prefix, link);
    }
    auto opened = shell::open_launcher_link(*shell, link);
    // The Steam client is tried only once the desktop has failed. If it fails too, the desktop's
    // error is the one returned.
    if (!opened.ok() && launchers::open_with_steam_client(link).ok()) return {};
    return opened;
  };
  PQ_CO_TRY(auto started,
            library::start_launch_spec(target.spec, target.working_folder,
                                       extra_args.value_or(std::vector<std::string>{}), opener, target.prefix));
  std::shared_ptr<platform::ChildProcess> child;
  // From here on an empty CHILD stands for a start that left no process to hold, as with a link,
  // and the install folder is watched in its place.
  if (started) child = std::make_shared<platform::ChildProcess>(std::move(*started));

  // The game runs: what follows never fails the command. The lookup reads
  // the cache again, as the entry may have changed meanwhile.
  auto again = open_cache(*engine);
  // The game is already running, so a cache that cannot be opened costs only the watching, not the
  // command's success.
  if (!again.ok()) co_return Status{};
  auto now = find_entry(save_sync::load_mirror_entries(*again), id);
  // Both the exit watch and the observer's subject are named by the server id, so a game without a
  // server record is started but not watched.
  if (!now || !now->remote) co_return Status{};
  const std::string server_id = now->remote->id;
  const std::string subject = std::string(save_sync::kExternalSubjectPrefix) + server_id;
  const std::optional<fs::path> install =
      now->install_path ? std::optional<fs::path>(*now->install_path) : std::nullopt;
  // Registered with cloud saves off as well; only the observer further down depends on them.
  if (install) {
    // A started program is looked for by its file, a game a link started in
    // its install folder.
    const fs::path polled = child ? fs::path(target.spec.value) : *install;
    // Outside a runtime there is nothing to register the watch with, and the launch still
    // succeeds.
    if (auto* runtime = rt::Runtime::current())
      save_sync::register_launch_watch(*runtime, std::move(exit_watch), server_id, polled);
  }
  // The second half of the test upholds observer_target's precondition: with neither a child nor a
  // folder there is no way to tell that the game ended.
  if (state->cloud_saves.on() && (child || install))
    save_sync::start_observer(*observers, subject, install, observer_target(child, install));
  co_return Status{};
}

// ---- the library scan

rt::Task<Result<ScanSummary>> scan_library(Features features, SyncState state, Engine engine, Index index,
                                           Emulators emulator_state, std::shared_ptr<const save_sync::SyncPass> pass,
                                           Watch watch, std::shared_ptr<local_storage::LocalStorageState> storage,
                                           LocalStores local_stores, Sources sources, bool cloud_saves,
                                           bool emulators) {
  // Named, not temporaries inside the co_await: the compiler would destroy
  // those twice.
  LibraryScanParts parts{features, state, engine, index, emulator_state, pass, watch, storage, local_stores};
  LibraryScanAsk ask{std::move(sources), cloud_saves, emulators};
  co_return co_await run_library_scan(std::move(parts), std::move(ask));
}

// ---- library items

rt::Task<Result<LibraryItemsAnswer>> get_library_items(Features features, SyncState state, Engine engine,
                                                       Forgotten forgotten, Downloads downloads, Watch watch,
                                                       Emulators emulator_state, LocalStores local_stores,
                                                       bool cloud_saves, bool emulators) {
  // Comes before the sources are read, so the flag is saved even when reading them fails.
  save_sync::save_cloud_saves_flag(*state, cloud_saves);
  // The items are made while the answer is written.
  LibraryItemParts parts{features, engine, forgotten, downloads, watch, emulator_state, local_stores};
  PQ_CO_TRY(auto sources, co_await library_item_sources(std::move(parts), cloud_saves, emulators));
  // `items` stays empty because the writer goes by the sources whenever they are set.
  co_return LibraryItemsAnswer{{}, std::move(sources)};
}

// Brings the account's external games into the mirror, then refreshes either the save states or
// the owned games. It returns no items; the list is read again through get_library_items.
rt::Task<Status> refresh_library_items(Features features, Engine engine,
                                       std::shared_ptr<const save_sync::SyncPass> pass, Watch watch, bool cloud_saves) {
  // A failure of this part does not end the command: it is logged unless quiet, and the second
  // part still runs. Dropping and merging are logged one by one, so a failed removal does not keep
  // the merge from happening.
  auto answer = co_await api::authorized_get<save_sync::SyncResponse>(features->session, "/library/external");
  if (!answer.ok()) {
    if (!quiet_failure(answer.error()))
      log::error(kTarget, "[save_sync] account library unavailable: {}", answer.error().text());
  } else if (auto cache = open_cache(*engine); cache.ok()) {
    if (auto dropped = save_sync::remove_external_games_locally(*cache, answer->removed); !dropped.ok())
      log::error(kTarget, "[save_sync] failed to drop the removed games: {}", dropped.error());
    auto merged = save_sync::merge_server_external_games(*cache, device_address_of(*engine), answer->games,
                                                         steam_roots_of(*engine));
    if (!merged.ok())
      log::error(kTarget, "[save_sync] failed to merge the account library: {}", merged.error());
    else
      prefetch_covers(*cache, std::move(merged).value());
  }
  // With cloud saves on, an error from either step is returned to the caller, unlike those above.
  // With them off, the result of the owned games' fetch is dropped on purpose and the command
  // succeeds.
  if (cloud_saves) {
    PQ_CO_TRY_STATUS(co_await save_sync::refresh_save_states(std::move(pass), false));
    PQ_CO_TRY_STATUS(watch->refresh(*engine));
  } else {
    // Named, not a temporary inside the co_await: the compiler would destroy
    // it twice.
    std::function<Result<cache_db::LocalCache>()> cache = [engine] { return open_cache(*engine); };
    (void)co_await save_sync::owned_games_for_sync(features->session, std::move(cache));
  }
  co_return Status{};
}

// ---- adding games by folder

rt::Task<std::optional<fs::path>> pick_folder(const folder_dialog::GamePickers& pickers, std::string_view title) {
  // No dialogs and no chosen folder give the same empty answer, so callers treat both as "nothing
  // to do".
  auto dialogs = pickers.dialogs();
  if (!dialogs) co_return std::nullopt;
  folder_dialog::PickRequest request;
  request.title = std::string(title);
  co_return co_await folder_dialog::pick_folder(*dialogs, std::move(request));
}

// The folders as games, in order, each tested in the prefix's Windows form.
rt::Task<std::vector<save_sync::FoundGame>> inspect_folders(Index index, std::vector<fs::path> folders) {
  // The folder checks run on a blocking thread to keep the runtime's threads free. The job owns
  // its folder list and a share of the index, so it depends on nothing in the waiting coroutine.
  auto job = [index, folders = std::move(folders)] {
    std::vector<save_sync::FoundGame> found;
    const auto env = platform::WindowsEnvironment::process_default();
    // Folders that are not games are left out, so the result may be shorter than the input and
    // positions do not match up.
    for (const auto& folder : folders)
      if (auto game = game_folders::inspect_game_folder(folder, env, *index))
        found.push_back(save_sync::found_game_from_install(*game));
    return found;
  };
  co_return co_await rt::spawn_blocking(std::move(job));
}

// The folders below a picked one that look like games: two levels, at most
// 600 folders looked at.
rt::Task<std::vector<fs::path>> game_folders_below(Index index, fs::path folder) {
  auto job = [index, folder = std::move(folder)] {
    const auto env = platform::WindowsEnvironment::process_default();
    unsigned budget = 600;
    // Only paths come back from the search; inspect_folders looks at each of them again to get the
    // game itself.
    return save_sync::find_game_folders(folder, 2, budget, [&](const fs::path& below) {
      return game_folders::inspect_game_folder(below, env, *index).has_value();
    });
  };
  co_return co_await rt::spawn_blocking(std::move(job));
}

// The outcomes differ on purpose: no picked folder gives an empty answer, a folder that is no game
// gives an error, and an upload that answers no keys gives an empty answer again.
rt::Task<Result<std::optional<LibraryItem>>> add_manual_game_folder(Features features, Engine engine, Pickers pickers,
                                                                    Index index, Replay replay, Forgotten forgotten,
                                                                    Downloads downloads, Watch watch,
                                                                    Emulators emulator_state,
                                                                    LocalStores local_stores) {
  auto folder = co_await pick_folder(*pickers, folder_dialog::kTitleAddGameFolder);
  if (!folder) co_return std::optional<LibraryItem>{};
  std::vector<fs::path> picked{*folder};
  auto found = co_await inspect_folders(index, std::move(picked));
  if (found.empty()) co_return err("That folder does not look like a game folder.");
  PQ_CO_TRY(auto keys, co_await save_sync::upload_external_games(replay, std::move(found)));
  if (keys.empty()) co_return std::optional<LibraryItem>{};
  LibraryItemParts parts{features, engine, forgotten, downloads, watch, emulator_state, local_stores};
  // The whole list is built to get one finished item. The flags leave cloud saves off, so no save
  // rows are read or made and the watch is not armed, and keep emulator games in, so that no
  // uploaded key is filtered out by its source.
  PQ_CO_TRY(auto items, co_await build_library_items(std::move(parts), false, true));
  // One folder was picked, so only the first key is looked for. If the list does not hold it, the
  // answer is empty and not an error.
  for (auto& item : items)
    if (item.key == keys.front()) co_return std::optional<LibraryItem>{std::move(item)};
  co_return std::optional<LibraryItem>{};
}

rt::Task<Result<std::vector<LibraryItem>>> scan_folder_for_games(Features features, Engine engine, Pickers pickers,
                                                                 Index index, Replay replay, Forgotten forgotten,
                                                                 Downloads downloads, Watch watch,
                                                                 Emulators emulator_state, LocalStores local_stores) {
  auto folder = co_await pick_folder(*pickers, folder_dialog::kTitleScanFolder);
  if (!folder) co_return std::vector<LibraryItem>{};
  if (!is_existing_folder(*folder)) co_return err("That folder no longer exists.");
  std::vector<fs::path> folders{*folder};
  auto below = co_await game_folders_below(index, *folder);
  // The picked folder stays first and is tested like the rest, so picking a game's own folder
  // finds that game as well.
  folders.insert(folders.end(), below.begin(), below.end());
  auto found = co_await inspect_folders(index, std::move(folders));
  if (found.empty()) co_return err("Pylora found no game in that folder.");
  PQ_CO_TRY(auto keys, co_await save_sync::upload_external_games(replay, std::move(found)));
  if (keys.empty()) co_return std::vector<LibraryItem>{};
  LibraryItemParts parts{features, engine, forgotten, downloads, watch, emulator_state, local_stores};
  PQ_CO_TRY(auto items, co_await build_library_items(std::move(parts), false, true));
  const std::set<std::string> wanted(keys.begin(), keys.end());
  // Keeps the list's own order, not that of the upload, and drops the games that were in the
  // library but not part of this scan.
  std::erase_if(items, [&](const LibraryItem& item) { return !wanted.contains(item.key); });
  co_return items;
}

// ---- managing an external game

rt::Task<Result<std::optional<ExternalLaunch>>> pick_external_game_app(Engine engine, Pickers pickers, std::string id) {
  std::optional<fs::path> start;
  // Only a help for the dialog: an unknown id or a closed cache is ignored here and comes up again
  // in store_override once a file is chosen.
  if (auto info = external_launch_info(*engine, id); info.ok()) {
    // An app that is a link is not an absolute path, so it gives no folder and the install path is
    // tried next.
    if (info->app) start = nearest_existing_folder(fs::path(*info->app));
    if (!start && info->install_path) start = nearest_existing_folder(fs::path(*info->install_path));
  }
  auto dialogs = pickers->dialogs();
  if (!dialogs) co_return std::optional<ExternalLaunch>{};
  folder_dialog::PickRequest request;
  request.start_folder = start;
  request.title = std::string(folder_dialog::kTitleGameApp);
  auto chosen = co_await folder_dialog::pick_file(*dialogs, std::move(request));
  if (!chosen) co_return std::optional<ExternalLaunch>{};
  PQ_CO_TRY(auto launch, store_override(*engine, id, *chosen));
  co_return std::optional<ExternalLaunch>{std::move(launch)};
}

rt::Task<Result<ExternalLaunch>> clear_external_game_app(Engine engine, std::string id) {
  co_return store_override(*engine, id, std::nullopt);
}

rt::Task<Status> reveal_external_game_folder(Engine engine, std::shared_ptr<platform::Shell> shell, std::string id) {
  PQ_CO_TRY(auto cache, open_cache(*engine));
  PQ_CO_TRY(auto entry, entry_for(cache, id));
  const auto start = launch_folder(entry);
  // A deleted install folder still opens something useful: with "/games/a" gone, "/games" is
  // shown. The error is left for a game with no known folder or none that exists at any level.
  const auto folder = start ? nearest_existing_folder(*start) : std::nullopt;
  if (!folder) co_return err("Pylora does not know where this game is installed.");
  co_return shell::open_in_explorer(*shell, *folder);
}

rt::Task<api::ApiStatus> rename_external_game(Features features, Engine engine, std::string item_key,
                                              std::optional<std::string> title) {
  // Accepts an item key or a bare id: the external prefix followed by "42" becomes "42", and "42"
  // stays as it is.
  std::string id = item_key;
  if (id.size() >= save_sync::kExternalSubjectPrefix.size() && id.starts_with(save_sync::kExternalSubjectPrefix))
    id = id.substr(save_sync::kExternalSubjectPrefix.size());
  PQ_CO_TRY(auto cache, open_cache(*engine));
  auto entry = find_entry(save_sync::load_mirror_entries(cache), id);
  if (!entry) co_return make_err(api::Error::local("This game is not in your library on this device."));
  // The rename is made on the server first, so it needs the server's id; a game known only by its
  // key is refused.
  if (!entry->remote) co_return make_err(api::Error::local("This game has not synced with Pylora yet."));
  ExternalGamePatchBody body;
  // The title is sent trimmed: "  My Game " becomes "My Game". One that trims to nothing is sent
  // like a missing one and so drops the user's own title.
  if (title) {
    const std::string_view trimmed = trim_white_space(*title);
    if (!trimmed.empty()) body.title = std::string(trimmed);
  }
  PQ_CO_TRY(auto path, api::api_path(kExternalGame, entry->remote->id));
  PQ_CO_TRY(auto game,
            co_await api::authorized_patch<save_sync::ExternalGame>(features->session, std::move(path), body));
  // The server's answer is merged as a list of one, so the mirror takes the title the server kept
  // and not the text typed here.
  const std::vector<save_sync::ExternalGame> answered{std::move(game)};
  PQ_CO_TRY(auto media, save_sync::merge_server_external_games(cache, device_address_of(*engine), answered,
                                                               steam_roots_of(*engine)));
  prefetch_covers(cache, std::move(media));
  // By now the server has the title and the mirror has been merged, so an error from this step
  // concerns the save state and not the rename.
  PQ_CO_TRY_STATUS(co_await save_sync::refresh_subject_state(
      *engine, std::string(save_sync::kExternalSubjectPrefix) + entry->remote->id));
  co_return api::ApiStatus{};
}

rt::Task<Status> forget_game_here(Engine engine, Forgotten forgotten, std::string key, std::string title) {
  // Must come before the deletion: building the item list makes missing save rows for games that
  // are not forgotten, so a list read in between would bring the row back. KEY has to be the
  // item's key, as the list compares the two. If a later step fails, the game stays forgotten.
  PQ_CO_TRY_STATUS(forgotten->add(key, title));
  PQ_CO_TRY(auto cache, open_cache(*engine));
  if (auto deleted = cache_db::delete_save_state(cache, key); !deleted.ok())
    co_return err("Failed to delete the save state: " + deleted.error());
  co_return Status{};
}

rt::Task<Status> forget_external_game(Replay replay, Forgotten forgotten, std::string id, bool delete_saves) {
  co_return co_await save_sync::remove_external_game(std::move(replay), std::move(forgotten), id, delete_saves);
}

}  // namespace

// Each entry lists its sources in the order of the handler's parameters, so a parameter that is
// added or moved must be changed in both places.
void register_library_sync_commands(ipc::CommandTable& table) {
  const SharedState<api::FeatureContext> features{"features"};
  const SharedState<save_sync::SaveSyncState> save_state{"save_sync"};
  const SharedState<save_sync::SaveEngine> engine{"engine"};
  const SharedState<game_folders::FolderIndexCache> index{"index"};
  const SharedState<emulators::EmulatorState> emulator_state{"emulators"};
  const SharedState<save_sync::SyncPass> pass{"sync_pass"};
  const SharedState<save_sync::SaveWatch> watch{"watch"};
  const SharedState<save_sync::ForgottenGames> forgotten{"forgotten"};
  const SharedState<downloads::DownloadManager> downloads{"downloads"};
  const SharedState<folder_dialog::GamePickers> pickers{"pickers"};
  const SharedState<save_sync::QueueReplay> replay{"replay"};
  const SharedState<platform::Shell> shell{"shell"};
  const SharedState<web_stores::LocalStores> local_stores{"local_stores"};
  // Used by the commands that take a bare id. Renaming takes `item_key` instead, whose prefix the
  // handler strips.
  const Arg<std::string> external_game_id{"external_game_id"};
  table.add_async("scan_library", &scan_library, features, save_state, engine, index, emulator_state, pass, watch,
                  SharedState<local_storage::LocalStorageState>{"storage"}, local_stores, Arg<Sources>{"sources"},
                  Arg<bool>{"cloud_saves"}, Arg<bool>{"emulators"});
  table.add_async("get_library_items", &get_library_items, features, save_state, engine, forgotten, downloads, watch,
                  emulator_state, local_stores, Arg<bool>{"cloud_saves"}, Arg<bool>{"emulators"});
  table.add_async("refresh_library_items", &refresh_library_items, features, engine, pass, watch,
                  Arg<bool>{"cloud_saves"});
  table.add_async("add_manual_game_folder", &add_manual_game_folder, features, engine, pickers, index, replay,
                  forgotten, downloads, watch, emulator_state, local_stores);
  table.add_async("scan_folder_for_games", &scan_folder_for_games, features, engine, pickers, index, replay, forgotten,
                  downloads, watch, emulator_state, local_stores);
  table.add_async("get_external_game_launch", &get_external_game_launch, engine, external_game_id);
  table.add_async("launch_external_game", &launch_external_game, save_state, engine, shell,
                  SharedState<save_sync::ExitWatch>{"exit_watch"},
                  SharedState<save_sync::ObserverServices>{"observers"}, external_game_id,
                  Arg<std::optional<std::vector<std::string>>>{"extra_args"});
  table.add_async("pick_external_game_app", &pick_external_game_app, engine, pickers, external_game_id);
  table.add_async("clear_external_game_app", &clear_external_game_app, engine, external_game_id);
  table.add_async("reveal_external_game_folder", &reveal_external_game_folder, engine, shell, external_game_id);
  table.add_async("rename_external_game", &rename_external_game, features, engine, Arg<std::string>{"item_key"},
                  Arg<std::optional<std::string>>{"title"});
  table.add_async("forget_game_here", &forget_game_here, engine, forgotten, Arg<std::string>{"key"},
                  Arg<std::string>{"title"});
  table.add_async("forget_external_game", &forget_external_game, replay, forgotten, external_game_id,
                  Arg<bool>{"delete_saves"});
}

}  // namespace pq::library_sync
