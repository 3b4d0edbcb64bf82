#include "auth/roster.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "account_crypto/accounts_roster.hpp"
#include "core/fs.hpp"

namespace pq::auth {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> xdg_data_home() {
  if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d && fs::path(d).is_absolute()) return fs::path(d);
  if (const char* h = std::getenv("HOME"); h && *h && fs::path(h).is_absolute()) {
    return fs::path(h) / ".local" / "share";
  }
  return std::nullopt;
}

}  // namespace

RosterFile::RosterFile(std::optional<fs::path> roaming_root, std::function<std::string()> identifier)
    : root_(std::move(roaming_root)), identifier_(std::move(identifier)) {}

RosterFile RosterFile::for_current_user(const AppIdentifier& identifier) {
  return RosterFile(xdg_data_home(), [id = identifier.value()] { return id; });
}

WalletResult<fs::path> RosterFile::path() const {
  if (!root_) return make_err(WalletError::credential_store("No application data directory"));
  fs::path folder = *root_ / identifier_();
  if (auto made = create_private_folders(folder); !made)
    return make_err(WalletError::credential_store("Failed to create app data dir: " + made.error()));
  return folder / std::string(kRosterFileName);
}

AccountsRoster RosterFile::read() const {
  auto file = path();
  if (!file) return {};
  return account_crypto::load_accounts_roster(*file);
}

WalletStatus RosterFile::write(const std::optional<std::string>& active,
                               const std::vector<RememberedAccount>& accounts) const {
  auto file = path();
  if (!file) return make_err(file.error());
  auto st = account_crypto::save_accounts_roster(*file, AccountsRoster{active, accounts});
  if (!st) return make_err(WalletError::credential_store("roster write: " + st.error()));
  return {};
}

void sort_roster_accounts(std::vector<RememberedAccount>& accounts) {
  std::stable_sort(accounts.begin(), accounts.end(),
                   [](const RememberedAccount& a, const RememberedAccount& b) { return a.created_at < b.created_at; });
}

}  // namespace pq::auth
