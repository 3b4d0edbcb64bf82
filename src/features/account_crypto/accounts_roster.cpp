#include "account_crypto/accounts_roster.hpp"

#include <algorithm>
#include <system_error>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"

namespace pq::account_crypto {

namespace fs = std::filesystem;

namespace {

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The first free "<file>.corrupt-<n>" takes the file, so no later write
// replaces what may still be recovered by hand.
void keep_aside(const fs::path& file) {
  for (int n = 1; n < 1000; ++n) {
    fs::path aside = file;
    aside += ".corrupt-" + std::to_string(n);
    std::error_code ec;
    if (fs::exists(aside, ec)) continue;
    fs::rename(file, aside, ec);
    if (ec) {
      log::warn(kLogTarget, "Could not move the unreadable accounts roster aside: {}", ec.message());
    } else {
      log::warn(kLogTarget, "The accounts roster could not be read; it was kept as {}", aside.string());
    }
    return;
  }
}

}  // namespace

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
    if (!is_blank(*text)) keep_aside(file);
    return {};
  }
  std::stable_sort(roster->accounts.begin(), roster->accounts.end(),
                   [](const RememberedAccount& a, const RememberedAccount& b) { return a.created_at < b.created_at; });
  return std::move(*roster);
}

Status save_accounts_roster(const fs::path& file, const AccountsRoster& roster) {
  return write_file_atomic(file, json::to_pretty_text(roster));
}

}  // namespace pq::account_crypto
