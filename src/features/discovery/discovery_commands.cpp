/*
 * Backs the commands that find games on this device, accept or reject them, and list or restore
 * forgotten ones. A discovery pass gathers the install folders already known, scans and classifies
 * executables on a blocking thread, asks the ranking service about candidates without a stored
 * verdict, then saves the sorted result. Accepting depends on that saved result: it looks the
 * requested keys up there, inspects the folders again and uploads what it could read. The store
 * therefore carries state between commands, and a key from no saved pass matches nothing.
 */
#include "discovery/discovery_commands.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/feature_context.hpp"
#include "api/request.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/text_unicode.hpp"
#include "core/try.hpp"
#include "discovery/classify.hpp"
#include "discovery/log_target.hpp"
#include "discovery/ranking.hpp"
#include "discovery/store.hpp"
#include "discovery/verdicts.hpp"
#include "downloads/manager.hpp"
#include "emulators/library_scan.hpp"
#include "emulators/stores.hpp"
#include "framework/app.hpp"
#include "game_folders/folder_evidence.hpp"
#include "game_folders/folder_index.hpp"
#include "game_folders/game_config_store.hpp"
#include "game_folders/path_keys.hpp"
#include "library/library_media.hpp"
#include "library/owned_library.hpp"
#include "library_sync/library_items.hpp"
#include "local_storage/folders.hpp"
#include "platform/windows_env.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/external/forgotten_games.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/queue/replay.hpp"
#include "save_sync/sync_pass/watch.hpp"
#include "web_stores/web_stores.hpp"

