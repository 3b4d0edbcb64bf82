/*
 * Publishes one version of a save, either the whole save or a single unit of it, and carries the
 * outcome into the run's row. upload_save_version announces the version with its file list, passes
 * the hashes the backend asks for to upload_missing_blocks, then asks for completion; a completion
 * refused over missing blocks goes through the same helper once more. The row is shared through
 * the run and changed in place, so its base version, hash and backup time move only after a
 * completion has succeeded.
 */
#include "save_sync/transfer/versions.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "api/path.hpp"
#include "api/request.hpp"
#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "core/uuid.hpp"
#include "json/codec.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"
#include "save_blocks/save_templates.hpp"
#include "save_sync/detection/templates.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/log_target.hpp"
#include "save_sync/report.hpp"
#include "save_sync/save_errors.hpp"
#include "save_sync/shared/archive.hpp"
#include "save_sync/shared/blocks.hpp"
#include "save_sync/shared/save_files.hpp"
#include "save_sync/shared/units.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

namespace {

std::string now_text(const SaveEngine& engine) {
  // A clock set on the engine takes precedence; the pointer may be null, and the system clock then
  // serves.
  const Clock& clock = engine.clock ? *engine.clock : SystemClock::instance();
  return format_rfc3339(clock.now_utc());
}

rt::Task<api::ApiStatus> upload_missing_blocks(const SaveEngine& engine, const RunProgress& run,
                                               const CancelFlag& cancel,
                                               const std::vector<save_blocks::FileEntry>& files,
                                               const std::string& version_id, std::vector<std::string> requested,
                                               const save_blocks::SaveLocation& location, std::int64_t low,
                                               std::int64_t high) {
  // Nothing asked for counts as success, before any path is resolved or any URL requested.
  if (requested.empty()) co_return api::ApiStatus{};
  // Resolved for all files up front and looked up by block hash below, so a location that does not
  // resolve fails before any upload URL is requested.
  PQ_CO_TRY(auto sources, api::local_result(save_blocks::resolve_version_paths(files, location)));
  const auto blocks = save_blocks::absent_blob_hashes(files, requested);
  std::uint64_t total = 0;
  for (const auto& b : blocks) total += b.size_bytes;
  // Keeps the division in count defined when the blocks add up to zero bytes.
  if (total == 0) total = 1;
  std::uint64_t done = 0;
  std::int64_t shown = low;
  PQ_CO_TRY(auto urls_path,
            api::local_result(api::api_path("/cloud-saves/{}/versions/{}/upload-urls", run.row().subject, version_id)));
  // Holds references to locals of this coroutine, so it may be called only while the uploads below
  // are being awaited.
  JobDone count = [&](std::uint64_t size) {
    done += size;
    // With low 25, high 85, total 200 and 50 bytes done this gives 25 + 60 * 50 / 200 = 40. The
    // min keeps the result at high even if more bytes are counted than total.
    const auto p = low + std::int64_t((std::uint64_t(high - low) * std::min(done, total)) / total);
    // Reports only a rise of at least one whole step, so progress never runs backwards here and
    // small blocks do not each cause a report.
    if (p > shown) {
      shown = p;
      run.step(p, "uploading");
    }
  };
  // A batch's blocks are sent before the next batch's URLs are requested. The cancel flag is read
  // between batches, so this check does not interrupt a batch under way.
  for (std::size_t at = 0; at < blocks.size(); at += kBlobUrlBatch) {
    if (cancel.raised()) co_return make_err(api::Error::cancelled("cancelled"));
    BlobUrlsBody body;
    for (std::size_t i = at; i < std::min(blocks.size(), at + kBlobUrlBatch); ++i)
      body.sha256.push_back(blocks[i].sha256);
    PQ_CO_TRY(auto answer,
              co_await api::authorized_post<save_blocks::BlobUrlsResponse>(*engine.session, urls_path, body));
    std::vector<UploadJob> jobs;
    for (auto& url : answer.urls) {
      // URLs are matched by hash, so their order in the answer does not matter. One hash without a
      // local path ends the upload before any job of this batch is handed over.
      auto source = sources.find(url.sha256);
      if (source == sources.end())
        co_return make_err(api::Error::local("A block of this save could not be found on disk."));
      jobs.push_back(UploadJob{url.sha256, std::move(url.url), source->second});
    }
    PQ_CO_TRY_STATUS(co_await upload_version_blobs(engine.transfer, std::move(jobs), count));
  }
  co_return api::ApiStatus{};
}

}  // namespace

// ---------------------------------------------------------------------------
// Upload

