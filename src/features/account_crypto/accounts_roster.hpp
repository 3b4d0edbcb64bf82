#pragma once
// The file of remembered accounts in the roaming app-data folder.
#include <filesystem>
#include <string_view>

#include "account_crypto/records.hpp"
#include "core/result.hpp"

namespace pq::account_crypto {

inline constexpr std::string_view kAccountsRosterFile = "accounts-roster.json";

// Reads the roster with its accounts oldest first by `created_at` (equal
// times keep their stored order). A missing file, one that cannot be read
// and one that does not hold a roster all give an empty roster; a file with
// text that does not read as a roster is first moved aside to
// "accounts-roster.json.corrupt-<n>" so that no later write loses it.
AccountsRoster load_accounts_roster(const std::filesystem::path& file);

// Writes the roster indented by two spaces, replacing the file whole and
// creating its folder when missing.
Status save_accounts_roster(const std::filesystem::path& file, const AccountsRoster& roster);

}  // namespace pq::account_crypto
