/*
 * Implements the cloud-save commands the app's pages call and binds each by name to its shared
 * state and arguments in the table at the end. Commands about a title's local state open the
 * account cache, load the title's row and write it back through the row helpers, while those about
 * cloud data alone go straight to authorized API requests. A folder picked, set or confirmed ends
 * in one shared step that re-arms the watch and then starts a backup. A changed setting goes to
 * the backend first, and the answer's summary is then stored in the row, so the cache follows what
 * the backend accepted.
 */
#include "save_sync/commands/cloud_save_commands.hpp"

#include <fmt/format.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/decode.hpp"
#include "api/feature_context.hpp"
#include "api/path.hpp"
#include "api/request.hpp"
#include "cache_db/external_games.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "cache_db/save_state.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/try.hpp"
#include "folder_dialog/folder_dialog.hpp"
#include "folder_dialog/pickers.hpp"
#include "framework/app.hpp"
#include "game_folders/folder_listing.hpp"
#include "json/codec.hpp"
#include "platform/shell.hpp"
#include "records/save_path_candidate.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/backup/backup.hpp"
#include "save_sync/backup/conflict.hpp"
#include "save_sync/commands/cloud_save_detail_answer.hpp"
#include "save_sync/detection/detection_context.hpp"
#include "save_sync/detection/observe.hpp"
#include "save_sync/detection/report_fields.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/external/cloud_subject.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/external/set_folder.hpp"
#include "save_sync/log_target.hpp"
#include "save_sync/records/cloud_records.hpp"
#include "save_sync/records/state_records.hpp"
#include "save_sync/records/sync_records.hpp"
#include "save_sync/report.hpp"
#include "save_sync/restore/restore_outcomes.hpp"
#include "save_sync/restore/subject_restore.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/rows/rows_rank.hpp"
#include "save_sync/rows/rows_view.hpp"
#include "save_sync/shared/status.hpp"
#include "save_sync/state.hpp"
#include "save_sync/subjects.hpp"
#include "save_sync/sync_pass/sync_pass.hpp"
#include "save_sync/sync_pass/watch.hpp"
#include "save_sync/transfer/versions.hpp"
#include "shell/shell_commands.hpp"

