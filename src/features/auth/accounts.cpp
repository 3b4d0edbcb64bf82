#include "auth/accounts.hpp"

#include <utility>

#include "api/decode.hpp"
#include "api/request.hpp"
#include "auth/config.hpp"
#include "auth/session_queries.hpp"
#include "auth/sign_in.hpp"
#include "core/encoding.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace pq::auth {

namespace {

constexpr std::uint64_t kFreshMarginSecs = 60;

// Whole Unix seconds; 0 when the clock reads before 1970.
std::uint64_t now_secs(const AuthState& state) { return static_cast<std::uint64_t>(state.clock().unix_secs()); }

bool fresh_at(const CachedTokenData& tokens, std::uint64_t now) { return tokens.expires_at > now + kFreshMarginSecs; }

CachedUser cached_user_of(const User& u) { return CachedUser{u.id, u.email, u.name, u.pseudo, u.avatar_url}; }

// The bookkeeping of a session the sign-in service has just vouched for
// (or that is fresh enough not to ask).
void settle_online(AuthState& state, std::string_view account_id) {
  state.refresh_gate().settle();
  state.network().record_answer();  // no failures in a row, offline mode off
  (void)state.cache().set_active_account(account_id);
}

std::string form_body(std::string_view token, std::string_view client_id) {
  return "token=" + form_urlencode(token) + "&token_type_hint=refresh_token&client_id=" + form_urlencode(client_id);
}

// Best effort: only a failure to send is logged; the answer is not looked at.
rt::Task<void> revoke_refresh_token(AuthState& state, std::string refresh_token) {
  api::HttpRequest request;
  request.method = "POST";
  request.url = state.config().sign_in_origin + std::string(kRevokePath);
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = form_body(refresh_token, state.config().client_id);
  request.time_limit = kRevokeTimeLimit;
  auto sent = co_await state.token_client().send(std::move(request));
  if (!sent) {
    log::error(kLogTarget, "Failed to revoke refresh token: {}", without_secret(sent.error().text, refresh_token));
    co_return;
  }
  (void)co_await sent->read_body();
}

void forget_account_keys(const AccountHooks& hooks, std::string_view account_id) {
  if (hooks.forget_unlocked_account_key) hooks.forget_unlocked_account_key(account_id);
  if (hooks.forget_recovery_key) hooks.forget_recovery_key(account_id);
}

}  // namespace

std::optional<User> fresh_session_user(AuthState& state, std::string_view account_id) {
  std::optional<CachedSession> live = state.session_copy();
  if (!live || live->user.id != account_id) return std::nullopt;
  if (!fresh_at(live->tokens, now_secs(state))) return std::nullopt;
  return user_of(live->user);
}

rt::Task<Result<Activation, ActivationError>> activate_remembered_account(AuthState& state, std::string id) {
  RefreshGate& gate = state.refresh_gate();
  SessionCache& cache = state.cache();
  auto held = co_await gate.hold();
  auto failed = [](std::string text) { return make_err(ActivationError{AuthErrorCode::Network, std::move(text)}); };
  auto expired = [](std::string text) {
    return make_err(ActivationError{AuthErrorCode::GrantInvalid, std::move(text)});
  };

  if (auto user = fresh_session_user(state, id)) {
    settle_online(state, id);
    co_return Activation{std::move(*user), false};
  }

  std::optional<CachedSession> cached = cache.cached_session_for(id);
  if (cached && (cached->user.id != id || !state.check_offline_clock(*cached))) cached.reset();

  if (cached && fresh_at(cached->tokens, now_secs(state))) {
    if (auto st = install_session(state, *cached); !st) co_return failed(st.error());
    settle_online(state, id);
    co_return Activation{user_of(cached->user), false};
  }

  std::optional<std::string> refresh_token = cache.stored_refresh_token(id);
  if (!refresh_token && cached && !cached->tokens.refresh_token.empty()) refresh_token = cached->tokens.refresh_token;
  if (!refresh_token) co_return expired(std::string(kNoRememberedSession));

  auto refreshed = co_await state.request_token_refresh(*refresh_token);
  if (!refreshed) {
    TokenRefreshError e = std::move(refreshed).error();
    std::string text = without_secret(std::move(e.text), *refresh_token);
    if (e.grant_invalid) {
      (void)cache.drop_account_grant(id);
      if (state.session_slot().holds_account(id)) state.mark_session_lost("grant_invalid");
      co_return expired(std::string(kSessionExpiredPrefix) + text);
    }
    if (!cached) co_return failed(std::move(text));
    // The service could not be asked: the cached session carries on offline,
    // even with an expired access token.
    if (auto st = install_session(state, *cached); !st) co_return failed(st.error());
    gate.settle();
    (void)cache.set_active_account(id);
    state.network().record_unreachable();
    state.set_offline_mode(true);
    co_return Activation{user_of(cached->user), true};
  }

  CachedTokenData tokens = std::move(refreshed).value();
  state.network().record_answer();
  auto verified = verify_refreshed_tokens(tokens, id, state.config());
  if (!verified) {
    const TokenCheckError& e = verified.error();
    if (e.keep_grant) {
      log::error(kLogTarget, "Refreshed tokens for a remembered account failed validation: {}", e.message);
      state.store_rotated_refresh_token(id, tokens.refresh_token);
      co_return failed("Could not verify this account's session: " + e.message);
    }
    log::error(kLogTarget, "Refusing refreshed tokens for a remembered account: {}", e.message);
    (void)cache.drop_account_grant(id);
    if (state.session_slot().holds_account(id)) state.mark_session_lost("identity_mismatch");
    co_return expired(std::string(kSessionExpiredPrefix) + e.message);
  }

  User user = std::move(verified).value();
  // The ID token carries no avatar.
  user.avatar_url = cached ? cached->user.avatar_url : std::nullopt;
  state.store_rotated_refresh_token(id, tokens.refresh_token);
  const std::uint64_t now = now_secs(state);
  CachedSession session{cached_user_of(user), std::move(tokens), now, now};
  cache.cache_session_for_offline_restore(session);
  (void)cache.set_active_account(id);
  if (auto st = install_session(state, std::move(session)); !st) co_return failed(st.error());
  gate.settle();
  state.set_offline_clock_high_water(now);
  co_return Activation{std::move(user), false};
}

