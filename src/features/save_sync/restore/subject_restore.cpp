#include "save_sync/restore/subject_restore.hpp"

#include <exception>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/try.hpp"
#include "core/uuid.hpp"
#include "json/codec.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"
#include "save_blocks/save_templates.hpp"
#include "save_sync/detection/templates.hpp"
#include "save_sync/external/cloud_subject.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/restore/fetch.hpp"
#include "save_sync/restore/restore_files.hpp"
#include "save_sync/restore/version_restore.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/rows/rows_rank.hpp"
#include "save_sync/save_errors.hpp"
#include "save_sync/shared/status.hpp"
#include "save_sync/shared/units.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoRow = "This title is not set up for cloud saves yet.";
constexpr std::string_view kNoFolder = "Point Pylora at this game's save folder first.";
constexpr std::string_view kCloseGame = "Close the game before restoring a save.";
constexpr std::string_view kUnidentified = "This saved version could not be identified.";

// One restore of a subject's version, as its steps read it.
struct SubjectRestore {
  const SaveEngine& engine;
  const SubjectRestoreHooks& hooks;
  OutcomeTracker& outcomes;
  std::string subject;
  std::string version_id;
  bool confirmed = false;
};

// The folder a version's root template names on this device, made when
// missing; for a world, the save folder is the parent of the world's.
std::optional<fs::path> folder_from_template(const SaveEngine& engine, const cache_db::LocalCache& cache,
                                             const CloudSaveDetail& detail, const std::string& version_id,
                                             const std::optional<SaveUnit>& unit, const std::string& subject) {
  const save_blocks::CloudSaveVersion* version = nullptr;
  for (const auto& v : detail.versions)
    if (v.id == version_id) version = &v;
  if (!version && detail.head && detail.head->id == version_id) version = &*detail.head;
  if (!version || !version->root_template || !save_blocks::is_specific_save_template(*version->root_template))
    return std::nullopt;
  const auto context =
      external_template_context(cache, subject, engine.steam_roots ? engine.steam_roots() : SteamRoots{});
  auto folder = expand_save_template(context, *version->root_template);
  if (!folder) return std::nullopt;
  if (unit && unit->key != kFilesUnit) {
    if (!folder->has_parent_path() || folder->parent_path() == *folder) return std::nullopt;
    folder = folder->parent_path();
  }
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec || !fs::is_directory(*folder, ec)) return std::nullopt;
  return folder;
}

// The row's state for a failed restore, and the error the caller sees.
api::Error settle_restore_error(const RunProgress& run, api::Error error) {
  auto write = [&](SyncState state, std::string message, bool retryable) {
    run.row().retryable = retryable;
    run.update(state, 0, std::move(message));
  };
  if (is_offline_error(error)) {
    write(SyncState::Error, "no connection", true);
    return error;
  }
  const auto kind = classify_save_api_error(error);
  if (std::holds_alternative<SaveApiErrorKind::Conflict>(kind.value)) {
    write(SyncState::Conflict, "another device uploaded a newer save", true);
    return local("This save was changed on another device. Resolve the conflict.");
  }
  if (std::holds_alternative<SaveApiErrorKind::Detached>(kind.value)) {
    write(SyncState::CloudOnly, "this title left your library", false);
    return local("This title left your library. Its saved versions are kept, but nothing new is backed up.");
  }
  if (std::holds_alternative<SaveApiErrorKind::Excluded>(kind.value)) {
    write(SyncState::Never, "excluded from cloud saves", true);
    return local("This title is excluded from cloud saves.");
  }
  if (std::holds_alternative<SaveApiErrorKind::QuotaExceeded>(kind.value)) {
    write(SyncState::Paused, "cloud storage full", true);
    return local("storage_full");
  }
  if (std::holds_alternative<SaveApiErrorKind::DeviceLimit>(kind.value)) {
    const std::string reason = device_limit_reason(error);
    write(SyncState::DeviceLimit, reason, true);
    return local(reason);
  }
  const bool retryable = std::holds_alternative<SaveApiErrorKind::Failed>(kind.value);
  const std::string message = retryable ? std::get<SaveApiErrorKind::Failed>(kind.value).message
                                        : std::get<SaveApiErrorKind::Refused>(kind.value).message;
  write(SyncState::Error, message, retryable);
  return error_body_text(error, "message") ? local(message) : std::move(error);
}

