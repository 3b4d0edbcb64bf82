#pragma once
// What the transfer code works on for one save or one unit of it: the
// folders, the file-name prefix and the patterns of files left out, and the
// emulator save slot a set of files shares.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cache_db/db.hpp"
#include "core/result.hpp"
#include "save_blocks/save_folder.hpp"
#include "save_blocks/version_files.hpp"
#include "save_blocks/version_records.hpp"
#include "save_sync/records/cloud_records.hpp"
#include "save_sync/rows/rows.hpp"
#include "save_sync/save_units.hpp"
#include "save_sync/settings.hpp"

namespace pq::save_sync {

// One save, or one unit of it, as the transfer code reads or writes it.
struct SaveLayout {
  save_blocks::SaveLocation location;
  std::optional<std::string> file_prefix;
  std::vector<std::string> exclude;
  bool operator==(const SaveLayout& other) const {
    return location.save_folder == other.location.save_folder && location.state_folder == other.location.state_folder &&
           file_prefix == other.file_prefix && exclude == other.exclude;
  }
};

// The slot every classified file shares, judged by the last path segment;
// none when no file is classified or two classified files differ.
std::optional<std::string> shared_save_slot(std::span<const save_blocks::FileEntry> files,
                                            const EmulatorSaveRules& rules);

// For "external:<server id>": the emulator kind of the cache's emulated game
// with that server record (the record's kind, else the entry's, else "").
// None for other subjects and when no such game is cached.
std::optional<std::string> external_emulator_key(const cache_db::LocalCache& cache, std::string_view subject);

// The row's own patterns, the player's (re-rooted into a world unit), and for
// an emulated game the catalogue's patterns and its firmware folders.
std::vector<std::string> save_exclusion_patterns(const cache_db::LocalCache& cache, const SaveState& row,
                                                 const std::optional<SaveUnit>& unit, const EmulatorSaveRules& rules);

// ---- a row's records of its units

void record_unit_sync(SaveState& row, const SaveUnit& unit, const std::string& version_id, const std::string& digest,
                      std::optional<std::string> fingerprint);
void set_unit_fingerprint(SaveState& row, const SaveUnit& unit, std::optional<std::string> fingerprint);
void clear_unit_base_version(SaveState& row, const SaveUnit& unit);
void record_unit_restore(SaveState& row, const SaveUnit& unit, std::optional<std::string> version_id,
                         std::optional<std::string> digest, std::optional<std::string> fingerprint);
void mark_unit_conflict(SaveState& row, const SaveUnit& unit);
void record_unit_upload(SaveState& row, const SaveUnit& unit, const std::string& digest,
                        std::optional<std::string> version_id, std::optional<std::string> fingerprint,
                        const std::string& backup_time);
std::optional<std::string> unit_base_version(const SaveState& row, std::string_view key);

// The patterns a save (or one of its units) leaves out: the row's own
// patterns as they are, then the player's, re-rooted into a world unit, then
// `emulator_patterns` (the emulator catalogue's, for an emulated game) and its
// firmware folders when the game has an emulator key.
std::vector<std::string> save_exclusion_patterns(const SaveState& row, const std::optional<SaveUnit>& unit,
                                                 const std::optional<std::vector<std::string>>& emulator_patterns);

// The whole save in `folder` (with the row's state folder and prefix), or,
// with a unit, the unit's own folder alone; the loose-files unit leaves every
// subfolder out.
// The units of a subject's save folder: one per world folder, and for the
// files directly in it, for an emulated game one per save slot its
// emulator's lists give them (the files no slot takes stay in "files");
// otherwise "files" when there is any. Sorted by key; "Failed to read {}: {}"
// when the folder cannot be read.
Result<std::vector<SaveUnit>> save_units_for(const cache_db::LocalCache& cache, const SaveState& row,
                                             const std::filesystem::path& folder, const EmulatorSaveRules& rules);

SaveLayout save_layout_for(const cache_db::LocalCache& cache, const SaveState& row, const std::filesystem::path& folder,
                           const std::optional<SaveUnit>& unit, const EmulatorSaveRules& rules);

// The files the layout lists: its prefix, without what it leaves out.
save_blocks::ListingFilter listing_filter(const SaveLayout& layout);

// What a restore puts between a folder's name and its seconds to name the
// folder it set the old files aside in; such a folder is never a world.
inline constexpr std::string_view kAsideMarker = ".pylora-restore-";

// ---- units: one per world folder of a save folder, plus "files" for the
// loose files at its top (their names: save_units.hpp).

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

}  // namespace pq::save_sync
