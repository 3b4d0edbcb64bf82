/*
 * Watches a running game, compares snapshots of the folders it may save to, and turns the changes
 * into a report and, for a subject with nothing settled, a proposed folder. start_observer
 * registers the subject and spawns run_observer, which puts the restore steps around observe_game
 * and removes the entry at the end. observe_game waits, polls the process and rescans in turn,
 * then hands the merged watch to analyse_observed_session. The registry's flags are the state
 * shared with the outside: the task looks at them between its awaits, so a stop takes effect at
 * the next look, not at once.
 */
#include "save_sync/observer/observer.hpp"

#include <exception>
#include <utility>

#include "cache_db/external_games.hpp"
#include "core/log.hpp"
#include "runtime/blocking.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"
#include "save_blocks/save_templates.hpp"
#include "save_sync/detection/detection_context.hpp"
#include "save_sync/detection/observe.hpp"
#include "save_sync/detection/ranking.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/external/set_folder.hpp"
#include "save_sync/rows/rows_detection.hpp"
#include "save_sync/state.hpp"
#include "save_sync/subjects.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSaveSyncTarget = "pylora_quenfel_desktop_lib::save_sync";
constexpr std::uint8_t kObservedLevel = 4;

// Takes nanoseconds and drops the fraction: a gap of 2,999,999,999 gives 2, so a limit counts as
// reached only once its last second is complete.
std::int64_t whole_secs(std::int64_t from, std::int64_t to) { return (to - from) / 1'000'000'000; }

// Asks the process behind a handle; a failed question counts as ended.
bool handle_ended(const std::function<bool()>& ended) { return !ended || ended(); }

// Judges the game by searching for its executable. Once it has been seen, only an absence of
// kGoneSecs in a row is an exit, so a game that restarts itself in between stays watched. A game
// not seen yet has kNeverSeenSecs from launched_at to appear.
rt::Task<GameExitStatus> poll_executable(GameProcessWatch& watch, const Clock& clock, const GameSearch& search,
                                         fs::path executable) {
  bool found = false;
  if (search) {
    try {
      found = co_await search(std::move(executable));
    } catch (const std::exception&) {
      // A search that throws reads as a miss, as does having no search at all. For a game seen
      // before, one such failure only starts the absence count, and the next hit clears it.
      found = false;
    }
  }
  const std::int64_t now = clock.boot_nanos();
  if (found) {
    watch.seen_running = true;
    watch.missing_since = std::nullopt;
    co_return GameExitStatus::Running;
  }
  if (watch.seen_running) {
    // Set at the first miss and left alone by the later ones. Overwriting it on each poll would
    // keep the measured gap at 0, and the exit would not be noticed.
    if (!watch.missing_since) watch.missing_since = now;
    co_return whole_secs(*watch.missing_since, now) >= kGoneSecs ? GameExitStatus::Exited : GameExitStatus::Running;
  }
  co_return whole_secs(watch.launched_at, now) >= kNeverSeenSecs ? GameExitStatus::NeverSeen : GameExitStatus::Running;
}

rt::Task<void> wait(const ObserverServices& services, std::chrono::seconds d) {
  if (services.sleep) {
    co_await services.sleep(d);
  } else {
    co_await rt::sleep_for(d);
  }
}

// A snapshot, or none when it could not be taken: such a snapshot is skipped,
// never compared as if every file were gone.
rt::Task<std::optional<FileSnapshot>> take_snapshot(const ObserverServices& services, std::vector<fs::path> roots) {
  if (services.snapshot) co_return co_await services.snapshot(std::move(roots));
  std::optional<FileSnapshot> out;
  try {
    auto job = [roots = std::move(roots)] { return snapshot_files(roots); };
    out = co_await rt::run_blocking(std::move(job));
  } catch (const std::exception& e) {
    log::warn(kObserverLogTarget, "[observer] a snapshot of the save folders failed: {}", e.what());
  }
  co_return out;
}

// The first snapshot that succeeds is the baseline and later ones are merged into it. If the one
// at launch failed, changes made before the next good one go unseen; if all fail, the watch stays
// empty and there is nothing to analyse.
void add_snapshot(std::optional<SessionWatch>& watch, std::optional<FileSnapshot> snapshot) {
  if (!snapshot) return;
  if (!watch) {
    watch = start_session_watch(std::move(*snapshot));
  } else {
    merge_snapshot(*watch, std::move(*snapshot));
  }
}

void mark_observing(const ObserverServices& services, const std::string& subject) {
  const SaveEngine& engine = *services.engine;
  auto cache = open_account_cache(engine);
  Status marked = cache.ok() ? start_observing_subject(SaveRows{*cache, engine.events, engine.state}, subject)
                             : Status(err(cache.error()));
  if (!marked.ok())
    log::error(kObserverLogTarget, "[observer] could not mark {} as observing: {}", subject, marked.error());
}

// A missing row, a cache that won't open and a failed read all look alike to the caller, which
// then still reports what it found but proposes nothing.
std::optional<SaveState> load_row(const SaveEngine& engine, const std::string& subject) {
  if (!engine.open_cache) return std::nullopt;
  auto cache = engine.open_cache();
  if (!cache.ok()) return std::nullopt;
  auto row = cache_db::load_save_state(*cache, subject);
  if (!row.ok()) return std::nullopt;
  return std::move(*row);
}

bool in_list(const std::vector<fs::path>& list, const fs::path& folder) {
  for (const auto& f : list)
    if (same_folder(f, folder)) return true;
  return false;
}

struct Accepted {
  ObservedFolder folder;
  std::string path_template;
};

records::SavePathCandidate rank_candidate(const ObservedFolder& folder) {
  records::SavePathCandidate c;
  c.path = folder.path;
  c.files = rt::saturate_u32(folder.files);
  c.newest_at = folder.newest_at;
  c.reason = "written while you played";
  c.level = kObservedLevel;
  c.autocloud = folder.autocloud;
  for (const auto& [tag, count] : folder.extensions) c.extensions.push_back({tag, count});
  c.active_during_session = folder.active_during_session;
  return c;
}

// Ranks the accepted folders and keeps the scores on the row; none when the
// ranking was skipped.
rt::Task<std::optional<RankScores>> rank_observed(const ObserverServices& services, const std::string& subject,
                                                  const TemplateContext& context,
                                                  const std::vector<Accepted>& accepted) {
  const SaveEngine& engine = *services.engine;
  if (!services.rank || !engine.open_cache) co_return std::nullopt;
  auto cache = engine.open_cache();
  if (!cache.ok()) co_return std::nullopt;
  // Read again instead of taken from the caller: the report was awaited since that read, and a
  // folder confirmed in the meantime ends the ranking here.
  auto loaded = cache_db::load_save_state(*cache, subject);
  if (!loaded.ok() || !*loaded || (*loaded)->detection == "confirmed") co_return std::nullopt;
  SaveState row = std::move(**loaded);

  std::vector<records::SavePathCandidate> candidates;
  for (const auto& a : accepted) candidates.push_back(rank_candidate(a.folder));
  const Clock& clock = engine.clock ? *engine.clock : SystemClock::instance();
  const UtcTime now = clock.now_utc();
  SaveDetectionContext detection;
  detection.templates = context;
  RankRequestInput input{.subject = subject,
                         .context = detection,
                         .confirmed = false,
                         .candidates = candidates,
                         .level = kObservedLevel,
                         .rank_fingerprint = row.rank_fingerprint,
                         .last_ranked = last_ranked_at(row),
                         .now = now,
                         .force = false};
  auto ranked = co_await services.rank(input);
  if (!ranked) co_return std::nullopt;

  row.rank_fingerprint = ranked->fingerprint;
  row.rank_scores = rank_scores_to_json(ranked->scores);
  row.rank_model = ranked->scores.engine;
  row.rank_at = format_rfc3339(now);
  // A failed store loses only the saved copy. The scores still go back and decide the choice for
  // this session.
  if (auto stored = cache_db::store_save_state(*cache, row); !stored.ok())
    log::error(kSaveSyncTarget, "[save_sync] could not store the ranking of {}: {}", subject, stored.error());
  co_return std::move(ranked->scores);
}

// The folders the save templates of an external game's record name, expanded
// for its install folder and the prefix it names.
std::vector<fs::path> known_save_folders(const cache_db::LocalCache& cache, const std::string& subject,
                                         const SteamRoots& steam_roots) {
  std::vector<fs::path> out;
  const auto server_id = external_server_id(subject);
  if (!server_id) return out;
  // Looks for the entry whose backend record has the subject's id; entries without a record are
  // passed over, and the first match ends the search.
  for (const auto& entry : cache_db::load_external_games(cache)) {
    auto remote = mirror_remote(entry);
    if (!remote || remote->id != *server_id) continue;
    std::optional<fs::path> install;
    if (entry.install_path && !entry.install_path->empty()) install = fs::path(*entry.install_path);
    const TemplateContext context = template_context_for_install(
        build_template_context(std::nullopt, steam_roots), install, compat_prefix_at(mirror_text(entry, "prefix")));
    for (const auto& profile : remote->save_profiles) {
      // A glob profile stands for a pattern, not for one folder that in_list could compare. A
      // template that does not expand in this context adds nothing either.
      if (profile.is_glob) continue;
      if (auto folder = expand_save_template(context, profile.path_template)) out.push_back(std::move(*folder));
    }
    break;
  }
  return out;
}

// Picks the folder with the highest score; folders the ranking did not score are passed over. On a
// tie the earlier one stays: scores of 0.4, 0.7 and 0.7 give the second folder. With no scores at
// all the first accepted folder wins, so the list must not be empty. The result refers into that
// list, which has to outlive it.
const Accepted& choose_folder(const std::vector<Accepted>& accepted, const std::optional<RankScores>& scores) {
  const Accepted* best = nullptr;
  float best_score = 0;
  if (scores) {
    for (const auto& a : accepted) {
      const auto it = scores->scores.find(a.folder.path);
      if (it == scores->scores.end()) continue;
      if (!best || it->second > best_score) {
        best = &a;
        best_score = it->second;
      }
    }
  }
  return best ? *best : accepted.front();
}

}  // namespace

