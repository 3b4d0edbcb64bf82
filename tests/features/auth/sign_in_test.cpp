// Finishing a sign-in against the fake sign-in service and the fake backend:
// the authorise redirect, the code exchange with its PKCE check on the
// service's side, the token and identity checks, and the account check.
#include "auth/sign_in.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "api/http_client.hpp"
#include "auth/tokens.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/fake_sign_in.hpp"
#include "fakes/memory_credential_store.hpp"
#include "features/auth/token_fixtures.hpp"
#include "support/auth_state.hpp"
#include "support/recording_events.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace pq::auth {
namespace {

using platform::MemoryCredentialStore;
using pq::testing::FakeBackend;
using pq::testing::FakeReply;
using pq::testing::FakeSignIn;

// Seconds since the epoch, given both to the fake service and to the client's clock. Token expiry
// is judged across the two, so they must start from the same instant.
constexpr std::int64_t kSignInNow = 1'700'000'000;
constexpr std::string_view kResource = "https://api.example.test";

using Events = pq::testing::RecordingEvents;

// What the redirect's query carried. A parameter that the redirect lacks ends up as an empty
// string, so a refused sign-in has an empty code and a successful one an empty error.
struct Callback {
  std::string code;
  std::string state;
  std::string error;
};

// Runs the client side of a sign-in against two fakes: idp issues codes and tokens, api answers
// the account check. The order of the members matters, because they are built from top to bottom
// and destroyed in reverse: cache is built on store and dir, backend needs the origin of api, and
// state refers to cache, backend, clock and events, so it must come after them.
struct SignInFixture : ::testing::Test {
  rt::Runtime runtime;
  FakeSignIn idp;
  FakeBackend api;
  pq::testing::TempDir dir;
  MemoryCredentialStore store;
  SessionCache cache{store, RosterFile(dir.path(), [] { return std::string("com.example.test"); })};
  FakeClock clock{UtcTime{kSignInNow, 0}};
  Events events;
  api::Backend backend{pq::testing::backend_at(api.origin())};
  std::unique_ptr<AuthState> state;
  SignInFlow flow;

  void SetUp() override {
    idp.set_now(kSignInNow);
    // The account check answers with an id of its own, server-7, while the tokens name acct-1.
    // Keeping the two different lets the tests tell which id ends up where.
    api.serve_auth_verify("server-7", "https://cdn.example.test/a.webp");
    // Built here rather than in its declaration because the configuration needs the address of the
    // running fake service.
    state = std::make_unique<AuthState>(pq::testing::auth_state_options(
        AuthConfig{idp.origin(), "pylora-desktop", std::string(kResource)}, cache, backend, &clock));
    state->attach_app_handle(&events);
  }

  // What start_login leaves behind: a pending sign-in and the authorise address.
  std::string start(std::optional<std::string_view> hint = std::nullopt) {
    // The address must be built before the pending sign-in is moved into the flow, since it
    // carries the state, the nonce and the challenge of that same object.
    PendingLogin pending = new_pending_login();
    std::string url = build_authorize_url(state->config(), pending, "en", hint);
    flow.begin(std::move(pending));
    return url;
  }

  // The browser's part: loads the authorise page and reads where the service
  // sends it back.
  Callback browse(const std::string& url) {
    api::HttpClient client;
    // The coroutine uses its captures through the lambda object, so the lambda is kept in a named
    // variable that outlives the run. Called as a temporary, it would be gone while the coroutine
    // was still suspended.
    auto job = [&]() -> rt::Task<std::string> {
      api::HttpRequest request{"GET", url, {}, std::nullopt};
      auto sent = co_await client.send(std::move(request));
      // A failed request or a missing header gives an empty location, which then shows up as a
      // failed prefix check with the text printed.
      if (!sent) co_return std::string();
      auto location = sent->header("location");
      co_return location ? std::string(*location) : std::string();
    };
    const std::string location = pq::testing::run_task(runtime, job());
    const std::string prefix = sign_in_redirect_uri() + "?";
    EXPECT_EQ(location.compare(0, prefix.size(), prefix), 0) << location;
    // Cutting at the shorter of the two lengths keeps substr from throwing when the location is
    // shorter than the expected prefix, as an empty one is. The check above has then already
    // recorded the failure.
    auto query = pq::testing::parse_form(location.substr(std::min(prefix.size(), location.size())));
    return Callback{query["code"], query["state"], query["error"]};
  }

