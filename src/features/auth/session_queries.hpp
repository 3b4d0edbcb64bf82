#pragma once
// What the web interface asks about the session. Each reads memory or the
// session cache only: no request, no refresh, no wait on the refresh lock.
#include <optional>
#include <string>

#include "auth/auth_state.hpp"
#include "auth/records.hpp"

namespace pq::auth {

User user_of(const CachedUser& user);

// The stored session's user, also outside the offline window.
std::optional<User> current_user(AuthState& state);
AuthSnapshot auth_snapshot(AuthState& state);
// The ID token's `two_factor_enabled` claim; none without a session, with an
// undecodable token or without the claim.
std::optional<bool> two_factor_status(AuthState& state);
// The sign-in service's hosted account page.
std::string account_page_url(const AuthConfig& config);

}  // namespace pq::auth