using Restored = Result<std::optional<std::string>, api::Error>;

// 1. The subject's row, once the checks that keep the user's files safe
// pass: a row that may be restored, and no game running from its folders.
rt::Task<Result<SaveState, api::Error>> checked_subject_row(const SubjectRestore& r,
                                                            const cache_db::LocalCache& cache) {
  const std::string& subject = r.subject;
  const SubjectRestoreHooks& hooks = r.hooks;
  auto fail = [](api::Error e) -> Result<SaveState, api::Error> { return make_err(std::move(e)); };
  auto loaded = cache_db::load_save_state(cache, subject);
  if (!loaded.ok()) co_return fail(local(loaded.error()));
  if (!*loaded) co_return fail(local(kNoRow));
  SaveState row = std::move(**loaded);
  if (blocked_by_portability(row))
    co_return fail(
        local("save_unsupported: this game's saves cannot be moved between machines. Turn on Sync anyway "
              "to back it up regardless."));
  if (is_game_in_play(r.engine.play, row)) co_return fail(local(kCloseGame));
  if (const auto install = external_install_folder(cache, subject); install && hooks.process_in_folder) {
    bool running = false;
    auto check = [h = &hooks, f = &*install] { return h->process_in_folder(*f); };
    try {
      running = co_await rt::run_blocking(check);
    } catch (const std::exception&) {
      running = false;
    }
    if (running) co_return fail(local(kCloseGame));
  }
  co_return row;
}

// 2. A row without a save folder gets the one the version's root template
// names here, set through the hooks (the watch re-armed), and is read again.
rt::Task<Status> set_folder_from_template(const SubjectRestore& r, const cache_db::LocalCache& cache,
                                          const CloudSaveDetail& detail, const std::optional<SaveUnit>& unit,
                                          SaveState& row) {
  const std::string& subject = row.subject;
  const auto folder = folder_from_template(r.engine, cache, detail, r.version_id, unit, subject);
  if (!folder || !r.hooks.set_save_folder) co_return err(std::string(kNoFolder));
  PQ_CO_TRY_STATUS(co_await r.hooks.set_save_folder(subject, folder->string()));
  if (r.hooks.refresh_save_watch) PQ_CO_TRY_STATUS(r.hooks.refresh_save_watch());
  PQ_CO_TRY(auto again, cache_db::load_save_state(cache, subject));
  if (!again) co_return err(std::string(kNoRow));
  row = std::move(*again);
  if (!row.save_path) co_return err(std::string(kNoFolder));
  co_return Status{};
}

// 3. The folder the version goes into: the save folder, or the unit's
// folder in it (made when missing).
Result<fs::path, api::Error> restore_target(const fs::path& save_folder, const std::optional<SaveUnit>& unit) {
  if (!unit) return save_folder;
  auto folder = save_unit_folder(*unit, save_folder);
  if (!folder) return make_err(local("This saved world has no folder name Pylora can restore into."));
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return make_err(local(fmt::format("Failed to create {}: {}", folder->string(), ec.message())));
  return *folder;
}

// Whether the version is the cloud record's head (of its unit, with one).
bool is_cloud_head(const CloudSaveDetail& detail, const std::string& version_id, const std::optional<SaveUnit>& unit) {
  if (!unit) return detail.head && detail.head->id == version_id;
  bool head = false;
  for (const auto& u : detail.units) head = head || (u.unit_key == unit->key && u.head_version_id == version_id);
  return head;
}

