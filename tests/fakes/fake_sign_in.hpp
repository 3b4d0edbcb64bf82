#pragma once
// A fake sign-in service for tests, on the fake HTTP server (127.0.0.1,
// ephemeral port, its own thread):
//
//   GET  /api/auth/oauth2/authorize  redirects (302) to the request's
//        redirect_uri with a one-time code and the state, or with an error;
//   POST /api/auth/oauth2/token      the authorization_code grant (checks the
//        client, the redirect URI and the S256 verifier against the challenge
//        of the authorise request) and the refresh_token grant (rotates the
//        refresh token); answers any error the test asks for;
//   POST /api/auth/oauth2/revoke     records the revoked token.
//
// Tokens are three dot-separated base64url segments whose payloads carry the
// claims our checks read (issuer = origin(), audience = the client id,
// subject, expiry, nonce). The signature segment is a placeholder.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_backend.hpp"

namespace pq::testing {

class FakeSignIn {
 public:
  struct Account {
    std::string sub = "acct-1";
    std::optional<std::string> email = "ada@example.com";
    std::optional<std::string> name = "Ada";
    std::optional<std::string> username = "ada";
    std::optional<bool> two_factor_enabled;
  };

  // Changes to the tokens of the next code exchanges and refreshes.
  struct Tweaks {
    std::int64_t id_token_lifetime = 3600;      // exp = now + this (may be negative)
    std::uint64_t expires_in = 3600;            // of the access token
    std::optional<std::string> access_subject;  // another `sub` in the access token
    std::optional<std::string> nonce;           // another nonce in the ID token
    std::optional<std::string> issuer;          // another issuer
    bool omit_id_token = false;
    bool omit_refresh_token = false;
  };

  FakeSignIn();
  std::string origin() const { return server_.origin(); }
  FakeBackend& server() { return server_; }

  void set_account(Account account);
  void set_client_id(std::string client_id);
  void set_tweaks(Tweaks tweaks);
  // Seconds since 1970 that issued tokens count from; none: the system clock.
  void set_now(std::optional<std::int64_t> now);

  // The next authorise request redirects with this error instead of a code.
  void refuse_next_authorize(std::string error, std::optional<std::string> description = std::nullopt);
  // The next token request gets this answer, whatever it asks.
  void answer_next_token(unsigned status, std::string body);

  // Every refresh token issued and not yet rotated or revoked.
  bool refresh_token_live(const std::string& token) const;
  std::string last_refresh_token() const;
  std::vector<std::string> revoked() const;
  // Token requests refused for a verifier that does not match the challenge.
  std::size_t verifier_mismatches() const;
  std::size_t token_requests() const;

  // Builds an unsigned token around the payload text.
  static std::string make_token(const std::string& payload_json);

 private:
  struct PendingCode {
    std::string client_id, redirect_uri, challenge, method, nonce, resource;
  };
  FakeReply handle(const RecordedRequest& request);
  FakeReply authorize(const std::map<std::string, std::string>& query);
  FakeReply token(const std::map<std::string, std::string>& form);
  FakeReply issue(const std::string& nonce, const std::string& resource);
  std::int64_t now() const;

  FakeBackend server_;
  mutable std::mutex mu_;
  Account account_;
  std::string client_id_ = "pylora-desktop";
  Tweaks tweaks_;
  std::optional<std::int64_t> now_;
  std::optional<std::pair<std::string, std::optional<std::string>>> refuse_authorize_;
  std::optional<std::pair<unsigned, std::string>> next_token_;
  std::map<std::string, PendingCode> codes_;
  std::map<std::string, std::string> live_refresh_;  // token -> resource
  std::string last_refresh_;
  std::vector<std::string> revoked_;
  std::size_t verifier_mismatches_ = 0;
  std::size_t token_requests_ = 0;
  std::uint64_t counter_ = 0;
};

// True when `verifier` is a PKCE verifier of the allowed length whose
// SHA-256, base64url-encoded without padding, is `challenge` (method S256).
bool pkce_s256_matches(std::string_view verifier, std::string_view challenge);

// Splits "a=1&b=2" (form or query), decoding each key and value; "+" is a space.
std::map<std::string, std::string> parse_form(const std::string& text);

}  // namespace pq::testing
