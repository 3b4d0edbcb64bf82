/*
 * Runs one scan as a chain of coroutine steps that all work on a single Scan object, held in the
 * frame of run_library_scan. Detection fills its list of found games, merging turns that list and
 * the stored mirror into entries, and those same entries are then written to the cache and sent to
 * the account. The summary grows along the way and becomes the answer. Scanners and the cache work
 * of merging, storing and syncing run on the blocking pool and are awaited one at a time, so the
 * shared object needs no lock. An error up to and including the store ends the scan; later ones
 * are logged or recorded in the summary's step, and the scan still finishes.
 */
#include "library_sync/scan.hpp"

#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/request.hpp"
#include "cache_db/db.hpp"
#include "cache_db/external_games.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "emulators/library_scan.hpp"
#include "game_folders/folder_index.hpp"
#include "launchers/machine_scan.hpp"
#include "launchers/scan.hpp"
#include "launchers/steam_appinfo.hpp"
#include "local_storage/state.hpp"
#include "media_cache/media_cache.hpp"
#include "platform/windows_env.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/log_target.hpp"
#include "save_sync/save_errors.hpp"
#include "save_sync/state.hpp"
#include "save_sync/subjects.hpp"
#include "save_sync/sync_pass/sync_pass.hpp"
#include "save_sync/sync_pass/watch.hpp"
#include "web_stores/web_stores.hpp"

namespace pq::library_sync {

void prefetch_covers(const cache_db::LocalCache& cache, std::vector<std::string> urls) {
  if (!urls.empty()) media::prefetch_media(cache, std::move(urls));
}

namespace {

namespace fs = std::filesystem;
using records::LaunchKind;
using records::LibrarySource;
using save_sync::kTarget;
using save_sync::MirrorEntry;
using save_sync::ScanSummary;

// This order is also the order of the scan, of the progress events and of the summary's sources
// when the request names none. Pylora is not in it.
const std::vector<LibrarySource>& all_sources() {
  static const std::vector<LibrarySource> kAll{
      LibrarySource::Steam,     LibrarySource::Epic,       LibrarySource::Gog,       LibrarySource::Itch,
      LibrarySource::Ubisoft,   LibrarySource::Ea,         LibrarySource::Battlenet, LibrarySource::Xbox,
      LibrarySource::Minecraft, LibrarySource::Curseforge, LibrarySource::Hytale,    LibrarySource::Amazon,
      LibrarySource::Manual,    LibrarySource::Emulator};
  return kAll;
}

// An absent list means all sources, while a list that is present but empty scans nothing. With
// {Steam, Pylora, Emulator} asked for and emulators off, the result is {Steam}.
std::vector<LibrarySource> scan_order(const LibraryScanAsk& ask) {
  std::vector<LibrarySource> order = ask.sources ? *ask.sources : all_sources();
  std::erase_if(order, [&](LibrarySource s) {
    return s == LibrarySource::Pylora || (s == LibrarySource::Emulator && !ask.emulators);
  });
  return order;
}

// The user's launch override wins over the detected launch. If the chosen one is an Exe, the file
// alone decides: an override pointing to a missing file gives false even when the install folder
// still exists. Other launch kinds, or no launch at all, fall back to the install folder.
bool installed_now(const MirrorEntry& e) {
  const auto& chosen = e.launch_override ? e.launch_override : e.launch;
  // With an error code passed in, a path that can't be read gives false instead of throwing.
  std::error_code ec;
  if (chosen && chosen->kind == LaunchKind::Exe) return fs::is_regular_file(fs::path(chosen->value), ec);
  return e.install_path && is_existing_folder(fs::path(*e.install_path));
}

// One scan as it goes: what it runs over, what it found, and the answer.
struct Scan {
  LibraryScanParts parts;
  LibraryScanAsk ask;
  cache_db::LocalCache cache;
  std::vector<LibrarySource> order;
  std::vector<launchers::LauncherGame> detected;
  // Built by merge, written by store, and then read again by sync for the request.
  std::vector<MirrorEntry> entries;
  ScanSummary summary;

