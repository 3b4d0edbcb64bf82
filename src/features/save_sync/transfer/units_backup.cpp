/*
 * Backs up a save folder unit by unit and holds the rules for naming, finding and locating those
 * units. `backup_subject_units` lists the units on disk, compares them with the cloud's heads and
 * the row's own records, uploads or restores each one as needed, and then fetches the units only
 * the cloud has. The row is the shared state throughout: each step reads its unit records afresh
 * because earlier steps may have rewritten them. The whole-folder history is dropped last, after
 * the loops have ended without a conflict or failure.
 */
#include "save_sync/transfer/units_backup.hpp"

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
#include "save_sync/save_errors.hpp"
#include "save_sync/transfer/restore_files.hpp"
#include "save_sync/transfer/units.hpp"
#include "save_sync/transfer/versions.hpp"

namespace pq::save_sync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCloudCopyMarker = ".cloud-";

// "<world>.cloud-<digits>" where <world> is one of `worlds`.
bool is_cloud_copy_of_a_world(const std::string& name, const std::set<std::string>& worlds) {
  for (auto at = name.rfind(kCloudCopyMarker); at != std::string::npos && at > 0;
       at = name.rfind(kCloudCopyMarker, at - 1)) {
    const std::string_view digits = std::string_view(name).substr(at + kCloudCopyMarker.size());
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    // "Base.cloud-12" is a copy only while "Base" is itself among the names; without it the folder
    // counts as a world of its own.
    if (worlds.contains(name.substr(0, at))) return true;
    return false;
  }
  return false;
}

api::Error local_error(std::string text) { return api::Error::local(std::move(text)); }

}  // namespace

bool is_safe_unit_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < name.size();) {
    char32_t c = 0;
    std::size_t len = detail::utf8_sequence_at(name, i, c);
    // A length of zero marks bytes that are not valid UTF-8; going on would also never advance
    // `i`.
    if (len == 0) return false;
    chars.push_back(c);
    i += len;
  }
  // The limit counts code points, not bytes, so a name in a non-Latin script may be longer than
  // 256 bytes. `chars` holds at least one element here, as the name is not empty.
  if (chars.size() > 256 || is_white_space(chars.front()) || is_white_space(chars.back())) return false;
  for (char32_t c : chars) {
    if (c <= 31 || (c >= 127 && c <= 159)) return false;
    // The test for ASCII must come before the cast: U+012A cut down to one byte would be 0x2A, the
    // "*", and a harmless letter would be refused.
    if (c < 128 && std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// The key depends on the name alone, so a renamed folder becomes another unit. A hash cannot be
// turned back into a name, which is why the label has to travel with the key.
SaveUnit world_unit(std::string_view folder_name) {
  return SaveUnit{"world:" + sha256_hex(folder_name).substr(0, 16), std::string(folder_name)};
}

SaveUnit unit_from_parts(std::string key, std::string label) {
  if (key == kFilesUnit) return other_files_unit();
  return SaveUnit{std::move(key), std::move(label)};
}

std::optional<fs::path> save_unit_folder(const SaveUnit& unit, const fs::path& save_folder) {
  // Files and slot units have no folder of their own; they lie directly in the save folder.
  if (unit.key == kFilesUnit || is_slot_unit(unit.key)) return save_folder;
  const std::string& l = unit.label;
  // The label is joined to the save folder below, so it must be a single name: ".." would lead to
  // the parent and "a/b" to a deeper folder.
  if (l.empty() || l == "." || l == ".." || l.find_first_of("/\\:") != std::string::npos) return std::nullopt;
  return save_folder / l;
}

Result<std::optional<SaveUnit>> restore_unit_of_version(const CloudSaveDetail& detail, const std::string& version_id) {
  const save_blocks::CloudSaveVersion* version = nullptr;
  for (const auto& v : detail.versions)
    if (v.id == version_id) {
      version = &v;
      break;
    }
  // The head is tried only when the version list lacks the id. `version` points into `detail`
  // either way.
  if (!version && detail.head && detail.head->id == version_id) version = &*detail.head;
  if (!version) return std::optional<SaveUnit>();
  const std::string& key = version->unit_key;
  if (key == kFilesUnit) return std::optional<SaveUnit>(other_files_unit());
  if (is_slot_unit(key)) return std::optional<SaveUnit>(slot_unit(key));
  if (key.size() > 5 && key.starts_with("world:")) {
    for (const auto& unit : detail.units) {
      if (unit.unit_key != key) continue;
      // Only the first unit entry with this key is considered; if its label is missing or
      // unusable, the loop ends and the error below is returned.
      if (unit.label && is_safe_unit_name(*unit.label)) return std::optional<SaveUnit>(SaveUnit{key, *unit.label});
      break;
    }
    return err("This saved world has no folder name Pylora can restore into.");
  }
  return std::optional<SaveUnit>();
}

Result<std::vector<std::string>> list_unit_folders(const fs::path& folder, const std::vector<std::string>& patterns,
                                                   const std::vector<std::string>& skipped) {
  const pathmatch::PathPatternSet set = pathmatch::compile_path_glob(patterns);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // Captures `ec` by reference, so the message names the error current at the time of the call,
  // not the one at this line.
  auto failed = [&] { return err(fmt::format("Failed to read {}: {}", folder.string(), ec.message())); };
  if (ec) return failed();
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return failed();
    std::error_code type_ec;
    // Looks at the entry itself and does not follow links, so a link to a folder is not taken for
    // a world. The separate error code lets one unreadable entry be skipped without failing the
    // listing.
    const auto status = it->symlink_status(type_ec);
    if (type_ec || !fs::is_directory(status)) continue;
    const std::string name = it->path().filename().string();
    if (!is_safe_unit_name(name)) continue;
    if (std::any_of(skipped.begin(), skipped.end(),
                    [&](const std::string& s) { return name.find(s) != std::string::npos; }))
      continue;
    // The name is tried with a trailing slash too, so that patterns written for folders also
    // apply.
    if (!patterns.empty() && (pathmatch::glob_matches_path(set, name) || pathmatch::glob_matches_path(set, name + "/")))
      continue;
    names.push_back(name);
  }
  // A failed increment turns the iterator into the end iterator and so leaves the loop. Without
  // this check a partial listing would be returned as if complete, and the units missing from it
  // would look deleted.
  if (ec) return failed();
  // A kept cloud copy beside its world holds that world's files, not a
  // world of its own.
  const std::set<std::string> all(names.begin(), names.end());
  // `all` is a separate copy because erase_if moves elements about while it runs; testing against
  // `names` itself could miss a world.
  std::erase_if(names, [&](const std::string& n) { return is_cloud_copy_of_a_world(n, all); });
  std::sort(names.begin(), names.end());
  return names;
}

Result<bool> has_loose_files(const fs::path& folder, const std::vector<std::string>& patterns) {
  const pathmatch::PathPatternSet set = pathmatch::compile_path_glob(patterns);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return err(fmt::format("Failed to read {}: {}", folder.string(), ec.message()));
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!fs::is_regular_file(it->symlink_status(type_ec)) || type_ec) continue;
    // The lossy conversion lets a file whose name is not valid UTF-8 still be matched and counted.
    const std::string name = utf8_lossy(it->path().filename().native());
    if (!patterns.empty() && pathmatch::glob_matches_path(set, name)) continue;
    return true;
  }
  if (ec) return err(fmt::format("Failed to read {}: {}", folder.string(), ec.message()));
  return false;
}

