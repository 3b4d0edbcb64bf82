#include "save_sync/restore/version_restore.hpp"

#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/try.hpp"
#include "core/uuid.hpp"
#include "runtime/blocking_job.hpp"
#include "save_sync/log_target.hpp"
#include "save_sync/restore/fetch.hpp"
#include "save_sync/restore/restore_files.hpp"
#include "save_sync/shared/archive.hpp"
#include "save_sync/shared/blocks.hpp"
#include "save_sync/shared/save_files.hpp"
#include "save_sync/shared/units.hpp"
#include "save_sync/transfer/versions.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagingPrefix = "pylora-save-restore-";

}  // namespace

rt::Task<void> prune_beside(const SaveEngine& engine, save_blocks::SaveLocation location) {
  auto prune = [e = &engine, l = &location, now = std::uint64_t(now_secs(engine))] {
    prune_moved_aside_folders(l->save_folder, now, e->journal_folder);
    if (l->state_folder) prune_moved_aside_folders(*l->state_folder, now, e->journal_folder);
  };
  try {
    co_await rt::run_blocking(prune);
  } catch (const std::exception&) {
  }
}

// ---------------------------------------------------------------------------
// The files of a save

Result<fs::path> create_version_staging_dir(const cache_db::LocalCache& cache, const std::string& version_id,
                                            std::int64_t now) {
  if (!parse_uuid(version_id).ok()) return err("This saved version could not be identified.");
  const fs::path root = cache.root_dir / "save-staging";
  const fs::path folder = root / fmt::format("{}{}-{}", kStagingPrefix, version_id, now < 0 ? 0 : now);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return err(fmt::format("Failed to create {}: {}", root.string(), ec.message()));
  // The name can be foreseen: the folder is made here or not at all, so a
  // link or a folder someone put at the name is never downloaded into.
  if (fs::is_symlink(fs::symlink_status(root, ec)))
    return err(fmt::format("Failed to create {}: {} is a link", folder.string(), root.string()));
  if (::mkdir(folder.c_str(), 0700) != 0)
    return err(fmt::format("Failed to create {}: {}", folder.string(),
                           std::error_code(errno, std::generic_category()).message()));
  return folder;
}

namespace {

// The staging folders a killed run left, once a process; in a staging turn.
void clear_staging_locked(const cache_db::LocalCache& cache, SaveSyncState& state) {
  if (!state.staging_cleaned.claim()) return;
  std::error_code ec;
  fs::directory_iterator it(cache.root_dir / "save-staging", ec);
  if (ec) return;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < kStagingPrefix.size() || !name.starts_with(kStagingPrefix)) continue;
    std::error_code rm;
    fs::remove_all(it->path(), rm);
    if (rm) log::error(kTarget, "[save_sync] could not clear {}: {}", it->path().string(), rm.message());
  }
}

}  // namespace

void clear_version_staging(const cache_db::LocalCache& cache, SaveSyncState& state) {
  state.staging.take_turn([&] { clear_staging_locked(cache, state); });
}

Result<fs::path> create_version_staging_dir(const cache_db::LocalCache& cache, SaveSyncState* state,
                                            const std::string& version_id, std::int64_t now) {
  if (!state) return create_version_staging_dir(cache, version_id, now);
  return state->staging.take_turn([&] {
    clear_staging_locked(cache, *state);
    return create_version_staging_dir(cache, version_id, now);
  });
}

// ---------------------------------------------------------------------------
// Download

rt::Task<api::ApiResult<std::optional<std::string>>> download_saved_version(
    const SaveEngine& engine, const RunProgress& run, std::string version_id, save_blocks::VersionPayload payload,
    fs::path destination, save_blocks::KnownFileHashes* known) {
  const fs::path files_folder = destination / "files";
  if (payload.url) {
    PQ_CO_TRY_STATUS(co_await download_blob_to_file(engine.transfer, *payload.url, destination / "archive.zip"));
    auto extract = [a = destination / "archive.zip", f = &files_folder, l = &engine.archive_limits] {
      return extract_save_archive(a, *f, *l);
    };
    try {
      PQ_CO_TRY_STATUS(local_status(co_await rt::run_blocking(extract)));
    } catch (const std::exception& e) {
      co_return make_err(api::Error::local(fmt::format("Failed to restore the save files: {}", e.what())));
    }
    co_return std::optional<std::string>();
  }
  if (payload.files.empty()) co_return make_err(api::Error::local("This saved version carries no files."));

  std::int64_t shown = 10;
  JobProgress progress = [&](std::uint64_t done, std::uint64_t total) {
    const auto p = 10 + std::int64_t(std::min(done, total) * 40 / total);
    if (p > shown) {
      shown = p;
      run.show(p, "downloading the saved version");
    }
  };
  PQ_CO_TRY_STATUS(co_await rebuild_version_files(engine, run.row().subject, version_id, payload.files, destination,
                                                  progress, known));
  co_return std::optional<std::string>(save_blocks::files_fingerprint(payload.files));
}

