#include "save_sync/restore/fetch.hpp"
#include "save_sync/restore/rebuilt_files.hpp"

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

}  // namespace pq::save_sync
