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
#include "save_sync/transfer/archive.hpp"
#include "save_sync/transfer/blocks.hpp"
#include "save_sync/transfer/units.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

api::ApiStatus local_status(Status status) {
  if (!status.ok()) return make_err(api::Error::local(std::move(status).error()));
  return {};
}

rt::Task<void> remove_folder_in_background(fs::path folder) {
  auto remove = [f = &folder] {
    std::error_code ec;
    fs::remove_all(*f, ec);
  };
  try {
    co_await rt::run_blocking(remove);
  } catch (const std::exception&) {
  }
}

namespace {

std::string now_text(const SaveEngine& engine) {
  const Clock& clock = engine.clock ? *engine.clock : SystemClock::instance();
  return format_rfc3339(clock.now_utc());
}

rt::Task<api::ApiStatus> upload_missing_blocks(const SaveEngine& engine, const RunProgress& run,
                                               const CancelFlag& cancel,
                                               const std::vector<save_blocks::FileEntry>& files,
                                               const std::string& version_id, std::vector<std::string> requested,
                                               const save_blocks::SaveLocation& location, std::int64_t low,
                                               std::int64_t high) {
  if (requested.empty()) co_return api::ApiStatus{};
  PQ_CO_TRY(auto sources, api::local_result(save_blocks::resolve_version_paths(files, location)));
  const auto blocks = save_blocks::absent_blob_hashes(files, requested);
  std::uint64_t total = 0;
  for (const auto& b : blocks) total += b.size_bytes;
  if (total == 0) total = 1;
  std::uint64_t done = 0;
  std::int64_t shown = low;
  PQ_CO_TRY(auto urls_path,
            api::local_result(api::api_path("/cloud-saves/{}/versions/{}/upload-urls", run.row().subject, version_id)));
  JobDone count = [&](std::uint64_t size) {
    done += size;
    const auto p = low + std::int64_t((std::uint64_t(high - low) * std::min(done, total)) / total);
    if (p > shown) {
      shown = p;
      run.step(p, "uploading");
    }
  };
  for (std::size_t at = 0; at < blocks.size(); at += kBlobUrlBatch) {
    if (cancel.raised()) co_return make_err(api::Error::cancelled("cancelled"));
    BlobUrlsBody body;
    for (std::size_t i = at; i < std::min(blocks.size(), at + kBlobUrlBatch); ++i)
      body.sha256.push_back(blocks[i].sha256);
    PQ_CO_TRY(auto answer,
              co_await api::authorized_post<save_blocks::BlobUrlsResponse>(*engine.session, urls_path, body));
    std::vector<UploadJob> jobs;
    for (auto& url : answer.urls) {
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

namespace {

// A blocking step of a rebuild; a thrown error reads as a failed restore.
// The step is passed as a named closure: g++ 12 destroys a closure temporary
// inside a co_await expression twice.
template <class F>
rt::Task<api::ApiStatus> rebuild_step(F step) {
  try {
    co_return local_status(co_await rt::run_blocking(step));
  } catch (const std::exception& e) {
    co_return make_err(api::Error::local(fmt::format("Failed to restore the save files: {}", e.what())));
  }
}

// Where the blocks of a rebuild go: straight into the files that hold them
// (`places`, checked by `checking` as each file's blocks are in), or, with
// neither, staged in the blocks folder.
struct BlockTargets {
  fs::path blocks_folder;
  std::map<std::string, std::vector<BlockPlace>> places;
  VersionFileCheck* checking = nullptr;
};

// The download of one batch of blocks, each block's address asked for and
// the block fetched into its places (or under its hash).
rt::Task<api::ApiStatus> fetch_block_batch(const SaveEngine& engine, const std::string& urls_path, BlobUrlsBody body,
                                           const std::map<std::string, std::uint64_t>& sizes,
                                           const BlockTargets& targets, const JobDone& count) {
  PQ_CO_TRY(auto answer,
            co_await api::authorized_post<save_blocks::BlobUrlsResponse>(*engine.session, urls_path, body));
  // A block the answer names no address for would only show up as a
  // missing file once the files are put together.
  for (const auto& hash : body.sha256)
    if (std::none_of(answer.urls.begin(), answer.urls.end(),
                     [&](const save_blocks::BlobUrl& u) { return u.sha256 == hash; }))
      co_return make_err(api::Error::local("The cloud did not give an address for every block of this save version."));
  std::vector<DownloadJob> jobs;
  for (auto& url : answer.urls) {
    auto size = sizes.find(url.sha256);
    // The block is written under its hash, or into its files, only once
    // its bytes hash to it.
    std::vector<BlockPlace> where;
    std::function<void()> stored;
    std::function<void(std::uint64_t)> written;
    if (targets.checking) {
      if (auto found = targets.places.find(url.sha256); found != targets.places.end()) where = found->second;
      stored = [c = targets.checking, hash = url.sha256] { c->block_stored(hash); };
      written = [c = targets.checking, hash = url.sha256](std::uint64_t n) { c->block_written(hash, n); };
    }
    jobs.push_back(DownloadJob{url.sha256, std::move(url.url), targets.blocks_folder / url.sha256,
                               size == sizes.end() ? 0 : size->second, std::move(where), std::move(stored),
                               std::move(written)});
  }
  co_return co_await download_version_files(engine.transfer, std::move(jobs), count);
}

// Every block of the version downloaded, batch by batch; `progress` sees
// the bytes done. A failed batch abandons the check of files under way.
rt::Task<api::ApiStatus> fetch_version_blocks(const SaveEngine& engine, const std::string& subject,
                                              const std::string& version_id,
                                              const std::vector<save_blocks::FileEntry>& files,
                                              const std::vector<std::string>& hashes, const BlockTargets& targets,
                                              const JobProgress& progress) {
  std::error_code ec;
  fs::create_directories(targets.blocks_folder, ec);
  if (ec)
    co_return make_err(
        api::Error::local(fmt::format("Failed to create {}: {}", targets.blocks_folder.string(), ec.message())));
  std::map<std::string, std::uint64_t> sizes;
  for (const auto& f : files)
    for (const auto& c : f.chunks) sizes.emplace(c.sha256, c.size_bytes);
  std::uint64_t total = 0;
  for (const auto& [h, size] : sizes) total += size;
  if (total == 0) total = 1;
  std::uint64_t done = 0;
  JobDone count = [&](std::uint64_t size) {
    done += size;
    if (progress) progress(done, total);
  };
  PQ_CO_TRY(auto urls_path,
            api::local_result(api::api_path("/cloud-saves/{}/versions/{}/download-urls", subject, version_id)));
  for (std::size_t at = 0; at < hashes.size(); at += kBlobUrlBatch) {
    BlobUrlsBody body;
    body.sha256.assign(hashes.begin() + std::ptrdiff_t(at),
                       hashes.begin() + std::ptrdiff_t(std::min(hashes.size(), at + kBlobUrlBatch)));
    auto fetched = co_await fetch_block_batch(engine, urls_path, std::move(body), sizes, targets, count);
    if (!fetched.ok()) {
      if (targets.checking) {
        try {
          co_await rt::run_blocking([c = targets.checking] { c->abandon(); });
        } catch (const std::exception&) {
        }
      }
      co_return fetched;
    }
  }
  co_return api::ApiStatus{};
}

}  // namespace

rt::Task<api::ApiStatus> rebuild_version_files(const SaveEngine& engine, std::string subject, std::string version_id,
                                               const std::vector<save_blocks::FileEntry>& files, fs::path destination,
                                               JobProgress progress, save_blocks::KnownFileHashes* known) {
  const fs::path files_folder = destination / "files";
  BlockTargets targets;
  targets.blocks_folder = destination / "blocks";
  const auto hashes = save_blocks::distinct_block_hashes(files);
  // Each block goes straight into the files that hold it as it arrives,
  // unless a path comes twice: the files are then put together from staged
  // blocks once all arrived.
  const bool in_place = files_can_be_written_in_place(files);
  std::vector<fs::path> made;
  // Each file is checked as soon as its blocks are in, while the rest still
  // download.
  std::optional<VersionFileCheck> checking;
  if (in_place) {
    // Each closure is named before it is awaited (see rebuild_step).
    auto create = [f = &files_folder, list = &files, m = &made]() -> Status {
      std::error_code ec;
      fs::create_directories(*f, ec);
      if (ec) return err(fmt::format("Failed to create {}: {}", f->string(), ec.message()));
      return create_version_files(*list, *f, *m);
    };
    PQ_CO_TRY_STATUS(co_await rebuild_step(create));
    targets.places = version_block_places(files, made);
    checking.emplace(files, made, known);
    targets.checking = &*checking;
  }
  if (!hashes.empty())
    PQ_CO_TRY_STATUS(co_await fetch_version_blocks(engine, subject, version_id, files, hashes, targets, progress));
  if (in_place) {
    auto check = [c = &*checking] { return c->finish(); };
    co_return co_await rebuild_step(check);
  }
  auto assemble = [f = &files_folder, b = &targets.blocks_folder, list = &files]() -> Status {
    std::error_code ec;
    fs::create_directories(*f, ec);
    if (ec) return err(fmt::format("Failed to create {}: {}", f->string(), ec.message()));
    BlockReader reader = [b](const std::string& hash) { return read_staged_block(*b, hash); };
    return write_version_files(*list, *f, reader);
  };
  co_return co_await rebuild_step(assemble);
}

std::optional<std::string> scan_fingerprint_now(const SaveEngine& engine, const cache_db::LocalCache& cache,
                                                const SaveState& row, const fs::path& folder,
                                                const std::optional<SaveUnit>& unit) {
  try {
    const SaveLayout layout = save_layout_for(cache, row, folder, unit, engine.emulator_rules);
    const Clock& clock = engine.clock ? *engine.clock : SystemClock::instance();
    const UtcTime taken_at = clock.now_utc();
    auto got = save_blocks::folder_fingerprint(layout.location, listing_filter(layout), taken_at);
    if (!got.ok() || !got->can_tell) return std::nullopt;
    return std::move(got->value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

rt::Task<std::optional<std::string>> compute_scan_fingerprint(const SaveEngine& engine,
                                                              const cache_db::LocalCache& cache, const SaveState& row,
                                                              fs::path folder, std::optional<SaveUnit> unit) {
  auto scan = [e = &engine, c = &cache, r = &row, f = &folder, u = &unit] {
    return scan_fingerprint_now(*e, *c, *r, *f, *u);
  };
  co_return co_await rt::run_blocking(scan);
}

rt::Task<api::ApiResult<save_blocks::VersionFiles>> read_save_files(const SaveEngine& engine,
                                                                    const cache_db::LocalCache& cache,
                                                                    const SaveState& row, fs::path folder,
                                                                    std::optional<SaveUnit> unit) {
  SaveLayout layout = save_layout_for(cache, row, folder, unit, engine.emulator_rules);
  auto read = [l = &layout] { return save_blocks::build_version_files_if_any(l->location, listing_filter(*l)); };
  Result<std::optional<save_blocks::VersionFiles>> files = err(std::string());
  try {
    files = co_await rt::run_blocking(read);
  } catch (const std::exception& e) {
    co_return make_err(local(fmt::format("Failed to read the save files: {}", e.what())));
  }
  if (!files.ok()) co_return make_err(local(files.error()));
  if (!*files) co_return make_err(nothing_to_back_up_error());
  co_return std::move(**files);
}

rt::Task<Result<save_blocks::VersionFiles>> read_save_file_hashes(const SaveEngine& engine,
                                                                  const cache_db::LocalCache& cache,
                                                                  const SaveState& row, fs::path folder,
                                                                  std::optional<SaveUnit> unit,
                                                                  const save_blocks::KnownFileHashes* known) {
  SaveLayout layout = save_layout_for(cache, row, folder, unit, engine.emulator_rules);
  auto read = [l = &layout, known] {
    return known ? save_blocks::hash_version_files(l->location, listing_filter(*l), *known)
                 : save_blocks::hash_version_files(l->location, listing_filter(*l));
  };
  try {
    co_return co_await rt::run_blocking(read);
  } catch (const std::exception& e) {
    co_return err(fmt::format("Failed to read the save files: {}", e.what()));
  }
}

// ---------------------------------------------------------------------------
// The backend

rt::Task<api::ApiResult<save_blocks::VersionPayload>> fetch_version_payload(const SaveEngine& engine,
                                                                            std::string subject,
                                                                            std::string version_id) {
  if (!engine.device_address) co_return make_err(api::Error::local("Not authenticated"));
  PQ_CO_TRY(auto address, api::local_result(engine.device_address()));
  PQ_CO_TRY(auto path, api::local_result(api::api_path("/cloud-saves/{}/versions/{}/url", subject, version_id)));
  path += "?device_address=" + url_encode(address);
  co_return co_await api::authorized_get<save_blocks::VersionPayload>(*engine.session, path);
}

// ---------------------------------------------------------------------------
// Upload

rt::Task<api::ApiStatus> upload_save_version(const SaveEngine& engine, const RunProgress& run, CancelFlag cancel,
                                             UploadInput input) {
  const cache_db::LocalCache& cache = run.cache();
  SaveState& row = run.row();
  auto P = [&](std::int64_t x) { return input.low + (std::int64_t(input.high) - input.low) * x / 100; };

  CreateVersionBody body;
  body.slot = shared_save_slot(input.files, engine.emulator_rules);
  {
    const auto context =
        external_template_context(cache, row.subject, engine.steam_roots ? engine.steam_roots() : SteamRoots{});
    auto root = template_from_path(context, input.location.save_folder);
    if (root && save_blocks::is_specific_save_template(*root)) body.root_template = std::move(root);
  }
  body.base_version_id = input.unit ? unit_base_version(row, input.unit->key) : row.base_version_id;
  run.step(P(input.start_share), "uploading");

  if (!engine.device_address) co_return make_err(api::Error::local("Not authenticated"));
  PQ_CO_TRY(body.device_address, api::local_result(engine.device_address()));
  body.files = input.files;
  body.sha256 = input.content_fingerprint;
  body.force = input.force;
  if (input.unit) {
    body.unit_key = input.unit->key;
    body.unit_kind = input.unit->key == kFilesUnit ? "files" : "world";
    if (input.unit->key != kFilesUnit) body.unit_label = input.unit->label;
  }
  PQ_CO_TRY(auto create_path, api::local_result(api::api_path("/cloud-saves/{}/versions", row.subject)));
  PQ_CO_TRY(auto created,
            co_await api::authorized_post<save_blocks::CreateVersionResponse>(*engine.session, create_path, body));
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
    row.base_version_id = detail.head ? detail.head->id : version_id;
    row.local_sha256 = input.content_fingerprint;
    row.last_backup_at = detail.head && !detail.head->created_at.empty() ? detail.head->created_at : now_text(engine);
    row.scan_fingerprint = input.scan_fingerprint;
    run.update(SyncState::Synced, 100, std::nullopt);
  } else {
    std::string recorded = version_id;
    for (const auto& u : detail.units)
      if (u.unit_key == input.unit->key && u.head_version_id) recorded = *u.head_version_id;
    record_unit_upload(row, *input.unit, input.content_fingerprint, recorded, input.scan_fingerprint, now_text(engine));
    run.step(input.high, "uploading");
  }
  co_return api::ApiStatus{};
}

// ---------------------------------------------------------------------------
// Export

Result<fs::path> save_export_temp_dir(const std::string& version_id, std::int64_t now_nanos) {
  if (!parse_uuid(version_id).ok()) return err("This saved version could not be identified.");
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  // The shared temporary folder is open to every user of the machine: a
  // name known beforehand could be taken first, as a folder or a link to
  // one. The folder is made here, private, its name ending in random letters.
  std::string name =
      (temp / fmt::format("pylora-save-export-{}-{}-XXXXXX", version_id, now_nanos < 0 ? 0 : now_nanos)).string();
  if (!::mkdtemp(name.data()))
    return err(fmt::format("Could not create a temporary folder in {}: {}", temp.string(), std::strerror(errno)));
  return fs::path(std::move(name));
}

rt::Task<api::ApiStatus> export_save_version(const SaveEngine& engine, std::string subject, std::string version_id,
                                             fs::path target) {
  const fs::path part = fs::path(target.native() + ".part");
  auto finish = [&](api::ApiStatus result) -> api::ApiStatus {
    std::error_code ec;
    if (result.ok()) {
      // On the disk before it takes the final name.
      auto placed = sync_and_rename(part, target);
      if (placed.ok()) return result;
      result = make_err(api::Error::local(std::move(placed).error()));
    }
    fs::remove(part, ec);
    return result;
  };
  auto path = api::api_path("/cloud-saves/{}/versions/{}/url", subject, version_id);
  if (!path.ok()) co_return finish(make_err(api::Error::local(std::move(path).error())));
  auto payload = co_await api::authorized_get<save_blocks::VersionPayload>(*engine.session, *path);
  if (!payload.ok()) co_return finish(make_err(std::move(payload).error()));
  if (payload->url) co_return finish(co_await download_blob_to_file(engine.transfer, *payload->url, part));
  if (payload->files.empty()) co_return finish(make_err(api::Error::local("This saved version carries no files.")));

  const Clock& clock = engine.clock ? *engine.clock : SystemClock::instance();
  const auto now = clock.now_utc();
  auto temp = save_export_temp_dir(version_id, now.secs * 1'000'000'000 + now.nanos);
  if (!temp.ok()) co_return finish(make_err(api::Error::local(std::move(temp).error())));
  const fs::path work = *temp;
  api::ApiStatus result =
      co_await rebuild_version_files(engine, subject, version_id, payload->files, work, JobProgress());
  if (result.ok()) {
    auto pack = [w = &work, p = &part]() -> Status {
      std::error_code ec;
      if (p->has_parent_path()) {
        fs::create_directories(p->parent_path(), ec);
        if (ec) return err(fmt::format("Could not create {}: {}", p->parent_path().string(), ec.message()));
      }
      return pack_save_archive(*w / "files", *p);
    };
    try {
      result = local_status(co_await rt::run_blocking(pack));
    } catch (const std::exception& e) {
      result = make_err(api::Error::local(fmt::format("Failed to pack the save files: {}", e.what())));
    }
  }
  co_await remove_folder_in_background(work);
  co_return finish(std::move(result));
}

}  // namespace pq::save_sync