  Result<AuthResult> exchange(const Callback& cb) { return exchange_with(*state, flow, cb.code, cb.state); }
  // Blocks until the exchange has finished. The state and the flow are parameters, so a test can
  // bring its own pair, as the one with an unreachable service does. The optional stays empty
  // until the coroutine fills it.
  Result<AuthResult> exchange_with(AuthState& s, SignInFlow& f, std::string code, std::string received_state) {
    std::optional<Result<AuthResult>> out;
    auto job = [&]() -> rt::Task<void> {
      out.emplace(co_await exchange_authorization_code(s, f, code, received_state));
    };
    pq::testing::run_task(runtime, job());
    return std::move(*out);
  }
  Result<AuthResult> sign_in() { return exchange(browse(start())); }

  bool pending() { return flow.pending().has_value(); }
};

// Pins the order of the parameters and their encoding. A hint that is empty or just blanks is left
// out, but any other hint is sent with its outer spaces, so the blank test does not trim the
// value. Spaces become %20, a plus becomes %2B, ë becomes its two UTF-8 bytes %C3%AB, and ~ stays
// as it is.
TEST(SignInValues, AuthoriseAddressIsExact) {
  const AuthConfig config{"https://id.example.test", "pylora-desktop", "https://api.example.test"};
  const PendingLogin p{"v", "CHAL-_", "ST4TE", "N0NCE"};
  const std::string base =
      "https://id.example.test/api/auth/oauth2/authorize?client_id=pylora-desktop"
      "&redirect_uri=http%3A%2F%2Fapp.localhost%2Fcallback&response_type=code"
      "&scope=openid%20profile%20email%20offline_access&resource=https%3A%2F%2Fapi.example.test"
      "&code_challenge=CHAL-_&code_challenge_method=S256&state=ST4TE&nonce=N0NCE";
  struct Case {
    std::optional<std::string_view> hint;
    std::string_view locale;
    std::string tail;
  } cases[] = {
      {std::nullopt, "en", "&ui_locales=en"},
      {"", "fr", "&ui_locales=fr"},
      {" \t ", "en", "&ui_locales=en"},
      {" ada+1@x.test ", "en", "&ui_locales=en&login_hint=%20ada%2B1%40x.test%20"},
      {"zoë~", "fr", "&ui_locales=fr&login_hint=zo%C3%AB~"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_authorize_url(config, p, c.locale, c.hint), base + c.tail) << (c.hint ? *c.hint : "<none>");
  }
}

TEST(SignInValues, PendingLoginAndExchangeForm) {
  const PendingLogin a = new_pending_login();
  const PendingLogin b = new_pending_login();
  EXPECT_EQ(a.code_verifier.size(), 64u);
  EXPECT_EQ(a.state.size(), 32u);
  EXPECT_EQ(a.nonce.size(), 32u);
  EXPECT_EQ(a.code_challenge, code_challenge(a.code_verifier));
  // An S256 challenge is a SHA-256 digest in base64url without padding: 256 bits at 6 bits a
  // character need 43 characters.
  EXPECT_EQ(a.code_challenge.size(), 43u);
  // Two sign-ins must not share these values: the state ties a redirect to its start, and the
  // verifier ties a code to the client that asked for it.
  EXPECT_NE(a.state, b.state);
  EXPECT_NE(a.code_verifier, b.code_verifier);

  const AuthConfig config{"https://id.example.test", "pylora-desktop", "https://api.example.test"};
  // The body is form-encoded, so a space in the code becomes + where the authorise address would
  // have %20, and a real plus must then be written as %2B.
  EXPECT_EQ(code_exchange_form(config, "c o+d/e", "VER"),
            "grant_type=authorization_code&client_id=pylora-desktop"
            "&redirect_uri=http%3A%2F%2Fapp.localhost%2Fcallback&code=c+o%2Bd%2Fe&code_verifier=VER"
            "&resource=https%3A%2F%2Fapi.example.test");
}

TEST_F(SignInFixture, SignsInEndToEndAndRefreshesWithTheRotatedGrant) {
  // Starting offline makes the effect of the sign-in visible: success has to clear the flag and
  // report it, which gives the second of the two events checked below.
  state->set_offline_mode(true);
  auto result = sign_in();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(json::to_text(*result),
            R"({"success":true,"error":null,"error_code":null,"user":{"id":"acct-1","email":"ada@example.com",)"
            R"("name":"Ada","pseudo":"ada","avatar_url":"https://cdn.example.test/a.webp"},"offline":false})");
  EXPECT_EQ(idp.verifier_mismatches(), 0u);
  EXPECT_FALSE(pending());

  // The session, its bookkeeping and what is kept for later starts.
  auto session = state->session_copy();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user.avatar_url, "https://cdn.example.test/a.webp");
  EXPECT_EQ(session->tokens.refresh_token, idp.last_refresh_token());
  // The access token's lifetime of 3600 s is turned into a point in time by adding it to the
  // client's clock.
  EXPECT_EQ(session->tokens.expires_at, static_cast<std::uint64_t>(kSignInNow + 3600));
  EXPECT_EQ(session->created_at, static_cast<std::uint64_t>(kSignInNow));
  EXPECT_EQ(access_token_subject(session->tokens.access_token).value(), "acct-1");
  EXPECT_FALSE(state->offline());
  // The usable id comes from the account check, although the user in the session keeps acct-1 from
  // the tokens.
  EXPECT_EQ(state->usable_session_user_id(), "server-7");
  EXPECT_EQ(state->offline_clock_high_water(), static_cast<std::uint64_t>(kSignInNow));
  EXPECT_EQ(events.seen(), (std::vector<std::string>{R"(auth-offline-changed {"offline":true})",
                                                     R"(auth-offline-changed {"offline":false})"}));
  EXPECT_EQ(cache.active_account_id(), "acct-1");
  // The rotated grant is stored under the account's id, and the cached session equals the live
  // one, so a later start can take up the same account.
  EXPECT_EQ(cache.stored_refresh_token("acct-1"), idp.last_refresh_token());
  EXPECT_EQ(cache.cached_session_for("acct-1"), session);
  auto remembered = cache.load_remembered_accounts();
  ASSERT_EQ(remembered.accounts.size(), 1u);
  EXPECT_EQ(remembered.accounts[0].created_at, static_cast<std::uint64_t>(kSignInNow));

  // The account check carried the new access token and no body.
  auto verify = api.requests();
  // This has to be counted before the refresh further down, while the sign-in is the sole source
  // of requests.
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(verify[0].path(), "/api/auth/verify");
  EXPECT_EQ(verify[0].header("authorization"), "Bearer " + session->tokens.access_token);
  EXPECT_EQ(verify[0].body, "");

  // The code was used up and the pending sign-in is gone.
  auto again = exchange({"code-1", "x", ""});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->error, "Sign-in flow was not started on this device");

