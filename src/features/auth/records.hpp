#pragma once
// The records of sign-in: the token endpoint's answer, the claims read from
// ID and access tokens, the signed-in user, and the session cache with its
// remembered accounts.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account_crypto/records.hpp"
#include "json/codec.hpp"

namespace pq::auth {

// The answer of the token endpoint (code exchange and refresh).
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::uint64_t expires_in = 0;
  std::string token_type;
};

constexpr auto json_describe(json::Of<TokenResponse>) {
  using R = TokenResponse;
  return json::record<R>("TokenResponse", json::required("access_token", &R::access_token),
                         json::optional("refresh_token", &R::refresh_token), json::optional("id_token", &R::id_token),
                         json::required("expires_in", &R::expires_in), json::required("token_type", &R::token_type));
}

// The JSON payload of an ID token.
struct IdTokenClaims {
  std::string sub;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> username;
  std::optional<bool> email_verified;
  std::optional<std::string> iss;
  std::optional<json::Value> aud;  // a string or an array of strings in practice
  std::optional<std::uint64_t> exp;
  std::optional<std::string> nonce;
  std::optional<bool> two_factor_enabled;
};

constexpr auto json_describe(json::Of<IdTokenClaims>) {
  using R = IdTokenClaims;
  return json::record<R>("IdTokenClaims", json::required("sub", &R::sub), json::optional("email", &R::email),
                         json::optional("name", &R::name), json::optional("username", &R::username),
                         json::optional("email_verified", &R::email_verified), json::optional("iss", &R::iss),
                         json::optional("aud", &R::aud), json::optional("exp", &R::exp),
                         json::optional("nonce", &R::nonce),
                         json::optional("two_factor_enabled", &R::two_factor_enabled));
}

// The JSON payload of an access token, as far as it is read.
struct SubjectClaim {
  std::optional<std::string> sub;
};

constexpr auto json_describe(json::Of<SubjectClaim>) {
  using R = SubjectClaim;
  return json::record<R>("SubjectClaim", json::optional("sub", &R::sub));
}

