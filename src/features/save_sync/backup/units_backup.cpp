#include "save_sync/backup/units_backup.hpp"

#include <algorithm>
#include <exception>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "api/path.hpp"
#include "api/request.hpp"
#include "core/hash.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/white_space.hpp"
#include "json/codec.hpp"
#include "pathmatch/path_patterns.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/log_target.hpp"
#include "save_sync/restore/restore_files.hpp"
#include "save_sync/restore/version_restore.hpp"
#include "save_sync/save_errors.hpp"
#include "save_sync/transfer/units.hpp"
#include "save_sync/transfer/versions.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

namespace {

api::Error local_error(std::string text) { return api::Error::local(std::move(text)); }

}  // namespace

rt::Task<api::ApiStatus> backup_subject_units(const SaveEngine& engine, const RunProgress& run, CancelFlag cancel,
                                              bool force) {
  const cache_db::LocalCache& cache = run.cache();
  SaveState& row = run.row();
  const fs::path save_folder = *row.save_path;
  auto cancelled = [&] { return cancel.raised(); };
  run.step(5, "reading the save files");

  // 1. The units on disk.
  auto find = [e = &engine, c = &cache, r = &row, f = &save_folder] {
    return save_units_for(*c, *r, *f, e->emulator_rules);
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
  const std::vector<SaveUnit> units = std::move(*found).value();
  auto listed = [&](const std::string& key) {
    return std::any_of(units.begin(), units.end(), [&](const SaveUnit& u) { return u.key == key; });
  };

  // 2. What the cloud and this device knew.
  const auto cloud = clone_entries_or_empty(parse_save_summary(row));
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
  {
    const LocalUnits local = row_units(row);
    for (const auto& [unit, head] : cloud) {
      if (listed(unit.key)) continue;
      if (unit.key != kFilesUnit && !is_slot_unit(unit.key) && !is_safe_unit_name(unit.label)) continue;
      auto record = local.find(unit.key);
      if (record != local.end() && (record->second.removed || record->second.base_version_id)) continue;
      cloud_only.emplace_back(unit, head);
    }
  }
  const std::int64_t count = std::max<std::int64_t>(1, std::int64_t(units.size() + cloud_only.size()));

  // 3. Each unit on disk.
  bool nothing_seen = false;
  std::optional<api::Error> last_conflict;
  std::optional<std::string> last_failure;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (cancelled()) co_return make_err(api::Error::cancelled("cancelled"));
    const SaveUnit& unit = units[i];
    const std::int64_t at = std::int64_t(i);
    const int low = int(at * 90 / count + 5);
    const int high = int((at * 90 + 90) / count + 5);
    const fs::path folder = save_unit_folder(unit, save_folder).value_or(save_folder / unit.label);
    const LocalWorld record = [&] {
      auto local = row_units(row);
      auto found = local.find(unit.key);
      return found == local.end() ? LocalWorld{} : found->second;
    }();
    std::optional<std::string> head;
    for (const auto& [u, h] : cloud)
      if (u.key == unit.key) head = h;
    const bool forced = force && record.conflict;
    const bool base_is_head = head && record.base_version_id == head;

    auto scan = co_await compute_scan_fingerprint(engine, cache, row, folder, unit);
    if (!forced && base_is_head && scan && record.fingerprint == scan) continue;
    auto files = co_await read_save_files(engine, cache, row, folder, unit);
    if (!files.ok()) {
      if (files.error() == kNothingToBackUp) {
        nothing_seen = true;
      } else {
        last_failure = fmt::format("{}: {}", unit.label, files.error());
      }
      continue;
    }
    const std::string content = save_blocks::files_fingerprint(files->files);
    const bool same_as_base = record.local_sha256 == content;
    if (!forced && same_as_base && base_is_head) {
      set_unit_fingerprint(row, unit, scan);
      continue;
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
    auto uploaded = co_await upload_save_version(engine, run, cancel, std::move(input));
    if (uploaded.ok()) {
      auto prune = [f = &folder, e = &engine,
                    now = std::uint64_t(std::max<std::int64_t>(
                        0, engine.clock ? engine.clock->unix_secs() : SystemClock::instance().unix_secs()))] {
        prune_moved_aside_folders(*f, now, e->journal_folder);
      };
      try {
        co_await rt::run_blocking(prune);
      } catch (const std::exception&) {
      }
      continue;
    }
    const api::Error error = uploaded.error();
    if (!has_error_code(error, "save_conflict")) co_return make_err(error);
    const auto conflict_head = error_head_version(error);
    if (!conflict_head) {
      clear_unit_base_version(row, unit);
    } else if (conflict_head->second == content) {
      record_unit_restore(row, unit, conflict_head->first, content, scan);
    } else if (same_as_base && !forced) {
      // Nothing changed here: the cloud's newer version of the unit is taken.
      auto restored = co_await restore_version_files(engine, run, cancel, folder, conflict_head->first, unit);
      if (!restored.ok()) co_return make_err(std::move(restored).error().error);
    } else {
      mark_unit_conflict(row, unit);
      last_conflict = error;
    }
  }

  // 4. The units only the cloud has.
  for (const auto& [unit, head] : cloud_only) {
    if (cancelled()) co_return make_err(api::Error::cancelled("cancelled"));
    const bool in_save_folder = unit.key == kFilesUnit || is_slot_unit(unit.key);
    const fs::path target = in_save_folder ? save_folder : save_folder / unit.label;
    bool created = false;
    if (!in_save_folder) {
      std::error_code ec;
      if (fs::exists(fs::symlink_status(target, ec))) continue;
      fs::create_directories(target, ec);
      if (ec) co_return make_err(local_error(fmt::format("Failed to create {}: {}", target.string(), ec.message())));
      created = true;
    }
    auto restored = co_await restore_version_files(engine, run, cancel, target, head, unit);
    if (!restored.ok()) {
      if (created) {
        std::error_code ec;
        if (fs::is_empty(target, ec) && !ec) fs::remove(target, ec);
      }
      co_return make_err(std::move(restored).error().error);
    }
  }

  // 5. The outcome of the loops.
  if (last_conflict) co_return make_err(*last_conflict);
  if (last_failure) co_return make_err(local_error(*last_failure));

  // 6. Every unit stands on its own: the whole-folder history goes.
  if (cloud_has_all_unit(row, units, nothing_seen)) {
    auto path = api::api_path("/cloud-saves/{}/units/{}", row.subject, std::string(save_blocks::kWholeSaveUnit));
    api::ApiResult<CloudSaveDetail> dropped = make_err(local_error(path.ok() ? std::string() : path.error()));
    if (path.ok()) dropped = co_await api::authorized_delete<CloudSaveDetail>(*engine.session, *path);
    if (dropped.ok()) {
      run.summarise(*dropped);
      row.base_version_id.reset();
      row.local_sha256.reset();
    } else {
      log::error(kTarget, "[save_sync] could not drop the whole-folder history of {}: {}", row.subject,
                 dropped.error().text());
    }
  }
  auto status = classify_save_status(row, parse_save_summary(row), true);
  const std::int64_t progress = status.state == SyncState::Synced ? 100 : 0;
  run.update(status.state, progress, std::move(status.message));
  co_return api::ApiStatus{};
}

}  // namespace pq::save_sync