// ---------------------------------------------------------------------------
// Restore

namespace {

using RestoreOutcome = Result<std::optional<std::string>, RestoreFailure>;

RestoreOutcome restore_failed(api::Error e, bool in_place = false) {
  return make_err(RestoreFailure{std::move(e), in_place});
}

// A version downloaded into its staging folder: the folder, and the
// fingerprint of its files when it came as blocks.
struct StagedVersion {
  fs::path stage;
  std::optional<std::string> fingerprint;
  // The seconds the staging folder (and the aside folders) are named by.
  std::int64_t now = 0;
};

// 1. The version downloaded into a staging folder of its own (thrown away
// again when the download fails or the run is cancelled). `known` gets the
// hashes of the files checked as they were staged.
rt::Task<Result<StagedVersion, RestoreFailure>> stage_version(const SaveEngine& engine, const RunProgress& run,
                                                              const CancelFlag& cancel, const std::string& version_id,
                                                              save_blocks::KnownFileHashes& known) {
  auto fail = [](api::Error e) -> Result<StagedVersion, RestoreFailure> {
    return make_err(RestoreFailure{std::move(e)});
  };
  run.step(10, "downloading the saved version");
  auto payload = co_await fetch_version_payload(engine, run.row().subject, version_id);
  if (!payload.ok()) co_return fail(std::move(payload).error());
  const std::int64_t now = now_secs(engine);
  auto staging = create_version_staging_dir(run.cache(), engine.state, version_id, now);
  if (!staging.ok()) co_return fail(api::Error::local(std::move(staging).error()));
  const fs::path stage = *staging;
  auto version_fp = co_await download_saved_version(engine, run, version_id, std::move(payload).value(), stage, &known);
  if (!version_fp.ok()) {
    co_await remove_folder_in_background(stage);
    co_return fail(std::move(version_fp).error());
  }
  if (cancel.raised()) {
    co_await remove_folder_in_background(stage);
    co_return fail(api::Error::cancelled("cancelled"));
  }
  co_return StagedVersion{stage, std::move(version_fp).value(), now};
}

// 2. What the staged files are put in place with: the layout's folders and
// listing, the aside folders' names, and for an emulated game which loose
// files are its save states.
StagedRestore staged_restore_request(const SaveEngine& engine, const SaveLayout& layout, const fs::path& stage,
                                     std::int64_t now, const std::optional<std::string>& emulator_key) {
  StagedRestore request;
  request.save_folder = layout.location.save_folder;
  request.state_folder = layout.location.state_folder;
  request.files_staging = stage / "files";
  request.states_staging = stage / "states";
  request.listing = listing_filter(layout);
  request.aside_suffix = std::string(kAsideMarker) + std::to_string(now);
  request.journal_folder = engine.journal_folder;
  request.write_fault = engine.restore_write_fault;
  if (emulator_key && engine.emulator_rules.is_state_file) {
    request.is_state_file = [is_state = engine.emulator_rules.is_state_file,
                             key = std::string(*emulator_key)](std::string_view name) { return is_state(key, name); };
  } else if (emulator_key && engine.emulator_rules.save_slot) {
    auto slot_of = engine.emulator_rules.save_slot;
    request.is_state_file = [slot_of](std::string_view name) {
      auto slot = slot_of(name);
      return slot && slot->starts_with("state-");
    };
  }
  return request;
}

// 3. The staged files put in place (restore_files.hpp) on the blocking
// pool, the staging folder thrown away after; the aside folder, when
// anything was set aside.
rt::Task<RestoreOutcome> put_staged_files(const StagedRestore& request, const fs::path& stage) {
  auto put = [r = &request] { return restore_staged_files(*r); };
  std::optional<Result<std::optional<fs::path>>> placed;
  std::string task_failure;
  try {
    placed = co_await rt::run_blocking(put);
  } catch (const std::exception& e) {
    task_failure = e.what();
  }
  co_await remove_folder_in_background(stage);
  if (!placed)
    co_return restore_failed(api::Error::local(fmt::format("Failed to restore the save files: {}", task_failure)),
                             true);
  if (!placed->ok()) co_return restore_failed(api::Error::local(placed->error()), true);
  co_return path_to_string_opt(placed->value());
}

// The folder as it reads after the restore: its fingerprint, whether it is
// the version, and (for a folder that is not) its files cut into blocks.
struct ReadBack {
  std::string fingerprint;
  bool matches = false;
  std::optional<save_blocks::VersionFiles> files;
};

// 4. The folder read back: its files' hashes tell whether it is the version;
// only a folder that is not (or could not be hashed) is read again, cut
// into blocks, as a version published from it needs them.
rt::Task<Result<ReadBack, RestoreFailure>> read_back(const SaveEngine& engine, const RunProgress& run,
                                                     const fs::path& target, const std::optional<SaveUnit>& unit,
                                                     const std::optional<std::string>& version_fp, bool cloud_head,
                                                     const save_blocks::KnownFileHashes& known) {
  const cache_db::LocalCache& cache = run.cache();
  SaveState& row = run.row();
  ReadBack back;
  auto hashed = co_await read_save_file_hashes(engine, cache, row, target, unit, &known);
  if (hashed.ok()) {
    back.fingerprint = save_blocks::files_fingerprint(hashed->files);
    back.matches = cloud_head && version_fp.has_value() && *version_fp == back.fingerprint;
  }
  if (!back.matches) {
    auto cut = co_await read_save_files(engine, cache, row, target, unit);
    if (!cut.ok()) co_return make_err(RestoreFailure{std::move(cut).error()});
    back.fingerprint = save_blocks::files_fingerprint(cut->files);
    back.matches = cloud_head && version_fp.has_value() && *version_fp == back.fingerprint;
    back.files = std::move(cut).value();
  }
  co_return back;
}

// 5a. The folder is the version: it becomes the local base (of the unit,
// with one) and the row shows the state that follows.
rt::Task<void> adopt_restored_version(const SaveEngine& engine, const RunProgress& run, const fs::path& target,
                                      const std::optional<SaveUnit>& unit, const std::string& version_id,
                                      const std::string& fingerprint) {
  SaveState& row = run.row();
  if (unit) {
    auto scan = co_await compute_scan_fingerprint(engine, run.cache(), row, target, unit);
    record_unit_sync(row, *unit, version_id, fingerprint, std::move(scan));
  } else {
    row.base_version_id = version_id;
    row.local_sha256 = fingerprint;
  }
  row.retryable = true;
  const auto summary = parse_save_summary(row);
  adopt_matching_version(row, summary);
  auto status = classify_save_status(row, summary, true);
  run.update(status.state, 0, std::move(status.message));
}

// 5b. The publish step: the folder differs from the version (an archive,
// files the layout keeps or leaves out), or the version is an older one: it
// is uploaded, forced, as the new head.
rt::Task<api::ApiStatus> publish_restored_folder(const SaveEngine& engine, const RunProgress& run,
                                                 const CancelFlag& cancel, const fs::path& target,
                                                 const std::optional<SaveUnit>& unit, ReadBack back) {
  run.step(65, "publishing the restored save");
  const SaveLayout again = save_layout_for(run.cache(), run.row(), target, unit, engine.emulator_rules);
  UploadInput input;
  input.location = again.location;
  input.files = std::move(back.files->files);
  input.content_fingerprint = back.fingerprint;
  input.start_share = 70;
  input.unit = unit;
  input.force = true;
  PQ_CO_TRY_STATUS(co_await upload_save_version(engine, run, cancel, std::move(input)));
  if (unit) {
    const auto summary = parse_save_summary(run.row());
    auto status = classify_save_status(run.row(), summary, true);
    run.update(status.state, 0, std::move(status.message));
  }
  co_return api::ApiStatus{};
}

}  // namespace

