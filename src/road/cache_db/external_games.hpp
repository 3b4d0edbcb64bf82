#pragma once
// Machine-local rows shared by save sync, game discovery, the emulator code
// and the local-storage worker: the external games of this machine, the keys
// of external games the user removed, and the measured install sizes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache_db/db.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "records/mirror_entry.hpp"

namespace pq::cache_db {

// One "local_install_size" row.
struct InstallSizeRow {
  std::string item_key;
  std::string install_path;
  std::uint64_t bytes = 0;
  std::string source;  // where the figure came from
  UtcTime measured_at;

  bool operator==(const InstallSizeRow&) const = default;
};

// In key order. Never fails: a broken database reads as no external games,
// and a payload that does not decode is left out. An entry not marked as
// installed here is marked so when its chosen launch executable exists, or
// (without an executable launch) when its install folder exists; emulated
// games are never switched.
std::vector<records::MirrorEntry> load_external_games(const LocalCache& cache);
// The stored payloads as they are, in key order; a broken database reads as none.
std::vector<std::string> load_external_game_payloads(const LocalCache& cache);
// The installed-here mark an entry loads with (see load_external_games).
bool installed_here_on_load(records::LibrarySource source, bool installed_here,
                            const std::optional<std::string>& install_path,
                            const std::optional<records::LaunchSpec>& launch,
                            const std::optional<records::LaunchSpec>& launch_override);
Status delete_external_game_row(const LocalCache& cache, std::string_view key);

// A missing or unreadable list reads as empty; only database errors fail.
Result<std::vector<std::string>> load_removed_external_games(const LocalCache& cache);
// Replaces the whole list.
Status store_removed_external_games(const LocalCache& cache, const std::vector<std::string>& keys);
// Reads the list, appends the keys it lacks and stores it inside one write
// transaction, so two callers adding at once both keep their keys.
Status add_removed_external_games(const LocalCache& cache, const std::vector<std::string>& keys);

// Rows with an unreadable measured_at are left out; a stored count of zero or
// below reads as 0.
Result<std::vector<InstallSizeRow>> load_install_sizes(const LocalCache& cache);
// Counts above the largest signed 64-bit value are stored as that value.
Status store_install_size(const LocalCache& cache, const InstallSizeRow& row);
Status delete_install_size(const LocalCache& cache, std::string_view item_key);

}  // namespace pq::cache_db
