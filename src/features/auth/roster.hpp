#pragma once
// The roster file "accounts-roster.json": the accounts remembered on this
// device and the active one. It holds no secret.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "auth/credentials.hpp"
#include "auth/records.hpp"

namespace pq::auth {

inline constexpr std::string_view kRosterFileName = "accounts-roster.json";

class RosterFile {
 public:
  // `roaming_root` is the per-user roaming data folder (none when it cannot
  // be determined); the file lies in its folder named after `identifier`.
  RosterFile(std::optional<std::filesystem::path> roaming_root, std::function<std::string()> identifier);
  // $XDG_DATA_HOME (or ~/.local/share) and the program's identifier.
  static RosterFile for_current_user(const AppIdentifier& identifier);

  // The file's path; creates its folder. "No application data directory" or
  // "Failed to create app data dir: {}".
  WalletResult<std::filesystem::path> path() const;

  // Never fails: a missing, unreadable or unparsable file is an empty
  // roster. A file whose text does not parse is moved aside first
  // ("accounts-roster.json.corrupt-<n>") so that no later write loses it.
  AccountsRoster read() const;

  // Replaces the file whole, pretty-printed; "roster write: {}" on failure.
  WalletStatus write(const std::optional<std::string>& active, const std::vector<RememberedAccount>& accounts) const;

 private:
  std::optional<std::filesystem::path> root_;
  std::function<std::string()> identifier_;
};

// Oldest first by created_at; equal times keep their order.
void sort_roster_accounts(std::vector<RememberedAccount>& accounts);

}  // namespace pq::auth