namespace pq::discovery {

using namespace ipc;

namespace {

namespace fs = std::filesystem;
using Features = std::shared_ptr<api::FeatureContext>;
using Store = std::shared_ptr<DiscoveryStore>;
using Engine = std::shared_ptr<const save_sync::SaveEngine>;
using Emulators = std::shared_ptr<emulators::EmulatorState>;
using Downloads = std::shared_ptr<downloads::DownloadManager>;
using Clock = std::chrono::steady_clock;

// Whole milliseconds, truncated: 1999 microseconds count as 1. The steady clock keeps durations
// right when the system time is changed during a pass.
long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The install folders of the external games this device has.
Result<std::vector<fs::path>> external_install_folders(const save_sync::SaveEngine& engine) {
  // The opener is a callable that may be unset, and calling an empty std::function would throw, so
  // that case becomes an ordinary error first.
  if (!engine.open_cache) return err("Not authenticated");
  PQ_TRY(auto cache, engine.open_cache());
  std::vector<fs::path> out;
  for (const auto& entry : save_sync::load_mirror_entries(cache))
    if (entry.install_path && !entry.install_path->empty()) out.emplace_back(*entry.install_path);
  return out;
}

// The install folders of the store's own games on this device (the other
// launchers' installs are read from the mirror already).
rt::Task<Result<std::vector<fs::path>>> store_install_folders(Features features, Downloads downloads) {
  PQ_CO_TRY(auto cache, library::open_account_cache(features->session, features->app_data));
  library::CachedLibraryMedia media;
  auto folders = co_await local_storage::gather_game_folders(std::move(cache), features, std::move(downloads), media);
  std::vector<fs::path> out;
  // Keeps a folder when it comes from the store's own source, belongs to an owned game and has a
  // path. Entries from other sources would repeat what external_install_folders returns.
  for (const auto& f : folders)
    if (f.source == records::LibrarySource::Pylora && f.owned_game_id && !f.install_path.empty())
      out.push_back(f.install_path);
  co_return out;
}

// Outcome of the blocking scan: games settled by a stored verdict, and candidates that still need
// a root option chosen in discover_games.
struct ScanResult {
  std::vector<DiscoveredGame> decided;
  std::vector<PendingCandidate> pending;
};

struct EmulatorFolders {
  std::vector<fs::path> exes;
  std::vector<EmulatorRootFolder> roots;
};

// The emulators' chosen programs and stored root folders: what lies there
// is an emulator or its games, never a discovered game.
EmulatorFolders emulator_folders(Emulators state) {
  EmulatorFolders out;
  const auto host = emulators::host_of(std::move(state));
  for (const auto& e : emulators::load_emulator_executables(host.files)) out.exes.emplace_back(e.path);
  for (const auto& r : emulators::load_emulator_roots(host.files)) out.roots.push_back({r.slug, fs::path(r.path)});
  return out;
}

// Runs on a blocking thread, so it takes its inputs as arguments and leaves the discovery store
// alone; the verdicts and refused keys were loaded beforehand.
ScanResult scan_candidates(const std::vector<fs::path>& installs, const EmulatorFolders& emulator,
                           const std::vector<StoredVerdict>& verdicts, const std::set<std::string>& refused,
                           UtcTime now) {
  const auto env = platform::WindowsEnvironment::process_default();
  const auto context = classify_context(env);
  const auto exclusions = build_discovery_exclusions(installs, emulator.exes, emulator.roots);
  auto entries = game_folders::game_config_store_entries(env).entries;
  auto folders = scan_games_folders(env);
  log::info(kTarget, "games folders scanned entries={}", folders.size());
  // Entries of both sources go through one classification, with the game config store's entries
  // first.
  entries.insert(entries.end(), folders.begin(), folders.end());
  // Drops entries whose executable is gone, since a source may still list a removed game. With the
  // error code overload, a path that cannot be checked also yields false and is dropped instead of
  // throwing.
  std::erase_if(entries, [](const game_folders::DiscoveryEntry& e) {
    std::error_code ec;
    if (fs::exists(e.exe, ec)) return false;
    log::info(kTarget, "entry dropped reason=exe_missing exe={}", game_folders::path_identity_key(e.exe));
    return true;
  });
  auto candidates = classify_discovery_entries(entries, exclusions, refused, context);
  auto resolved = resolve_candidate_verdicts(candidates, verdicts, now, context);
  return {std::move(resolved.cached), std::move(resolved.pending)};
}

// Common exit for a failed pass: logs the outcome with the total duration, then returns the same
// text as the error. The log comes first because the string is moved out afterwards.
Result<std::vector<DiscoveredGame>> pass_failed(Clock::time_point started, std::string error) {
  log::error(kTarget, "done outcome=error duration_ms={} error={}", ms_since(started), error);
  return err(std::move(error));
}

// The shared pointers are taken by value so that the coroutine's frame keeps the state alive
// across its suspensions. A failure to read installs, to scan or to save the result ends the pass,
// while a candidate without a ranking answer falls back to a local choice.
rt::Task<Result<std::vector<DiscoveredGame>>> discover_games(Features features, Store store,
                                                             std::shared_ptr<RankingBackoff> backoff, Engine engine,
                                                             Emulators emulator_state, Downloads downloads) {
  const auto started = Clock::now();
  log::info(kTarget, "started");
  const auto reading = Clock::now();
  auto installs = external_install_folders(*engine);
  if (!installs.ok()) co_return pass_failed(started, "Reading the known install paths failed: " + installs.error());
  auto own = co_await store_install_folders(features, std::move(downloads));
  if (!own.ok()) co_return pass_failed(started, "Reading the local installs failed: " + own.error());
  // Counted before the store's own installs are appended, so that the log can tell the two sources
  // apart: 5 external and 3 own installs give known=5, though the vector then holds 8.
  const auto known = installs->size();
  installs->insert(installs->end(), own->begin(), own->end());
  log::info(kTarget, "installs read known={} pylora={} duration_ms={}", known, own->size(), ms_since(reading));
  auto refused_list = store->load_refused();
  std::set<std::string> refused(refused_list.begin(), refused_list.end());
  auto verdicts = store->load_verdicts();
  // One timestamp serves the whole pass: resolving stored verdicts, stamping new ones and saving
  // them.
  const UtcTime now = features->clock.now_utc();
  log::info(kTarget, "store read refused={} cached_verdicts={}", refused.size(), verdicts.size());
  // The job owns copies of what it reads because it runs on another thread. The emulator folders
  // are loaded here, while the capture is built, and not inside the job. The installs are moved
  // out, so they must not be read after this line.
  auto job = [installs = std::move(installs).value(), emulator = emulator_folders(emulator_state), verdicts, refused,
              now] { return scan_candidates(installs, emulator, verdicts, refused, now); };
  // Stays empty if the job throws; the check after the try block turns that into a failed pass
  // with the exception's text.
  std::optional<ScanResult> scanned;
  std::string scan_error;
  try {
    scanned = co_await rt::spawn_blocking(std::move(job));
  } catch (const std::exception& e) {
    scan_error = e.what();
  }
  if (!scanned) co_return pass_failed(started, "Game discovery failed: " + scan_error);
  auto& scan = *scanned;

  const auto rank_start = Clock::now();
  // Copies, because the ranking call consumes the vector while fallback_root_option still needs
  // each candidate's payload afterwards.
  std::vector<CandidatePayload> payloads;
  for (const auto& p : scan.pending) payloads.push_back(p.payload);
  // The lambda is itself a coroutine, and its capture lives in the closure object, not in the
  // coroutine's frame. The closure must therefore outlive the tasks it starts.
  RankPost post = [features](RankBody body) -> rt::Task<RankAnswer> {
    co_return co_await api::authorized_post<records::game_discovery::RankResponse>(features->session,
                                                                                   std::string(kRankPath), body);
  };
  RankedAnswers ranked;
  if (!payloads.empty())
    ranked = co_await rank_discovery_candidates(post, *backoff, features->clock, std::move(payloads));
  log::info(kTarget, "ranking done pending={} ranked={} duration_ms={}", scan.pending.size(), ranked.size(),
            ms_since(rank_start));

  std::vector<StoredVerdict> fresh;
  auto decided = std::move(scan.decided);
  // Settles each pending candidate, with or without an answer. Answers are looked up by position,
  // the third candidate under "c2", so the pending list must not be reordered or filtered between
  // building the payloads and this loop.
  for (std::size_t i = 0; i < scan.pending.size(); ++i) {
    const auto& p = scan.pending[i];
    auto answer = ranked.find("c" + std::to_string(i));
    std::string option;
    // An answer counts only if it names an option this candidate has. With options "exe_dir" and
    // "parent", an answer of "grandparent" leads to the fallback, as does a missing answer.
    if (answer != ranked.end() && answer->second.root_option_id &&
        std::any_of(p.candidate.options.begin(), p.candidate.options.end(),
                    [&](const RootOption& o) { return o.id == *answer->second.root_option_id; }))
      option = *answer->second.root_option_id;
    else
      option = fallback_root_option(p.payload);
    // Hides the save engine parameter inside the loop: here it is the engine recorded for the
    // chosen option, or empty if there is none.
    std::optional<std::string> engine;
    if (auto e = p.engines_by_option.find(option); e != p.engines_by_option.end()) engine = e->second;
    // Only answered candidates get a new verdict, including those whose answer named an unusable
    // option; they are stored with the fallback. A candidate without an answer uses its fallback
    // for this pass alone.
    if (answer != ranked.end())
      fresh.push_back({p.candidate.exe_sha256, p.candidate.mtime, p.candidate.size, option, engine, now});
    // A candidate that yields no game is left out of the result, but its verdict above is still
    // stored.
    if (auto game = discovered_game_from_candidate(p.candidate, p.title, {option, engine}))
      decided.push_back(std::move(*game));
  }
  // Compares lowercased titles so that case does not affect the order. Being stable, the sort
  // keeps games with equal titles in their earlier order, cached ones before newly ranked ones.
  std::stable_sort(decided.begin(), decided.end(), [](const DiscoveredGame& a, const DiscoveredGame& b) {
    return to_lower_unicode(a.title) < to_lower_unicode(b.title);
  });
  std::set<std::string> seen;
  // Insertion fails for a key already seen, so the first game in title order wins: keys A, B, A
  // leave A, B.
  std::erase_if(decided, [&](const DiscoveredGame& g) { return !seen.insert(g.key).second; });
  // Losing the verdicts is only logged, because the games found are still valid. Failing to save
  // the list below ends the pass, since accept_discovered_games reads its games from there.
  if (auto stored = store->save_verdicts(fresh, now); !stored.ok())
    log::error(kTarget, "verdicts not stored error={}", stored.error());
  if (auto saved = store->save_last(decided); !saved.ok()) co_return pass_failed(started, saved.error());
  log::info(kTarget, "done outcome=ok found={} duration_ms={}", decided.size(), ms_since(started));
  co_return decided;
}

// The game's folder as the library adds it: its detected game, with the
// discovered executable and title.
std::optional<save_sync::FoundGame> apply_discovered_game(const DiscoveredGame& game,
                                                          const platform::WindowsEnvironment& env,
                                                          game_folders::FolderIndexCache& index) {
  auto inspected = game_folders::inspect_game_folder(fs::path(game.root_path), env, index);
  if (!inspected) return std::nullopt;
  std::error_code ec;
  // The discovered executable replaces the detected one only if it still exists and the folder is
  // launched through an executable; another kind of launch keeps its own value.
  if (!game.exe_path.empty() && fs::exists(fs::path(game.exe_path), ec) && inspected->launch &&
      inspected->launch->kind == records::LaunchKind::Exe)
    inspected->launch->value = game.exe_path;
  auto title = game.title;
  // Trims both ends. For "  Abc " the first erase leaves "Abc " and the second cuts from index 3.
  // A blank title becomes empty, because npos erases everything and npos + 1 wraps to 0; the
  // detected title is then kept.
  title.erase(0, title.find_first_not_of(" \t\r\n"));
  title.erase(title.find_last_not_of(" \t\r\n") + 1);
  if (!title.empty()) inspected->title = title;
  return save_sync::found_game_from_install(*inspected);
}

rt::Task<Result<std::vector<save_sync::LibraryItem>>> accept_discovered_games(
    Features features, Store store, std::shared_ptr<game_folders::FolderIndexCache> index,
    std::shared_ptr<save_sync::QueueReplay> replay, Engine engine, std::shared_ptr<save_sync::ForgottenGames> forgotten,
    std::shared_ptr<downloads::DownloadManager> downloads, std::shared_ptr<save_sync::SaveWatch> watch,
    Emulators emulator_state, std::shared_ptr<web_stores::LocalStores> local_stores, std::vector<std::string> keys) {
  // Keys are matched against the last saved result, so the caller cannot introduce a folder of its
  // own; unknown keys are ignored. Matching nothing is a success with an empty list.
  const std::set<std::string> wanted(keys.begin(), keys.end());
  auto last = store->load_last();
  std::vector<DiscoveredGame> chosen;
  for (const auto& g : last)
    if (wanted.contains(g.key)) chosen.push_back(g);
  if (chosen.empty()) {
    log::warn(kTarget, "accept matched nothing keys={} last={}", keys.size(), last.size());
    co_return std::vector<save_sync::LibraryItem>{};
  }
  // Captures copies of the chosen games and a shared pointer to the index, since the inspection
  // runs on a blocking thread. Folders that cannot be inspected are skipped, so fewer games may
  // come out than went in.
  auto inspect = [index, chosen] {
    std::vector<save_sync::FoundGame> out;
    const auto env = platform::WindowsEnvironment::process_default();
    for (const auto& game : chosen)
      if (auto f = apply_discovered_game(game, env, *index)) out.push_back(std::move(*f));
    return out;
  };
  auto found = co_await rt::spawn_blocking(std::move(inspect));
  if (found.empty()) {
    log::warn(kTarget, "accept found no readable folder keys={}", keys.size());
    co_return std::vector<save_sync::LibraryItem>{};
  }
  // Taken now because the upload moves the vector away, and the log line below still needs the
  // count.
  const auto readable = found.size();
  auto added = co_await save_sync::upload_external_games(std::move(replay), std::move(found));
  if (!added.ok()) {
    log::error(kTarget, "accept failed keys={} error={}", keys.size(), added.error());
    co_return err(added.error());
  }
  log::info(kTarget, "accepted keys={} readable={} added={}", keys.size(), readable, added->size());
  // Done only after the upload succeeded: a failed upload returns earlier and leaves the last
  // result intact, so the same keys can be accepted again.
  PQ_CO_TRY_STATUS(store->remove_from_last(keys));
  if (added->empty()) co_return std::vector<save_sync::LibraryItem>{};
  library_sync::LibraryItemParts parts{
      std::move(features), engine, forgotten, downloads, watch, emulator_state, local_stores,
  };
  PQ_CO_TRY(auto items, co_await library_sync::build_library_items(std::move(parts), false, true));
  // The items built cover more than this request, so they are narrowed to the keys the upload
  // reported as added.
  const std::set<std::string> added_keys(added->begin(), added->end());
  std::erase_if(items, [&](const save_sync::LibraryItem& item) { return !added_keys.contains(item.key); });
  co_return items;
}

Status reject_discovered_game(DiscoveryStore& store, std::string key) { return store.reject(key); }

Result<std::vector<save_sync::ForgottenGame>> list_forgotten_games(save_sync::ForgottenGames& forgotten) {
  return forgotten.load();
}

Status read_game_again(save_sync::ForgottenGames& forgotten, std::string key) { return forgotten.unforget(key); }

}  // namespace

// The bindings after each handler are passed by position, so their order must match the handler's
// parameters. Asynchronous handlers receive shared pointers, which they hold while suspended;
// synchronous ones take plain references for the length of the call.
void register_discovery_commands(ipc::CommandTable& table) {
  const SharedState<api::FeatureContext> features{"features"};
  const SharedState<DiscoveryStore> store{"store"};
  const SharedState<save_sync::SaveEngine> engine{"engine"};
  const SharedState<emulators::EmulatorState> emulator_state{"emulators"};
  table.add_async("discover_games", &discover_games, features, store, SharedState<RankingBackoff>{"backoff"}, engine,
                  emulator_state, SharedState<downloads::DownloadManager>{"downloads"});
  table.add_async("accept_discovered_games", &accept_discovered_games, features, store,
                  SharedState<game_folders::FolderIndexCache>{"index"}, SharedState<save_sync::QueueReplay>{"replay"},
                  engine, SharedState<save_sync::ForgottenGames>{"forgotten"},
                  SharedState<downloads::DownloadManager>{"downloads"}, SharedState<save_sync::SaveWatch>{"watch"},
                  emulator_state, SharedState<web_stores::LocalStores>{"local_stores"},
                  Arg<std::vector<std::string>>{"keys"});
  table.add_sync("reject_discovered_game", &reject_discovered_game, State<DiscoveryStore>{"store"},
                 Arg<std::string>{"key"});
  // Declared with an error like every list command; reading the list itself
  // never fails (a missing or unreadable file is an empty list).
  table.add_sync("list_forgotten_games", &list_forgotten_games, State<save_sync::ForgottenGames>{"forgotten"});
  table.add_sync("read_game_again", &read_game_again, State<save_sync::ForgottenGames>{"forgotten"},
                 Arg<std::string>{"key"});
}

}  // namespace pq::discovery
