// The sign-in service of the development service: an authorise page with a
// small form (any user name signs in), the code exchange with its PKCE S256
// check, refresh with rotation, and revocation. Codes, access and refresh
// tokens are kept, so a session outlives a restart of the service.
#include <fmt/format.h>

#include <array>
#include <chrono>

#include "auth/config.hpp"
#include "auth/sign_in.hpp"
#include "core/encoding.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "fakes/fake_sign_in.hpp"
#include "json/writer.hpp"

namespace pq::testing {

namespace {

// In seconds, added to dev_now_seconds(). The same constant sets the exp of the kept access entry
// and the expires_in of the answer, so the two agree: a token issued at 1000 gets exp 4600 and
// expires_in 3600.
constexpr std::int64_t kAccessLifetime = 3600;
constexpr std::int64_t kIdLifetime = 3600;
constexpr std::int64_t kCodeLifetime = 600;
// The error text in the POST handler spells out this limit by hand, so change both together.
constexpr std::size_t kMaxUserName = 32;

// An absent key and an empty value both give an empty string, so callers test .empty() and need
// not tell the two apart.
std::string get(const std::map<std::string, std::string>& form, const char* key) {
  auto it = form.find(key);
  return it == form.end() ? std::string() : it->second;
}

// Works one character at a time, so the "&" of an entity it has just written is not escaped again.
// Both quote kinds are covered because the result also lands inside attribute values: a"b becomes
// a&quot;b.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Counts and checks bytes against plain ASCII ranges, so accented letters and spaces fail. "@"
// fails too, which is why an e-mail has to be turned into a user name before this check.
bool valid_user_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxUserName) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
          c == '-'))
      return false;
  return true;
}

// The parameters the authorise page carries from its address to its form.
constexpr std::array<const char*, 10> kCarried = {"client_id", "redirect_uri",   "response_type",         "scope",
                                                  "state",     "code_challenge", "code_challenge_method", "nonce",
                                                  "resource",  "ui_locales"};

// Why an authorise request cannot go on, or empty. Only the launcher's client
// and its redirect address are served, so the page redirects nowhere else.
std::string authorise_problem(const std::map<std::string, std::string>& q) {
  if (get(q, "client_id") != auth::kDefaultOAuthClientId) return "unknown client_id";
  if (get(q, "redirect_uri") != auth::sign_in_redirect_uri()) return "redirect_uri is not the launcher's";
  if (get(q, "response_type") != "code") return "response_type must be code";
  // The challenge is stored with the code and compared in the token exchange, so a request without
  // one is stopped here. A missing method fails as well, since get gives an empty string for it.
  if (get(q, "code_challenge_method") != "S256" || get(q, "code_challenge").empty())
    return "a code_challenge with method S256 is required";
  return {};
}