  // The grant works with the service: a forced refresh rotates it.
  const std::string first_grant = session->tokens.refresh_token;
  // Ten seconds on, the access token still has 3590 s to live, so it is the argument true that
  // brings about the refresh. The service then drops the first grant, and the new one must replace
  // it in the store as well.
  clock.advance(std::chrono::seconds(10));
  auto fresh = pq::testing::run_task(runtime, state->valid_access_token(true));
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, session->tokens.access_token);
  EXPECT_FALSE(idp.refresh_token_live(first_grant));
  EXPECT_TRUE(idp.refresh_token_live(idp.last_refresh_token()));
  EXPECT_EQ(cache.stored_refresh_token("acct-1"), idp.last_refresh_token());
}

TEST_F(SignInFixture, ServiceRefusesAVerifierThatDoesNotMatchTheChallenge) {
  // The authorise page has seen the original challenge. Replacing the verifier alone leaves the
  // state intact, so the client's own check passes and the code reaches the service, which
  // compares verifier and challenge and refuses.
  Callback cb = browse(start());
  PendingLogin altered = *flow.pending();
  altered.code_verifier = new_pending_login().code_verifier;
  flow.begin(altered);
  auto result = exchange(cb);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(idp.verifier_mismatches(), 1u);
  EXPECT_EQ(result->error_code, AuthErrorCode::GrantInvalid);
  EXPECT_EQ(result->error, R"(Token exchange failed (400 Bad Request): {"error":"invalid_grant"})");
  EXPECT_FALSE(state->session_copy());
}

TEST_F(SignInFixture, RedirectWithAnErrorCarriesNoCode) {
  idp.refuse_next_authorize("access_denied", "The user said no");
  const std::string url = start();
  // Copied before browsing, so that the state which comes back with the error can be compared with
  // the one that was sent.
  const PendingLogin kept = *flow.pending();
  Callback cb = browse(url);
  EXPECT_EQ(cb.error, "access_denied");
  EXPECT_EQ(cb.code, "");
  EXPECT_EQ(cb.state, kept.state);
}

