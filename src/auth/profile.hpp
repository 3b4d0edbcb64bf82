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

namespace pq::api {

// The backend's profile and avatar answers, read by their record codecs.
template <class T>
  requires std::same_as<T, auth::AuthProfileResponse> || std::same_as<T, auth::AuthProfileUpdateResponse> ||
           std::same_as<T, auth::AccountAvatar>
struct AnswerReader<T> {
  static Result<T> read(std::string_view json_text) { return json::from_text<T>(json_text); }
};

template <>
struct RequestBodyWriter<auth::UpdateAuthProfileBody> {
  static Result<json::Value> build(const auth::UpdateAuthProfileBody& body);
};

template <>
struct RequestBodyWriter<auth::SetAvatarBody> {
  static Result<json::Value> build(const auth::SetAvatarBody& body);
};

}  // namespace pq::api

namespace pq::auth {

// Sets the live session's avatar and saves the session for offline restore,
// both only when the address changes.
Status set_session_avatar_url(AuthState& state, std::optional<std::string> avatar_url);

rt::Task<Result<AuthProfile>> get_auth_profile(AuthState& state);
rt::Task<Result<AuthProfile>> update_auth_profile(AuthState& state, UpdateAuthProfileBody body);
rt::Task<Result<AccountAvatar>> set_account_avatar(AuthState& state, std::string image);
rt::Task<Result<AccountAvatar>> remove_account_avatar(AuthState& state);

}  // namespace pq::auth