// body_html goes in as it stands, so callers escape whatever came from the request. The parts are
// joined with + because the braces of the style block would clash with a format string.
FakeReply page(unsigned status, const std::string& body_html) {
  std::string html = R"(<!doctype html><html><head><meta charset="utf-8"><title>Sign in</title><style>
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#101218;
font:15px/1.4 system-ui,sans-serif;color:#e8e9ee}
main{width:340px;padding:32px;border-radius:12px;background:#1b1e27;box-shadow:0 8px 32px #0008}
h1{margin:0 0 6px;font-size:22px}p{margin:0 0 18px;color:#9aa0b0}
label{display:block;margin-bottom:6px;color:#c4c8d4}
input{box-sizing:border-box;width:100%;padding:10px 12px;border:1px solid #39405a;border-radius:8px;
background:#0f1117;color:#fff;font-size:15px}
button{margin-top:16px;width:100%;padding:11px;border:0;border-radius:8px;background:#5b7cfa;color:#fff;
font-size:15px;font-weight:600;cursor:pointer}.err{color:#ff8f8f}</style></head><body><main>)";
  return FakeReply::text(status, html + body_html + "</main></body></html>", "text/html; charset=utf-8");
}

// Serves both the first display, where q is the query, and the retry after a bad name, where q is
// the posted form.
FakeReply authorise_form(const std::map<std::string, std::string>& q, std::string_view problem) {
  std::string body =
      "<h1>Development sign-in</h1><p>Any user name signs in; ada and grace have libraries. A known user's "
      "e-mail signs that user in.</p>";
  if (!problem.empty()) body += "<p class=\"err\">" + html_escape(problem) + "</p>";
  // The form posts to an address without a query, so the request's parameters survive only as
  // hidden inputs. Absent ones stay absent, while empty ones are still carried.
  body += R"(<form method="post" action="/api/auth/oauth2/authorize">)";
  for (const char* key : kCarried)
    if (q.count(key))
      body += fmt::format(R"(<input type="hidden" name="{}" value="{}">)", key, html_escape(get(q, key)));
  // A remembered account's name comes back as the hint; a first sign-in gets the first seeded user.
  std::string name = get(q, "login_hint").empty() ? get(q, "username") : get(q, "login_hint");
  // login_hint is not in kCarried, so on a retry the rejected user name fills the box again: "a b"
  // comes back as "a b". Only an empty name falls through to this default.
  if (name.empty()) name = "ada";
  body += fmt::format(R"(<label for="username">User name</label><input id="username" name="username" value="{}" )"
                      R"(autocomplete="off" autofocus><button id="submit" type="submit">Sign in</button></form>)",
                      html_escape(name));
  return page(200, body);
}

// The user whose e-mail (the one the ID token carries) this is.
const DevUser* user_by_email(DevService& s, std::string_view email) {
  // A valid user name has no "@", so a plain name skips the scan and can never be taken for an
  // e-mail.
  if (email.find('@') == std::string_view::npos) return nullptr;
  // The pointer comes from user_named and not from the loop element, so it does not depend on how
  // long the result of users() lives.
  for (const auto& u : s.users())
    if (dev_user_email(u) == email) return &s.user_named(u.name);
  return nullptr;
}

FakeReply redirect(const std::string& location) {
  FakeReply reply = FakeReply::text(302, "");
  reply.with_header("Location", location);
  return reply;
}

std::map<std::string, std::string> query_of(const RecordedRequest& request) {
  const auto q = request.target.find('?');
  return parse_form(q == std::string::npos ? "" : request.target.substr(q + 1));
}

// A token answer for the user, with its access and refresh tokens kept.
FakeReply issue(DevRequest& r, const DevUser& user, const std::string& nonce, const std::string& resource) {
  DevService& s = r.service;
  json::Value& counters = s.section("sign_in");
  // A missing counter reads as 0, so the first issue is number 1. The count is kept with the other
  // state and goes on from there after a restart.
  const std::int64_t n =
      (counters.find("issued") ? static_cast<std::int64_t>(counters.find("issued")->as_number().as_f64()) : 0) + 1;
  counters["issued"] = json::Value(static_cast<long long>(n));
  const std::int64_t t = dev_now_seconds();

  json::Value id(json::Object{});
  id["sub"] = user.sub;
  id["email"] = dev_user_email(user);
  id["name"] = user.name;
  id["username"] = user.name;
  id["iss"] = r.origin;
  id["aud"] = std::string(auth::kDefaultOAuthClientId);
  id["iat"] = json::Value(static_cast<long long>(t));
  id["exp"] = json::Value(static_cast<long long>(t + kIdLifetime));
  // The refresh grant passes an empty nonce, so its ID tokens have no nonce claim.
  if (!nonce.empty()) id["nonce"] = nonce;

  // The audience here is the resource, while the ID token's is the client id. These claims hold no
  // expiry; that is kept in the access_tokens entry. The number n keeps two tokens for the same
  // user and resource apart.
  json::Value access_claims(json::Object{});
  access_claims["sub"] = user.sub;
  access_claims["aud"] = resource;
  access_claims["n"] = json::Value(static_cast<long long>(n));
  const std::string access = FakeSignIn::make_token(json::to_compact(access_claims));
  const std::string refresh =
      "rt-" + seed_uuid(s.seed(), "refresh", static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(t)).to_string();

  json::Value access_entry(json::Object{});
  access_entry["sub"] = user.sub;
  access_entry["exp"] = json::Value(static_cast<long long>(t + kAccessLifetime));
  // Spent access tokens go, so the kept state does not grow with every refresh.
  json::Object& live = s.section("access_tokens").as_object();
  // An entry goes at its exp second, not after it: exp 4600 is dropped when t is 4600. Entries
  // without a numeric exp go too.
  std::erase_if(live, [t](const auto& kv) {
    const json::Value* exp = kv.second.is_object() ? kv.second.find("exp") : nullptr;
    return !exp || !exp->is_number() || exp->as_number().as_f64() <= static_cast<double>(t);
  });
  live[access] = std::move(access_entry);
  json::Value refresh_entry(json::Object{});
  refresh_entry["sub"] = user.sub;
  refresh_entry["resource"] = resource;
  s.section("refresh_tokens")[refresh] = std::move(refresh_entry);
  // One save covers the counter and both new tokens, and also the old refresh token that the
  // refresh grant erased without saving.
  s.save();

  json::Value body(json::Object{});
  body["access_token"] = access;
  body["token_type"] = "Bearer";
  body["expires_in"] = json::Value(static_cast<long long>(kAccessLifetime));
  body["id_token"] = FakeSignIn::make_token(json::to_compact(id));
  body["refresh_token"] = refresh;
  return dev_json(200, json::to_compact(body));
}

// Null when no listed user has this sub; token answers that with invalid_grant.
const DevUser* user_by_sub(DevService& s, const std::string& sub) {
  for (const auto& u : s.users())
    if (u.sub == sub) return &s.user_named(u.name);
  return nullptr;
}

FakeReply token(DevRequest& r) {
  if (r.http.header("content-type") != "application/x-www-form-urlencoded") return dev_error(400, "invalid_request");
  const auto form = parse_form(r.http.body);
  if (get(form, "client_id") != auth::kDefaultOAuthClientId) return dev_error(401, "invalid_client");
  DevService& s = r.service;
  const std::string grant = get(form, "grant_type");
  if (grant == "authorization_code") {
    json::Object& codes = s.section("codes").as_object();
    auto it = codes.find(get(form, "code"));
    if (it == codes.end() || !it->second.is_object()) return dev_error(400, "invalid_grant");
    // Copied before the erase, which invalidates the iterator; the checks below read the copy.
    const json::Value pending = it->second;
    codes.erase(it);  // one use only, also when the exchange fails below
    // Saved before the checks, so a spent code stays spent after a restart even when the exchange
    // is refused.
    s.save();
    auto field = [&](const char* key) {
      const json::Value* v = pending.find(key);
      return v && v->is_string() ? v->as_string() : std::string();
    };
    // The exp second itself still counts: a code made at 1000 has exp 1600, works at 1600 and is
    // refused at 1601.
    const json::Value* exp = pending.find("exp");
    if (!exp || !exp->is_number() || exp->as_number().as_f64() < dev_now_seconds())
      return dev_error(400, "invalid_grant");
    if (field("redirect_uri") != get(form, "redirect_uri")) return dev_error(400, "invalid_grant");
    // The challenge came with the authorise request and the verifier comes only now; S256 means
    // the challenge is the base64url form of the verifier's SHA-256 hash. A mismatch is also noted
    // on the service, apart from the other invalid_grant cases.
    if (!pkce_s256_matches(get(form, "code_verifier"), field("challenge"))) {
      s.note_verifier_mismatch();
      return dev_error(400, "invalid_grant");
    }
    // A request that named no resource at either step passes, since both sides are then empty.
    if (get(form, "resource") != field("resource")) return dev_error(400, "invalid_target");
    const DevUser* user = user_by_sub(s, field("sub"));
    if (!user) return dev_error(400, "invalid_grant");
    return issue(r, *user, field("nonce"), field("resource"));
  }
  if (grant == "refresh_token") {
    json::Object& live = s.section("refresh_tokens").as_object();
    auto it = live.find(get(form, "refresh_token"));
    if (it == live.end() || !it->second.is_object()) return dev_error(400, "invalid_grant");
    const json::Value entry = it->second;
    // Not saved here: issue saves on success, and the branch without a user saves for itself.
    live.erase(it);  // rotation: the old refresh token is spent
    const json::Value* sub = entry.find("sub");
    const json::Value* resource = entry.find("resource");
    const DevUser* user = sub && sub->is_string() ? user_by_sub(s, sub->as_string()) : nullptr;
    if (!user) {
      s.save();
      return dev_error(400, "invalid_grant");
    }
    // The resource comes from the kept entry, so the new tokens stay bound to the one first asked
    // for; a resource in this form is not read.
    return issue(r, *user, "", resource && resource->is_string() ? resource->as_string() : std::string());
  }
  return dev_error(400, "unsupported_grant_type");
}

// The token is looked up by its text in both sections, so no type hint is needed. An unknown token
// erases nothing and still gets 200. Revoking a refresh token leaves the access token issued with
// it in place.
FakeReply revoke(DevRequest& r) {
  const auto form = parse_form(r.http.body);
  const std::string token = get(form, "token");
  DevService& s = r.service;
  s.section("refresh_tokens").as_object().erase(token);
  s.section("access_tokens").as_object().erase(token);
  s.save();
  return FakeReply::text(200, "");
}

}  // namespace

void add_sign_in_endpoints(DevService& service) {
  service.add(
      "GET", "/api/auth/oauth2/authorize",
      [](DevRequest& r) {
        const auto q = query_of(r.http);
        // Problems are shown as a page and not sent back by redirect, because the redirect address
        // may be the very thing that is wrong.
        if (auto problem = authorise_problem(q); !problem.empty())
          return page(400, "<h1>Bad request</h1><p>" + html_escape(problem) + "</p>");
        return authorise_form(q, "");
      },
      DevAccess::Open);
  service.add(
      "POST", "/api/auth/oauth2/authorize",
      [](DevRequest& r) {
        const auto form = parse_form(r.http.body);
        // Checked again because the hidden inputs come back from the browser, and these values,
        // not those of the earlier GET, are stored and used for the redirect.
        if (auto problem = authorise_problem(form); !problem.empty())
          return page(400, "<h1>Bad request</h1><p>" + html_escape(problem) + "</p>");
        // The launcher sends a remembered account's e-mail as the login hint,
        // so the e-mail of a known user signs that user in.
        std::string name = get(form, "username");
        // Must run before the name check: a known e-mail is replaced by its user name, while an
        // unknown one keeps its "@" and brings the form back with an error.
        if (const DevUser* known = user_by_email(r.service, name)) name = known->name;
        if (!valid_user_name(name))
          return authorise_form(form, "A user name is 1 to 32 letters, digits, dots, dashes or underscores.");
        const DevUser& user = r.service.user_named(name);
        // Holds what the token exchange later compares or passes on. The state is left out, as it
        // goes straight back in the redirect.
        json::Value pending(json::Object{});
        pending["sub"] = user.sub;
        pending["redirect_uri"] = get(form, "redirect_uri");
        pending["challenge"] = get(form, "code_challenge");
        pending["nonce"] = get(form, "nonce");
        pending["resource"] = get(form, "resource");
        pending["exp"] = json::Value(static_cast<long long>(dev_now_seconds() + kCodeLifetime));
        const std::string code =
            "code-" + seed_uuid(r.seed, "code", static_cast<std::uint64_t>(dev_now_seconds()),
                                r.service.section("codes").as_object().size() + r.service.request_count())
                          .to_string();
        r.service.section("codes")[code] = std::move(pending);
        // Saved before the redirect goes out, so the code is already on record when the launcher
        // comes to exchange it.
        r.service.save();
        // Joining with "?" relies on the redirect address having no query of its own;
        // authorise_problem has already pinned it to sign_in_redirect_uri(). Encoding keeps a
        // state such as "a&b" in one piece.
        return redirect(get(form, "redirect_uri") + "?code=" + percent_encode_query(code) +
                        "&state=" + percent_encode_query(get(form, "state")));
      },
      DevAccess::Open);
  service.add("POST", "/api/auth/oauth2/token", token, DevAccess::Open);
  service.add("POST", "/api/auth/oauth2/revoke", revoke, DevAccess::Open);
  // The account page the launcher links to.
  service.add(
      "GET", "/accounts/account",
      [](DevRequest&) {
        return page(200, "<h1>Account</h1><p>The development service keeps no account settings.</p>");
      },
      DevAccess::Open);
}

}  // namespace pq::testing