// Every refused sign-in: its text and code (or the command's error), the
// earlier session and the credential store untouched, the pending sign-in kept.
TEST_F(SignInFixture, TamperedAndRefusedCallbacks) {
  using Setup = std::function<void(SignInFixture&, Callback&)>;
  const Setup none = [](SignInFixture&, Callback&) {};
  // The helpers capture their arguments by value, because the returned setup is run long after the
  // helper has returned.
  auto tweak = [](FakeSignIn::Tweaks t) -> Setup { return [t](SignInFixture& f, Callback&) { f.idp.set_tweaks(t); }; };
  auto token_answer = [](unsigned status, std::string body) -> Setup {
    return [status, body](SignInFixture& f, Callback&) { f.idp.answer_next_token(status, body); };
  };
  auto verify_answer = [](FakeReply reply) -> Setup {
    return [reply](SignInFixture& f, Callback&) { f.api.route("POST", "/api/auth/verify", reply); };
  };
  FakeSignIn::Tweaks expired;
  // An ID token that expired exactly 300 s ago sits on the edge of the grace period and is already
  // refused.
  expired.id_token_lifetime = -300;
  FakeSignIn::Tweaks other_nonce;
  other_nonce.nonce = "replayed";
  FakeSignIn::Tweaks other_subject;
  other_subject.access_subject = "acct-2";
  FakeSignIn::Tweaks other_issuer;
  other_issuer.issuer = "https://evil.example.test";
  FakeSignIn::Tweaks no_refresh;
  no_refresh.omit_refresh_token = true;
  FakeSignIn::Tweaks no_id;
  no_id.omit_id_token = true;
  // Nothing listens on this port, so a connection to it fails and the case ends as a network error
  // rather than as an HTTP status.
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(pq::testing::unused_loopback_port());

  // Refusals come in two kinds. With a code, the command succeeds and returns a result that
  // describes the failure; without one, the command itself fails with a text. A prefix is compared
  // where the text goes on with detail from the parser or the connection.
  struct Case {
    std::string name;
    Setup setup;
    std::optional<AuthErrorCode> code;  // none: the command fails
    std::string text;                   // exact, or the start when `prefix`
    bool prefix = false;
  } cases[] = {
      {"wrong state", [](SignInFixture&, Callback& cb) { cb.state += "x"; }, AuthErrorCode::Config,
       "State mismatch - possible CSRF attack"},
      {"dead grant", token_answer(400, R"({"error":"invalid_grant","error_description":"used"})"),
       AuthErrorCode::GrantInvalid,
       R"(Token exchange failed (400 Bad Request): {"error":"invalid_grant","error_description":"used"})"},
      {"unknown client", token_answer(401, R"({"error":"invalid_client"})"), AuthErrorCode::GrantInvalid,
       R"(Token exchange failed (401 Unauthorized): {"error":"invalid_client"})"},
      {"other 4xx", token_answer(400, R"({"error":"invalid_request"})"), AuthErrorCode::Rejected,
       R"(Token exchange failed (400 Bad Request): {"error":"invalid_request"})"},
      {"service down", token_answer(503, "busy"), AuthErrorCode::Server,
       "Token exchange failed (503 Service Unavailable): busy"},
      {"malformed answer", token_answer(200, "<html>"), std::nullopt, "Failed to parse token response: ", true},
      {"answer without access token", token_answer(200, R"({"token_type":"Bearer","expires_in":1})"), std::nullopt,
       "Failed to parse token response: missing field `access_token`", true},
      {"no refresh token", tweak(no_refresh), std::nullopt,
       "Token response missing refresh_token (is offline_access enabled?)"},
      {"no id token", tweak(no_id), std::nullopt, "Token response missing id_token"},
      {"expired id token", tweak(expired), AuthErrorCode::Rejected, "ID token has expired"},
      {"replayed nonce", tweak(other_nonce), AuthErrorCode::Rejected, "ID token nonce does not match this sign-in"},
      {"foreign issuer", tweak(other_issuer), AuthErrorCode::Rejected,
       "ID token issuer https://evil.example.test does not match " + idp.origin()},
      {"subjects differ", tweak(other_subject), AuthErrorCode::Rejected,
       "The access token and the ID token name different accounts"},
      {"verify 5xx", verify_answer(FakeReply::json(502, "{}")), AuthErrorCode::Server,
       "Pylora Quenfel API error during sign-in (502 Bad Gateway)"},
      {"verify 4xx", verify_answer(FakeReply::json(403, R"({"code":"banned"})")), AuthErrorCode::Rejected,
       "Pylora Quenfel API rejected the sign-in (403 Forbidden)"},
      {"verify without user", verify_answer(FakeReply::json(200, R"({"user":null})")), AuthErrorCode::Rejected,
       "Pylora Quenfel API could not create or load your account"},
      {"verify not json", verify_answer(FakeReply::json(200, "ok")), AuthErrorCode::Rejected,
       "Pylora Quenfel API could not create or load your account"},
      {"verify unreachable", [unreachable](SignInFixture& f, Callback&) { f.backend.set_base(unreachable + "/api"); },
       AuthErrorCode::Network, "Can't reach the Pylora API at " + unreachable + "/api (", true},
  };

  // An earlier session of another account stays as it was.
  const CachedSession earlier{{"old", {}, {}, {}, {}}, {"rt-old", "at-old", "id-old", 1}, 5, 5};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Earlier cases may have changed the tweaks, the verify route or the base address, so these
    // are put back before the next one starts.
    idp.set_tweaks({});
    api.serve_auth_verify("server-7");
    backend.set_base(api.origin() + "/api");
    state->replace_session(earlier);
    // Read after the earlier session is in place, so that a difference at the end could come from
    // the refused sign-in alone.
    const auto generation = state->refresh_gate().generation();
    Callback cb = browse(start());
    c.setup(*this, cb);
    auto result = exchange(cb);
    if (c.code) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_FALSE(result->success);
      EXPECT_EQ(result->error_code, c.code);
      ASSERT_TRUE(result->error);
      if (c.prefix) {
        EXPECT_EQ(result->error->substr(0, c.text.size()), c.text);
      } else {
        EXPECT_EQ(*result->error, c.text);
      }
      EXPECT_FALSE(result->user);
      EXPECT_FALSE(result->offline);
    } else {
      ASSERT_FALSE(result.ok());
      // With npos as the length, substr returns the whole error, which makes the comparison exact
      // when no prefix is asked for.
      EXPECT_EQ(result.error().substr(0, c.prefix ? c.text.size() : std::string::npos), c.text);
    }
    EXPECT_EQ(state->session_copy(), earlier);
    EXPECT_EQ(state->refresh_gate().generation(), generation);
    // This holds although replace_session ran above: it changes the live session without writing
    // to the credential store, so an entry here would come from the refused sign-in.
    EXPECT_TRUE(store.entries().empty());
    EXPECT_TRUE(pending());
  }
}

