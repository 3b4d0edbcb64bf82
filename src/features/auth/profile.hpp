#pragma once
// The signed-in user's profile and avatar at the backend, and keeping the
// live session's user in step with the answers.
#include <concepts>
#include <optional>
#include <string>

#include "api/decode.hpp"
#include "api/request.hpp"
#include "auth/auth_state.hpp"
#include "auth/records.hpp"
#include "runtime/runtime.hpp"

namespace pq::auth {

// Sets the live session's avatar and saves the session for offline restore,
// both only when the address changes.
Status set_session_avatar_url(AuthState& state, std::optional<std::string> avatar_url);

rt::Task<api::ApiResult<AuthProfile>> get_auth_profile(AuthState& state);
rt::Task<api::ApiResult<AuthProfile>> update_auth_profile(AuthState& state, UpdateAuthProfileBody body);
rt::Task<api::ApiResult<AccountAvatar>> set_account_avatar(AuthState& state, std::string image);
rt::Task<api::ApiResult<AccountAvatar>> remove_account_avatar(AuthState& state);

}  // namespace pq::auth
