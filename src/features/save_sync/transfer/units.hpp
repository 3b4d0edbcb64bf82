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
#include "save_blocks/version_files.hpp"
#include "save_blocks/version_records.hpp"
#include "save_sync/rows/rows.hpp"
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

}  // namespace pq::save_sync
