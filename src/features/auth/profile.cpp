#include "auth/profile.hpp"

namespace pq::auth {

Status set_session_avatar_url(AuthState& state, std::optional<std::string> avatar_url) {
  // Slot first, then the session cache's own lock inside the save.
  state.session_slot().with([&](std::optional<CachedSession>& s) {
    if (!s || s->user.avatar_url == avatar_url) return;
    s->user.avatar_url = std::move(avatar_url);
    state.cache().cache_session_for_offline_restore(*s);
  });
  return {};
}

rt::Task<api::ApiResult<AuthProfile>> get_auth_profile(AuthState& state) {
  auto answer = co_await api::authorized_get<AuthProfileResponse>(state, "/auth/profile");
  if (!answer) co_return make_err(std::move(answer).error());
  AuthProfile profile = std::move(answer->user);
  // The session save may wait on the credential store.
  auto save = [&state, &profile] { return set_session_avatar_url(state, profile.avatar_url); };
  if (auto st = co_await rt::spawn_blocking(save); !st) co_return err(st.error());
  co_return profile;
}

rt::Task<api::ApiResult<AuthProfile>> update_auth_profile(AuthState& state, UpdateAuthProfileBody body) {
  if (!body.name && !body.pseudo) co_return err(std::string("No updates provided"));
  auto answer = co_await api::authorized_patch<AuthProfileUpdateResponse>(state, "/auth/profile", body);
  if (!answer) co_return make_err(std::move(answer).error());
  if (!answer->user) co_return err(std::string("Profile update returned empty user"));
  AuthProfile profile = std::move(*answer->user);
  state.session_slot().with([&profile](std::optional<CachedSession>& s) {
    if (!s) return;
    if (profile.name) s->user.name = profile.name;
    if (profile.pseudo) s->user.pseudo = profile.pseudo;
    s->user.avatar_url = profile.avatar_url;
    if (profile.email) s->user.email = profile.email;
  });
  co_return profile;
}

namespace {

rt::Task<api::ApiResult<AccountAvatar>> keep_avatar(AuthState& state, api::ApiResult<AccountAvatar> answer) {
  if (!answer) co_return make_err(std::move(answer).error());
  AccountAvatar avatar = std::move(answer).value();
  auto save = [&state, &avatar] { return set_session_avatar_url(state, avatar.avatar_url); };
  if (auto st = co_await rt::spawn_blocking(save); !st) co_return err(st.error());
  co_return avatar;
}

}  // namespace

rt::Task<api::ApiResult<AccountAvatar>> set_account_avatar(AuthState& state, std::string image) {
  const SetAvatarBody body{std::move(image)};
  auto answer = co_await api::authorized_put<AccountAvatar>(state, "/account/avatar", body);
  co_return co_await keep_avatar(state, std::move(answer));
}

rt::Task<api::ApiResult<AccountAvatar>> remove_account_avatar(AuthState& state) {
  auto answer = co_await api::authorized_delete<AccountAvatar>(state, "/account/avatar");
  co_return co_await keep_avatar(state, std::move(answer));
}

}  // namespace pq::auth
