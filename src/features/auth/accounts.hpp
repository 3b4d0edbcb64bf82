#pragma once
// Changing which account is signed in without the sign-in webview: bringing
// back the last active account at start-up, switching between remembered
// accounts, forgetting one, signing out (plainly, or fully with the grant
// revoked) and forcing a token refresh.
//
// Activation, forgetting and sign-out hold the refresh lock for their whole
// store-changing part, so they never overlap with each other or with a token
// refresh. Network requests that follow (the profile, the revocation) run
// after the lock is released.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "auth/account_hooks.hpp"
#include "auth/auth_state.hpp"
#include "auth/records.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace pq::auth {

inline constexpr std::string_view kNoRememberedSession = "No remembered session for this account";
inline constexpr std::string_view kSessionExpiredPrefix = "Session expired, please sign in again: ";
inline constexpr std::string_view kRevokePath = "/api/auth/oauth2/revoke";
inline constexpr std::chrono::seconds kRevokeTimeLimit{10};

// A remembered account made the signed-in one.
struct Activation {
  User user;
  // True only when the cached session stands in because a refresh failed for
  // another reason than a dead grant.
  bool offline = false;
};

// The live session's user when it is `account_id`'s and its access token has
// more than 60 s left; none otherwise.
std::optional<User> fresh_session_user(AuthState& state, std::string_view account_id);

// Why a remembered account could not be made the signed-in one: the text the
// web interface shows and its code (GrantInvalid for a dead or missing grant,
// Network for every other failure).
struct ActivationError {
  AuthErrorCode code = AuthErrorCode::Network;
  std::string text;
};

// Signs the remembered account in from the live session, its cached session
// or a refresh of its grant.
rt::Task<Result<Activation, ActivationError>> activate_remembered_account(AuthState& state, std::string account_id);

// Records the backend's user id of the signed-in account, and its profile's
// names as the session's; none when no session is usable. A failed profile
// request keeps the old id and names. Answers the profile read.
rt::Task<std::optional<AuthProfile>> resolve_cloud_user_id(AuthState& state);

// The commands. Only forget_account can fail; the others report in their
// answer. Forgetting the signed-in account and signing out clear what `hooks`
// reach.
rt::Task<RestoreSessionResult> restore_session(AuthState& state);
rt::Task<AuthResult> switch_account(AuthState& state, std::string user_id);
rt::Task<Status> forget_account(AuthState& state, const AccountHooks& hooks, std::string user_id);
rt::Task<Status> logout(AuthState& state, const AccountHooks& hooks, bool full);
rt::Task<bool> force_refresh_session(AuthState& state);

}  // namespace pq::auth
