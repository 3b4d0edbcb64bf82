/*
 * Resolves a row, its folder and an optional unit into a layout, then reads the layout's files as
 * a scan fingerprint, as blocks or as hashes alone. The reads run as jobs on the blocking pool
 * that hold pointers into the waiting coroutine's frame, so each job is awaited before its
 * coroutine returns. Engine, cache and row are taken by reference and must outlive the task. An
 * exception from a job becomes a missing fingerprint or an error text here.
 */
#include "save_sync/shared/save_files.hpp"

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
#include "save_sync/shared/units.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

api::ApiStatus local_status(Status status) {
  if (!status.ok()) return make_err(api::Error::local(std::move(status).error()));
  return {};
}

rt::Task<void> remove_folder_in_background(fs::path folder) {
  // The job holds a pointer to the coroutine's own parameter, which stays in place because the
  // frame is suspended until the job ends.
  auto remove = [f = &folder] {
    std::error_code ec;
    fs::remove_all(*f, ec);
  };
  // Nothing thrown by the job reaches the caller, and file system errors end in `ec`; a caller
  // that needs the folder gone has to look for itself.
  try {
    co_await rt::run_blocking(remove);
  } catch (const std::exception&) {
  }
}

std::optional<std::string> scan_fingerprint_now(const SaveEngine& engine, const cache_db::LocalCache& cache,
                                                const SaveState& row, const fs::path& folder,
                                                const std::optional<SaveUnit>& unit) {
  try {
    const SaveLayout layout = save_layout_for(cache, row, folder, unit, engine.emulator_rules);
    const Clock& clock = engine.clock ? *engine.clock : SystemClock::instance();
    // Read before the listing starts, so this moment is never later than the first look at a file.
    const UtcTime taken_at = clock.now_utc();
    auto got = save_blocks::folder_fingerprint(layout.location, listing_filter(layout), taken_at);
    // A failed listing and a fingerprint that cannot tell give the same none as an exception does
    // below.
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
  // A placeholder, as the type needs a value: it is either replaced by the job's result or left
  // behind by the return in the catch, so its empty text is never told.
  Result<std::optional<save_blocks::VersionFiles>> files = err(std::string());
  try {
    files = co_await rt::run_blocking(read);
  } catch (const std::exception& e) {
    co_return make_err(local(fmt::format("Failed to read the save files: {}", e.what())));
  }
  if (!files.ok()) co_return make_err(local(files.error()));
  // The read has three outcomes: a refusal, a success without files, and files. The second is kept
  // apart so that it gets its own error and not a Local text.
  if (!*files) co_return make_err(nothing_to_back_up_error());
  co_return std::move(**files);
}

rt::Task<Result<save_blocks::VersionFiles>> read_save_file_hashes(const SaveEngine& engine,
                                                                  const cache_db::LocalCache& cache,
                                                                  const SaveState& row, fs::path folder,
                                                                  std::optional<SaveUnit> unit,
                                                                  const save_blocks::KnownFileHashes* known) {
  SaveLayout layout = save_layout_for(cache, row, folder, unit, engine.emulator_rules);
  // `known` is captured as the bare pointer, so the caller keeps the hashes alive until the task
  // ends; with null, the overload without known hashes is used.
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

}  // namespace pq::save_sync
