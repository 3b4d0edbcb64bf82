/*
 * Plays an OAuth sign-in server inside the test process, with its state behind one mutex. A
 * request enters through handle: authorize stores a pending code, token redeems that code or a
 * refresh token, and issue builds the tokens and records the new refresh token as live. The test
 * steers this from its own thread through the setters, of which the two one-shot ones are used up
 * by the request they affect. One counter numbers codes, access tokens and refresh tokens alike.
 */
#include "fakes/fake_sign_in.hpp"

#include <openssl/sha.h>

#include <chrono>

#include "core/encoding.hpp"

namespace pq::testing {

namespace {

std::string b64url(std::string_view text) { return base64url_encode(as_bytes(text), false); }

// Quotes and backslashes get a backslash in front, other characters are copied as they are: a"b
// becomes "a\"b".
std::string json_quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Writes a leading comma, so the object must already hold a member. An absent value leaves the key
// out instead of writing null.
void add_text(std::string& json, const char* key, const std::optional<std::string>& value) {
  if (value) json += std::string(",\"") + key + "\":" + json_quoted(*value);
}

FakeReply oauth_error(unsigned status, const std::string& code) {
  return FakeReply::json(status, "{\"error\":" + json_quoted(code) + "}");
}

}  // namespace

bool pkce_s256_matches(std::string_view verifier, std::string_view challenge) {
  // A verifier of the wrong length fails here even if its hash would match the challenge.
  if (verifier.size() < 43 || verifier.size() > 128) return false;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_encode(std::span<const std::uint8_t>(digest, sizeof digest), false) == challenge;
}

std::map<std::string, std::string> parse_form(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t pos = 0;
  // After the last pair pos is one past the size, which ends the loop: "a=1&b=2" has 7 characters,
  // and pos goes 0, 4, 8.
  while (pos <= text.size() && !text.empty()) {
    std::size_t end = text.find('&', pos);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(pos, end - pos);
    std::size_t eq = pair.find('=');
    // Without "=", substr(0, npos) takes the whole pair as the key and the value is empty. A pair
    // that fails to decode is dropped, and a repeated key keeps its last value.
    auto key = percent_decode(pair.substr(0, eq), true);
    auto value = percent_decode(eq == std::string::npos ? "" : pair.substr(eq + 1), true);
    if (key && value) out[*key] = *value;
    pos = end + 1;
  }
  return out;
}

std::string FakeSignIn::make_token(const std::string& payload_json) {
  return b64url(R"({"alg":"none","typ":"JWT"})") + "." + b64url(payload_json) + ".c2lnbmF0dXJl";
}

FakeSignIn::FakeSignIn() {
  // The handler runs on the server's thread and captures this. While it is set, replies pushed or
  // routed on server() are not used.
  server_.set_handler([this](const RecordedRequest& r) { return handle(r); });
}

void FakeSignIn::set_account(Account account) {
  std::lock_guard lock(mu_);
  account_ = std::move(account);
}
void FakeSignIn::set_client_id(std::string client_id) {
  std::lock_guard lock(mu_);
  client_id_ = std::move(client_id);
}
void FakeSignIn::set_tweaks(Tweaks tweaks) {
  std::lock_guard lock(mu_);
  tweaks_ = std::move(tweaks);
}
void FakeSignIn::set_now(std::optional<std::int64_t> now) {
  std::lock_guard lock(mu_);
  now_ = now;
}
void FakeSignIn::refuse_next_authorize(std::string error, std::optional<std::string> description) {
  std::lock_guard lock(mu_);
  refuse_authorize_ = {std::move(error), std::move(description)};
}
void FakeSignIn::answer_next_token(unsigned status, std::string body) {
  std::lock_guard lock(mu_);
  next_token_ = {status, std::move(body)};
}
bool FakeSignIn::refresh_token_live(const std::string& token) const {
  std::lock_guard lock(mu_);
  return live_refresh_.count(token) > 0;
}
std::string FakeSignIn::last_refresh_token() const {
  std::lock_guard lock(mu_);
  return last_refresh_;
}
std::vector<std::string> FakeSignIn::revoked() const {
  std::lock_guard lock(mu_);
  return revoked_;
}
std::size_t FakeSignIn::verifier_mismatches() const {
  std::lock_guard lock(mu_);
  return verifier_mismatches_;
}
std::size_t FakeSignIn::token_requests() const {
  std::lock_guard lock(mu_);
  return token_requests_;
}

// Takes no lock, since issue calls it while handle holds mu_ and locking again would deadlock.
std::int64_t FakeSignIn::now() const {
  if (now_) return *now_;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

FakeReply FakeSignIn::handle(const RecordedRequest& request) {
  // Held for the whole request, so authorize, token and issue rely on it and must not lock mu_ or
  // call the public accessors that do.
  std::lock_guard lock(mu_);
  const std::string path = request.path();
  if (request.method == "GET" && path == "/api/auth/oauth2/authorize") {
    const auto q = request.target.find('?');
    return authorize(parse_form(q == std::string::npos ? "" : request.target.substr(q + 1)));
  }
  if (request.method == "POST" && path == "/api/auth/oauth2/token") {
    ++token_requests_;
    // A prepared answer goes out before the form is looked at, so the code or refresh token in
    // that request stays usable for a retry. The request still counts in token_requests_.
    if (next_token_) {
      auto [status, body] = *next_token_;
      next_token_.reset();
      return FakeReply::json(status, body);
    }
    // The comparison is exact: a missing header or an added charset parameter gets the 400 as
    // well.
    if (request.header("content-type") != "application/x-www-form-urlencoded") {
      return oauth_error(400, "invalid_request");
    }
    return token(parse_form(request.body));
  }
  if (request.method == "POST" && path == "/api/auth/oauth2/revoke") {
    auto form = parse_form(request.body);
    // A missing token is recorded as an empty string, and an unknown one also gets 200.
    revoked_.push_back(form["token"]);
    live_refresh_.erase(form["token"]);
    return FakeReply::text(200, "");
  }
  return FakeReply::text(404, "not found");
}

FakeReply FakeSignIn::authorize(const std::map<std::string, std::string>& query) {
  auto get = [&](const char* key) {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  };
  const std::string redirect = get("redirect_uri");
  // These failures answer directly instead of redirecting, and leave a pending refusal in place
  // for the next request.
  if (redirect.empty() || get("client_id") != client_id_ || get("response_type") != "code") {
    return FakeReply::text(400, "bad authorise request");
  }
  std::string location = redirect + "?";
  if (refuse_authorize_) {
    location += "error=" + percent_encode_query(refuse_authorize_->first);
    if (refuse_authorize_->second) location += "&error_description=" + percent_encode_query(*refuse_authorize_->second);
    refuse_authorize_.reset();
  } else {
    const std::string code = "code-" + std::to_string(++counter_);
    // The challenge and its method are stored unchecked; a missing or unsupported one only shows
    // when the code is redeemed.
    codes_[code] = PendingCode{get("client_id"), redirect,       get("code_challenge"), get("code_challenge_method"),
                               get("nonce"),     get("resource")};
    location += "code=" + code;
  }
  // Both outcomes return the state, so the client can match an error to its request too.
  location += "&state=" + percent_encode_query(get("state"));
  FakeReply reply = FakeReply::text(302, "");
  reply.with_header("Location", location);
  return reply;
}

FakeReply FakeSignIn::token(const std::map<std::string, std::string>& form) {
  auto get = [&](const char* key) {
    auto it = form.find(key);
    return it == form.end() ? std::string() : it->second;
  };
  if (get("client_id") != client_id_) return oauth_error(401, "invalid_client");
  const std::string grant = get("grant_type");
  if (grant == "authorization_code") {
    auto it = codes_.find(get("code"));
    if (it == codes_.end()) return oauth_error(400, "invalid_grant");
    PendingCode pending = it->second;
    codes_.erase(it);  // one use only, also when the exchange fails below
    if (pending.redirect_uri != get("redirect_uri")) return oauth_error(400, "invalid_grant");
    // A method other than S256 counts as a mismatch too, even when the verifier is right.
    if (pending.method != "S256" || !pkce_s256_matches(get("code_verifier"), pending.challenge)) {
      ++verifier_mismatches_;
      return oauth_error(400, "invalid_grant");
    }
    // A resource left out of both requests compares equal as two empty strings.
    if (get("resource") != pending.resource) return oauth_error(400, "invalid_target");
    return issue(pending.nonce, pending.resource);
  }
  if (grant == "refresh_token") {
    auto it = live_refresh_.find(get("refresh_token"));
    if (it == live_refresh_.end()) return oauth_error(400, "invalid_grant");
    std::string resource = it->second;
    // Erased before the new one is issued, so a second use of the same refresh token gets
    // invalid_grant.
    live_refresh_.erase(it);
    // The empty nonce leaves the claim out of a refreshed ID token unless a tweak sets one.
    return issue("", resource);
  }
  return oauth_error(400, "unsupported_grant_type");
}

FakeReply FakeSignIn::issue(const std::string& nonce, const std::string& resource) {
  const std::int64_t t = now();
  std::string id = "{\"sub\":" + json_quoted(account_.sub);
  add_text(id, "email", account_.email);
  add_text(id, "name", account_.name);
  add_text(id, "username", account_.username);
  id += ",\"iss\":" + json_quoted(tweaks_.issuer ? *tweaks_.issuer : origin());
  id += ",\"aud\":" + json_quoted(client_id_);
  id += ",\"iat\":" + std::to_string(t);
  // A negative lifetime gives a token that has already expired: at t = 1000, a lifetime of -10
  // makes exp 990.
  id += ",\"exp\":" + std::to_string(t + tweaks_.id_token_lifetime);
  if (!nonce.empty() || tweaks_.nonce) id += ",\"nonce\":" + json_quoted(tweaks_.nonce ? *tweaks_.nonce : nonce);
  if (account_.two_factor_enabled) {
    id += std::string(",\"two_factor_enabled\":") + (*account_.two_factor_enabled ? "true" : "false");
  }
  id += "}";
  const std::string access_sub = tweaks_.access_subject ? *tweaks_.access_subject : account_.sub;
  // make_token gives equal text for equal payloads, so the counter in "n" keeps access tokens
  // distinct. On a new object the first sign-in yields code-1, n 2 and rt-3; a refresh then yields
  // n 4 and rt-5.
  const std::string access = make_token("{\"sub\":" + json_quoted(access_sub) + ",\"aud\":" + json_quoted(resource) +
                                        ",\"n\":" + std::to_string(++counter_) + "}");
  const std::string refresh = "rt-" + std::to_string(++counter_);
  std::string body = "{\"access_token\":" + json_quoted(access) +
                     ",\"token_type\":\"Bearer\",\"expires_in\":" + std::to_string(tweaks_.expires_in);
  if (!tweaks_.omit_id_token) body += ",\"id_token\":" + json_quoted(make_token(id));
  // Only a refresh token that is really sent becomes live. When it is omitted, last_refresh_ keeps
  // its earlier value, and a refresh grant has already used up the old token.
  if (!tweaks_.omit_refresh_token) {
    body += ",\"refresh_token\":" + json_quoted(refresh);
    live_refresh_[refresh] = resource;
    last_refresh_ = refresh;
  }
  body += "}";
  return FakeReply::json(200, body);
}

}  // namespace pq::testing