rt::Task<api::ApiStatus> upload_save_version(const SaveEngine& engine, const RunProgress& run, CancelFlag cancel,
                                             UploadInput input) {
  const cache_db::LocalCache& cache = run.cache();
  SaveState& row = run.row();
  // Maps a percentage of this upload onto the input's own range: with low 40 and high 60, 25
  // becomes 45 and 85 becomes 57.
  auto P = [&](std::int64_t x) { return input.low + (std::int64_t(input.high) - input.low) * x / 100; };

  CreateVersionBody body;
  body.slot = shared_save_slot(input.files, engine.emulator_rules);
  {
    const auto context =
        external_template_context(cache, row.subject, engine.steam_roots ? engine.steam_roots() : SteamRoots{});
    auto root = template_from_path(context, input.location.save_folder);
    // The root template is optional: a folder that yields none, or one that is not specific,
    // leaves the field unset and the upload goes on.
    if (root && save_blocks::is_specific_save_template(*root)) body.root_template = std::move(root);
  }
  // A unit builds on its own base version, not on that of the whole save.
  body.base_version_id = input.unit ? unit_base_version(row, input.unit->key) : row.base_version_id;
  run.step(P(input.start_share), "uploading");

  if (!engine.device_address) co_return make_err(api::Error::local("Not authenticated"));
  PQ_CO_TRY(body.device_address, api::local_result(engine.device_address()));
  body.files = input.files;
  body.sha256 = input.content_fingerprint;
  body.force = input.force;
  if (input.unit) {
    body.unit_key = input.unit->key;
    // The kFilesUnit key alone selects the kind "files", and that unit is sent without a label.
    body.unit_kind = input.unit->key == kFilesUnit ? "files" : "world";
    if (input.unit->key != kFilesUnit) body.unit_label = input.unit->label;
  }
  PQ_CO_TRY(auto create_path, api::local_result(api::api_path("/cloud-saves/{}/versions", row.subject)));
  PQ_CO_TRY(auto created,
            co_await api::authorized_post<save_blocks::CreateVersionResponse>(*engine.session, create_path, body));
  // The version is already announced at this point. If the backend asked for no blocks, completion
  // follows without another look at the flag.
  if (cancel.raised()) co_return make_err(api::Error::cancelled("cancelled"));
  const std::string version_id = created.version.id;
  // The announced version goes into the row with its next write, before the
  // completion is asked for: a run that ends after the cloud completed it,
  // but before the row records it, leaves the row knowing that head as its
  // own upload.
  if (!input.unit) row.pending_version_id = version_id;

  PQ_CO_TRY_STATUS(co_await upload_missing_blocks(engine, run, cancel, input.files, version_id,
                                                  std::move(created.missing), input.location, P(input.start_share),
                                                  P(85)));

  run.step(P(90), "finishing");
  PQ_CO_TRY(auto complete_path,
            api::local_result(api::api_path("/cloud-saves/{}/versions/{}/complete", row.subject, version_id)));
  auto completed = co_await api::authorized_post<CloudSaveDetail>(*engine.session, complete_path);
  if (!completed.ok()) {
    const api::Error first = completed.error();
    // Only this code together with a non-empty list of hashes leads to a second attempt; any other
    // refusal goes back to the caller as it came.
    if (!has_error_code(first, "upload_incomplete")) co_return make_err(first);
    auto missing = error_body_strings(first, "missing");
    if (missing.empty()) co_return make_err(first);
    // The blocks the backend still lacks go once more, and the version is
    // completed once more; a second refusal is the answer.
    PQ_CO_TRY_STATUS(co_await upload_missing_blocks(engine, run, cancel, input.files, version_id, std::move(missing),
                                                    input.location, P(90), P(95)));
    completed = co_await api::authorized_post<CloudSaveDetail>(*engine.session, complete_path);
    if (!completed.ok()) co_return make_err(completed.error());
  }
  const CloudSaveDetail& detail = *completed;

  run.summarise(detail);
  row.retryable = true;
  if (!input.unit) {
    row.pending_version_id = std::nullopt;
    // The head the backend reports becomes the base even when its id differs from version_id; the
    // version just completed stands in when no head is reported.
    row.base_version_id = detail.head ? detail.head->id : version_id;
    row.local_sha256 = input.content_fingerprint;
    row.last_backup_at = detail.head && !detail.head->created_at.empty() ? detail.head->created_at : now_text(engine);
    row.scan_fingerprint = input.scan_fingerprint;
    run.update(SyncState::Synced, 100, std::nullopt);
  } else {
    // Prefers the head the backend lists for this unit and falls back to the completed version
    // when the unit is not listed or has no head.
    std::string recorded = version_id;
    for (const auto& u : detail.units)
      if (u.unit_key == input.unit->key && u.head_version_id) recorded = *u.head_version_id;
    record_unit_upload(row, *input.unit, input.content_fingerprint, recorded, input.scan_fingerprint, now_text(engine));
    // A unit ends at the top of its own range and leaves the sync state alone, while a whole save
    // is set to Synced at 100.
    run.step(input.high, "uploading");
  }
  co_return api::ApiStatus{};
}

}  // namespace pq::save_sync