  // Sends the running totals, so the event before a source shows the counts of the sources already
  // finished. Only arm passes true for done.
  void progress(std::string step, bool done) {
    save_sync::emit_library_scan_progress(parts.features->events, std::move(step), summary.found, summary.sources,
                                          done);
  }
};

// The Wine prefixes the user added in the settings ("winePrefixes" of the
// page's preferences): absolute paths only.
std::vector<fs::path> added_wine_prefixes(web_stores::LocalStores& stores) {
  // A store that can't be opened, or a value of the wrong shape, gives an empty list. Bad items
  // are skipped one by one: on Linux, ["/mnt/prefix", "games", 5] yields just the first.
  std::vector<fs::path> out;
  auto store = stores.open(web_stores::LocalStoreName::AppPrefs);
  if (!store.ok()) return out;
  auto prefs = (*store)->get("prefs");
  if (!prefs || !prefs->is_object()) return out;
  const json::Value* list = prefs->find("winePrefixes");
  if (!list || !list->is_array()) return out;
  for (const auto& item : list->as_array())
    if (item.is_string() && fs::path(item.as_string()).is_absolute()) out.emplace_back(item.as_string());
  return out;
}

// Every place the scanners read, each prefix opened once for all sources.
rt::Task<std::shared_ptr<const launchers::MachineScan>> machine_places(
    std::shared_ptr<game_folders::FolderIndexCache> index, std::vector<fs::path> added) {
  auto job = [index, added = std::move(added)]() -> std::shared_ptr<const launchers::MachineScan> {
    auto home = launchers::LinuxHome::from_environment();
    // Reads home before the MachineScan below takes it by move, so these two statements can't be
    // swapped.
    auto prefixes =
        launchers::open_prefixes(launchers::wine_prefixes(home, platform::WindowsEnvironment::default_prefix(), added));
    return std::make_shared<const launchers::MachineScan>(
        launchers::MachineScan{std::move(home), std::move(prefixes), *index, launchers::appinfo_cache_path()});
  };
  co_return co_await rt::spawn_blocking(std::move(job));
}

// One source's games, on the blocking pool. A scanner that throws on what it
// read counts as none, with its reason logged.
rt::Task<std::vector<launchers::LauncherGame>> detect_source(std::shared_ptr<game_folders::FolderIndexCache> index,
                                                             std::shared_ptr<const launchers::MachineScan> machine,
                                                             LibrarySource source,
                                                             launchers::EmulatorScanContext emulators) {
  // The job holds its own shared pointers and its own emulator context, so what it reads stays
  // alive on the pool thread.
  auto job = [index, machine, source, emulators = std::move(emulators)]() -> std::vector<launchers::LauncherGame> {
    try {
      // These two have no scan here, but they stay in the scan order: they are reported with a
      // count of 0, and merge still rechecks whether their stored games are installed.
      if (source == LibrarySource::Amazon || source == LibrarySource::Manual) return {};
      return launchers::scan_machine(source, *machine, emulators);
    } catch (const std::exception& e) {
      log::error(kTarget, "[save_sync] scanning {} failed: {}", save_sync::library_source_name(source), e.what());
      return {};
    }
  };
  co_return co_await rt::spawn_blocking(std::move(job));
}

rt::Task<void> detect(Scan& scan) {
  const auto& engine = *scan.parts.engine;
  const auto steam = engine.steam_roots ? engine.steam_roots() : save_sync::SteamRoots{};
  const auto emulator_context = co_await emulators::prepare_emulator_scan(
      emulators::host_of(scan.parts.emulators), steam, scan.parts.features->session, scan.ask.emulators);
  std::vector<std::string> removed;
  // The scan goes on if this list can't be loaded; it is then empty and filters nothing.
  if (auto list = cache_db::load_removed_external_games(scan.cache); list.ok()) removed = std::move(*list);
  const std::set<std::string> removed_keys(removed.begin(), removed.end());
  const auto machine = co_await machine_places(scan.parts.index, added_wine_prefixes(*scan.parts.local_stores));
  for (const LibrarySource source : scan.order) {
    const std::string name = save_sync::library_source_name(source);
    scan.progress(name, false);
    auto games = co_await detect_source(scan.parts.index, machine, source, emulator_context);
    std::uint32_t count = 0;
    for (auto& game : games) {
      // Skipped before counting, so the totals leave out removed games: 5 found with 2 of them
      // removed adds 3. The key uses the game's own source, as the mirror's keys do in merge.
      if (removed_keys.contains(save_sync::mirror_key(game.source, game.external_id))) continue;
      ++count;
      scan.detected.push_back(std::move(game));
    }
    scan.summary.found += count;
    scan.summary.sources.push_back({source, count});
    // Asked only once the emulator scan has been awaited, so the folders it reports belong to this
    // scan.
    if (source == LibrarySource::Emulator && emulator_context.cut_short)
      for (auto& folder : emulator_context.cut_short()) scan.summary.cut_short.push_back(std::move(folder));
    scan.progress(name, false);
  }
}

// Detected games come first, then the stored entries that were not found again. With A, B and C
// stored and B and D detected, the entries are B, D, A, C, where B is built from both the
// detection and its stored entry.
void merge(Scan& scan) {
  const std::vector<MirrorEntry> mirrored = save_sync::load_mirror_entries(scan.cache);
  // The first stored entry of each key, found without going through them all.
  std::unordered_map<std::string, const MirrorEntry*> by_key;
  // The pointers lead into mirrored, which must stay unchanged while the map is used. emplace
  // ignores a key that is already there, which is what keeps the first entry.
  for (const auto& e : mirrored) by_key.emplace(e.key, &e);
  std::set<std::string> listed;
  for (const auto& game : scan.detected) {
    const std::string key = save_sync::mirror_key(game.source, game.external_id);
    std::optional<MirrorEntry> existing;
    if (auto at = by_key.find(key); at != by_key.end()) existing = *at->second;
    scan.entries.push_back(save_sync::mirror_entry_from_detection(game, existing));
    listed.insert(key);
  }
  const std::set<LibrarySource> scanned(scan.order.begin(), scan.order.end());
  for (auto e : mirrored) {
    if (listed.contains(e.key)) continue;
    // A source outside this scan gives no news about its games, so their installed flag stays as
    // stored.
    if (scanned.contains(e.source)) e.installed_here = installed_now(e);
    scan.entries.push_back(std::move(e));
  }
}

// Every entry in one transaction of one connection: the cache's write lock
// is taken once, not once a game, and a failure stores none of them.
Status store(Scan& scan) {
  {
    // The braces around this block end the hold on the connection before the covers are requested.
    PQ_TRY(auto held, cache_db::hold_cache_connection(scan.cache));
    sql::Connection& conn = *held.held;
    // IMMEDIATE takes SQLite's write lock now, so a busy database shows up here and not halfway
    // through the entries.
    if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun.ok())
      return err("Failed to store the external game: " + begun.error());
    for (const auto& e : scan.entries)
      if (auto stored = save_sync::store_mirror_entry(held, e); !stored.ok()) {
        (void)conn.exec("ROLLBACK");
        return stored;
      }
    PQ_TRY_STATUS(cache_db::commit_transaction(conn));
  }
  std::vector<std::string> covers;
  for (const auto& e : scan.entries)
    if (e.cover_url) covers.push_back(*e.cover_url);
  prefetch_covers(scan.cache, std::move(covers));
  return {};
}

// The account's answer taken in: its removals, then its games, those over
// one connection in one transaction (what was written before a failure
// stays).
void take_sync_answer(Scan& scan, const std::string& address, const save_sync::SyncResponse& answer,
                      const save_sync::SteamRoots& roots) {
  // Done before the connection below is held, so the removals are not part of its transaction. A
  // failure doesn't stop the games from being merged, and the step stays "sync_failed" because
  // nothing later here sets it back.
  if (auto dropped = save_sync::remove_external_games_locally(scan.cache, answer.removed); !dropped.ok()) {
    log::error(kTarget, "[save_sync] applying removals failed: {}", dropped.error());
    scan.summary.step = "sync_failed";
  }
  auto held = cache_db::hold_cache_connection(scan.cache);
  const cache_db::LocalCache& cache = held.ok() ? *held : scan.cache;
  // Batching is optional: without a held connection, or if BEGIN fails, the merge still runs, just
  // without a surrounding transaction.
  const bool batched = held.ok() && held->held->exec("BEGIN IMMEDIATE").ok();
  auto merged = save_sync::merge_server_external_games(cache, address, answer.games, roots);
  // Commits before looking at the merge's own result, which is how the rows written before a
  // failed merge are kept. If the commit itself fails, the return below skips the covers.
  if (batched)
    if (auto committed = cache_db::commit_transaction(*held->held); !committed.ok()) {
      log::error(kTarget, "[save_sync] merging the account library failed: {}", committed.error());
      scan.summary.step = "sync_failed";
      return;
    }
  if (!merged.ok()) {
    log::error(kTarget, "[save_sync] merging the account library failed: {}", merged.error());
    scan.summary.step = "sync_failed";
  } else {
    prefetch_covers(scan.cache, std::move(merged).value());
  }
}

rt::Task<void> sync(Scan& scan) {
  scan.progress("syncing", false);
  // Set first as the good outcome; each failure below, and in take_sync_answer, overwrites it.
  scan.summary.step = "done";
  const auto& engine = *scan.parts.engine;
  auto address = engine.device_address ? engine.device_address() : Result<std::string>(err("Not authenticated"));
  if (!address.ok()) {
    log::error(kTarget, "[save_sync] no device address for the library sync: {}", address.error());
    scan.summary.step = "sync_failed";
    co_return;
  }
  save_sync::SyncRequest request;
  request.device_address = *address;
  request.device_label = save_sync::device_label();
  const auto roots = engine.steam_roots ? engine.steam_roots() : save_sync::SteamRoots{};
  // Reading and writing the cache for every game: on the blocking pool.
  auto payloads = [&scan, &roots] { return save_sync::build_sync_game_payloads(scan.cache, scan.entries, roots); };
  // The job refers to locals of this coroutine, so it has to be awaited here, while they exist.
  request.games = co_await rt::run_blocking(payloads);
  auto answer = co_await api::authorized_put<save_sync::SyncResponse>(scan.parts.features->session,
                                                                      "/library/external/sync", request);
  if (answer.ok()) {
    auto take = [&scan, &address, &answer, &roots] { take_sync_answer(scan, *address, *answer, roots); };
    co_await rt::run_blocking(take);
  } else if (save_sync::is_offline_error(answer.error())) {
    // The request is moved away, so it can't be used after this. The step is "offline" whether or
    // not the engine has a queue.
    if (engine.enqueue) engine.enqueue(save_sync::QueuedOp{std::move(request)});
    scan.summary.step = "offline";
  } else {
    log::error(kTarget, "[save_sync] library sync refused: {}", answer.error().text());
    scan.summary.step = "sync_failed";
  }
}

// Runs whatever the outcome of sync. Failures here are logged and leave the step as sync set it,
// so the last progress event carries "done", "offline" or "sync_failed". A failed refresh of the
// save states doesn't keep the watcher from being armed.
rt::Task<void> arm(Scan& scan) {
  const auto& engine = *scan.parts.engine;
  if (scan.ask.cloud_saves) {
    auto refreshed = co_await save_sync::refresh_save_states(scan.parts.pass, true);
    if (!refreshed.ok()) log::error(kTarget, "[save_sync] refreshing save states failed: {}", refreshed.error());
    if (auto armed = scan.parts.watch->refresh(engine); !armed.ok())
      log::error(kTarget, "[save_sync] arming the save watcher failed: {}", armed.error());
  } else {
    (void)scan.parts.watch->refresh(engine);  // the switch is off: the watch comes down
  }
  scan.progress(scan.summary.step, true);
  scan.parts.storage->wake().notify();
}

}  // namespace