// The error object of the token endpoint.
struct OAuthErrorBody {
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

constexpr auto json_describe(json::Of<OAuthErrorBody>) {
  using R = OAuthErrorBody;
  return json::record<R>("OAuthErrorBody", json::optional("error", &R::error),
                         json::optional("error_description", &R::error_description));
}

// The signed-in user as the web interface receives it.
struct User {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> pseudo;
  std::optional<std::string> avatar_url;
  bool operator==(const User&) const = default;
};

constexpr auto json_describe(json::Of<User>) {
  using R = User;
  return json::record<R>("User", json::required("id", &R::id), json::optional("email", &R::email),
                         json::optional("name", &R::name), json::optional("pseudo", &R::pseudo),
                         json::optional("avatar_url", &R::avatar_url))
      .doc(" User information from the ID token");
}

// The user of a cached session.
struct CachedUser {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> pseudo;
  std::optional<std::string> avatar_url;
  bool operator==(const CachedUser&) const = default;
};

constexpr auto json_describe(json::Of<CachedUser>) {
  using R = CachedUser;
  return json::record<R>("CachedUser", json::required("id", &R::id), json::optional("email", &R::email),
                         json::optional("name", &R::name), json::optional("pseudo", &R::pseudo),
                         json::defaulted("avatar_url", &R::avatar_url));
}

// The tokens of a session.
struct CachedTokenData {
  std::string refresh_token;
  std::string access_token;
  std::string id_token;
  std::uint64_t expires_at = 0;  // Unix seconds
  bool operator==(const CachedTokenData&) const = default;
};

constexpr auto json_describe(json::Of<CachedTokenData>) {
  using R = CachedTokenData;
  return json::record<R>("CachedTokenData", json::required("refresh_token", &R::refresh_token),
                         json::defaulted("access_token", &R::access_token), json::required("id_token", &R::id_token),
                         json::required("expires_at", &R::expires_at));
}

// One account's last session.
struct CachedSession {
  CachedUser user;
  CachedTokenData tokens;
  std::uint64_t created_at = 0;    // when the tokens came from the sign-in service
  std::uint64_t last_seen_at = 0;  // the offline clock
  bool operator==(const CachedSession&) const = default;
};

constexpr auto json_describe(json::Of<CachedSession>) {
  using R = CachedSession;
  return json::record<R>("CachedSession", json::required("user", &R::user), json::required("tokens", &R::tokens),
                         json::required("created_at", &R::created_at),
                         json::defaulted("last_seen_at", &R::last_seen_at));
}

using RefreshTokenMap = std::map<std::string, std::string>;
using CachedSessionMap = std::map<std::string, CachedSession>;

// The secret half of the session cache.
struct TokenSecrets {
  RefreshTokenMap refresh_tokens;
  CachedSessionMap cached_sessions;
  bool operator==(const TokenSecrets&) const = default;
};

constexpr auto json_describe(json::Of<TokenSecrets>) {
  using R = TokenSecrets;
  return json::record<R>("TokenSecrets", json::required("refresh_tokens", &R::refresh_tokens),
                         json::defaulted("cached_sessions", &R::cached_sessions));
}

// The roster records are the account-key store's: one declaration each.
using account_crypto::AccountsRoster;
using account_crypto::RememberedAccount;

// The whole session cache; on the device only as an older credential layout.
struct SessionStore {
  std::optional<std::string> active;
  std::vector<RememberedAccount> accounts;
  RefreshTokenMap refresh_tokens;
  CachedSessionMap cached_sessions;
  bool operator==(const SessionStore&) const = default;
};

constexpr auto json_describe(json::Of<SessionStore>) {
  using R = SessionStore;
  return json::record<R>("SessionStore", json::optional("active", &R::active), json::required("accounts", &R::accounts),
                         json::required("refresh_tokens", &R::refresh_tokens),
                         json::defaulted("cached_sessions", &R::cached_sessions));
}

// The remembered accounts as the account list answers them.
struct RememberedAccountsList {
  std::optional<std::string> active;
  std::vector<RememberedAccount> accounts;
  bool operator==(const RememberedAccountsList&) const = default;
};

constexpr auto json_describe(json::Of<RememberedAccountsList>) {
  using R = RememberedAccountsList;
  return json::record<R>("RememberedAccountsList", json::optional("active", &R::active),
                         json::required("accounts", &R::accounts))
      .doc(" List of accounts remembered on this device, plus the active one.");
}

// The kind of a failed sign-in or account switch; only ever written.
enum class AuthErrorCode { GrantInvalid, Network, Server, Rejected, Config };

constexpr auto json_describe(json::Of<AuthErrorCode>) {
  using E = AuthErrorCode;
  return json::unit_enum<E>("AuthErrorCode", {{E::GrantInvalid, "GrantInvalid"},
                                              {E::Network, "Network"},
                                              {E::Server, "Server"},
                                              {E::Rejected, "Rejected"},
                                              {E::Config, "Config"}})
      .doc(
          " Machine-readable reason a sign-in or refresh failed. The UI branches on\n"
          " this, never on the human-readable `error` string.");
}
constexpr std::array<std::string_view, 5> variant_docs(json::Of<AuthErrorCode>) {
  return {" The stored grant is dead: the user must sign in again.",
          " The identity provider or the API could not be reached.", " The server answered with a 5xx.",
          " The server refused the request (4xx that is not a dead grant).",
          " The local flow is misconfigured or out of step (state mismatch, …)."};
}

// The outcome of finishing a sign-in or of switching accounts.
struct AuthResult {
  bool success = false;
  std::optional<std::string> error;
  std::optional<AuthErrorCode> error_code;
  std::optional<User> user;
  bool offline = false;
};

constexpr auto json_describe(json::Of<AuthResult>) {
  using R = AuthResult;
  return json::record<R>("AuthResult", json::required("success", &R::success), json::optional("error", &R::error),
                         json::optional("error_code", &R::error_code), json::optional("user", &R::user),
                         json::required("offline", &R::offline)
                             .doc(" True when the account was activated from cache without a token refresh."))
      .doc(" Auth result type for commands");
}

// Everything the web interface needs about the session at once.
struct AuthSnapshot {
  bool authenticated = false;
  bool offline = false;
  std::optional<User> user;
};

constexpr auto json_describe(json::Of<AuthSnapshot>) {
  using R = AuthSnapshot;
  return json::record<R>("AuthSnapshot", json::required("authenticated", &R::authenticated),
                         json::required("offline", &R::offline), json::optional("user", &R::user))
      .doc(" Snapshot of the auth state for the UI, in a single IPC round trip.");
}

// The outcome of restoring the last active account at start-up.
struct RestoreSessionResult {
  bool restored = false;
  bool offline = false;
};

constexpr auto json_describe(json::Of<RestoreSessionResult>) {
  using R = RestoreSessionResult;
  return json::record<R>("RestoreSessionResult", json::required("restored", &R::restored),
                         json::required("offline", &R::offline))
      .doc(" Result of silently restoring the last active account on startup.");
}

// The user's profile as the backend keeps it.
struct AuthProfile {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> name;
  std::optional<std::string> pseudo;
  std::optional<std::string> avatar_url;
  std::optional<bool> email_verified;
  bool operator==(const AuthProfile&) const = default;
};

constexpr auto json_describe(json::Of<AuthProfile>) {
  using R = AuthProfile;
  return json::record<R>("AuthProfile", json::required("id", &R::id), json::optional("email", &R::email),
                         json::optional("name", &R::name), json::optional("pseudo", &R::pseudo),
                         json::defaulted("avatar_url", &R::avatar_url),
                         json::defaulted("emailVerified", &R::email_verified))
      .doc(
          " Profile payload from GET/PATCH /auth/profile.\n"
          " Backend currently returns `emailVerified` in camelCase.");
}

// The answer of GET "/auth/profile".
struct AuthProfileResponse {
  AuthProfile user;
};

constexpr auto json_describe(json::Of<AuthProfileResponse>) {
  using R = AuthProfileResponse;
  return json::record<R>("AuthProfileResponse", json::required("user", &R::user));
}

// The answer of PATCH "/auth/profile".
struct AuthProfileUpdateResponse {
  std::optional<AuthProfile> user;
};

constexpr auto json_describe(json::Of<AuthProfileUpdateResponse>) {
  using R = AuthProfileUpdateResponse;
  return json::record<R>("AuthProfileUpdateResponse", json::optional("user", &R::user));
}

// The account's avatar after a change.
struct AccountAvatar {
  std::optional<std::string> avatar_url;
  bool operator==(const AccountAvatar&) const = default;
};

constexpr auto json_describe(json::Of<AccountAvatar>) {
  using R = AccountAvatar;
  return json::record<R>("AccountAvatar", json::optional("avatar_url", &R::avatar_url));
}

// The profile change sent with PATCH "/auth/profile"; absent fields go out as null.
struct UpdateAuthProfileBody {
  std::optional<std::string> name;
  std::optional<std::string> pseudo;
};

constexpr auto json_describe(json::Of<UpdateAuthProfileBody>) {
  using R = UpdateAuthProfileBody;
  return json::record<R>("UpdateAuthProfileBody", json::optional("name", &R::name),
                         json::optional("pseudo", &R::pseudo));
}

// The new avatar image sent with PUT "/account/avatar".
struct SetAvatarBody {
  std::string image;
};

constexpr auto json_describe(json::Of<SetAvatarBody>) {
  using R = SetAvatarBody;
  return json::record<R>("SetAvatarBody", json::required("image", &R::image));
}

}  // namespace pq::auth

