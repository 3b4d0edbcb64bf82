/*
 * Carries a sign-in from its fresh secrets to an installed session. The pending values kept in the
 * flow go out in the authorise address and come back into play when the callback delivers a code:
 * the state is compared, the code is traded for tokens, the tokens are checked against the nonce
 * and each other, and the backend confirms the account. Until then AuthState is not changed. The
 * last stage runs under the refresh gate: slot first, then bookkeeping, then the credential store,
 * and at the end the pending sign-in is dropped.
 */
#include "auth/sign_in.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "api/backend.hpp"
#include "api/decode.hpp"
#include "auth/tokens.hpp"
#include "core/encoding.hpp"
#include "core/log.hpp"
#include "core/saturating.hpp"
#include "json/reader.hpp"

namespace pq::auth {

namespace {

// The redirect address registered with the sign-in service. The sign-in view
// catches it before any request leaves; nothing is served there, and it is
// not the app's origin.
constexpr std::string_view kRedirectHost = "app.localhost";

// An empty text counts as blank too, since all_of holds on an empty range.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

// A clock set before 1970 gives 0; a plain cast of a negative value would wrap to a time in the
// far future.
std::uint64_t unix_now(const AuthState& state) {
  const auto secs = state.clock().unix_secs();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

AuthResult refused(AuthErrorCode code, std::string text) {
  AuthResult result;
  result.success = false;
  result.error = std::move(text);
  result.error_code = code;
  return result;
}

CachedUser cached_user(const User& u) { return CachedUser{u.id, u.email, u.name, u.pseudo, u.avatar_url}; }

// The body of an error answer; a body that cannot be read counts as empty.
rt::Task<std::string> body_or_empty(api::HttpResponse& response) {
  auto body = co_await response.read_body();
  co_return body ? std::move(body).value() : std::string();
}

// After a session is installed: clears the lost flag, the refresh back-off
// and the failure count, leaves offline mode, moves the offline clock to
// `now` and sets the backend user id (clearing per-user game state).
void reset_session_bookkeeping(AuthState& state, std::uint64_t now, std::optional<std::string> server_user_id) {
  state.refresh_gate().settle();
  // Drops the failure count to 0 and leaves offline mode ("auth-offline-changed"
  // only when the flag changes).
  state.network().record_answer();
  state.set_offline_clock_high_water(now);
  state.set_cloud_user_id(std::move(server_user_id));
}

}  // namespace

SignInFlow::SignInFlow()
    : client_(sign_in_client_limits(std::chrono::seconds(30)), "TLS backend unavailable for the auth client"),
      verify_client_(sign_in_client_limits(std::chrono::seconds(15)), "TLS backend unavailable for the auth client") {}

// Once replaced, the earlier state value is gone, so a late callback of the earlier sign-in fails
// the state comparison in exchange_authorization_code.
void SignInFlow::begin(PendingLogin pending) {
  std::lock_guard lock(mu_);
  pending_ = std::move(pending);
}

// Hands out a copy, so the exchange can work on it across its awaits without holding the lock. The
// entry itself stays until finish or the next begin; a refused exchange does not remove it.
std::optional<PendingLogin> SignInFlow::pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

void SignInFlow::finish() {
  std::lock_guard lock(mu_);
  pending_.reset();
}

std::string sign_in_redirect_uri() { return fmt::format("http://{}/callback", kRedirectHost); }

PendingLogin new_pending_login() {
  // The challenge is derived from the verifier, so the two must stay together. The authorise
  // address carries only the challenge; the verifier is first sent with the code exchange, where
  // it proves that both requests come from the same place.
  PendingLogin p;
  p.code_verifier = random_alphanumeric(64);
  p.code_challenge = code_challenge(p.code_verifier);
  p.state = random_alphanumeric(32);
  p.nonce = random_alphanumeric(32);
  return p;
}

std::string build_authorize_url(const AuthConfig& config, const PendingLogin& pending, std::string_view ui_locale,
                                std::optional<std::string_view> login_hint) {
  // kSignInScope and the generated values go in as they are. The scope is already percent-encoded,
  // and encoding it again would turn its %20 into %2520.
  std::string url = fmt::format(
      "{}/api/auth/oauth2/authorize?client_id={}&redirect_uri={}&response_type=code&scope={}&resource={}"
      "&code_challenge={}&code_challenge_method=S256&state={}&nonce={}",
      config.sign_in_origin, percent_encode_query(config.client_id), percent_encode_query(sign_in_redirect_uri()),
      kSignInScope, percent_encode_query(config.api_resource), pending.code_challenge, pending.state, pending.nonce);
  url += "&ui_locales=" + percent_encode_query(ui_locale);
  if (login_hint && !is_blank(*login_hint)) url += "&login_hint=" + percent_encode_query(*login_hint);
  return url;
}

std::string code_exchange_form(const AuthConfig& config, std::string_view code, std::string_view code_verifier) {
  // The redirect address is repeated here because OAuth requires it to equal the one in the
  // authorise request; both come from sign_in_redirect_uri, so they cannot drift apart.
  return "grant_type=authorization_code&client_id=" + form_urlencode(config.client_id) +
         "&redirect_uri=" + form_urlencode(sign_in_redirect_uri()) + "&code=" + form_urlencode(code) +
         "&code_verifier=" + form_urlencode(code_verifier) + "&resource=" + form_urlencode(config.api_resource);
}

// Compares the ids before the session is moved from, and moves the generation on under the slot's
// lock, so nobody who reads the slot sees the new account with the old generation. With account A
// in the slot and generation 4, installing B makes it 5, while installing A again leaves it at 4.
// The account-change callback runs after the lock is released, so it may read the slot.
Status install_session(AuthState& state, CachedSession session) {
  RefreshGate& gate = state.refresh_gate();
  state.session_slot().with([&](std::optional<CachedSession>& slot) {
    if (!slot || slot->user.id != session.user.id) gate.advance_generation();
    slot = std::move(session);
  });
  return {};
}

rt::Task<Result<AuthResult>> exchange_authorization_code(AuthState& state, SignInFlow& flow, std::string code,
                                                         std::string received_state) {
  std::optional<PendingLogin> started = flow.pending();
  if (!started) co_return refused(AuthErrorCode::Config, "Sign-in flow was not started on this device");
  const PendingLogin pending = std::move(*started);
  // Checked before any request leaves: a callback that does not belong to the sign-in begun here
  // must not spend a code or touch the session.
  if (received_state != pending.state) {
    co_return refused(AuthErrorCode::Config, "State mismatch - possible CSRF attack");
  }

  const AuthConfig& config = state.config();
  api::HttpRequest token_request;
  token_request.method = "POST";
  token_request.url = config.sign_in_origin + "/api/auth/oauth2/token";
  token_request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  token_request.body = code_exchange_form(config, code, pending.code_verifier);
  auto sent = co_await flow.http_client().send(std::move(token_request));
  if (!sent) {
    co_return refused(AuthErrorCode::Network, fmt::format("Can't reach the sign-in service at {} ({})",
                                                          config.sign_in_origin, sent.error().text));
  }
  api::HttpResponse token_answer = std::move(sent).value();
  const unsigned token_status = token_answer.status();
  if (token_status < 200 || token_status > 299) {
    const std::string body = co_await body_or_empty(token_answer);
    AuthErrorCode kind = AuthErrorCode::Rejected;
    // The body is looked at before the status, so a 500 answer that names an invalid grant is
    // reported as GrantInvalid, not as Server. Other answers outside 200 to 299 and 500 to 599
    // stay Rejected.
    if (is_grant_invalid_error(body)) {
      kind = AuthErrorCode::GrantInvalid;
    } else if (token_status >= 500 && token_status <= 599) {
      kind = AuthErrorCode::Server;
    }
    co_return refused(kind, fmt::format("Token exchange failed ({}): {}",
                                        api::status_text(static_cast<std::uint16_t>(token_status)), body));
  }
  auto token_body = co_await token_answer.read_body();
  if (!token_body) co_return err("Failed to parse token response: " + token_body.error().text);
  auto tokens = json::from_text<TokenResponse>(*token_body);
  if (!tokens) co_return err("Failed to parse token response: " + tokens.error());
  if (!tokens->id_token) co_return err(std::string("Token response missing id_token"));
  // Without a refresh token there would be nothing to remember the account with further down, so
  // the sign-in stops here.
  if (!tokens->refresh_token) {
    co_return err(std::string("Token response missing refresh_token (is offline_access enabled?)"));
  }
  const std::string& access_token = tokens->access_token;
  const std::string& id_token = *tokens->id_token;
  const std::string& refresh_token = *tokens->refresh_token;

  // The nonce ties the ID token to this very sign-in; a token issued for another one fails here
  // even when the state matched.
  auto claims = validate_callback_id_token(id_token, pending.nonce, config, state.clock());
  if (!claims) {
    log::error(kLogTarget, "Rejected the ID token from the sign-in callback: {}", claims.error());
    co_return refused(AuthErrorCode::Rejected, claims.error());
  }
  // The interface shows the user from the ID token, while the backend knows the caller by the
  // access token. If the two named different accounts, the session would mix one person's profile
  // with another's data.
  auto subject = access_token_subject(access_token);
  if (!subject) co_return refused(AuthErrorCode::Rejected, subject.error());
  if (*subject != claims->sub) {
    co_return refused(AuthErrorCode::Rejected, "The access token and the ID token name different accounts");
  }
  User user = user_from_claims(std::move(claims).value());
  // Taken before the backend check, so the time that check takes counts against the token's
  // lifetime and the stored expiry is not pushed later by it.
  const std::uint64_t now = unix_now(state);

  const std::string api_base = state.backend().base();
  api::HttpRequest verify_request;
  verify_request.method = "POST";
  verify_request.url = api_base + "/auth/verify";
  verify_request.headers.push_back({"Authorization", "Bearer " + access_token});
  const std::string verify_url = verify_request.url;
  auto verified = co_await flow.verify_client().send(std::move(verify_request));
  if (!verified) {
    log::error(kLogTarget, "auth/verify unreachable after login ({}): {}", verify_url, verified.error().text);
    co_return refused(AuthErrorCode::Network,
                      fmt::format("Can't reach the Pylora API at {} ({})", api_base, verified.error().text));
  }
  api::HttpResponse verify_answer = std::move(verified).value();
  const auto verify_status = static_cast<std::uint16_t>(verify_answer.status());
  const std::string verify_body = co_await body_or_empty(verify_answer);
  if (verify_status >= 500 && verify_status <= 599) {
    // Only the size of the body is logged, here and for the rejection below, which keeps the
    // backend's answer text out of the log.
    log::error(kLogTarget, "auth/verify server error {} ({} bytes)", api::status_text(verify_status),
               verify_body.size());
    co_return refused(AuthErrorCode::Server,
                      fmt::format("Pylora Quenfel API error during sign-in ({})", api::status_text(verify_status)));
  }
  if (verify_status < 200 || verify_status > 299) {
    log::error(kLogTarget, "auth/verify rejected {} ({} bytes)", api::status_text(verify_status), verify_body.size());
    co_return refused(AuthErrorCode::Rejected,
                      fmt::format("Pylora Quenfel API rejected the sign-in ({})", api::status_text(verify_status)));
  }
  auto parsed = json::parse(verify_body);
  const json::Value* account = parsed && parsed->is_object() ? parsed->find("user") : nullptr;
  if (!account || account->is_null()) {
    co_return refused(AuthErrorCode::Rejected, "Pylora Quenfel API could not create or load your account");
  }
  // Both are extras: a field that is missing or not a string stays empty and the sign-in goes on.
  std::optional<std::string> server_id;
  std::optional<std::string> avatar;
  if (account->is_object()) {
    if (const json::Value* id = account->find("id"); id && id->is_string()) server_id = id->as_string();
    if (const json::Value* a = account->find("avatar_url"); a && a->is_string()) avatar = a->as_string();
  }
  user.avatar_url = std::move(avatar);

  {
    // Taken only after the network calls, so a slow service does not hold up a refresh or a
    // sign-out. It is held until the credential store is written; otherwise a sign-out could slip
    // in between and its result be overwritten by the late write.
    auto gate = co_await state.refresh_gate().hold();
    CachedSession session;
    session.user = cached_user(user);
    // The expiry is an absolute time: now 1000 with expires_in 3600 gives 4600. An oversized
    // lifetime stops at the largest value instead of wrapping round to a time in the past.
    session.tokens = CachedTokenData{refresh_token, access_token, id_token, saturating_add(now, tokens->expires_in)};
    session.created_at = now;
    session.last_seen_at = now;
    // The session is moved into the slot on the next step, so the offline cache needs its own
    // copy.
    const CachedSession installed = session;
    if (auto st = install_session(state, std::move(session)); !st) co_return err(st.error());
    reset_session_bookkeeping(state, now, server_id);

    RememberedAccount remembered{user.id, user.email, user.name, user.pseudo, user.avatar_url, now};
    // The credential store may wait on a keyring prompt: off the task threads.
    auto store = [&state, &remembered, &refresh_token, &installed] {
      // A failed write is logged and does not undo the sign-in: the session is already in the slot
      // and works for this run, but the account may not be there after a restart.
      if (auto st = state.cache().remember_account(remembered, refresh_token); !st) {
        log::error(kLogTarget, "Failed to remember account for persistent login: {}", st.error().display());
      }
      state.cache().cache_session_for_offline_restore(installed);
    };
    // The job refers to locals of this coroutine. Awaiting it keeps them alive until it ends, so
    // it must not be turned into a detached job without copying them.
    co_await rt::spawn_blocking(store);
    flow.finish();
  }

  AuthResult result;
  result.success = true;
  result.user = std::move(user);
  co_return result;
}

}  // namespace pq::auth
