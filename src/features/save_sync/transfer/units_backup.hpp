#pragma once
// Saves kept world by world: the units found in a save folder (one per
// world folder, plus "files" for the loose files at its top), and the backup
// that brings each unit in line with its own cloud history, takes over the
// worlds only the cloud has, and drops the whole-folder history once every
// unit stands on its own.
//
// Restores of a world set the old files aside in "<world>.pylora-restore-<s>"
// inside the save folder, and a kept cloud copy of a world is
// "<world>.cloud-<seq>" beside it: neither is ever taken for a world.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/transfer/progress.hpp"

namespace pq::save_sync {

// A folder name a world may have: valid UTF-8, not empty, no white space at
// either end, no "." at either end, at most 256 characters, no control
// character and none of  " * / : < > ? \ |.
bool is_safe_unit_name(std::string_view name);

// The unit of a world folder: "world:" and the first 16 hex digits of the
// SHA-256 of its name; the name is the label.
SaveUnit world_unit(std::string_view folder_name);
// "files" always gives the loose-files unit, whatever the label.
SaveUnit unit_from_parts(std::string key, std::string label);
// The unit's folder: the save folder for "files", else the folder of that
// name in it; none for a label that is not one plain folder name.
std::optional<std::filesystem::path> save_unit_folder(const SaveUnit& unit, const std::filesystem::path& save_folder);

// The unit a restore of the version writes into: none for a whole-folder
// version or an id found nowhere; an error for a world without a usable
// folder name.
Result<std::optional<SaveUnit>> restore_unit_of_version(const CloudSaveDetail& detail, const std::string& version_id);

// The names of the folder's world folders, sorted bytewise: folders (not
// links) with a safe name that holds none of `skipped` and that no pattern
// matches (as "name" or "name/"). A folder "<world>.cloud-<digits>" beside a
// listed world is a kept cloud copy and left out. "Failed to read {}: {}"
// when the folder cannot be read.
Result<std::vector<std::string>> list_unit_folders(const std::filesystem::path& folder,
                                                   const std::vector<std::string>& patterns,
                                                   const std::vector<std::string>& skipped);
// True when a regular file no pattern matches lies directly in the folder.
Result<bool> has_loose_files(const std::filesystem::path& folder, const std::vector<std::string>& patterns);

// The backup of a subject kept per unit, run by `backup_subject` inside the
// subject's registration. The run's row is changed in place and written.
rt::Task<api::ApiStatus> backup_subject_units(const SaveEngine& engine, const RunProgress& run, CancelFlag cancel,
                                              bool force);

}  // namespace pq::save_sync
