#pragma once
// What a save unit is and the rules of its names: a part of a save folder
// with a cloud history of its own, its key and label, the folder names a
// world may have, the folder a unit's files lie in, and the units map a row
// keeps. The units of a folder are found by these rules
// (transfer/units.hpp), and a row's status reads them too (rows/), so they
// stand below both.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cache_db/save_state.hpp"
#include "save_sync/records/sync_records.hpp"

namespace pq::save_sync {

// A part of a save folder with a cloud history of its own: "files" (the
// folder's loose files), "world:" + 16 hex digits (one subfolder), or for an
// emulated game a save slot ("battery", "state-<n>": the loose files of it).
struct SaveUnit {
  std::string key;
  std::string label;
  bool operator==(const SaveUnit&) const = default;
};

inline constexpr std::string_view kFilesUnit = "files";
SaveUnit other_files_unit();
// A unit of an emulated game's loose files that share one save slot: the key
// is the slot ("battery", "state-<n>"), its files lie directly in the save
// folder; labelled "Battery save" / "Save state <n>".
bool is_slot_unit(std::string_view key);
SaveUnit slot_unit(std::string_view slot);

// Restores of a world set the old files aside in "<world>.pylora-restore-<s>"
// inside the save folder, and a kept cloud copy of a world is
// "<world>.cloud-<seq>" beside it: neither is ever taken for a world.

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

// The row's units map; empty when the column is absent or does not decode.
LocalUnits row_units(const cache_db::SaveSyncRow& row);

}  // namespace pq::save_sync