// 5. A failed restore: a world's folder it made and left empty goes, a
// cancelled one answers nothing, any other settles the row and (when it
// failed while the files were put in place) is reported to the backend.
rt::Task<Restored> settle_failed_restore(const RunProgress& run, const SubjectRestoreHooks& hooks,
                                         const CancelFlag& cancel, const fs::path& save_folder, const fs::path& target,
                                         bool world, RestoreFailure failure) {
  if (world) {
    std::error_code ec;
    if (fs::is_empty(target, ec) && !ec) fs::remove(target, ec);
  }
  if (cancel.raised()) {
    run.row().retryable = true;
    run.update(SyncState::Never, 0, std::string("cancelled"));
    co_return Restored{std::optional<std::string>()};
  }
  api::Error shown = settle_restore_error(run, std::move(failure.error));
  if (failure.put_in_place && hooks.report_restore_failed)
    co_await hooks.report_restore_failed(run.row().subject, save_folder.string());
  co_return make_err(std::move(shown));
}

// The restore, step by step: the checks and the folder (1-3), the version
// fetched, journalled, moved in and adopted (4, version_restore.hpp), a
// failure settled (5) or the outcome reported.
rt::Task<Restored> run_subject_restore(const SubjectRestore& r) {
  const SaveEngine& engine = r.engine;
  const SubjectRestoreHooks& hooks = r.hooks;
  const std::string& subject = r.subject;
  const std::string& version_id = r.version_id;
  auto fail = [](api::Error e) -> Restored { return make_err(std::move(e)); };
  if (!parse_uuid(version_id).ok()) co_return fail(local(kUnidentified));
  if (!engine.open_cache || !engine.state) co_return fail(local("Not authenticated"));
  auto opened = engine.open_cache();
  if (!opened.ok()) co_return fail(local(opened.error()));
  const cache_db::LocalCache cache = *opened;
  PQ_CO_TRY(SaveState row, co_await checked_subject_row(r, cache));

  // The folder to restore into.
  auto detail = co_await fetch_cloud_save(engine, subject);
  if (!detail.ok()) co_return fail(std::move(detail).error());
  auto unit_of = restore_unit_of_version(*detail, version_id);
  if (!unit_of.ok()) co_return fail(local(unit_of.error()));
  const std::optional<SaveUnit> unit = *unit_of;
  if (!row.save_path) {
    auto set = co_await set_folder_from_template(r, cache, *detail, unit, row);
    if (!set.ok()) co_return fail(local(set.error()));
  }
  if (!r.confirmed && row.restore_safe == false)
    co_return fail(local("Everything in this folder would be moved aside. Confirm the restore to continue."));
  const fs::path save_folder = *row.save_path;
  PQ_CO_TRY(const fs::path target, restore_target(save_folder, unit));

  // 4. The restore itself, against the cloud record just read: restoring its
  // head brings this device in line; an older version becomes the new head.
  const bool head = is_cloud_head(*detail, version_id, unit);
  const RunProgress run(engine_rows(engine, cache), row);
  run.summarise(*detail);
  CancelFlag cancel = engine.state->syncs.begin(subject);
  if (!cancel) co_return fail(local("already syncing"));
  auto restored = co_await restore_version_files(engine, run, cancel, target, version_id, unit, head);
  engine.state->syncs.end(subject);
  if (!restored.ok()) {
    const bool world = unit && unit->key != kFilesUnit;
    RestoreFailure failure = std::move(restored).error();
    co_return co_await settle_failed_restore(run, hooks, cancel, save_folder, target, world, std::move(failure));
  }
  if (auto outcome = r.outcomes.record_restore(subject, version_id)) {
    std::optional<std::string> hash;
    if (hooks.game_version_hash) hash = co_await hooks.game_version_hash(subject);
    co_await report_restore_outcome(engine, subject, std::move(*outcome), std::move(hash));
  }
  co_return std::move(restored).value();
}

}  // namespace

rt::Task<Result<std::optional<std::string>, api::Error>> restore_subject_save(
    std::shared_ptr<const SaveEngine> engine_ptr, const SubjectRestoreHooks& hooks, OutcomeTracker& outcomes,
    std::string subject, std::string version_id, bool confirmed) {
  const SubjectRestore restore{*engine_ptr, hooks, outcomes, std::move(subject), std::move(version_id), confirmed};
  co_return co_await run_subject_restore(restore);
}

