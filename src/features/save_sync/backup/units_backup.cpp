#include "save_sync/backup/units_backup.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "api/path.hpp"
#include "api/request.hpp"
#include "core/hash.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/white_space.hpp"
#include "json/codec.hpp"
#include "pathmatch/path_patterns.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/log_target.hpp"
#include "save_sync/restore/restore_files.hpp"
#include "save_sync/restore/version_restore.hpp"
#include "save_sync/save_errors.hpp"
#include "save_sync/shared/units.hpp"
#include "save_sync/transfer/versions.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

namespace {

api::Error local_error(std::string text) { return api::Error::local(std::move(text)); }

// One backup of a subject kept per unit: what each step works with.
struct UnitsRun {
  const SaveEngine& engine;
  const RunProgress& run;
  CancelFlag cancel;
  bool force = false;
  bool read_content = false;
  const cache_db::LocalCache& cache;
  SaveState& row;
  fs::path save_folder;
};

// What the loop over the units on disk found besides uploads.
struct UnitsTally {
  bool nothing_seen = false;
  std::optional<api::Error> last_conflict;
  std::optional<std::string> last_failure;
};

// 1. The units on disk.
rt::Task<api::ApiResult<std::vector<SaveUnit>>> units_on_disk(const UnitsRun& r) {
  auto find = [e = &r.engine, c = &r.cache, row = &r.row, f = &r.save_folder] {
    return save_units_for(*c, *row, *f, e->emulator_rules);
  };
  std::optional<Result<std::vector<SaveUnit>>> found;
  std::string task_failure;
  try {
    found = co_await rt::run_blocking(find);
  } catch (const std::exception& e) {
    task_failure = e.what();
  }
  if (!found) co_return make_err(local_error(fmt::format("Failed to read the save folder: {}", task_failure)));
  if (!found->ok()) co_return make_err(local_error(fmt::format("Failed to read the save folder: {}", found->error())));
  co_return std::move(*found).value();
}

// 2. What the cloud and this device knew: a unit backed up before and gone
// from the disk is marked removed; the units only the cloud has, with their
// heads, are those this device never took or dropped.
std::vector<std::pair<SaveUnit, std::string>> units_only_in_cloud(
    SaveState& row, const std::vector<std::pair<SaveUnit, std::string>>& cloud,
    const std::function<bool(const std::string&)>& listed) {
  {
    LocalUnits local = row_units(row);
    bool gone = false;
    for (auto& [key, record] : local) {
      if (listed(key) || !record.base_version_id || record.removed) continue;
      // Deleted here: it stays in the cloud and is not brought back.
      record.removed = true;
      record.conflict = false;
      gone = true;
    }
    if (gone) row.units = units_column_text(local);
  }
  std::vector<std::pair<SaveUnit, std::string>> cloud_only;
  const LocalUnits local = row_units(row);
  for (const auto& [unit, head] : cloud) {
    if (listed(unit.key)) continue;
    if (unit.key != kFilesUnit && !is_slot_unit(unit.key) && !is_safe_unit_name(unit.label)) continue;
    auto record = local.find(unit.key);
    if (record != local.end() && (record->second.removed || record->second.base_version_id)) continue;
    cloud_only.emplace_back(unit, head);
  }
  return cloud_only;
}

// The old aside folders beside a unit's folder pruned after its upload, on
// the blocking pool; the outcome is not told.
rt::Task<void> prune_unit_aside(const SaveEngine& engine, const fs::path& folder) {
  auto prune = [f = &folder, e = &engine,
                now = std::uint64_t(std::max<std::int64_t>(
                    0, engine.clock ? engine.clock->unix_secs() : SystemClock::instance().unix_secs()))] {
    prune_moved_aside_folders(*f, now, e->journal_folder);
  };
  try {
    co_await rt::run_blocking(prune);
  } catch (const std::exception&) {
  }
}

// What a unit's upload went up with, for the settling of its conflict.
struct UnitUpload {
  std::string content;
  std::optional<std::string> scan;
  bool same_as_base = false;
  bool forced = false;
};

// A refused upload of one unit: any error but a conflict is the run's; a
// conflict with no head clears the unit's base, one whose head is this very
// content records it, one where nothing changed here takes the cloud's
// version, and any other marks the unit.
rt::Task<api::ApiStatus> settle_unit_conflict(const UnitsRun& r, const SaveUnit& unit, const fs::path& folder,
                                              api::Error error, UnitUpload up, UnitsTally& tally) {
  SaveState& row = r.row;
  if (!has_error_code(error, "save_conflict")) co_return make_err(error);
  const auto conflict_head = error_head_version(error);
  if (!conflict_head) {
    clear_unit_base_version(row, unit);
  } else if (conflict_head->second == up.content) {
    record_unit_restore(row, unit, conflict_head->first, up.content, up.scan);
  } else if (up.same_as_base && !up.forced) {
    // Nothing changed here: the cloud's newer version of the unit is taken.
    auto restored = co_await restore_version_files(r.engine, r.run, r.cancel, folder, conflict_head->first, unit);
    if (!restored.ok()) co_return make_err(std::move(restored).error().error);
  } else {
    mark_unit_conflict(row, unit);
    tally.last_conflict = error;
  }
  co_return api::ApiStatus{};
}

// 3. One unit on disk, its share of the run between `low` and `high`:
// skipped when unchanged, else uploaded; a conflict takes the cloud's
// version when nothing changed here, or marks the unit.
rt::Task<api::ApiStatus> back_up_unit(const UnitsRun& r, const SaveUnit& unit, std::optional<std::string> head, int low,
                                      int high, UnitsTally& tally) {
  const SaveEngine& engine = r.engine;
  SaveState& row = r.row;
  const fs::path folder = save_unit_folder(unit, r.save_folder).value_or(r.save_folder / unit.label);
  const LocalWorld record = [&] {
    auto local = row_units(row);
    auto found = local.find(unit.key);
    return found == local.end() ? LocalWorld{} : found->second;
  }();
  const bool forced = r.force && record.conflict;
  const bool base_is_head = head && record.base_version_id == head;

  auto scan = co_await compute_scan_fingerprint(engine, r.cache, row, folder, unit);
  if (!forced && !r.read_content && base_is_head && scan && record.fingerprint == scan) co_return api::ApiStatus{};
  auto files = co_await read_save_files(engine, r.cache, row, folder, unit);
  if (!files.ok()) {
    if (is_nothing_to_back_up(files.error())) {
      tally.nothing_seen = true;
    } else {
      tally.last_failure = fmt::format("{}: {}", unit.label, files.error().text());
    }
    co_return api::ApiStatus{};
  }
  const std::string content = save_blocks::files_fingerprint(files->files);
  const bool same_as_base = record.local_sha256 == content;
  if (!forced && same_as_base && base_is_head) {
    set_unit_fingerprint(row, unit, scan);
    co_return api::ApiStatus{};
  }
  UploadInput input;
  input.location = save_blocks::SaveLocation{folder, std::nullopt};
  input.files = std::move(files->files);
  input.content_fingerprint = content;
  input.scan_fingerprint = scan;
  input.start_share = 20;
  input.unit = unit;
  input.low = low;
  input.high = high;
  input.force = forced;
  auto uploaded = co_await upload_save_version(engine, r.run, r.cancel, std::move(input));
  if (uploaded.ok()) {
    co_await prune_unit_aside(engine, folder);
    co_return api::ApiStatus{};
  }
  // Named before the call: g++ 12 destroys a temporary built inside a
  // co_await expression twice.
  api::Error refused = uploaded.error();
  UnitUpload up{content, std::move(scan), same_as_base, forced};
  auto settled = co_await settle_unit_conflict(r, unit, folder, std::move(refused), std::move(up), tally);
  co_return settled;
}

// 4. A unit only the cloud has, restored into its folder (made for a world,
// and removed again when the restore fails and leaves it empty); a world
// whose name is taken on disk is left alone.
rt::Task<api::ApiStatus> take_cloud_only_unit(const UnitsRun& r, const SaveUnit& unit, const std::string& head) {
  const bool in_save_folder = unit.key == kFilesUnit || is_slot_unit(unit.key);
  const fs::path target = in_save_folder ? r.save_folder : r.save_folder / unit.label;
  bool created = false;
  if (!in_save_folder) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec))) co_return api::ApiStatus{};
    fs::create_directories(target, ec);
    if (ec) co_return make_err(local_error(fmt::format("Failed to create {}: {}", target.string(), ec.message())));
    created = true;
  }
  auto restored = co_await restore_version_files(r.engine, r.run, r.cancel, target, head, unit);
  if (!restored.ok()) {
    if (created) {
      std::error_code ec;
      if (fs::is_empty(target, ec) && !ec) fs::remove(target, ec);
    }
    co_return make_err(std::move(restored).error().error);
  }
  co_return api::ApiStatus{};
}