rt::Task<api::ApiStatus> backup_subject_units(const SaveEngine& engine, const RunProgress& run, CancelFlag cancel,
                                              bool force) {
  const cache_db::LocalCache& cache = run.cache();
  SaveState& row = run.row();
  // Needs a row with a save path; the path is copied, so later changes to the row do not affect
  // it.
  const fs::path save_folder = *row.save_path;
  auto cancelled = [&] { return cancel.raised(); };
  run.step(5, "reading the save files");

  // 1. The units on disk.
  auto find = [e = &engine, c = &cache, r = &row, f = &save_folder] {
    return save_units_for(*c, *r, *f, e->emulator_rules);
  };
  // Still empty after the call when the job threw; otherwise it holds the job's own result. Both
  // kinds of failure end the backup before any unit is judged missing.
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
      // Only a unit once tied to a cloud version can count as deleted here. One without a base is
      // left alone and may be fetched as a cloud-only unit below.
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
      // A unit removed on this device, or one that still has a base, is not fetched again.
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
    // Gives each unit an equal slice of the range from 5 to 95. With two units on disk and one
    // only in the cloud, count is 3 and the slices are 5 to 35 and 35 to 65.
    const int low = int(at * 90 / count + 5);
    const int high = int((at * 90 + 90) / count + 5);
    const fs::path folder = save_unit_folder(unit, save_folder).value_or(save_folder / unit.label);
    // Read from the row on each turn; a unit without a record gets a default one, which has no
    // base and so goes on to the upload.
    const LocalWorld record = [&] {
      auto local = row_units(row);
      auto found = local.find(unit.key);
      return found == local.end() ? LocalWorld{} : found->second;
    }();
    std::optional<std::string> head;
    for (const auto& [u, h] : cloud)
      if (u.key == unit.key) head = h;
    // Forcing applies only to units already marked as in conflict; the others take the normal path
    // even in a forced run.
    const bool forced = force && record.conflict;
    // The test for a head comes first because two empty optionals compare equal, and a unit
    // unknown to the cloud would pass as up to date.
    const bool base_is_head = head && record.base_version_id == head;

    auto scan = co_await compute_scan_fingerprint(engine, cache, row, folder, unit);
    // The first and cheaper way out: an unchanged scan means the files need not be read. A scan
    // that could not be made never counts as a match.
    if (!forced && base_is_head && scan && record.fingerprint == scan) continue;
    auto files = co_await read_save_files(engine, cache, row, folder, unit);
    if (!files.ok()) {
      // An empty unit is no failure and is only noted for the check in step 6. Other read errors
      // are kept while the remaining units still get their turn; the last one is reported at the
      // end.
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
      // The scan differs but the contents do not, as after a file was merely rewritten. Storing
      // the new scan lets the next run stop at the earlier check.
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
      // The clock is clamped at 0 before the cast, since a negative time would become a huge
      // unsigned one. An exception from pruning is dropped because the upload has already
      // succeeded.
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
    // Any other upload error ends the whole run; a conflict is settled for this unit alone and the
    // loop goes on.
    if (!has_error_code(error, "save_conflict")) co_return make_err(error);
    const auto conflict_head = error_head_version(error);
    // Without a head there is nothing to compare with, so only the unit's base is forgotten and no
    // conflict is reported.
    if (!conflict_head) {
      clear_unit_base_version(row, unit);
    } else if (conflict_head->second == content) {
      // The cloud's head already has these very contents, so the unit is tied to that version
      // without any transfer.
      record_unit_restore(row, unit, conflict_head->first, content, scan);
    } else if (same_as_base && !forced) {
      // Nothing changed here: the cloud's newer version of the unit is taken.
      auto restored = co_await restore_version_files(engine, run, cancel, folder, conflict_head->first, unit);
      if (!restored.ok()) co_return make_err(std::move(restored).error().error);
    } else {
      // Both sides changed, or the upload was forced: neither copy is touched, and the error is
      // returned only after the cloud-only units have been handled.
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
      // Anything already holding the name, even a dangling link, is left as it is and the unit is
      // skipped.
      if (fs::exists(fs::symlink_status(target, ec))) continue;
      fs::create_directories(target, ec);
      if (ec) co_return make_err(local_error(fmt::format("Failed to create {}: {}", target.string(), ec.message())));
      created = true;
    }
    auto restored = co_await restore_version_files(engine, run, cancel, target, head, unit);
    if (!restored.ok()) {
      // Removes the folder only if this run created it and it is still empty, so a failed restore
      // leaves no empty world behind for the next listing to find.
      if (created) {
        std::error_code ec;
        if (fs::is_empty(target, ec) && !ec) fs::remove(target, ec);
      }
      co_return make_err(std::move(restored).error().error);
    }
  }

  // 5. The outcome of the loops.
  if (last_conflict) co_return make_err(*last_conflict);
  // A conflict outranks a read failure. Either one returns here, before the whole-folder history
  // can be dropped.
  if (last_failure) co_return make_err(local_error(*last_failure));

  // 6. Every unit stands on its own: the whole-folder history goes.
  if (cloud_has_all_unit(row, units, nothing_seen)) {
    auto path = api::api_path("/cloud-saves/{}/units/{}", row.subject, std::string(save_blocks::kWholeSaveUnit));
    // Starts out as an error, so a path that could not be built ends in the log branch below
    // without a request.
    api::ApiResult<CloudSaveDetail> dropped = make_err(local_error(path.ok() ? std::string() : path.error()));
    if (path.ok()) dropped = co_await api::authorized_delete<CloudSaveDetail>(*engine.session, *path);
    if (dropped.ok()) {
      run.summarise(*dropped);
      // The row's own base and hash described the whole-folder history; the units keep theirs in
      // their own records.
      row.base_version_id.reset();
      row.local_sha256.reset();
    } else {
      // A failed drop is only logged: the units are already dealt with, so the run still succeeds
      // and the row keeps its base.
      log::error(kTarget, "[save_sync] could not drop the whole-folder history of {}: {}", row.subject,
                 dropped.error().text());
    }
  }
  // The summary is parsed again because dropping the history may have replaced it since the start
  // of the run.
  auto status = classify_save_status(row, parse_save_summary(row), true);
  const std::int64_t progress = status.state == SyncState::Synced ? 100 : 0;
  run.update(status.state, progress, std::move(status.message));
  co_return api::ApiStatus{};
}

}  // namespace pq::save_sync
