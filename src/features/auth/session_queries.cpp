/*
 * Answers the interface's questions about the session by copying values out under the slot's lock.
 * These reads leave the slot unchanged, so none sets off the account-change callback.
 */
#include "auth/session_queries.hpp"

#include "auth/tokens.hpp"

namespace pq::auth {

User user_of(const CachedUser& u) { return User{u.id, u.email, u.name, u.pseudo, u.avatar_url}; }

std::optional<User> current_user(AuthState& state) {
  return state.session_slot().with([](const std::optional<CachedSession>& s) -> std::optional<User> {
    if (!s) return std::nullopt;
    return user_of(s->user);
  });
}

// The user is filled from the slot whatever the authenticated flag says, so a user in the snapshot
// is no proof of a usable session.
AuthSnapshot auth_snapshot(AuthState& state) {
  AuthSnapshot snapshot;
  snapshot.authenticated = state.has_usable_session();
  snapshot.user = current_user(state);
  snapshot.offline = state.offline();
  return snapshot;
}

std::optional<bool> two_factor_status(AuthState& state) {
  return state.session_slot().with([](const std::optional<CachedSession>& s) -> std::optional<bool> {
    if (!s) return std::nullopt;
    auto claims = read_id_token_claims(s->tokens.id_token);
    if (!claims) return std::nullopt;
    return claims->two_factor_enabled;
  });
}

std::string account_page_url(const AuthConfig& config) { return config.sign_in_origin + "/accounts/account"; }

}  // namespace pq::auth
