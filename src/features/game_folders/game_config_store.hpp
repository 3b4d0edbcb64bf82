#pragma once
// The game configurations Windows records per user (one registry subkey per
// recognised game executable, with its path, a type and the last access),
// the newest access under a folder, and profile sub-folders in either the
// current or the older folder layout.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/time.hpp"

namespace pq::platform {
class WindowsEnvironment;
}

namespace pq::game_folders {

struct DiscoveryEntry {
  std::filesystem::path exe;  // host path, through canonical_path_text
  std::optional<std::uint32_t> gcs_type;
  std::optional<UtcTime> last_accessed;  // only when plausible
  bool from_game_config_store = false;
};

// Counters for the discovery pass's log line; `entries.size()` is "usable".
struct GameConfigStoreScan {
  std::vector<DiscoveryEntry> entries;  // registry order
  bool opened = false;
  std::uint64_t children = 0;
  std::uint64_t unreadable = 0;
  std::uint64_t no_exe = 0;
  std::uint64_t folder_path = 0;
  std::uint64_t gone = 0;
  std::uint64_t exe_missing = 0;
};

// Reads HKEY_CURRENT_USER\System\GameConfigStore\Children of the
// environment; the Windows paths are looked at through its drives. An
// access time before 2000 or more than a day after `clock`'s now is dropped.
GameConfigStoreScan game_config_store_entries(const platform::WindowsEnvironment& env,
                                              const Clock& clock = SystemClock::instance());

// The latest access among the entries whose executable lies in the folder
// (by path key, whole components only).
std::optional<UtcTime> latest_access_under(const std::vector<DiscoveryEntry>& entries,
                                           const std::filesystem::path& folder);

// The later of a stored RFC 3339 text and a time; the time is written in UTC
// with three fraction digits and "Z". An equal instant keeps the text.
std::optional<std::string> later_time_text(const std::optional<std::string>& current,
                                           const std::optional<UtcTime>& candidate);

struct ProfileFolderSpec {
  std::vector<std::string> current;
  std::vector<std::string> older;
};
inline const ProfileFolderSpec kDocumentsFolder{{"Documents"}, {"My Documents"}};
inline const ProfileFolderSpec kRoamingFolder{{"AppData", "Roaming"}, {"Application Data"}};
inline const ProfileFolderSpec kLocalFolder{{"AppData", "Local"}, {"Local Settings", "Application Data"}};

// The current layout's folder when it exists, else the older one's when that
// exists, else the current layout's path.
std::filesystem::path profile_subfolder(const std::filesystem::path& profile, const ProfileFolderSpec& spec);

}  // namespace pq::game_folders