TEST_F(SignInFixture, TokenServiceUnreachable) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(pq::testing::unused_loopback_port());
  // The fixture's state points at the running fake, so this test builds one with a dead address.
  // No browser step is possible there; the pending sign-in is made by hand with the state s that
  // the call passes.
  AuthState offline_state(pq::testing::auth_state_options(AuthConfig{origin, "pylora-desktop", std::string(kResource)},
                                                          cache, backend, &clock));
  SignInFlow offline_flow;
  offline_flow.begin(PendingLogin{"v", "c", "s", "n"});
  auto result = exchange_with(offline_state, offline_flow, "code", "s");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->error_code, AuthErrorCode::Network);
  const std::string start = "Can't reach the sign-in service at " + origin + " (";
  EXPECT_EQ(result->error->substr(0, start.size()), start);
}

TEST_F(SignInFixture, NothingPendingOrAnOlderRedirect) {
  auto none = exchange({"code", "state", ""});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(json::to_text(*none),
            R"({"success":false,"error":"Sign-in flow was not started on this device","error_code":"Config",)"
            R"("user":null,"offline":false})");
  // The refusal is decided on the client, so no code is sent to the service. The same holds for
  // the mismatched state further down.
  EXPECT_EQ(idp.token_requests(), 0u);

  // Two starts in a row: the first redirect no longer matches.
  Callback first = browse(start());
  Callback second = browse(start());
  // The second start has replaced the first one's pending values. The stale redirect is refused
  // without discarding them, which is why the second redirect can still complete afterwards.
  auto stale = exchange(first);
  ASSERT_TRUE(stale.ok());
  EXPECT_EQ(stale->error, "State mismatch - possible CSRF attack");
  EXPECT_EQ(idp.token_requests(), 0u);
  auto fresh = exchange(second);
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(fresh->success) << fresh->error.value_or("");
}

