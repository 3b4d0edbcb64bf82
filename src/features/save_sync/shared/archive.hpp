#pragma once
// ZIP archives of a save: packing a save folder into one archive, and
// unpacking the archive form of a downloaded version into a staging folder.
// Both are blocking file work: run them on the blocking pool.
//
// Unpacking takes an archive that came from outside: an entry that is a link,
// whose name is absolute or climbs out of the destination ("..") is refused,
// and the number of entries and the bytes unpacked are capped.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/result.hpp"
#include "save_sync/settings.hpp"

namespace pq::save_sync {

// One entry per file of the folder's backup listing, in listing order, named
// by its "/"-separated relative path: deflate level 6, dated 1980-01-01
// 00:00:00, Unix mode 0100644. An empty folder fails with
// "nothing_to_back_up". The archive file is created or replaced.
Status pack_save_archive(const std::filesystem::path& folder, const std::filesystem::path& archive);

// Every file entry below `destination` (created with its parents; existing
// files are overwritten, links in the way are not followed). Failures:
// "Failed to create {}: {}", "The downloaded save archive could not be
// opened: {}", "Failed to restore the save files: {}".
Status extract_save_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                            const ArchiveLimits& limits = {});

}  // namespace pq::save_sync
