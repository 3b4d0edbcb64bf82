#pragma once
// Signing in: the sign-in in progress and its clients, the sign-in service's
// authorise address, the code exchange that finishes a sign-in, and putting
// a session in place (also used when a remembered account is activated).
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/http_client.hpp"
#include "auth/auth_state.hpp"
#include "auth/config.hpp"
#include "auth/records.hpp"
#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace pq::auth {

inline constexpr std::string_view kSignInScope = "openid%20profile%20email%20offline_access";
inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

// The values of a sign-in in progress.
struct PendingLogin {
  std::string code_verifier;
  std::string code_challenge;
  std::string state;
  std::string nonce;
};

// The sign-in started on this device and not finished yet, with the clients
// that finish it: the sign-in service's code exchange (30 s limits) and the
// backend's account check (15 s limits). Managed state beside AuthState.
class SignInFlow {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::auth::SignInFlow";

  SignInFlow();

  // Replaces any earlier sign-in in progress.
  void begin(PendingLogin pending);
  std::optional<PendingLogin> pending() const;
  void finish();

  api::HttpClient& http_client() { return client_; }
  api::HttpClient& verify_client() { return verify_client_; }

 private:
  mutable std::mutex mu_;
  std::optional<PendingLogin> pending_;
  api::HttpClient client_;
  api::HttpClient verify_client_;
};

// Where the sign-in service sends the browser back: plain http on the
// framework's loopback host, path "/callback". Also the `redirect_uri` of the
// code exchange.
std::string sign_in_redirect_uri();

// A fresh verifier (64), its S256 challenge, state (32) and nonce (32).
PendingLogin new_pending_login();

// The authorise page address. `ui_locale` is "en" or "fr"; the login hint is
// sent exactly as given when it is present and not blank.
std::string build_authorize_url(const AuthConfig& config, const PendingLogin& pending, std::string_view ui_locale,
                                std::optional<std::string_view> login_hint);

// The form body of the authorization-code exchange.
std::string code_exchange_form(const AuthConfig& config, std::string_view code, std::string_view code_verifier);

// Puts the session in the slot; a new account (or an empty slot) starts a new
// session generation so that a refresh begun for the old one is not installed.
Status install_session(AuthState& state, CachedSession session);

// The body of `handle_callback`: trades the code of the sign-in begun in
// `flow` for tokens, checks them, has the backend create or load the account
// and installs the session in `state`. A refused sign-in is an AuthResult with
// success false; the error text is kept for faults of the token answer itself.
rt::Task<Result<AuthResult>> exchange_authorization_code(AuthState& state, SignInFlow& flow, std::string code,
                                                         std::string received_state);

}  // namespace pq::auth