TEST_F(SignInFixture, FailedExchangeCanBeRetriedWithTheSamePendingValues) {
  const std::string url = start();
  Callback cb = browse(url);
  // The prepared answer serves one token request, so the retry below reaches the normal handling.
  // The retry passes the state check because the failure has kept the pending sign-in and the same
  // address carries the same state.
  idp.answer_next_token(503, "later");
  auto failed = exchange(cb);
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->error_code, AuthErrorCode::Server);
  // The browser goes through the same authorise address again.
  auto retried = exchange(browse(url));
  ASSERT_TRUE(retried.ok());
  EXPECT_TRUE(retried->success) << retried->error.value_or("");
}

TEST_F(SignInFixture, SessionGenerationMovesOnlyForAnotherAccount) {
  // The generation rises by one when the signed-in account changes: from nobody to acct-1, then
  // from acct-1 to acct-2. Signing in again as acct-1 replaces the tokens but leaves the number
  // alone.
  const auto g0 = state->refresh_gate().generation();
  ASSERT_TRUE(sign_in()->success);
  const auto g1 = state->refresh_gate().generation();
  EXPECT_EQ(g1, g0 + 1);
  ASSERT_TRUE(sign_in()->success);
  EXPECT_EQ(state->refresh_gate().generation(), g1);
  FakeSignIn::Account other;
  other.sub = "acct-2";
  idp.set_account(other);
  ASSERT_TRUE(sign_in()->success);
  EXPECT_EQ(state->refresh_gate().generation(), g1 + 1);
  EXPECT_EQ(state->session_copy()->user.id, "acct-2");
  EXPECT_EQ(cache.load_remembered_accounts().accounts.size(), 2u);
}

TEST_F(SignInFixture, AccountCheckWithoutAvatarAndAStoreThatCannotWrite) {
  // Replaces the answer from SetUp, which had an avatar, so the missing value must reach the user
  // as nullopt.
  api.serve_auth_verify("server-9");
  // Writing to the store fails from here on. The session must still be usable in memory, while the
  // roster leaves out an account whose grant could not be kept.
  store.fail_writes("The keyring is locked");
  auto result = sign_in();
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->success);
  EXPECT_EQ(result->user->avatar_url, std::nullopt);
  EXPECT_EQ(state->session_copy()->user.id, "acct-1");
  EXPECT_EQ(state->usable_session_user_id(), "server-9");
  EXPECT_FALSE(pending());
  EXPECT_TRUE(store.entries().empty());
  // The sign-in holds, but the account is not listed as remembered.
  EXPECT_TRUE(cache.load_remembered_accounts().accounts.empty());
  EXPECT_EQ(cache.load_remembered_accounts().active, std::nullopt);
}

TEST_F(SignInFixture, SessionLostFlagAndBackOffAreCleared) {
  state->refresh_gate().mark_session_lost();
  // The back-off lies 30 s ahead and the clock is not moved, so it cannot simply run out: the 0
  // below has to come from the sign-in.
  state->refresh_gate().back_off_until(kSignInNow + 30);
  state->network().record_unreachable();
  ASSERT_TRUE(sign_in()->success);
  EXPECT_FALSE(state->refresh_gate().session_lost());
  EXPECT_EQ(state->refresh_gate().backoff_until(), 0u);
  EXPECT_EQ(state->network().consecutive_failures(), 0u);
  EXPECT_TRUE(state->has_usable_session());
}

}  // namespace
}  // namespace pq::auth

namespace pq::auth {
namespace {

// The ID token's expiry has 300 s of grace; a token valid far ahead passes.
TEST_F(SignInFixture, IdTokenExpiryGrace) {
  // The token's expiry is the service's time plus the lifetime. At -299 it expired 299 s ago and
  // passes; at -300 the grace is used up and it is refused. The last case has an expiry a year
  // ahead.
  struct Case {
    std::int64_t lifetime;
    bool success;
  } cases[] = {{-301, false}, {-300, false}, {-299, true}, {86'400 * 365, true}};
  for (const auto& c : cases) {
    FakeSignIn::Tweaks t;
    t.id_token_lifetime = c.lifetime;
    idp.set_tweaks(t);
    // Each round is a complete sign-in with its own pending values, so one that was refused does
    // not affect the next.
    auto result = sign_in();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->success, c.success) << c.lifetime;
    if (!c.success) {
      EXPECT_EQ(result->error, "ID token has expired");
    }
  }
}

}  // namespace
}  // namespace pq::auth