rt::Task<Result<std::optional<std::string>, RestoreFailure>> restore_version_files(
    const SaveEngine& engine, const RunProgress& run, CancelFlag cancel, fs::path target, std::string version_id,
    std::optional<SaveUnit> unit, bool cloud_head) {
  const cache_db::LocalCache& cache = run.cache();
  SaveState& row = run.row();
  // The files checked as they were staged are renamed into the folder: read
  // back moments later, those still the same are not hashed again.
  save_blocks::KnownFileHashes known;
  PQ_CO_TRY(const StagedVersion staged, co_await stage_version(engine, run, cancel, version_id, known));

  run.step(55, "restoring the save files");
  const SaveLayout layout = save_layout_for(cache, row, target, unit, engine.emulator_rules);
  std::optional<std::string> emulator_key;
  if (!unit) emulator_key = external_emulator_key(cache, row.subject);
  const StagedRestore request = staged_restore_request(engine, layout, staged.stage, staged.now, emulator_key);
  PQ_CO_TRY(const std::optional<std::string> aside, co_await put_staged_files(request, staged.stage));
  co_await prune_beside(engine, layout.location);
  if (!unit) row.scan_fingerprint = std::nullopt;

  PQ_CO_TRY(ReadBack back, co_await read_back(engine, run, target, unit, staged.fingerprint, cloud_head, known));
  if (back.matches) {
    co_await adopt_restored_version(engine, run, target, unit, version_id, back.fingerprint);
    co_return aside;
  }
  auto published = co_await publish_restored_folder(engine, run, cancel, target, unit, std::move(back));
  if (!published.ok()) co_return restore_failed(std::move(published).error());
  co_return aside;
}

void mend_restores_at_start(const SaveEngine& engine) {
  if (engine.journal_folder.empty()) return;
  if (auto mended = mend_interrupted_restores(engine.journal_folder))
    log::info(kTarget, "[save_sync] put back the files of {} interrupted restore(s)", mended);
}

}  // namespace pq::save_sync