rt::Task<GameExitStatus> poll_game_exit(GameProcessWatch& watch, const Clock& clock, const GameSearch& search) {
  if (auto* handle = std::get_if<ProcessHandleTarget>(&watch.target))
    co_return handle_ended(handle->ended) ? GameExitStatus::Exited : GameExitStatus::Running;
  if (auto* both = std::get_if<HandleThenExecutableTarget>(&watch.target)) {
    if (!handle_ended(both->ended)) co_return GameExitStatus::Running;
    // The handle has ended, so something did run. Marking it as seen makes the search below wait
    // kGoneSecs for the executable and answer Exited; otherwise a game that hands over to nothing
    // could end as NeverSeen, and its session would be thrown away.
    watch.seen_running = true;
    co_return co_await poll_executable(watch, clock, search, both->executable);
  }
  if (auto* exe = std::get_if<ExecutablePathTarget>(&watch.target))
    co_return co_await poll_executable(watch, clock, search, exe->executable);
  co_return GameExitStatus::Running;
}

// ---- the registry

std::shared_ptr<ObserverState::Flags> ObserverState::try_register(const std::string& subject) {
  // The check and the insert share one lock, so of two starts for the same subject only one gets
  // flags and the other gets null. The task holds the flags jointly with the map and can still
  // read them after its entry is erased.
  std::lock_guard lock(mu_);
  if (observers_.contains(subject)) return nullptr;
  auto flags = std::make_shared<Flags>();
  observers_.emplace(subject, flags);
  return flags;
}

