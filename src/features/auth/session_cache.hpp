#pragma once
// The session cache: the remembered accounts and the active one (kept in the
// roster file) with their refresh tokens and cached sessions (kept in the OS
// credential store). Loaded on first use, written back after every change;
// one lock serialises every operation with its I/O.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/credentials.hpp"
#include "auth/records.hpp"
#include "auth/roster.hpp"

namespace pq::auth {

inline constexpr std::string_view kRefreshTokensEntry = "device-refresh-tokens";
inline constexpr std::string_view kSessionsEntry = "device-sessions";
inline constexpr std::string_view kAccountsIndexEntry = "accounts-index";
inline constexpr std::string_view kLegacyRefreshTokenSuffix = "-refresh-token";

// Display fields read from an ID token's payload without checking it.
struct ProfileFields {
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> pseudo;
};
std::optional<ProfileFields> profile_from_id_token(std::string_view id_token);

class SessionCache {
 public:
  SessionCache(platform::CredentialStore& store, RosterFile roster);

  RememberedAccountsList load_remembered_accounts();
  WalletStatus remember_account(RememberedAccount account, std::string_view refresh_token);
  WalletStatus store_refresh_token(std::string_view account_id, std::string_view refresh_token);
  std::optional<std::string> stored_refresh_token(std::string_view account_id);
  // Never fails to the caller; a failed write is logged.
  void cache_session_for_offline_restore(const CachedSession& session);
  std::optional<CachedSession> cached_session_for(std::string_view account_id);
  WalletStatus record_offline_clock(std::string_view account_id, std::uint64_t unix_secs);
  WalletStatus set_active_account(std::string_view account_id);
  WalletStatus clear_active_account();
  std::optional<std::string> active_account_id();
  // Signs one account out but keeps it remembered.
  WalletStatus drop_account_grant(std::string_view account_id);
  WalletStatus forget_remembered_account(std::string_view account_id);

 private:
  SessionStore& loaded();  // under mutex_
  SessionStore load_session_store();
  TokenSecrets load_token_secrets();
  WalletStatus persist(const SessionStore& store, std::optional<std::string_view> dropped, bool replace);
  bool is_remembered(std::string_view account_id) const;  // under mutex_

  Credentials credentials_;
  RosterFile roster_;
  std::mutex mutex_;
  std::optional<SessionStore> store_;
};

}  // namespace pq::auth