PQ_JSON_DECLARE_CODEC(pq::auth::TokenResponse);
PQ_JSON_DECLARE_CODEC(pq::auth::IdTokenClaims);
PQ_JSON_DECLARE_CODEC(pq::auth::SubjectClaim);
PQ_JSON_DECLARE_CODEC(pq::auth::OAuthErrorBody);
PQ_JSON_DECLARE_CODEC(pq::auth::User);
PQ_JSON_DECLARE_CODEC(pq::auth::CachedSession);
PQ_JSON_DECLARE_CODEC(pq::auth::TokenSecrets);
PQ_JSON_DECLARE_CODEC(pq::auth::SessionStore);
PQ_JSON_DECLARE_CODEC(pq::auth::AuthResult);
PQ_JSON_DECLARE_CODEC(pq::auth::AuthSnapshot);
PQ_JSON_DECLARE_CODEC(pq::auth::RestoreSessionResult);
PQ_JSON_DECLARE_CODEC(pq::auth::AuthProfile);
PQ_JSON_DECLARE_CODEC(pq::auth::AuthProfileResponse);
PQ_JSON_DECLARE_CODEC(pq::auth::AuthProfileUpdateResponse);
PQ_JSON_DECLARE_CODEC(pq::auth::AccountAvatar);
PQ_JSON_DECLARE_CODEC(pq::auth::UpdateAuthProfileBody);
PQ_JSON_DECLARE_CODEC(pq::auth::SetAvatarBody);
