/*
 * Carries library syncs, backups, observations and play times to the backend and writes its
 * answers into the local mirror. replay_save_queue drains the queue in rounds, one run at a time,
 * and each kind of entry has its own rule for when it leaves the queue. Direct uploads and
 * play-time reports try the network first and fall back to the engine's enqueue hook when they
 * must wait. A launched game is followed by a polling task that ends in the same play-time report
 * the replay uses. Spawned tasks own their arguments, because they outlive the call that started
 * them.
 */
#include "save_sync/queue/replay.hpp"

#include <algorithm>
#include <utility>

#include "api/path.hpp"
#include "api/request.hpp"
#include "cache_db/external_games.hpp"
#include "cache_db/save_state.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "events/event.hpp"
#include "save_sync/backup/backup.hpp"
#include "save_sync/external/forgotten_games.hpp"
#include "save_sync/external/set_folder.hpp"
#include "save_sync/log_target.hpp"
#include "save_sync/records/events.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/save_errors.hpp"
#include "save_sync/subjects.hpp"

namespace pq::save_sync {

namespace {

SteamRoots roots_of(const SaveEngine& engine) { return engine.steam_roots ? engine.steam_roots() : SteamRoots{}; }

// Merges the backend's games into the mirror and fetches their images ahead.
Status merge_games(const QueueReplay& replay, const cache_db::LocalCache& cache,
                   const std::vector<ExternalGame>& games) {
  const SaveEngine& engine = *replay.engine;
  // The merge gives back the image addresses to fetch; when it fails, the function returns here
  // and nothing is fetched ahead.
  PQ_TRY(auto media, merge_server_external_games(cache, known_device_address(engine), games, roots_of(engine)));
  if (replay.prefetch_media) replay.prefetch_media(cache, std::move(media));
  return {};
}

// The library's answer: removed keys first, then the games it returned.
void apply_sync_answer(const QueueReplay& replay, const SyncResponse& answer) {
  auto cache = open_account_cache(*replay.engine);
  if (!cache.ok()) return;
  // The two steps fail separately: an error while dropping games is logged and the returned games
  // are still merged.
  if (auto removed = remove_external_games_locally(*cache, answer.removed); !removed.ok())
    log::error(kTarget, "[save_sync] failed to drop the removed games: {}", removed.error());
  if (auto merged = merge_games(replay, *cache, answer.games); !merged.ok())
    log::error(kTarget, "[save_sync] failed to merge the synced games: {}", merged.error());
}

// Leaves the replay's run on every way out but the normal one.
struct LeaveRun {
  SingleRun& run;
  // Set once leave_unless_asked has given the run back, so the destructor does not leave it a
  // second time.
  bool left = false;
  ~LeaveRun() {
    if (!left) run.leave();
  }
};

}  // namespace

rt::Task<PlaytimeOutcome> sync_external_playtime(const QueueReplay& replay, QueuedPlaytime op) {
  const SaveEngine& engine = *replay.engine;
  // Without a session nothing can be sent, so the report is kept for later.
  if (!engine.session) co_return PlaytimeOutcome::Keep;
  auto path = api::api_path("/library/external/{}/playtime", op.external_game_id);
  if (!path.ok()) {
    log::error(kTarget, "[save_sync] playtime refused: {}", path.error());
    // Done although nothing was sent: the same id would fail to form a path on every later replay
    // too.
    co_return PlaytimeOutcome::Done;
  }
  // The end time and op_id come from the operation itself, so a report sent again from the queue
  // carries the same values as the first try.
  const PlaytimeReportBody body{op.seconds, op.ended_at, op.op_id};
  auto answer = co_await api::authorized_post<ExternalGame>(*engine.session, *path, body);
  if (answer.ok()) {
    // From here on the report counts as delivered, even when the cache does not open or the merge
    // fails; keeping it would send the same play time again.
    if (auto cache = open_account_cache(engine); cache.ok()) {
      std::vector<ExternalGame> games{std::move(answer).value()};
      if (auto merged = merge_games(replay, *cache, games); !merged.ok())
        log::error(kTarget, "[save_sync] could not merge the playtime answer: {}", merged.error());
    }
    co_return PlaytimeOutcome::Done;
  }
  const api::Error& error = answer.error();
  if (is_offline_error(error)) co_return PlaytimeOutcome::Keep;
  // Passing conditions keep the report: 429, 500 and 503 stay queued, while 404 or 422 falls
  // through to the log line and is given up.
  if (error.kind() == api::ErrorKind::Http && (error.status() == 429 || error.status() >= 500))
    co_return PlaytimeOutcome::Keep;
  log::error(kTarget, "[save_sync] playtime refused: {}", error.text());
  co_return PlaytimeOutcome::Done;
}

namespace {

// One pass over the queue's entries as they stand.
rt::Task<void> replay_round(const QueueReplay* replay, std::string user) {
  const SaveEngine& engine = *replay->engine;
  SaveSyncState& state = *engine.state;
  SaveQueue& queue = *replay->queue;

  // A copy of the list, so entries can be removed while looping. What is queued during this round
  // is not in it and waits for another round.
  const auto entries = queue.queued_operations();
  for (const auto& entry : entries) {
    // An entry that names no user belongs to no account that could send it, so it is dropped
    // rather than carried along.
    if (entry.user_id.empty()) {
      queue.remove_queued_operation(entry);
      continue;
    }
    // Entries of other accounts stay in the file until their user is signed in during a replay.
    if (entry.user_id != user) continue;
    if (const auto* sync = std::get_if<SyncRequest>(&entry.op.value)) {
      auto answer = co_await api::authorized_put<SyncResponse>(*engine.session, "/library/external/sync", *sync);
      if (answer.ok()) {
        apply_sync_answer(*replay, *answer);
        // A sync leaves the queue only after an answer. If the program stops before this line, the
        // entry is still there and is sent again at the next replay.
        queue.remove_queued_operation(entry);
      } else if (!is_offline_error(answer.error())) {
        log::error(kTarget, "[save_sync] library sync refused: {}", answer.error().text());
        queue.remove_queued_operation(entry);
      }
    } else if (const auto* backup = std::get_if<QueuedBackup>(&entry.op.value)) {
      // With cloud saves off the entry stays queued, so it can still run in a replay after they
      // are turned on.
      if (!state.cloud_saves.on()) continue;
      // Out of the queue before it runs: a backup that finds no connection
      // queues itself again, and a crash while it runs does not leave it to
      // run once more at every start.
      queue.remove_queued_operation(entry);
      auto done = co_await backup_subject(replay->engine, backup->subject, false);
      if (!done.ok())
        log::error(kTarget, "[save_sync] queued backup for {} failed: {}", backup->subject, done.error().text());
    } else if (const auto* observe = std::get_if<ObserveRequest>(&entry.op.value)) {
      if (!state.cloud_saves.on()) continue;
      queue.remove_queued_operation(entry);
      co_await post_observation(replay->engine, *observe);
    } else if (const auto* playtime = std::get_if<QueuedPlaytime>(&entry.op.value)) {
      // Done also covers a refused report, so such an entry leaves the queue as well; Keep leaves
      // it for the next replay.
      if (co_await sync_external_playtime(*replay, *playtime) == PlaytimeOutcome::Done)
        queue.remove_queued_operation(entry);
    }
  }
}

}  // namespace

rt::Task<void> replay_save_queue(std::shared_ptr<const QueueReplay> replay) {
  const SaveEngine& engine = *replay->engine;
  if (!engine.session || !engine.state || !replay->queue) co_return;
  const auto user = engine.session->backend_user_id();
  if (!user) co_return;
  SaveSyncState& state = *engine.state;
  // A replay already going takes one more round for this one: what was
  // queued after it read the queue is sent too.
  while (!state.library_sync.try_enter())
    if (state.library_sync.ask_again()) co_return;
  // Created only after try_enter succeeded: the early returns above must not release a run that
  // another replay holds.
  LeaveRun running{state.library_sync};
  do {
    // The user is read anew for each round, since the sign-in may have changed while the last one
    // waited on the network. A sign-out ends the replay here, and LeaveRun gives the run back.
    const auto signed_in = engine.session->backend_user_id();
    if (!signed_in) co_return;
    // The raw pointer stays valid because this coroutine holds the shared pointer until the
    // awaited round is over.
    co_await replay_round(replay.get(), *signed_in);
  } while (state.library_sync.leave_unless_asked());
  running.left = true;
}

rt::Task<Result<std::vector<std::string>>> upload_external_games(std::shared_ptr<const QueueReplay> replay,
                                                                 std::vector<FoundGame> found) {
  const SaveEngine& engine = *replay->engine;
  if (!engine.session || !engine.device_address) co_return err("Not authenticated");
  PQ_CO_TRY(auto cache, open_account_cache(engine));
  const std::vector<MirrorEntry> stored = load_mirror_entries(cache);
  // `stored` stays as it was read and serves the lookups, while `working` becomes the list to
  // send. With A and B stored and B and C found, `working` ends as A, the new B and C, so three
  // games are sent, but `keys` holds only B and C.
  std::vector<MirrorEntry> working = stored;
  std::vector<std::string> keys;
  for (const auto& game : found) {
    const std::string key = mirror_key(game.source, game.external_id);
    std::optional<MirrorEntry> existing;
    for (const auto& e : stored)
      if (e.key == key) {
        existing = e;
        break;
      }
    MirrorEntry entry = mirror_entry_from_detection(game, existing);
    // Saved before anything is sent, so the found games stay in the mirror when the request fails
    // or there is no connection.
    PQ_CO_TRY_STATUS(store_mirror_entry(cache, entry));
    // Removing the key before adding it keeps one entry per game; if a key is found twice, the
    // later find is the one sent.
    std::erase_if(working, [&](const MirrorEntry& e) { return e.key == key; });
    working.push_back(std::move(entry));
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  }
  PQ_CO_TRY(auto address, engine.device_address());
  SyncRequest request;
  request.device_address = std::move(address);
  request.device_label = device_label();
  request.games = build_sync_game_payloads(cache, working, roots_of(engine));
  auto answer = co_await api::authorized_put<SyncResponse>(*engine.session, "/library/external/sync", request);
  if (!answer.ok()) {
    // A refusal ends the upload with its text. Being offline does not: the request goes to the
    // queue, if there is a hook for it, and the subjects are still returned.
    if (!is_offline_error(answer.error())) co_return err(answer.error().text());
    if (engine.enqueue) engine.enqueue(QueuedOp{std::move(request)});
  } else {
    PQ_CO_TRY_STATUS(remove_external_games_locally(cache, answer->removed));
    PQ_CO_TRY_STATUS(merge_games(*replay, cache, answer->games));
  }
  // Read again because merging the answer can give entries a server id they did not have before.
  const std::vector<MirrorEntry> now = load_mirror_entries(cache);
  std::vector<std::string> subjects;
  for (const auto& key : keys) {
    auto it = std::find_if(now.begin(), now.end(), [&](const MirrorEntry& e) { return e.key == key; });
    // A game the backend's answer removed has no entry any more and yields no subject.
    if (it == now.end()) continue;
    // The server id names the subject once there is one: remote id "42" gives "external:42". A
    // game that has not been matched yet uses its mirror key instead.
    subjects.push_back("external:" + (it->remote ? it->remote->id : key));
  }
  co_return subjects;
}

rt::Task<void> sync_external_library(std::shared_ptr<const QueueReplay> replay) {
  // Nobody signed in: nothing is sent; the catch-up after a sign-in syncs.
  if (!replay->engine->session || !replay->engine->session->account_id()) co_return;
  // Older queued work goes first, so a library sync left from an offline time is sent before the
  // current state of the mirror.
  co_await replay_save_queue(replay);
  // With no found games, `working` equals the stored entries, so this sends the mirror as it
  // stands.
  auto uploaded = co_await upload_external_games(std::move(replay), {});
  if (!uploaded.ok()) log::error(kTarget, "[save_sync] external library sync failed: {}", uploaded.error());
}

// Searches depth first. Say the picked folder holds game A and plain folder B, with game C inside
// B. With depth 2 and budget 10 the result is A and C, in listing order, and the budget ends at 7.
// With depth 1 the call for B returns at once and only A is found. The budget is a reference, so
// when it reaches 0 the loops of all levels stop.
std::vector<std::filesystem::path> find_game_folders(const std::filesystem::path& folder, unsigned depth,
                                                     unsigned& budget,
                                                     const std::function<bool(const std::filesystem::path&)>& is_game) {
  std::vector<std::filesystem::path> found;
  if (depth == 0 || budget == 0) return found;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return found;
  for (; it != std::filesystem::directory_iterator() && budget > 0; it.increment(ec)) {
    if (ec) break;
    // A link is not walked: it may lead out of the picked folder.
    std::error_code kind;
    // is_directory follows links, so the link test has to come first. An entry whose type cannot
    // be read is skipped as well.
    if (it->is_symlink(kind) || !it->is_directory(kind)) continue;
    // Charged before the game test, so games and plain folders cost the same; files and links cost
    // nothing.
    --budget;
    if (is_game && is_game(it->path())) {
      found.push_back(it->path());
      // A game folder is not searched further, so folders inside it are never listed as games of
      // their own.
      continue;
    }
    auto below = find_game_folders(it->path(), depth - 1, budget, is_game);
    found.insert(found.end(), below.begin(), below.end());
  }
  return found;
}

rt::Task<Status> remove_external_game(std::shared_ptr<const QueueReplay> replay,
                                      std::shared_ptr<ForgottenGames> forgotten, std::string id, bool delete_saves) {
  const SaveEngine& engine = *replay->engine;
  if (!engine.session || !engine.open_cache) co_return err("Not authenticated");
  PQ_CO_TRY(auto path, api::api_path("/library/external/{}", id));
  if (delete_saves) path += "?delete_saves=true";
  auto removed = co_await api::authorized_delete<json::Value>(*engine.session, path);
  // The backend goes first: any other refusal returns with the local entries untouched. An unknown
  // game counts as removed, which also lets a removal that failed halfway be repeated.
  if (!removed.ok() && error_code_of(removed.error()) != std::optional<std::string>("external_game_not_found"))
    co_return err(removed.error().text());
  PQ_CO_TRY(auto cache, open_account_cache(engine));
  const std::string subject = "external:" + id;
  for (const auto& entry : load_mirror_entries(cache)) {
    if (!entry.remote || entry.remote->id != id) continue;
    // Keys of all sources but Manual and Emulator go on the list of removed games, each once. The
    // list is written before the row is deleted, so if that write fails the entry is still there
    // for a second try.
    if (entry.source != records::LibrarySource::Manual && entry.source != records::LibrarySource::Emulator) {
      auto list = cache_db::load_removed_external_games(cache);
      std::vector<std::string> keys = list.ok() ? std::move(*list) : std::vector<std::string>{};
      if (std::find(keys.begin(), keys.end(), entry.key) == keys.end()) {
        keys.push_back(entry.key);
        PQ_CO_TRY_STATUS(cache_db::store_removed_external_games(cache, keys));
      }
    }
    PQ_CO_TRY_STATUS(cache_db::delete_external_game_row(cache, entry.key));
    PQ_CO_TRY_STATUS(cache_db::delete_save_state(cache, subject));
  }
  // Runs even when no mirror entry carried the id, and its result becomes the result of the whole
  // removal.
  co_return forgotten ? forgotten->unforget(subject) : Status{};
}

// ---------------------------------------------------------------------------

rt::Task<void> pull_subject_after_event(std::shared_ptr<const CloudEventPull> pull, std::string subject) {
  const SaveEngine& engine = *pull->engine;
  // The refresh must finish before the row is loaded, or the checks below would judge the state
  // from before the event. It runs even with cloud saves off; only the backup is tied to that
  // switch.
  if (pull->refresh_subject) {
    auto refreshed = co_await pull->refresh_subject(subject);
    if (!refreshed.ok()) {
      log::error(kTarget, "[save_sync] failed to refresh {}: {}", subject, refreshed.error());
      co_return;
    }
  }
  if (!engine.state || !engine.state->cloud_saves.on() || !engine.open_cache) co_return;
  auto cache = engine.open_cache();
  if (!cache.ok()) co_return;
  auto loaded = cache_db::load_save_state(*cache, subject);
  if (!loaded.ok() || !*loaded) co_return;
  const SaveState& row = **loaded;
  const SaveRows rows{*cache, engine.events, engine.state};
  const SyncState state = parse_sync_state(row.state);
  if (!multi_save_enabled(row) || !is_detection_confirmed(row) || blocked_by_portability(row)) co_return;
  // Error and CloudOnly pass only when the row is marked retryable; the three states on the next
  // line never pass here.
  if ((state == SyncState::Error || state == SyncState::CloudOnly) && !row.retryable) co_return;
  if (state == SyncState::Conflict || state == SyncState::Paused || state == SyncState::DeviceLimit) co_return;
  if (is_sync_in_flight(rows, row)) co_return;
  auto done = co_await backup_subject(pull->engine, subject, false);
  // Another run can begin between the in-flight check and this call; that is no failure and is not
  // logged.
  if (done.ok() || done.error().kind == SaveRunError::Kind::AlreadySyncing) co_return;
  log::error(kTarget, "[save_sync] world pull for {} failed: {}", subject, done.error().text());
}

bool on_cloud_save_event(rt::Runtime& runtime, std::shared_ptr<const CloudEventPull> pull, const json::Value& payload) {
  if (!payload.is_object()) return false;
  const json::Value* subject = payload.find("subject");
  if (!subject || !subject->is_string()) return false;
  // The subject is copied into the task, which may still run after the caller's payload is gone.
  runtime.spawn(pull_subject_after_event(std::move(pull), subject->as_string()), "save_sync_cloud_event");
  return true;
}

// ---------------------------------------------------------------------------

namespace {

// Sends the running state under the game's subject name, prefix included. Without an event sink it
// does nothing, and a failed send is ignored.
void announce_running(const SaveEngine& engine, const std::string& external_game_id, bool running) {
  if (!engine.events) return;
  (void)events::emit(*engine.events, kExternalGameRunning,
                     ExternalGameRunning{std::string(kExternalSubjectPrefix) + external_game_id, running});
}

// Polls until the game ends, the time limit is reached or its state cannot be told. Only the first
// two go on to a report; the play time is then kept locally, sent, and queued if it cannot be sent
// now.
rt::Task<void> watch_exit_for(std::shared_ptr<const ExitWatch> watch, std::string external_game_id,
                              std::filesystem::path target, std::optional<std::string> started_for) {
  const SaveEngine& engine = *watch->replay->engine;
  const auto steady_secs = [] {
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
  };
  const std::function<std::uint64_t()> now = watch->now_secs ? watch->now_secs : steady_secs;
  const std::uint64_t start = now();
  std::uint64_t played = 0;
  announce_running(engine, external_game_id, true);
  // Said on every way out: the library stops showing the game as running.
  struct Ended {
    // References are enough: `watch` and `external_game_id` live in the coroutine frame and are
    // destroyed after this local object.
    const SaveEngine& engine;
    const std::string& id;
    bool said = false;
    void say() {
      // The exchange lets the message go out once, whether say() is called by hand or by the
      // destructor.
      if (!std::exchange(said, true)) announce_running(engine, id, false);
    }
    ~Ended() { say(); }
  } ended{engine, external_game_id};
  for (;;) {
    // Sleeps before the first look, and time counts up to the poll that sees the end. At the
    // default 10 seconds, a game that quits after 55 seconds is noticed at about 60 and just
    // reaches kMinPlaySecs.
    co_await rt::sleep_for(watch->poll_every);
    const std::uint64_t elapsed = now() - start;
    // Tested before the poll, so the watch stops even while the game still runs. A wake-up at
    // 21,605 seconds is counted as 21,600.
    if (elapsed >= kMaxPlaySecs) {
      played = kMaxPlaySecs;
      break;
    }
    const ExitWatch::Poll seen = watch->poll ? watch->poll(target) : ExitWatch::Poll::Unknown;
    if (seen == ExitWatch::Poll::Running) continue;
    if (seen == ExitWatch::Poll::Ended) {
      played = elapsed;
      break;
    }
    // State unknown, or no poll function set: the watch ends without a report, and the id is freed
    // so a later launch can be watched.
    if (engine.state) engine.state->launches.remove(external_game_id);
    co_return;
  }
  // Freed before the network call below, because register_launch_watch refuses the game as long as
  // its id is held.
  if (engine.state) engine.state->launches.remove(external_game_id);
  if (played < kMinPlaySecs) co_return;
  const std::optional<std::string> now_for =
      engine.session ? engine.session->backend_user_id() : std::optional<std::string>{};
  // Two empty values are equal too, so a game both started and ended with no user is not dropped
  // at this point.
  if (now_for != started_for) {
    log::error(kTarget, "[save_sync] play time of {} dropped: the user who started it is no longer signed in",
               external_game_id);
    co_return;
  }
  const Clock& clock = engine.clock ? *engine.clock : SystemClock::instance();
  // The op_id is drawn once, here, and stays with the operation if it goes to the queue.
  QueuedPlaytime op{external_game_id, played, format_rfc3339(clock.now_utc(), UtcSuffix::PlusZero),
                    random_uuid_v4().to_string()};
  // The session counts here at once, offline too; the backend's record,
  // once it answers, takes its place.
  if (auto cache = open_account_cache(engine); cache.ok()) {
    if (auto kept = record_local_play(*cache, external_game_id, played, op.ended_at); !kept.ok())
      log::error(kTarget, "[save_sync] could not keep the play time of {}: {}", external_game_id, kept.error());
  }
  // Said before the request, so the game does not look as if it were running while the network is
  // slow.
  ended.say();
  if (co_await sync_external_playtime(*watch->replay, op) == PlaytimeOutcome::Keep) {
    // The call above received its own copy, so `op` is still whole and can be moved into the
    // queue.
    if (engine.enqueue) engine.enqueue(QueuedOp{std::move(op)});
  } else {
    // The backend's record is in the mirror now: read again.
    announce_running(engine, external_game_id, false);
  }
}

}  // namespace

// A plain function, not a coroutine, so its body runs during the call itself. Adding a co_await
// here could delay reading the user.
rt::Task<void> watch_external_game_exit(std::shared_ptr<const ExitWatch> watch, std::string external_game_id,
                                        std::filesystem::path target) {
  // The play time is the user's who started the game: taken now, at the
  // launch, not when the watch first runs, which may be after a sign-in.
  const SaveEngine& engine = *watch->replay->engine;
  std::optional<std::string> started_for =
      engine.session ? engine.session->backend_user_id() : std::optional<std::string>{};
  return watch_exit_for(std::move(watch), std::move(external_game_id), std::move(target), std::move(started_for));
}

bool register_launch_watch(rt::Runtime& runtime, std::shared_ptr<const ExitWatch> watch, std::string external_game_id,
                           std::filesystem::path target) {
  SaveSyncState* state = watch->replay->engine->state;
  // The id is added before the task is spawned, so a second launch of the same game is turned away
  // at once. The watch itself takes the id out again.
  if (!state || !state->launches.add(external_game_id)) return false;
  runtime.spawn(watch_external_game_exit(std::move(watch), std::move(external_game_id), std::move(target)),
                "save_sync_exit_watch");
  return true;
}

}  // namespace pq::save_sync