namespace pq::save_sync {

using namespace ipc;

namespace {

namespace fs = std::filesystem;
using save_sync::kTarget;
using save_sync::SaveState;
using save_sync::SyncState;

using Features = std::shared_ptr<api::FeatureContext>;
using SyncStatePtr = std::shared_ptr<save_sync::SaveSyncState>;
using Engine = std::shared_ptr<const save_sync::SaveEngine>;
using Watch = std::shared_ptr<save_sync::SaveWatch>;
using FolderBackup = std::shared_ptr<const save_sync::FolderChangeBackup>;
using Pickers = std::shared_ptr<folder_dialog::GamePickers>;

// Answered when a command needs the title's row and finds none: confirming a folder, syncing
// anyway, and building a report for a named title.
constexpr std::string_view kNoRow = "This title is not set up for cloud saves yet.";

// Gives a failure that arose on this device (cache, path or a guard) the error type of the API
// calls, so a command that answers `ApiStatus` or `ApiResult` has one kind of error for both.
api::Error local(std::string text) { return api::Error::local(std::move(text)); }

// The lookup is optional in the engine. When it is not set, the callers go on with empty roots
// instead of failing.
save_sync::SteamRoots steam_roots_of(const save_sync::SaveEngine& engine) {
  return engine.steam_roots ? engine.steam_roots() : save_sync::SteamRoots{};
}

// What a changed save folder sets going: the save-folder watch re-armed, then
// a backup of the title, a task of its own on the running runtime.
Status after_folder_change(const save_sync::SaveEngine& engine, save_sync::SaveWatch& watch, FolderBackup backup,
                           const std::string& subject) {
  // The watch comes first: when it cannot be re-armed, its error is returned and no backup is
  // spawned.
  PQ_TRY_STATUS(watch.refresh(engine));
  // The backup is not awaited, so its outcome never reaches the command's answer. Without a
  // current runtime there is nothing to run it on, and the call still succeeds.
  if (auto* runtime = rt::Runtime::current())
    save_sync::spawn_backup_after_folder_change(*runtime, std::move(backup), subject);
  return {};
}

// Narrows a run's result to a bare status. Only the inner `error` is kept and the `kind` beside it
// is dropped, so a caller that has to tell `AlreadySyncing` from other failures must call
// `backup_subject` itself, as `set_save_multi_save` does.
rt::Task<api::ApiStatus> backup_as_status(Engine engine, std::string subject, bool force, bool read_content = false) {
  auto done = co_await save_sync::backup_subject(std::move(engine), std::move(subject), force, read_content);
  if (!done.ok()) co_return make_err(std::move(done).error().error);
  co_return api::ApiStatus{};
}

// The pickers come by reference, so the caller must keep them alive until the dialog has answered;
// both callers hold the shared pointer in their own coroutine frame across the await.
rt::Task<std::optional<fs::path>> pick_save_folder(const folder_dialog::GamePickers& pickers, std::string_view title,
                                                   std::optional<fs::path> start) {
  auto dialogs = pickers.dialogs();
  // Having no dialogs to show is not an error: the callers treat it like an empty pick and answer
  // null.
  if (!dialogs) co_return std::nullopt;
  folder_dialog::PickRequest request;
  request.title = std::string(title);
  request.start_folder = std::move(start);
  co_return co_await folder_dialog::pick_folder(*dialogs, std::move(request));
}

// Opening the cache may fail without stopping the picker. The start folder is then worked out from
// a null cache and the default fallbacks.
std::optional<fs::path> picker_start(const save_sync::SaveEngine& engine, const std::string& subject, bool state_mode) {
  auto cache = save_sync::open_account_cache(engine);
  return save_sync::save_picker_start_folder(cache.ok() ? &*cache : nullptr, subject, state_mode,
                                             save_sync::default_picker_fallbacks());
}

// ---- folders

rt::Task<Result<std::optional<std::string>>> choose_save_folder(Engine engine, Pickers pickers,
                                                                std::optional<std::string> subject) {
  std::optional<fs::path> start;
  // Without a subject `start` stays empty, and the dialog is asked for with no start folder. The
  // chosen path is only answered, not stored; `set_save_path` is the command that stores one.
  if (subject) start = picker_start(*engine, *subject, false);
  auto chosen = co_await pick_save_folder(*pickers, folder_dialog::kTitleSaveFolder, std::move(start));
  if (!chosen) co_return std::optional<std::string>{};
  co_return std::optional<std::string>{path_text(*chosen)};
}

rt::Task<Result<std::optional<std::string>>> pick_save_state_path(Engine engine, Watch watch, FolderBackup backup,
                                                                  Pickers pickers, SyncStatePtr state,
                                                                  std::string subject) {
  auto chosen =
      co_await pick_save_folder(*pickers, folder_dialog::kTitleSaveStatesFolder, picker_start(*engine, subject, true));
  // Leaving here comes before the cache is opened, so a pick without a result changes neither the
  // row nor the watch.
  if (!chosen) co_return std::optional<std::string>{};
  const std::string folder = path_text(*chosen);
  PQ_CO_TRY(auto cache, save_sync::open_account_cache(*engine));
  // Stored before the watch is refreshed and the backup spawned, so both start after the new
  // folder is in place. If storing fails, neither of them happens.
  PQ_CO_TRY_STATUS(
      save_sync::set_save_state_folder(save_sync::SaveRows{cache, engine->events, state.get()}, subject, folder));
  PQ_CO_TRY_STATUS(after_folder_change(*engine, *watch, std::move(backup), subject));
  co_return std::optional<std::string>{folder};
}

// The listing refuses a sub-folder that is not plain or passes through a
// link itself, while it opens it; nothing is checked twice here.
rt::Task<Result<game_folders::SaveFolderListing>> scan_save_folder(std::string path, std::optional<std::string> sub) {
  // Both texts are moved into the job, which then owns what it reads and does not depend on this
  // coroutine's parameters.
  auto job = [path = std::move(path), sub = std::move(sub)] {
    return game_folders::build_save_folder_listing(fs::path(path), sub);
  };
  // An exception from the job, such as a filesystem error thrown by the standard library, is
  // caught here and answered as text, so it does not leave the command as a throw.
  try {
    co_return co_await rt::run_blocking(std::move(job));
  } catch (const std::exception& e) {
    co_return err(fmt::format("Failed to read the save folder: {}", e.what()));
  }
}

rt::Task<Status> reveal_save_folder(Engine engine, std::shared_ptr<platform::Shell> shell, std::string subject,
                                    std::optional<std::string> path) {
  PQ_CO_TRY(auto cache, save_sync::open_account_cache(*engine));
  // The cache, the subject and the optional path together decide the folder. When no target can be
  // resolved, that error is answered and the shell is not called.
  PQ_CO_TRY(auto folder, save_sync::reveal_folder_target(cache, subject, path));
  co_return shell::open_in_explorer(*shell, folder);
}

// ---- candidates, confirmation and exclusion

SaveState fresh_row(const std::string& subject) {
  // Stands in for a title without a stored row, so the candidate search has a row to work from. It
  // lives only in memory: the listing does not write it to the cache.
  SaveState row;
  row.subject = subject;
  row.state = "never";
  row.retryable = true;
  return row;
}

// Works in two ways, chosen by the subject's prefix. An external game is looked up among the
// cached external games; an owned one takes its title from the owned list and its save profiles
// from a fetch. Both then run a candidate decision as a blocking job and answer only its
// candidates. The row is read and never stored, so listing does not change the title's state.
rt::Task<Result<std::vector<records::SavePathCandidate>>> list_save_path_candidates(
    Engine engine, std::shared_ptr<const save_sync::SyncPass> pass, Features features, std::string subject) {
  using Out = std::vector<records::SavePathCandidate>;
  PQ_CO_TRY(auto cache, save_sync::open_account_cache(*engine));
  PQ_CO_TRY(auto loaded, cache_db::load_save_state(cache, subject));
  const SaveState row = loaded ? std::move(*loaded) : fresh_row(subject);
  // Search, chooser and roots are taken as local copies because the job lambdas below capture them
  // by value and so hold nothing that belongs to the pass.
  const save_sync::FolderSearch search = pass->search;
  save_sync::CandidateChooser chooser;
  if (pass->chooser) chooser = pass->chooser;
  const auto roots = steam_roots_of(*engine);
  if (subject.starts_with(save_sync::kExternalSubjectPrefix)) {
    for (const auto& entry : cache_db::load_external_games(cache)) {
      const auto remote = save_sync::mirror_remote(entry);
      // An external subject is the prefix followed by the remote id: for the id `42` the subject
      // must equal the prefix plus `42`. An entry without a remote has no such id and is passed
      // over.
      if (!remote || std::string(save_sync::kExternalSubjectPrefix) + remote->id != subject) continue;
      auto job = [entry, row, search, chooser, roots] {
        return save_sync::external_candidate_decision(entry, row, search, chooser, roots).candidates;
      };
      co_return co_await rt::run_blocking(std::move(job));
    }
    // An external subject that matches no cached game answers an empty list, not an error.
    co_return Out{};
  }
  if (!subject.starts_with(save_sync::kOwnedSubjectPrefix)) co_return Out{};
  // What remains after the prefix is the game's id as text, which is why the loop below compares
  // it with `to_string()`.
  const std::string id = subject.substr(save_sync::kOwnedSubjectPrefix.size());
  PQ_CO_TRY(auto owned, cache_db::load_owned_games_list(cache));
  // Stays empty when the owned list does not hold the id. The profiles are still fetched and the
  // decision still runs, just without a title.
  std::string title;
  for (const auto& game : owned)
    if (game.id.to_string() == id) {
      title = game.game.title;
      break;
    }
  std::vector<std::string> asked;
  asked.push_back(subject);
  auto fetched = co_await save_sync::fetch_save_profiles(features->session, std::move(asked));
  std::vector<save_sync::SaveProfile> profiles;
  // The answer is keyed by subject. If the fetch brings nothing for this one, the decision runs
  // with no profiles and can still use the title, the row and the search.
  if (auto it = fetched.profiles.find(subject); it != fetched.profiles.end()) profiles = it->second;
  auto job = [title, profiles, row, search, chooser, roots] {
    return save_sync::owned_candidate_decision(title, std::nullopt, profiles, row, search, chooser, roots).candidates;
  };
  co_return co_await rt::run_blocking(std::move(job));
}

rt::Task<Status> set_save_path(Engine engine, Watch watch, FolderBackup backup, std::string subject, std::string path) {
  // The new folder has to be accepted before anything follows from it: an error here returns
  // before the watch is touched or a backup is spawned.
  PQ_CO_TRY_STATUS(co_await save_sync::set_save_folder(engine, subject, path));
  co_return after_folder_change(*engine, *watch, std::move(backup), subject);
}

// Answers null in every case; the catalogue declares an optional text.
rt::Task<Result<std::optional<std::string>>> confirm_save_path(Engine engine, Watch watch, FolderBackup backup,
                                                               SyncStatePtr state, std::string subject,
                                                               std::string answer) {
  using Out = std::optional<std::string>;
  PQ_CO_TRY(auto cache, save_sync::open_account_cache(*engine));
  PQ_CO_TRY(auto loaded, cache_db::load_save_state(cache, subject));
  if (!loaded) co_return err(std::string(kNoRow));
  // A working copy. The steps below change it in memory, and the cache sees the result when
  // `set_save_state` is called, so an early return before that leaves the stored row as it was.
  SaveState row = std::move(*loaded);
  // An external game's folders by its install folder and the prefix it names.
  const auto context = save_sync::external_template_context(cache, subject, steam_roots_of(*engine));
  const save_sync::SaveRows rows{cache, engine->events, state.get()};
  auto level_of = [](const SaveState& r) -> std::optional<std::uint8_t> {
    if (!r.path_level) return std::nullopt;
    return static_cast<std::uint8_t>(*r.path_level);
  };

  if (answer == "yes") {
    if (!row.candidate_path) co_return err("Pylora has no folder to confirm for this title yet.");
    const std::string candidate = *row.candidate_path;
    // The candidate was found at an earlier time and its folder may be gone by now. The check
    // stands before the first change to the row, so a refusal leaves the candidate there to be
    // confirmed later.
    if (!is_existing_folder(fs::path(candidate)))
      co_return err(fmt::format("{} is not a folder on this device.", candidate));
    row.save_path = candidate;
    row.detection = "confirmed";
    row.candidate_path.reset();
    // The hash kept so far is not carried over to the newly confirmed folder.
    row.local_sha256.reset();
    // Comes before the row is written: if the external game's own record cannot take the folder,
    // the command ends while the row's confirmation is still only in memory.
    PQ_CO_TRY_STATUS(save_sync::set_external_save_field(cache, subject, candidate));
    auto status = save_sync::classify_save_status(row, save_sync::parse_save_summary(row), true);
    save_sync::set_save_state(rows, row, status.state, 0, std::move(status.message));
    // Not every row yields a report; without one nothing is posted. The outcome of the post is not
    // looked at, so the confirmation stands whether or not the report arrives.
    if (auto report = save_sync::build_observe_request(subject, candidate, context, "confirmed", level_of(row)))
      co_await save_sync::post_observation(engine, std::move(*report));
    // Last on purpose: the row is already confirmed and written when the backup is spawned, so the
    // run does not start from the old, unconfirmed row.
    PQ_CO_TRY_STATUS(after_folder_change(*engine, *watch, std::move(backup), subject));
    co_return Out{};
  }
  if (answer == "no") {
    // Copied before the candidate is cleared from the row, because the report at the end still has
    // to name the rejected folder. A row without a candidate just goes back to observing, with
    // nothing rejected and nothing reported.
    const std::optional<std::string> rejected = row.candidate_path;
    if (rejected) save_sync::reject_save_path(row, *rejected);
    row.detection = "observing";
    // The level, the restore flag and the rank fields described the rejected folder, so they go
    // with it and cannot be read as facts about the next candidate.
    row.candidate_path.reset();
    row.path_level.reset();
    row.restore_safe.reset();
    save_sync::clear_rank_fields(row);
    auto status = save_sync::classify_save_status(row, save_sync::parse_save_summary(row), false);
    save_sync::set_save_state(rows, row, status.state, 0, std::move(status.message));
    if (rejected)
      if (auto report = save_sync::build_observe_request(subject, *rejected, context, "rejected", level_of(row)))
        co_await save_sync::post_observation(engine, std::move(*report));
    co_return Out{};
  }
  // A valid answer that changes nothing: the row keeps its candidate and its detection, and no
  // observation is posted. Any text besides the three known answers is an error.
  if (answer == "elsewhere") co_return Out{};
  co_return err(fmt::format("Unknown answer '{}'.", answer));
}

// `excluded` has three values: true and false set a choice, nullopt takes the choice away. The two
// commands below differ only in what they pass here.
rt::Task<api::ApiStatus> change_exclusion(Engine engine, Watch watch, std::string subject,
                                          std::optional<bool> excluded) {
  PQ_CO_TRY_STATUS(co_await save_sync::update_cloud_exclusion(*engine, std::move(subject), excluded));
  // Re-armed only after the exclusion has been updated, so the watch is rebuilt from the new
  // choice. An error at this point concerns the watch alone; the exclusion has already gone
  // through.
  if (auto armed = watch->refresh(*engine); !armed.ok()) co_return make_err(local(armed.error()));
  co_return api::ApiStatus{};
}

rt::Task<api::ApiStatus> set_cloud_save_excluded(Engine engine, Watch watch, std::string subject, bool excluded) {
  co_return co_await change_exclusion(std::move(engine), std::move(watch), std::move(subject), excluded);
}

rt::Task<api::ApiStatus> clear_cloud_save_excluded(Engine engine, Watch watch, std::string subject) {
  co_return co_await change_exclusion(std::move(engine), std::move(watch), std::move(subject), std::nullopt);
}

// ---- backups

// "Back up now": the files are read, whatever their fingerprint says.
rt::Task<api::ApiStatus> backup_save(Engine engine, std::string subject) {
  // The two flags are `force` and `read_content`: force stays off even though the player asked,
  // and only the reading of the files is insisted on.
  co_return co_await backup_as_status(std::move(engine), std::move(subject), false, true);
}

// Refreshes the title from the cloud, classifies the row again and either records the new state or
// starts a backup. The order matters: the row is loaded after the refresh, so the classification
// works on the refreshed summary and not on the one cached before.
rt::Task<api::ApiStatus> check_save_state(Engine engine, SyncStatePtr state, std::string subject) {
  // With cloud saves switched off the check succeeds at once, with no request and no change to the
  // row.
  if (!state->cloud_saves.on()) co_return api::ApiStatus{};
  PQ_CO_TRY_STATUS(co_await save_sync::refresh_subject_state(*engine, subject));
  auto cache = save_sync::open_account_cache(*engine);
  if (!cache.ok()) co_return make_err(local(cache.error()));
  auto loaded = cache_db::load_save_state(*cache, subject);
  if (!loaded.ok()) co_return make_err(local(loaded.error()));
  if (!*loaded) co_return api::ApiStatus{};
  SaveState row = std::move(**loaded);
  const save_sync::SaveRows rows{*cache, engine->events, state.get()};
  // A title that is not a candidate, like one with no row at all, ends the check with success:
  // there is nothing to back up, and that is no failure.
  if (!save_sync::is_backup_candidate(rows, row, save_sync::cloud_excluded_subjects(*cache)))
    co_return api::ApiStatus{};
  auto status = save_sync::classify_save_status(row, save_sync::parse_save_summary(row), true);
  // Only `Synced` and `Never` go on to a backup. Any other state is final for this check and is
  // written just when it differs: a row stored as synced that now classifies as an error is
  // updated, while one already stored as that error is not written again.
  if (status.state != SyncState::Synced && status.state != SyncState::Never) {
    if (status.state != save_sync::parse_sync_state(row.state))
      save_sync::set_save_state(rows, row, status.state, 0, std::move(status.message));
    co_return api::ApiStatus{};
  }
  // Unlike `backup_save`, this leaves `read_content` off, so the run is not made to read files
  // whose scan fingerprint is unchanged.
  co_return co_await backup_as_status(std::move(engine), std::move(subject), false);
}

// Runs the backups one after another, each awaited before the next. The rows and the excluded
// subjects are read once at the start, so the loop works on that snapshot even while its own runs
// change the cache.
rt::Task<Status> backup_all_saves(Engine engine) {
  PQ_CO_TRY(auto cache, save_sync::open_account_cache(*engine));
  const auto excluded = save_sync::cloud_excluded_subjects(cache);
  PQ_CO_TRY(auto all, cache_db::load_save_states(cache));
  for (const auto& row : all) {
    if (row.detection != "confirmed") continue;
    if (save_sync::blocked_by_portability(row)) continue;
    if (excluded.contains(row.subject)) continue;
    const SyncState stored = save_sync::parse_sync_state(row.state);
    // Takes titles never backed up and those whose last failure may be retried. For example, an
    // error row with `retryable` set is run, the same row without it is skipped, and a synced row
    // is skipped as well.
    if (!(stored == SyncState::Never || (stored == SyncState::Error && row.retryable))) continue;
    auto done = co_await save_sync::backup_subject(engine, row.subject, false, true);
    // One title's failure is logged and the loop goes on, so the command answers success even when
    // single backups failed.
    if (!done.ok()) log::error(kTarget, "[save_sync] backup for {} failed: {}", row.subject, done.error().text());
  }
  co_return Status{};
}

// What the cancel call answers is ignored on purpose, so cancelling a title with no run in
// progress succeeds too.
rt::Task<Status> cancel_backup(SyncStatePtr state, std::string subject) {
  (void)state->syncs.cancel(subject);
  co_return Status{};
}

// ---- restores and conflicts

using Services = std::shared_ptr<const save_sync::RestoreServices>;
using Outcomes = std::shared_ptr<save_sync::OutcomeTracker>;

// The coroutine owns its shared pointers until it ends, which keeps the hooks and the tracker,
// both passed on by reference or as members, alive while the restore is awaited. `confirmed` is
// handed through unread, so whether a confirmation is needed is decided by the restore.
rt::Task<api::ApiStatus> restore_save_version(Engine engine, Services services, Outcomes outcomes, std::string subject,
                                              std::string version_id, bool confirmed) {
  PQ_CO_TRY_STATUS(co_await save_sync::restore_subject_save(engine, services->hooks, *outcomes, std::move(subject),
                                                            std::move(version_id), confirmed));
  co_return api::ApiStatus{};
}

rt::Task<api::ApiResult<save_sync::ConflictResolution>> resolve_save_conflict(Engine engine, Services services,
                                                                              Outcomes outcomes, std::string subject,
                                                                              std::string keep, bool confirmed) {
  // `keep` is not checked here; the resolution itself judges the text, and its result is answered
  // unchanged.
  co_return co_await save_sync::resolve_subject_conflict(engine, services->hooks, *outcomes, std::move(subject),
                                                         std::move(keep), confirmed);
}

// ---- settings and versions

rt::Task<api::ApiResult<save_sync::CloudSaveDetail>> patch_settings(api::SessionAccess& session,
                                                                    const std::string& subject,
                                                                    const save_sync::CloudSaveSettingsBody& body) {
  // This returns the request's task without awaiting it, so the session, the subject and the body
  // have to outlive the call. Both callers await it at once and keep the body in their own frame.
  auto path = api::api_path("/cloud-saves/{}", subject);
  if (!path.ok()) return api::FailedRequest{local(path.error())};
  return api::authorized_patch<save_sync::CloudSaveDetail>(session, std::move(*path), body);
}

// Separates two outcomes that would otherwise look alike: an empty `row` means the title has no
// row on this device, which callers accept as success, while a cache failure travels as the error
// of the surrounding `Result`.
struct KeptRow {
  std::optional<SaveState> row;
};

// The answer's summary into the row, with the worlds' histories dropped
// when asked; then the row's state brought up to date.
rt::Task<Result<KeptRow>> keep_settings_answer(const save_sync::SaveEngine& engine, const std::string& subject,
                                               const save_sync::CloudSaveDetail& answer, bool drop_worlds) {
  PQ_CO_TRY(auto cache, save_sync::open_account_cache(engine));
  PQ_CO_TRY(auto loaded, cache_db::load_save_state(cache, subject));
  if (!loaded) co_return KeptRow{};
  SaveState row = std::move(*loaded);
  const auto summary = save_sync::summary_of_detail(answer);
  row.summary = json::to_text(summary);
  // With the per-world histories gone, the title's base has to be the whole-folder history again.
  // It becomes the head the answer names, or nothing when the answer has no head; keeping the old
  // base would tie the row to a version from before the change.
  if (drop_worlds) {
    row.units.reset();
    if (summary.head)
      row.base_version_id = summary.head->id;
    else
      row.base_version_id.reset();
  }
  // Stored before `before` is copied, so the copy equals what the cache holds when the commit
  // below begins.
  PQ_CO_TRY_STATUS(cache_db::store_save_state(cache, row));
  const SaveState before = row;
  // The overload with an error code does not throw: a missing or unreachable folder simply gives
  // false. A row without a save path counts as having no folder too.
  std::error_code ec;
  const bool folder = row.save_path && fs::is_directory(fs::path(*row.save_path), ec);
  save_sync::commit_save_state(save_sync::SaveRows{cache, engine.events, engine.state}, row, before, summary, folder);
  co_return KeptRow{std::move(row)};
}

// Sends the new choice to the backend, takes the answer into the row and then backs the title up
// under the new setting. Leaving the per-world mode also drops the worlds' histories, and for that
// step the title is registered as syncing so no other run can work on it meanwhile.
rt::Task<api::ApiStatus> set_save_multi_save(Engine engine, Features features, SyncStatePtr state, std::string subject,
                                             std::optional<bool> multi_save) {
  auto cache = save_sync::open_account_cache(*engine);
  if (!cache.ok()) co_return make_err(local(cache.error()));
  auto loaded = cache_db::load_save_state(*cache, subject);
  if (!loaded.ok()) co_return make_err(local(loaded.error()));
  bool drop_worlds = false;
  // Only a choice of false or a cleared choice can end the per-world mode, so for true the
  // question of dropping does not arise. A title without a row here drops nothing either.
  if (*loaded && multi_save != true) {
    const SaveState& row = **loaded;
    const auto summary = save_sync::parse_save_summary(row);
    // Worlds are dropped only if the cached summary has the setting on and nothing else in the row
    // counts against it: no state path, no file prefix, no default of its own. So a cached true
    // changed to false drops them, a summary with no value counts as false and drops nothing, and
    // a row with a file prefix keeps them whatever is chosen.
    drop_worlds = !row.state_path && !row.file_prefix && !row.multi_save_default && summary &&
                  summary->multi_save.value_or(false);
  }
  save_sync::CloudSaveSettingsBody body;
  body.multi_save = std::optional<bool>(multi_save);
  body.drop_worlds = drop_worlds;
  bool marked = false;
  if (drop_worlds) {
    // Taken before the request goes out. A run already in progress makes the command stop here,
    // before anything has changed in the cloud or the cache.
    if (!state->syncs.begin(subject)) co_return make_err(local("already syncing"));
    marked = true;
  }
  auto answer = co_await patch_settings(features->session, subject, body);
  // Begins as a success without a row, so a failed request skips the local part and is reported by
  // its own error below.
  Result<KeptRow> kept = KeptRow{};
  if (answer.ok()) kept = co_await keep_settings_answer(*engine, subject, *answer, drop_worlds);
  // Released ahead of the error returns, so both failure paths give the registration back;
  // otherwise the title would stay marked as syncing. It also has to be free before the backup
  // below, which registers the subject for itself.
  if (marked) state->syncs.end(subject);
  if (!answer.ok()) co_return make_err(std::move(answer).error());
  if (!kept.ok()) co_return make_err(local(kept.error()));
  if (!kept->row) co_return api::ApiStatus{};
  const SaveState& row = *kept->row;
  std::error_code ec;
  // From here on the setting is saved. A missing folder, an unconfirmed detection or a portability
  // block only means there is no backup to make now, so each of them answers success.
  if (!row.save_path || !fs::is_directory(fs::path(*row.save_path), ec)) co_return api::ApiStatus{};
  if (!save_sync::is_detection_confirmed(row) || save_sync::blocked_by_portability(row)) co_return api::ApiStatus{};
  auto backed = co_await save_sync::backup_subject(engine, subject, false);
  // A run that is already going is no failure of this command, because the setting has been
  // stored. Every other error of the backup is passed on.
  if (!backed.ok() && backed.error().kind != save_sync::SaveRunError::Kind::AlreadySyncing)
    co_return make_err(std::move(backed).error().error);
  co_return api::ApiStatus{};
}

// Stores the patterns in the cloud and then in the cached summary, which is where
// `cached_player_exclude` finds them. The worlds' histories stay untouched, and no backup is
// started, so the new patterns take effect with a later run.
rt::Task<api::ApiStatus> set_save_player_exclude(Engine engine, Features features, std::string subject,
                                                 std::vector<std::string> patterns) {
  save_sync::CloudSaveSettingsBody body;
  body.player_exclude = std::move(patterns);
  PQ_CO_TRY(auto answer, co_await patch_settings(features->session, subject, body));
  auto kept = co_await keep_settings_answer(*engine, subject, answer, false);
  if (!kept.ok()) co_return make_err(local(kept.error()));
  co_return api::ApiStatus{};
}

// The version is deleted in the cloud first and the title's state refreshed afterwards, so the
// refresh no longer finds it. A failed delete returns early and leaves the local state alone.
rt::Task<api::ApiStatus> delete_save_version(Engine engine, Features features, std::string subject,
                                             std::string version_id) {
  auto path = api::api_path("/cloud-saves/{}/versions/{}", subject, version_id);
  if (!path.ok()) co_return make_err(local(path.error()));
  PQ_CO_TRY_STATUS(co_await api::authorized_delete<api::NoValue>(features->session, std::move(*path)));
  co_return co_await save_sync::refresh_subject_state(*engine, std::move(subject));
}

// ---- storage

bool is_detached(const save_sync::CloudSaveSummary& save) {
  // Either sign is enough: the record's own flag or the subject's form. A save named `detached:42`
  // counts even when its flag is false.
  return save.detached || save.subject.starts_with("detached:");
}

rt::Task<api::ApiResult<std::vector<save_sync::CloudSaveSummary>>> get_detached_saves(Features features) {
  PQ_CO_TRY(auto answer,
            co_await api::authorized_get<save_sync::CloudSavesResponse>(features->session, "/cloud-saves"));
  std::vector<save_sync::CloudSaveSummary> out;
  // Keeps the order the backend sent. The entries are moved out, so `answer.saves` must not be
  // read after this loop.
  for (auto& save : answer.saves)
    if (is_detached(save)) out.push_back(std::move(save));
  co_return out;
}

// Asks for the same listing as `get_detached_saves` and keeps only its usage part; the saves in
// the answer are discarded.
rt::Task<api::ApiResult<save_sync::Usage>> get_cloud_save_usage(Features features) {
  PQ_CO_TRY(auto answer,
            co_await api::authorized_get<save_sync::CloudSavesResponse>(features->session, "/cloud-saves"));
  co_return std::move(answer.usage);
}

// The subject goes into the body as given, null included; what a missing subject means is left to
// the backend. The answer carries the usage after the call, so a page needs no second request to
// update its figures.
rt::Task<api::ApiResult<save_sync::Usage>> trim_cloud_saves(Features features, std::optional<std::string> subject) {
  save_sync::TrimCloudSavesBody body{std::move(subject)};
  PQ_CO_TRY(auto answer,
            co_await api::authorized_post<save_sync::TrimResponse>(features->session, "/cloud-saves/trim", body));
  co_return std::move(answer.usage);
}

// ---- detail and diff

// The backend's detail is carried over to the answer as its record writes it.
rt::Task<api::ApiResult<save_sync::CloudSaveDetailAnswer>> get_cloud_save_detail(Features features,
                                                                                 std::string subject) {
  // A subject that cannot be made into a path becomes a failed request, so the caller sees it the
  // same way as a refusal from the backend.
  auto path = api::api_path("/cloud-saves/{}", subject);
  if (!path.ok()) return api::FailedRequest{local(path.error())};
  return api::authorized_get<save_sync::CloudSaveDetailAnswer>(features->session, std::move(*path));
}

rt::Task<api::ApiResult<save_sync::CloudSaveVersionDiff>> get_cloud_save_version_diff(Features features,
                                                                                      std::string subject,
                                                                                      std::string version_id) {
  auto path = api::api_path("/cloud-saves/{}/versions/{}/diff", subject, version_id);
  if (!path.ok()) return api::FailedRequest{local(path.error())};
  return api::authorized_get<save_sync::CloudSaveVersionDiff>(features->session, std::move(*path));
}

// ---- devices

rt::Task<api::ApiResult<save_sync::CloudSaveMachines>> list_cloud_save_devices(Engine engine, Features features) {
  // Two different failures are told apart: an engine with no address lookup answers that nobody is
  // signed in, while a lookup that fails answers its own text.
  if (!engine->device_address) return api::FailedRequest{local("Not authenticated")};
  auto address = engine->device_address();
  if (!address.ok()) return api::FailedRequest{local(address.error())};
  // The address is a value inside a query string and has to be encoded: a raw `&` would end the
  // value and a raw `+` is commonly read as a space.
  return api::authorized_get<save_sync::CloudSaveMachines>(
      features->session, "/cloud-saves/devices?device_address=" + save_sync::url_encode(*address));
}

// Removes the device in the cloud only; no local row is read or refreshed here.
rt::Task<api::ApiStatus> forget_cloud_save_device(Features features, std::string device_id) {
  auto path = api::api_path("/cloud-saves/devices/{}", device_id);
  if (!path.ok()) co_return make_err(local(path.error()));
  PQ_CO_TRY_STATUS(co_await api::authorized_delete<api::NoValue>(features->session, std::move(*path)));
  co_return api::ApiStatus{};
}

// ---- shares

rt::Task<api::ApiResult<std::vector<save_sync::CloudSaveShare>>> list_save_shares(Features features,
                                                                                  std::string direction) {
  // The direction is passed on encoded but not checked, so an unknown word is answered by the
  // backend and not by this command.
  PQ_CO_TRY(auto answer, co_await api::authorized_get<save_sync::SharesResponse>(
                             features->session, "/cloud-saves/shares?direction=" + save_sync::url_encode(direction)));
  co_return std::move(answer.shares);
}

rt::Task<api::ApiResult<save_sync::CloudSaveShareLink>> create_save_share_link(Features features,
                                                                               std::string version_id) {
  // The recipient is left empty, which makes this a share by link. `share_save_version` posts to
  // the same address with a user filled in and gets a plain share back, so the two need different
  // answer types.
  const save_sync::CreateShareBody body{std::move(version_id), std::nullopt};
  PQ_CO_TRY(auto answer, co_await api::authorized_post<save_sync::ShareLinkResponse>(features->session,
                                                                                     "/cloud-saves/shares", body));
  // Joins the three parts of the answer into the one record the page receives. They are moved, so
  // the answer is spent afterwards.
  co_return save_sync::CloudSaveShareLink{std::move(answer.share), std::move(answer.token),
                                          std::move(answer.claim_url)};
}

rt::Task<api::ApiResult<save_sync::CloudSaveShare>> share_save_version(Features features, std::string version_id,
                                                                       std::string to_user_id) {
  const save_sync::CreateShareBody body{std::move(version_id), std::move(to_user_id)};
  return api::authorized_post<save_sync::CloudSaveShare>(features->session, "/cloud-saves/shares", body);
}

// The common step of claiming, declining and revoking: fill the id into the pattern, post without
// a body, answer the changed share. The pattern needs exactly one `{}`;
// `/cloud-saves/shares/{}/decline` with `7` gives `/cloud-saves/shares/7/decline`.
rt::Task<api::ApiResult<save_sync::CloudSaveShare>> post_share(Features features, std::string_view pattern,
                                                               const std::string& id) {
  auto path = api::api_path(pattern, id);
  if (!path.ok()) return api::FailedRequest{local(path.error())};
  return api::authorized_post<save_sync::CloudSaveShare>(features->session, std::move(*path));
}

// The slot takes the token of a share link here, not a share id as in the two commands below.
rt::Task<api::ApiResult<save_sync::CloudSaveShare>> claim_save_share(Features features, std::string token) {
  co_return co_await post_share(std::move(features), "/cloud-saves/shares/claim/{}", token);
}

rt::Task<api::ApiResult<save_sync::CloudSaveShare>> decline_save_share(Features features, std::string share_id) {
  co_return co_await post_share(std::move(features), "/cloud-saves/shares/{}/decline", share_id);
}

rt::Task<api::ApiResult<save_sync::CloudSaveShare>> revoke_save_share(Features features, std::string share_id) {
  co_return co_await post_share(std::move(features), "/cloud-saves/shares/{}/revoke", share_id);
}

// Accepting changes what the cloud holds for a title, so the local state has to follow. The caller
// knows just the share id; which title is meant comes from the detail in the answer, and so the
// refresh can only run after the request.
rt::Task<api::ApiResult<save_sync::CloudSaveDetail>> accept_save_share(Engine engine, Features features,
                                                                       std::string share_id) {
  auto path = api::api_path("/cloud-saves/shares/{}/accept", share_id);
  if (!path.ok()) co_return make_err(local(path.error()));
  PQ_CO_TRY(auto detail,
            co_await api::authorized_post<save_sync::CloudSaveDetail>(features->session, std::move(*path)));
  PQ_CO_TRY_STATUS(co_await save_sync::refresh_subject_state(*engine, detail.subject));
  co_return detail;
}

// ---- portability

rt::Task<Status> set_save_sync_anyway(Engine engine, std::string subject, bool enabled) {
  // Sets the flag and classifies the row again in one go. The flag must be in the row before the
  // classification, or the stored state would still reflect the old choice. No backup is started
  // from here.
  PQ_CO_TRY(auto cache, save_sync::open_account_cache(*engine));
  PQ_CO_TRY(auto loaded, cache_db::load_save_state(cache, subject));
  if (!loaded) co_return err(std::string(kNoRow));
  SaveState row = std::move(*loaded);
  row.sync_anyway = enabled;
  auto status = save_sync::classify_save_status(row, save_sync::parse_save_summary(row), true);
  save_sync::set_save_state(save_sync::SaveRows{cache, engine->events, engine->state}, row, status.state, 0,
                            std::move(status.message));
  co_return Status{};
}

// The report for no title in particular: just the system and the app version are filled, the rest
// keeps the record's defaults.
save_sync::ReportFields empty_report_fields() {
  save_sync::ReportFields out;
  out.os = std::string(save_sync::kObservedOs);
  out.app_version = std::string(save_sync::kReportAppVersion);
  return out;
}

rt::Task<Result<save_sync::ReportFields>> build_save_report(Engine engine, Services services,
                                                            std::optional<std::string> subject) {
  if (!subject) co_return empty_report_fields();
  auto cache = save_sync::open_account_cache(*engine);
  // A cache that does not open gets the same answer as a title without report fields, so the
  // player reads one message for both cases.
  if (!cache.ok()) co_return err(std::string(kNoRow));
  auto fields = save_sync::report_fields_of_cache(*cache, *subject, steam_roots_of(*engine));
  if (!fields) co_return err(std::string(kNoRow));
  // The hook is optional. Without it the field stays as the cache lookup left it, and the report
  // is still built.
  if (services->hooks.game_version_hash)
    fields->game_version_hash = co_await services->hooks.game_version_hash(*subject);
  co_return std::move(*fields);
}

rt::Task<Result<std::string>> build_save_report_url(Engine engine, Services services,
                                                    std::optional<std::string> subject) {
  // Built from the same fields as `build_save_report`, so the link carries what that command
  // shows. An error while collecting them is answered and no link is made.
  PQ_CO_TRY(auto fields, co_await build_save_report(std::move(engine), std::move(services), std::move(subject)));
  co_return save_sync::save_report_url(save_sync::kSaveReportTracker, fields);
}

}  // namespace

// Binds each command name to its function. The entries after the function pointer follow its
// parameters in order, so a changed parameter list must be matched here. Take care with neighbours
// of the same type: `delete_save_version` takes the subject and then the version id, both texts,
// and swapping them would still compile.
void register_cloud_save_commands(ipc::CommandTable& table) {
  // The save records the pages read from other answers or hand back: shares,
  // conflict resolutions, the save report, the external games with their
  // installs, save profiles, emulators and portability.
  table.add_types<save_sync::CloudSaveShareLink, save_sync::ConflictResolution, save_sync::ReportFields,
                  save_sync::SteamCloudInfo, save_sync::StoreCloud, save_sync::ExternalGame,
                  save_sync::ExternalGameInstall, save_sync::SaveProfile, save_sync::EmulatorInfo,
                  save_sync::SubjectPortability>();
  // State and arguments that several commands use are declared once here; those needed by a single
  // command are written in place at its entry.
  const SharedState<api::FeatureContext> features{"features"};
  const SharedState<save_sync::SaveSyncState> save_state{"save_sync"};
  const SharedState<save_sync::SaveEngine> engine{"engine"};
  const SharedState<save_sync::SaveWatch> watch{"watch"};
  const SharedState<save_sync::FolderChangeBackup> backup{"backup"};
  const SharedState<folder_dialog::GamePickers> pickers{"pickers"};
  const SharedState<save_sync::RestoreServices> services{"services"};
  const SharedState<save_sync::OutcomeTracker> outcomes{"outcomes"};
  const Arg<std::string> subject{"subject"};
  const Arg<std::string> version_id{"version_id"};
  const Arg<std::string> share_id{"share_id"};

  table.add_async("list_cloud_save_devices", &list_cloud_save_devices, engine, features);
  table.add_async("forget_cloud_save_device", &forget_cloud_save_device, features, Arg<std::string>{"device_id"});

  table.add_async("choose_save_folder", &choose_save_folder, engine, pickers,
                  Arg<std::optional<std::string>>{"subject"});
  table.add_async("pick_save_state_path", &pick_save_state_path, engine, watch, backup, pickers, save_state, subject);
  table.add_async("scan_save_folder", &scan_save_folder, Arg<std::string>{"path"},
                  Arg<std::optional<std::string>>{"sub"});
  table.add_async("reveal_save_folder", &reveal_save_folder, engine, SharedState<platform::Shell>{"shell"}, subject,
                  Arg<std::optional<std::string>>{"path"});

  table.add_async("list_save_path_candidates", &list_save_path_candidates, engine,
                  SharedState<save_sync::SyncPass>{"sync_pass"}, features, subject);
  table.add_async("set_save_path", &set_save_path, engine, watch, backup, subject, Arg<std::string>{"path"});
  table.add_async("confirm_save_path", &confirm_save_path, engine, watch, backup, save_state, subject,
                  Arg<std::string>{"answer"});
  // A plain bool cannot carry the third choice, no choice at all, so clearing an exclusion is a
  // command of its own.
  table.add_async("set_cloud_save_excluded", &set_cloud_save_excluded, engine, watch, subject, Arg<bool>{"excluded"});
  table.add_async("clear_cloud_save_excluded", &clear_cloud_save_excluded, engine, watch, subject);

  table.add_async("backup_save", &backup_save, engine, subject);
  table.add_async("check_save_state", &check_save_state, engine, save_state, subject);
  table.add_async("backup_all_saves", &backup_all_saves, engine);
  table.add_async("cancel_backup", &cancel_backup, save_state, subject);

  table.add_async("restore_save_version", &restore_save_version, engine, services, outcomes, subject, version_id,
                  Arg<bool>{"confirmed"});
  table.add_async("resolve_save_conflict", &resolve_save_conflict, engine, services, outcomes, subject,
                  Arg<std::string>{"keep"}, Arg<bool>{"confirmed"});

  // Optional here, so a page can send null to clear the player's choice as well as set it to true
  // or false.
  table.add_async("set_save_multi_save", &set_save_multi_save, engine, features, save_state, subject,
                  Arg<std::optional<bool>>{"multi_save"});
  table.add_async("set_save_player_exclude", &set_save_player_exclude, engine, features, subject,
                  Arg<std::vector<std::string>>{"patterns"});
  table.add_async("delete_save_version", &delete_save_version, engine, features, subject, version_id);

  table.add_async("get_cloud_save_usage", &get_cloud_save_usage, features);
  table.add_async("get_detached_saves", &get_detached_saves, features);
  table.add_async("trim_cloud_saves", &trim_cloud_saves, features, Arg<std::optional<std::string>>{"subject"});

  table.add_async("get_cloud_save_detail", &get_cloud_save_detail, features, subject);
  table.add_async("get_cloud_save_version_diff", &get_cloud_save_version_diff, features, subject, version_id);

  table.add_async("share_save_version", &share_save_version, features, version_id, Arg<std::string>{"to_user_id"});
  table.add_async("create_save_share_link", &create_save_share_link, features, version_id);
  table.add_async("claim_save_share", &claim_save_share, features, Arg<std::string>{"token"});
  table.add_async("accept_save_share", &accept_save_share, engine, features, share_id);
  table.add_async("revoke_save_share", &revoke_save_share, features, share_id);
  table.add_async("list_save_shares", &list_save_shares, features, Arg<std::string>{"direction"});
  table.add_async("decline_save_share", &decline_save_share, features, share_id);

  // Both report commands accept a null subject and then answer the general report, or a link made
  // from it.
  table.add_async("build_save_report_url", &build_save_report_url, engine, services,
                  Arg<std::optional<std::string>>{"subject"});
  table.add_async("build_save_report", &build_save_report, engine, services,
                  Arg<std::optional<std::string>>{"subject"});
  table.add_async("set_save_sync_anyway", &set_save_sync_anyway, engine, subject, Arg<bool>{"enabled"});
}

}  // namespace pq::save_sync