void ObserverState::stop(const std::string& subject) {
  std::lock_guard lock(mu_);
  // Only raises the flag. The entry stays until the task removes it, so is_observing remains true
  // and a new start for this subject is refused until then.
  if (auto it = observers_.find(subject); it != observers_.end()) it->second->request_stop();
}

void ObserverState::remove(const std::string& subject) {
  std::lock_guard lock(mu_);
  observers_.erase(subject);
}

bool ObserverState::is_observing(const std::string& subject) const {
  std::lock_guard lock(mu_);
  return observers_.contains(subject);
}

void ObserverState::stop_for_user_change() {
  std::lock_guard lock(mu_);
  // The entries are left for their tasks to remove. A plain stop still leads to a last snapshot
  // and an analysis, while an abandoned session ends without them and without the exit step.
  for (auto& [subject, flags] : observers_) {
    flags->abandon();
  }
}

// ---- the observer

void start_observer(const ObserverServices& services, std::string subject, std::optional<fs::path> install,
                    WatchTarget target) {
  if (!services.registry || !services.engine) return;
  auto flags = services.registry->try_register(subject);
  if (!flags) return;
  if (!services.spawn) {
    // No task will run, so no Deregister will either. Left in place, the entry would block every
    // later start for this subject.
    services.registry->remove(subject);
    return;
  }
  services.spawn(run_observer(services, std::move(subject), std::move(install), std::move(target), std::move(flags)));
}