rt::Task<std::optional<AuthProfile>> resolve_cloud_user_id(AuthState& state) {
  if (!state.has_usable_session()) {
    state.set_cloud_user_id(std::nullopt);
    co_return std::nullopt;
  }
  auto answer = co_await api::authorized_get<AuthProfileResponse>(state, "/auth/profile");
  if (!answer) {
    log::error(kLogTarget, "Could not resolve the cloud user id: {}", answer.error().text());
    co_return std::nullopt;
  }
  AuthProfile profile = std::move(answer).value().user;
  state.set_cloud_user_id(profile.id);
  // The account goes by its profile's names: an ID token refreshed after
  // the user renamed the account may still carry the old ones.
  state.session_slot().with([&](std::optional<CachedSession>& s) {
    if (!s) return;
    const CachedUser before = s->user;
    if (profile.name) s->user.name = profile.name;
    if (profile.pseudo) s->user.pseudo = profile.pseudo;
    if (s->user != before) state.cache().cache_session_for_offline_restore(*s);
  });
  co_return profile;
}

rt::Task<RestoreSessionResult> restore_session(AuthState& state) {
  std::optional<std::string> active = state.cache().active_account_id();
  if (!active) co_return RestoreSessionResult{false, false};
  auto activated = co_await activate_remembered_account(state, *active);
  if (!activated) {
    log::error(kLogTarget, "Could not restore the last active account: {}", activated.error().text);
    co_return RestoreSessionResult{false, false};
  }
  co_await resolve_cloud_user_id(state);
  co_return RestoreSessionResult{true, activated->offline};
}

rt::Task<AuthResult> switch_account(AuthState& state, std::string user_id) {
  auto activated = co_await activate_remembered_account(state, std::move(user_id));
  if (!activated) {
    ActivationError e = std::move(activated).error();
    co_return AuthResult{false, std::move(e.text), e.code, std::nullopt, false};
  }
  const auto profile = co_await resolve_cloud_user_id(state);
  Activation a = std::move(activated).value();
  if (profile && profile->name) a.user.name = profile->name;
  if (profile && profile->pseudo) a.user.pseudo = profile->pseudo;
  co_return AuthResult{true, std::nullopt, std::nullopt, std::move(a.user), a.offline};
}

rt::Task<Status> forget_account(AuthState& state, const AccountHooks& hooks, std::string user_id) {
  RefreshGate& gate = state.refresh_gate();
  auto held = co_await gate.hold();
  gate.advance_generation();
  if (state.session_slot().take(user_id)) {
    state.set_offline_mode(false);
    state.set_cloud_user_id(std::nullopt);
    forget_account_keys(hooks, user_id);
  }
  if (auto st = state.cache().forget_remembered_account(user_id); !st) co_return err(st.error().display());
  co_return Status{};
}

rt::Task<Status> logout(AuthState& state, const AccountHooks& hooks, bool full) {
  RefreshGate& gate = state.refresh_gate();
  SessionCache& cache = state.cache();
  std::optional<std::string> account_id;
  std::optional<std::string> refresh_token;
  {
    auto held = co_await gate.hold();
    gate.advance_generation();
    std::optional<CachedSession> taken = state.session_slot().take();
    gate.settle();
    state.set_offline_mode(false);
    state.set_cloud_user_id(std::nullopt);
    // The account stays remembered, but is no longer brought back at start-up.
    (void)cache.clear_active_account();
    if (taken) {
      account_id = taken->user.id;
      refresh_token = cache.stored_refresh_token(*account_id);
      if (!refresh_token && !taken->tokens.refresh_token.empty()) refresh_token = taken->tokens.refresh_token;
      if (full) {
        if (auto st = cache.drop_account_grant(*account_id); !st) {
          log::error(kLogTarget, "Failed to drop the stored session on sign-out: {}", st.error().display());
        }
      }
    }
  }
  if (account_id) forget_account_keys(hooks, *account_id);
  if (full) {
    if (refresh_token) co_await revoke_refresh_token(state, std::move(*refresh_token));
    if (hooks.clear_sign_in_webview) hooks.clear_sign_in_webview();
  }
  co_return Status{};
}

rt::Task<bool> force_refresh_session(AuthState& state) {
  std::optional<std::string> token = co_await state.valid_access_token(true);
  co_return token.has_value();
}

}  // namespace pq::auth
