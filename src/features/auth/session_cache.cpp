#include "auth/session_cache.hpp"

#include <algorithm>
#include <vector>

#include "auth/config.hpp"
#include "core/encoding.hpp"
#include "core/log.hpp"

namespace pq::auth {

namespace {

std::string legacy_refresh_entry(std::string_view account_id) {
  return std::string(account_id) + std::string(kLegacyRefreshTokenSuffix);
}

bool all_display_fields_absent(const RememberedAccount& a) { return !a.email && !a.name && !a.pseudo; }

// Email, name and pseudo where the entry has none; the avatar is replaced.
void update_from_user(RememberedAccount& entry, const CachedUser& user) {
  if (!entry.email) entry.email = user.email;
  if (!entry.name) entry.name = user.name;
  if (!entry.pseudo) entry.pseudo = user.pseudo;
  entry.avatar_url = user.avatar_url;
}

RememberedAccount* find_account(SessionStore& store, std::string_view id) {
  for (auto& a : store.accounts) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

bool store_is_empty(const SessionStore& s) {
  return s.accounts.empty() && !s.active && s.refresh_tokens.empty() && s.cached_sessions.empty();
}

template <class Map>
void add_missing(Map& into, const Map& from) {
  for (const auto& [id, value] : from) into.emplace(id, value);
}

}  // namespace

std::optional<ProfileFields> profile_from_id_token(std::string_view id_token) {
  const auto first = id_token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = id_token.substr(first + 1);
  payload = payload.substr(0, payload.find('.'));
  // Either URL-safe or standard base64, padding optional.
  auto bytes = base64url_decode(payload);
  if (!bytes) bytes = base64_decode(payload);
  if (!bytes) return std::nullopt;
  auto value = json::from_text<json::Value>(as_text(*bytes));
  if (!value || !value->is_object()) return std::nullopt;
  auto text_claim = [&](std::string_view key) -> std::optional<std::string> {
    const json::Value* v = value->find(key);
    if (v && v->is_string()) return v->as_string();
    return std::nullopt;
  };
  ProfileFields fields;
  fields.email = text_claim("email");
  fields.name = text_claim("name");
  fields.pseudo = text_claim("username");
  if (!fields.pseudo && fields.email) fields.pseudo = fields.email->substr(0, fields.email->find('@'));
  return fields;
}

SessionCache::SessionCache(platform::CredentialStore& store, RosterFile roster)
    : credentials_(store), roster_(std::move(roster)) {}

SessionStore& SessionCache::loaded() {
  if (!store_) store_ = load_session_store();
  return *store_;
}

TokenSecrets SessionCache::load_token_secrets() {
  TokenSecrets secrets;
  if (auto text = credentials_.read_credential(kRefreshTokensEntry)) {
    if (auto map = json::from_text<RefreshTokenMap>(*text)) {
      secrets.refresh_tokens = std::move(map).value();
    } else if (auto both = json::from_text<TokenSecrets>(*text)) {
      secrets = std::move(both).value();
    }
  }
  if (auto text = credentials_.read_credential(kSessionsEntry)) {
    if (auto whole = json::from_text<SessionStore>(*text)) {
      add_missing(secrets.refresh_tokens, whole->refresh_tokens);
      add_missing(secrets.cached_sessions, whole->cached_sessions);
    } else if (auto both = json::from_text<TokenSecrets>(*text)) {
      add_missing(secrets.refresh_tokens, both->refresh_tokens);
      add_missing(secrets.cached_sessions, both->cached_sessions);
    }
  }
  return secrets;
}

SessionStore SessionCache::load_session_store() {
  SessionStore store;
  AccountsRoster roster = roster_.read();
  sort_roster_accounts(roster.accounts);
  store.accounts = std::move(roster.accounts);
  store.active = std::move(roster.active);

  if (auto text = credentials_.read_credential(kSessionsEntry)) {
    if (auto whole = json::from_text<SessionStore>(*text)) {
      if (store.accounts.empty() && !whole->accounts.empty()) store.accounts = whole->accounts;
      if (!store.active) store.active = whole->active;
    }
  }

  // Older entries are removed only once their content is written in the
  // current layout, so a failed write-back loses nothing.
  std::vector<std::string> to_delete_after_write;
  if (auto text = credentials_.read_credential(kAccountsIndexEntry)) {
    if (auto index = json::from_text<AccountsRoster>(*text)) {
      if (store.accounts.empty()) store.accounts = index->accounts;
      if (!store.active) store.active = index->active;
      to_delete_after_write.emplace_back(kAccountsIndexEntry);
    } else {
      credentials_.delete_credential(kAccountsIndexEntry);
    }
  }

  TokenSecrets secrets = load_token_secrets();
  store.refresh_tokens = std::move(secrets.refresh_tokens);
  store.cached_sessions = std::move(secrets.cached_sessions);

  for (const auto& account : store.accounts) {
    if (store.refresh_tokens.count(account.id)) continue;
    const std::string entry = legacy_refresh_entry(account.id);
    auto text = credentials_.read_credential(entry);
    if (!text) continue;
    if (!text->empty()) store.refresh_tokens[account.id] = *text;
    to_delete_after_write.push_back(entry);
  }

  for (auto& account : store.accounts) {
    if (!all_display_fields_absent(account)) continue;
    auto it = store.cached_sessions.find(account.id);
    if (it == store.cached_sessions.end()) continue;
    const CachedUser& user = it->second.user;
    if (user.email || user.name || user.pseudo) {
      account.email = user.email;
      account.name = user.name;
      account.pseudo = user.pseudo;
      account.avatar_url = user.avatar_url;
    } else if (auto profile = profile_from_id_token(it->second.tokens.id_token)) {
      account.email = profile->email;
      account.name = profile->name;
      account.pseudo = profile->pseudo;
    }
  }

  if (!store_is_empty(store)) {
    if (persist(store, std::nullopt, false)) {
      for (const auto& entry : to_delete_after_write) credentials_.delete_credential(entry);
    }
  }
  return store;
}

WalletStatus SessionCache::persist(const SessionStore& store, std::optional<std::string_view> dropped, bool replace) {
  SessionStore snapshot = store;
  if (!replace) {
    const TokenSecrets stored = load_token_secrets();
    for (const auto& [id, token] : stored.refresh_tokens) {
      if (dropped && id == *dropped) continue;
      if (!token.empty()) snapshot.refresh_tokens.emplace(id, token);
    }
    for (const auto& [id, session] : stored.cached_sessions) {
      if (dropped && id == *dropped) continue;
      snapshot.cached_sessions.emplace(id, session);
    }
    if (snapshot.accounts.empty() && !roster_.read().accounts.empty()) {
      log::warn(kCryptoLogTarget, "Refusing to wipe accounts roster with empty in-memory store");
      return make_err(WalletError::credential_store("refusing to wipe accounts roster"));
    }
    const bool stored_any = !stored.refresh_tokens.empty() || !stored.cached_sessions.empty();
    if (snapshot.refresh_tokens.empty() && snapshot.cached_sessions.empty() && stored_any && !dropped) {
      log::warn(kCryptoLogTarget, "Refusing to wipe token secrets with empty in-memory store");
      return make_err(WalletError::credential_store("refusing to wipe token secrets"));
    }
  }
  if (auto st = roster_.write(snapshot.active, snapshot.accounts); !st) return st;
  if (auto st = credentials_.write_credential(kRefreshTokensEntry, json::to_text(snapshot.refresh_tokens)); !st) {
    return st;
  }
  TokenSecrets secrets{std::move(snapshot.refresh_tokens), std::move(snapshot.cached_sessions)};
  return credentials_.write_credential(kSessionsEntry, json::to_text(secrets));
}

bool SessionCache::is_remembered(std::string_view account_id) const {
  return std::any_of(store_->accounts.begin(), store_->accounts.end(),
                     [&](const RememberedAccount& a) { return a.id == account_id; });
}

RememberedAccountsList SessionCache::load_remembered_accounts() {
  std::lock_guard lock(mutex_);
  const SessionStore& s = loaded();
  return {s.active, s.accounts};
}

WalletStatus SessionCache::remember_account(RememberedAccount account, std::string_view refresh_token) {
  std::lock_guard lock(mutex_);
  SessionStore& s = loaded();
  const SessionStore before = s;
  const AccountsRoster on_disk = roster_.read();
  std::erase_if(s.accounts, [&](const RememberedAccount& a) { return a.id == account.id; });
  s.active = account.id;
  if (!refresh_token.empty()) s.refresh_tokens[account.id] = std::string(refresh_token);
  s.accounts.push_back(std::move(account));
  auto st = persist(s, std::nullopt, false);
  if (!st) {
    // Nothing of a refused write is kept (a cancelled keyring prompt): the
    // account is not listed as remembered without its refresh token. The
    // roster file is written before the secrets, so it is put back too.
    s = before;
    if (auto back = roster_.write(on_disk.active, on_disk.accounts); !back)
      log::warn(kCryptoLogTarget, "Could not restore the accounts roster: {}", back.error().display());
  }
  return st;
}

WalletStatus SessionCache::store_refresh_token(std::string_view account_id, std::string_view refresh_token) {
  if (refresh_token.empty()) return {};
  std::lock_guard lock(mutex_);
  SessionStore& s = loaded();
  if (!is_remembered(account_id)) {
    log::info(kCryptoLogTarget, "Not storing a refresh token for an account that is no longer remembered");
    return {};
  }
  s.refresh_tokens[std::string(account_id)] = std::string(refresh_token);
  return persist(s, std::nullopt, false);
}

std::optional<std::string> SessionCache::stored_refresh_token(std::string_view account_id) {
  std::lock_guard lock(mutex_);
  const SessionStore& s = loaded();
  auto it = s.refresh_tokens.find(std::string(account_id));
  if (it == s.refresh_tokens.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

void SessionCache::cache_session_for_offline_restore(const CachedSession& session) {
  std::lock_guard lock(mutex_);
  SessionStore& s = loaded();
  RememberedAccount* entry = find_account(s, session.user.id);
  if (!entry) {
    log::info(kCryptoLogTarget, "Not caching a session for an account that is no longer remembered");
    return;
  }
  update_from_user(*entry, session.user);
  if (!session.tokens.refresh_token.empty()) s.refresh_tokens[session.user.id] = session.tokens.refresh_token;
  s.cached_sessions.insert_or_assign(session.user.id, session);
  if (auto st = persist(s, std::nullopt, false); !st) {
    log::error(kLogTarget, "Failed to cache session for offline restore: {}", st.error().display());
  }
}

std::optional<CachedSession> SessionCache::cached_session_for(std::string_view account_id) {
  std::lock_guard lock(mutex_);
  const SessionStore& s = loaded();
  auto it = s.cached_sessions.find(std::string(account_id));
  if (it == s.cached_sessions.end()) return std::nullopt;
  return it->second;
}

WalletStatus SessionCache::record_offline_clock(std::string_view account_id, std::uint64_t unix_secs) {
  std::lock_guard lock(mutex_);
  SessionStore& s = loaded();
  auto it = s.cached_sessions.find(std::string(account_id));
  if (it == s.cached_sessions.end() || it->second.last_seen_at >= unix_secs) return {};
  it->second.last_seen_at = unix_secs;
  return persist(s, std::nullopt, false);
}

WalletStatus SessionCache::set_active_account(std::string_view account_id) {
  std::lock_guard lock(mutex_);
  SessionStore& s = loaded();
  const std::string id(account_id);
  const bool known = is_remembered(id) || s.refresh_tokens.count(id) || s.cached_sessions.count(id);
  if (!known || s.active == id) return {};
  s.active = id;
  return persist(s, std::nullopt, false);
}

WalletStatus SessionCache::clear_active_account() {
  std::lock_guard lock(mutex_);
  SessionStore& s = loaded();
  if (!s.active) return {};
  s.active.reset();
  return persist(s, std::nullopt, false);
}

std::optional<std::string> SessionCache::active_account_id() {
  std::lock_guard lock(mutex_);
  return loaded().active;
}

WalletStatus SessionCache::drop_account_grant(std::string_view account_id) {
  credentials_.delete_credential(legacy_refresh_entry(account_id));
  std::lock_guard lock(mutex_);
  SessionStore& s = loaded();
  const std::string id(account_id);
  auto cached = s.cached_sessions.find(id);
  if (cached != s.cached_sessions.end()) {
    if (RememberedAccount* entry = find_account(s, id)) {
      update_from_user(*entry, cached->second.user);
      if (all_display_fields_absent(*entry)) {
        if (auto profile = profile_from_id_token(cached->second.tokens.id_token)) {
          entry->email = profile->email;
          entry->name = profile->name;
          entry->pseudo = profile->pseudo;
        }
      }
    }
  }
  s.refresh_tokens.erase(id);
  s.cached_sessions.erase(id);
  if (s.active == id) s.active.reset();
  return persist(s, id, false);
}

WalletStatus SessionCache::forget_remembered_account(std::string_view account_id) {
  credentials_.delete_credential(legacy_refresh_entry(account_id));
  std::lock_guard lock(mutex_);
  SessionStore& s = loaded();
  const std::string id(account_id);
  std::erase_if(s.accounts, [&](const RememberedAccount& a) { return a.id == id; });
  s.refresh_tokens.erase(id);
  s.cached_sessions.erase(id);
  if (s.active == id) s.active.reset();
  return persist(s, id, true);
}

}  // namespace pq::auth