rt::Task<Result<ScanSummary>> run_library_scan(LibraryScanParts parts, LibraryScanAsk ask) {
  // Comes before the cache is opened, so the user's choice is passed on even when the scan then
  // ends with "Not authenticated".
  save_sync::save_cloud_saves_flag(*parts.state, ask.cloud_saves);
  PQ_CO_TRY(auto cache, parts.engine->open_cache ? parts.engine->open_cache()
                                                 : Result<cache_db::LocalCache>(err("Not authenticated")));
  // Must be worked out before ask is moved into the Scan on the next line.
  auto order = scan_order(ask);
  Scan scan{std::move(parts), std::move(ask), std::move(cache), std::move(order), {}, {}, {}};
  co_await detect(scan);
  // The cache's side of the scan is blocking work: on the blocking pool, so
  // the scan's task thread goes on serving the other commands placed on it.
  auto merge_and_store = [&scan]() -> Status {
    merge(scan);
    return store(scan);
  };
  // A failure here returns at once: neither sync nor arm runs, and the caller learns of it from
  // the returned error.
  PQ_CO_TRY_STATUS(co_await rt::run_blocking(merge_and_store));
  co_await sync(scan);
  co_await arm(scan);
  scan.summary.done = true;
  // The explicit move is needed because a member of a local object is not moved implicitly on
  // return.
  co_return std::move(scan.summary);
}

}  // namespace pq::library_sync