void stop_observer(ObserverState& registry, const std::string& subject) { registry.stop(subject); }

// The services, subject and flags are taken by value so that the coroutine owns them across its
// awaits. Deregister points at these parameters, which are destroyed only after the locals, so its
// destructor can still use them.
rt::Task<void> run_observer(ObserverServices services, std::string subject, std::optional<fs::path> install,
                            WatchTarget target, std::shared_ptr<ObserverState::Flags> flags) {
  // The entry goes however the task ends.
  struct Deregister {
    ObserverState* registry;
    const std::string* subject;
    ~Deregister() { registry->remove(*subject); }
  } deregister{services.registry.get(), &subject};
  if (services.restore_launch_step) co_await services.restore_launch_step(subject);
  co_await observe_game(services, subject, std::move(install), std::move(target), flags);
  // After a user change the outcome would go to the next user: it is left.
  if (services.restore_exit_step && !flags->abandoned()) co_await services.restore_exit_step(subject);
}

rt::Task<void> observe_game(const ObserverServices& services, const std::string& subject,
                            std::optional<fs::path> install, WatchTarget target,
                            std::shared_ptr<ObserverState::Flags> flags) {
  const SaveEngine& engine = *services.engine;
  const Clock& clock = engine.clock ? *engine.clock : SystemClock::instance();
  mark_observing(services, subject);
  TemplateContext context =
      services.template_context
          ? services.template_context(install)
          : build_template_context(install, engine.steam_roots ? engine.steam_roots() : SteamRoots{});
  std::optional<std::string> source_id;
  if (engine.open_cache)
    if (auto cache = engine.open_cache(); cache.ok()) {
      // A game that names its own Wine or Proton prefix saves there, not in
      // the default one.
      if (auto prefix = external_compat_prefix(*cache, subject))
        context = apply_compat_prefix(std::move(context), *prefix);
      source_id = services.source_id ? services.source_id(*cache, subject) : steam_app_id_of_subject(*cache, subject);
    }
  const std::vector<fs::path> roots = observation_roots(context, source_id);
  if (roots.empty()) co_return;

  // Taken before the first snapshot, so the time that snapshot needs already counts towards the
  // never-seen wait and the overall limit.
  const std::int64_t start = clock.boot_nanos();
  std::int64_t last_scan = start;
  std::optional<SessionWatch> watch;
  add_snapshot(watch, co_await take_snapshot(services, roots));
  GameProcessWatch game{std::move(target), start, std::nullopt, false};

  // Each round waits first, then checks for a stop, the time limit, the process and a due scan, in
  // that order. A break goes on to the final snapshot and analysis; NeverSeen returns at once,
  // because changes cannot be credited to a game that was not seen running.
  for (;;) {
    co_await wait(services, kObserverPoll);
    if (flags->stop_requested()) break;
    if (whole_secs(start, clock.boot_nanos()) >= kObserverLimitSecs) break;
    const GameExitStatus status = co_await poll_game_exit(game, clock, services.game_running);
    if (status == GameExitStatus::NeverSeen) co_return;
    if (status == GameExitStatus::Exited) break;
    if (whole_secs(last_scan, clock.boot_nanos()) >= kObserverScanSecs) {
      add_snapshot(watch, co_await take_snapshot(services, roots));
      // Read again after the snapshot, not before it, so the interval runs from the end of one
      // scan and a slow scan is not followed straight away by another.
      last_scan = clock.boot_nanos();
    }
  }
  if (flags->abandoned()) co_return;
  // Catches what was written after the last periodic scan, such as a save made while the game was
  // closing.
  add_snapshot(watch, co_await take_snapshot(services, roots));
  if (!watch) co_return;
  co_await analyse_observed_session(services, subject, context, *watch, flags);
}

