/*
 * Exports a saved version as a ZIP by one of two routes. A payload with an address is downloaded
 * as it is; one with a file list is rebuilt in a private temporary folder and packed. Both routes
 * write to a part file beside the target, and one closing step renames it into place or removes
 * it.
 */
#include "save_sync/restore/export.hpp"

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
#include "save_sync/restore/fetch.hpp"
#include "save_sync/save_errors.hpp"
#include "save_sync/shared/archive.hpp"
#include "save_sync/shared/blocks.hpp"
#include "save_sync/shared/save_files.hpp"
#include "save_sync/shared/units.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Export

Result<fs::path> save_export_temp_dir(const std::string& version_id, std::int64_t now_nanos) {
  // The id becomes part of a folder name, so text that does not parse as a UUID is refused before
  // any path is built from it.
  if (!parse_uuid(version_id).ok()) return err("This saved version could not be identified.");
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  // The shared temporary folder is open to every user of the machine: a
  // name known beforehand could be taken first, as a folder or a link to
  // one. The folder is made here, private, its name ending in random letters.
  std::string name =
      (temp / fmt::format("pylora-save-export-{}-{}-XXXXXX", version_id, now_nanos < 0 ? 0 : now_nanos)).string();
  // mkdtemp replaces the six X's inside `name` itself, so afterwards `name` holds the folder
  // really made.
  if (!::mkdtemp(name.data()))
    return err(fmt::format("Could not create a temporary folder in {}: {}", temp.string(), std::strerror(errno)));
  return fs::path(std::move(name));
}

rt::Task<api::ApiStatus> export_save_version(const SaveEngine& engine, std::string subject, std::string version_id,
                                             fs::path target) {
  // The suffix is added to the whole name ("save.zip" gives "save.zip.part"), which keeps both in
  // one folder and the rename within it.
  const fs::path part = fs::path(target.native() + ".part");
  // Each co_return below passes through here. A failed rename turns a good result into an error
  // and falls through to the removal, whose own error is ignored so the first one is reported.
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
  // The address wins even when files are listed too; with neither, the export fails instead of
  // leaving an empty ZIP.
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
    // The closure holds pointers to `work` and `part`, locals of this coroutine that outlive the
    // awaited job.
    auto pack = [w = &work, p = &part]() -> Status {
      std::error_code ec;
      if (p->has_parent_path()) {
        fs::create_directories(p->parent_path(), ec);
        if (ec) return err(fmt::format("Could not create {}: {}", p->parent_path().string(), ec.message()));
      }
      // Only "files" is packed: blocks staged in the sibling "blocks" folder must stay out of the
      // archive.
      return pack_save_archive(*w / "files", *p);
    };
    // A throw from the job becomes an error result here, so the folder removal and `finish` below
    // still run.
    try {
      result = local_status(co_await rt::run_blocking(pack));
    } catch (const std::exception& e) {
      result = make_err(api::Error::local(fmt::format("Failed to pack the save files: {}", e.what())));
    }
  }
  // Runs after success and failure alike; the packed archive lies at `part`, not in this folder.
  co_await remove_folder_in_background(work);
  co_return finish(std::move(result));
}

}  // namespace pq::save_sync