rt::Task<Result<std::string, api::Error>> keep_cloud_copy(std::shared_ptr<const SaveEngine> engine_ptr,
                                                          std::string subject, std::optional<SaveUnit> unit) {
  using Out = Result<std::string, api::Error>;
  const SaveEngine& engine = *engine_ptr;
  auto fail = [](api::Error e) -> Out { return make_err(std::move(e)); };
  if (!engine.open_cache) co_return fail(local("Not authenticated"));
  auto opened = engine.open_cache();
  if (!opened.ok()) co_return fail(local(opened.error()));
  const cache_db::LocalCache cache = *opened;
  auto loaded = cache_db::load_save_state(cache, subject);
  if (!loaded.ok()) co_return fail(local(loaded.error()));
  if (!*loaded) co_return fail(local(kNoRow));
  SaveState row = std::move(**loaded);
  if (!row.save_path) co_return fail(local(kNoFolder));
  fs::path base = *row.save_path;
  if (unit) {
    auto folder = save_unit_folder(*unit, base);
    if (!folder) co_return fail(local("This saved world has no folder name Pylora can restore into."));
    base = *folder;
  }

  auto detail = co_await fetch_cloud_save(engine, subject);
  if (!detail.ok()) co_return fail(std::move(detail).error());
  const save_blocks::CloudSaveVersion* version = nullptr;
  if (unit) {
    for (const auto& u : summary_of_detail(*detail).units) {
      if (u.unit_key != unit->key || !u.head_version_id) continue;
      for (const auto& v : detail->versions)
        if (v.id == *u.head_version_id) version = &v;
    }
  } else if (detail->head) {
    version = &*detail->head;
  }
  if (!version) co_return fail(local("There is no cloud version to keep for this title."));
  if (!parse_uuid(version->id).ok()) co_return fail(local(kUnidentified));
  const std::string version_id = version->id;
  const std::int64_t seq = version->seq;

  auto payload = co_await fetch_version_payload(engine, subject, version_id);
  if (!payload.ok()) co_return fail(std::move(payload).error());
  auto staging = create_version_staging_dir(cache, engine.state, version_id, now_secs(engine));
  if (!staging.ok()) co_return fail(local(staging.error()));
  const fs::path stage = *staging;
  const RunProgress run(engine_rows(engine, cache), row);
  auto downloaded = co_await download_saved_version(engine, run, version_id, std::move(payload).value(), stage);
  const fs::path kept = fs::path(base.native() + ".cloud-" + std::to_string(seq));
  auto remove_stage = [s = &stage] {
    std::error_code ec;
    fs::remove_all(*s, ec);
  };
  if (!downloaded.ok()) {
    try {
      co_await rt::run_blocking(remove_stage);
    } catch (const std::exception&) {
    }
    co_return fail(std::move(downloaded).error());
  }
  // The copy is made under a name of its own and renamed into place whole
  // (same folder, so the rename is one step):
  // a run killed while copying leaves no half copy under the kept name, and
  // the next run starts the copy afresh. A copy already in place is this
  // version's, kept by an earlier run.
  Status copied;
  auto copy = [s = &stage, k = &kept]() -> Status {
    // A leading dot: never read as a world of the save folder it may sit in.
    const fs::path partial = k->parent_path() / ("." + k->filename().native() + ".partial");
    std::error_code ec;
    fs::remove_all(partial, ec);
    if (fs::is_directory(fs::symlink_status(*k, ec))) return {};
    PQ_TRY_STATUS(copy_folder_tree(*s / "files", partial));
    fs::rename(partial, *k, ec);
    if (ec) return err(fmt::format("Failed to keep the cloud copy: {}", ec.message()));
    return {};
  };
  try {
    copied = co_await rt::run_blocking(copy);
  } catch (const std::exception& e) {
    copied = err(fmt::format("Failed to keep the cloud copy: {}", e.what()));
  }
  try {
    co_await rt::run_blocking(remove_stage);
  } catch (const std::exception&) {
  }
  if (!copied.ok()) co_return fail(local(copied.error()));
  co_return kept.string();
}

}  // namespace pq::save_sync