rt::Task<void> analyse_observed_session(const ObserverServices& services, const std::string& subject,
                                        const TemplateContext& context, const SessionWatch& watch,
                                        std::shared_ptr<ObserverState::Flags> flags) {
  const std::vector<ObservedFolder> changed = observed_save_folders(watch);
  if (changed.empty() || flags->abandoned()) co_return;
  const SaveEngine& engine = *services.engine;
  const std::optional<SaveState> row = load_row(engine, subject);
  const std::vector<fs::path> rejected = row ? rejected_folders(*row) : std::vector<fs::path>{};
  std::vector<fs::path> known;
  if (engine.open_cache)
    if (auto cache = engine.open_cache(); cache.ok())
      known = services.known_folders
                  ? services.known_folders(*cache, subject)
                  : known_save_folders(*cache, subject, engine.steam_roots ? engine.steam_roots() : SteamRoots{});

  std::vector<Accepted> accepted;
  for (const auto& folder : changed) {
    // A folder listed only for its autocloud marker saw no change.
    if (folder.files == 0) continue;
    auto path_template = template_from_path(context, folder.path);
    // The report carries templates, not paths, so a folder without one cannot be described; one
    // whose template names no subfolder is passed over too.
    if (!path_template || !save_blocks::template_names_subfolder(*path_template)) continue;
    if (in_list(rejected, folder.path) || in_list(known, folder.path)) continue;
    accepted.push_back({folder, std::move(*path_template)});
    // Only accepted folders count towards the limit, so those filtered out above don't use up
    // places. What lies beyond it in the order of observed_save_folders is neither reported nor
    // ranked.
    if (accepted.size() >= kMaxObservedCandidates) break;
  }
  if (accepted.empty()) co_return;

  ObserveRequest report;
  report.subject = subject;
  report.os = observation_os_label();
  for (const auto& a : accepted)
    report.observations.push_back(SaveObservation{.path_template = a.path_template,
                                                  .kind = "save",
                                                  .pattern = a.folder.pattern,
                                                  .signal = "observed",
                                                  .origin = "heuristic"});
  // Sent before the row's state is considered: even a subject with a confirmed folder reports what
  // was seen. Only the proposal below depends on the row.
  co_await post_observation(services.engine, std::move(report));

  // A proposal is made only for a stored row that has neither a confirmed folder nor a pending
  // candidate, so an observation does not replace either of them.
  if (!row || row->detection == "candidate" || row->detection == "confirmed" ||
      (row->candidate_path && !row->candidate_path->empty()))
    co_return;
  const std::optional<RankScores> scores = co_await rank_observed(services, subject, context, accepted);
  const Accepted& chosen = choose_folder(accepted, scores);
  // The report and the ranking were both awaited, and the user may have changed during either, so
  // the flags are looked at once more before anything is proposed.
  if (flags->abandoned() || !engine.open_cache) co_return;
  auto cache = engine.open_cache();
  Status proposed = cache.ok() ? propose_observed_folder(SaveRows{*cache, engine.events, engine.state}, subject,
                                                         chosen.folder.path, kObservedLevel)
                               : Status(err(cache.error()));
  if (!proposed.ok())
    log::error(kObserverLogTarget, "[observer] could not propose a folder for {}: {}", subject, proposed.error());
}

// Asks the backend to rank one subject's candidates. The result is empty when no request could be
// built, the session or state is missing, the call gave no answer, or the answer does not name the
// subject; the caller then falls back to the first accepted folder.
rt::Task<std::optional<ObservedRanking>> rank_observed_candidates(std::shared_ptr<const SaveEngine> engine,
                                                                  RankRequestInput input) {
  auto prepared = build_rank_request(input);
  if (!prepared || !engine->session || !engine->state) co_return std::optional<ObservedRanking>();
  const std::string subject = prepared->entry.subject;
  std::vector<RankSubjectEntry> entries;
  entries.push_back(prepared->entry);
  auto answer = co_await rank_save_folders(*engine->session, *engine->state, std::move(entries));
  std::optional<ObservedRanking> ranking;
  if (!answer) co_return ranking;
  for (const auto& ranked : answer->subjects) {
    if (ranked.subject != subject) continue;
    ranking.emplace();
    ranking->fingerprint = prepared->fingerprint;
    // The request names folders by template, while choose_folder looks scores up by local path.
    // The map kept from building the request turns one into the other.
    ranking->scores = rank_scores_by_folder(answer->engine, prepared->folders_by_template, ranked);
    break;
  }
  co_return ranking;
}

}  // namespace pq::save_sync
