/*
 * Loads the remembered accounts from a JSON file, orders them by creation time and writes them
 * back as pretty JSON. A missing, unreadable or malformed file gives an empty roster, so the
 * caller can't tell these cases from a roster that holds no accounts.
 */
#include "account_crypto/accounts_roster.hpp"

#include <algorithm>
#include <system_error>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"

namespace pq::account_crypto {

namespace fs = std::filesystem;

fs::path accounts_roster_path() { return roaming_app_data_dir() / kAccountsRosterFile; }

AccountsRoster load_accounts_roster(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return {};
  auto text = read_file(file);
  if (!text.ok()) {
    log::warn(kLogTarget, "The accounts roster could not be read; starting without it");
    return {};
  }
  auto roster = json::from_text<AccountsRoster>(*text);
  if (!roster.ok()) {
    // The reason may quote account data, so it stays out of the log.
    log::warn(kLogTarget, "The accounts roster does not read as one; starting without it");
    return {};
  }
  // The sort is stable, so accounts with equal created_at values keep their order from the file.
  std::stable_sort(roster->accounts.begin(), roster->accounts.end(),
                   [](const RememberedAccount& a, const RememberedAccount& b) { return a.created_at < b.created_at; });
  return std::move(*roster);
}

Status save_accounts_roster(const fs::path& file, const AccountsRoster& roster) {
  return write_file_atomic(file, json::to_pretty_text(roster));
}

}  // namespace pq::account_crypto