// 6. Every unit stands on its own: the whole-folder history goes (a failure
// to drop it is logged, the backup stands).
rt::Task<void> drop_whole_folder_history(const UnitsRun& r) {
  SaveState& row = r.row;
  auto path = api::api_path("/cloud-saves/{}/units/{}", row.subject, std::string(save_blocks::kWholeSaveUnit));
  api::ApiResult<CloudSaveDetail> dropped = make_err(local_error(path.ok() ? std::string() : path.error()));
  if (path.ok()) dropped = co_await api::authorized_delete<CloudSaveDetail>(*r.engine.session, *path);
  if (dropped.ok()) {
    r.run.summarise(*dropped);
    row.base_version_id.reset();
    row.local_sha256.reset();
  } else {
    log::error(kTarget, "[save_sync] could not drop the whole-folder history of {}: {}", row.subject,
               dropped.error().text());
  }
}

}  // namespace

rt::Task<api::ApiStatus> backup_subject_units(const SaveEngine& engine, const RunProgress& run, CancelFlag cancel,
                                              bool force, bool read_content) {
  const UnitsRun r{engine, run, std::move(cancel), force, read_content, run.cache(), run.row(), *run.row().save_path};
  SaveState& row = r.row;
  run.step(5, "reading the save files");

  PQ_CO_TRY(const std::vector<SaveUnit> units, co_await units_on_disk(r));
  const std::function<bool(const std::string&)> listed = [&](const std::string& key) {
    return std::any_of(units.begin(), units.end(), [&](const SaveUnit& u) { return u.key == key; });
  };
  const auto cloud = clone_entries_or_empty(parse_save_summary(row));
  const auto cloud_only = units_only_in_cloud(row, cloud, listed);
  const std::int64_t count = std::max<std::int64_t>(1, std::int64_t(units.size() + cloud_only.size()));

  UnitsTally tally;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (r.cancel.raised()) co_return make_err(api::Error::cancelled("cancelled"));
    const SaveUnit& unit = units[i];
    const std::int64_t at = std::int64_t(i);
    std::optional<std::string> head;
    for (const auto& [u, h] : cloud)
      if (u.key == unit.key) head = h;
    PQ_CO_TRY_STATUS(co_await back_up_unit(r, unit, std::move(head), int(at * 90 / count + 5),
                                           int((at * 90 + 90) / count + 5), tally));
  }
  for (const auto& [unit, head] : cloud_only) {
    if (r.cancel.raised()) co_return make_err(api::Error::cancelled("cancelled"));
    PQ_CO_TRY_STATUS(co_await take_cloud_only_unit(r, unit, head));
  }

  // 5. The outcome of the loops.
  if (tally.last_conflict) co_return make_err(*tally.last_conflict);
  if (tally.last_failure) co_return make_err(local_error(*tally.last_failure));
  if (cloud_has_all_unit(row, units, tally.nothing_seen)) co_await drop_whole_folder_history(r);
  auto status = classify_save_status(row, parse_save_summary(row), true);
  const std::int64_t progress = status.state == SyncState::Synced ? 100 : 0;
  run.update(status.state, progress, std::move(status.message));
  co_return api::ApiStatus{};
}

}  // namespace pq::save_sync
