/*
 * Runs restore, switch, forget, logout and forced refresh against a whole device whose sign-in
 * service and backend are local fake servers. A test first remembers accounts, which places the
 * same refresh token in the device's store and at the service, then usually installs a live
 * session and runs one operation to its end. It then compares the places that have to agree: the
 * live session, the cache and roster, and the requests the servers received. Token texts name the
 * account and the refresh that made them, so an equality check tells which session was chosen.
 * Later tests sign in through a real code exchange instead of an installed session, and the last
 * one fixes the JSON of the results.
 */
#include "auth/accounts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "auth/sign_in.hpp"
#include "core/encoding.hpp"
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
using pq::testing::RecordedRequest;
using testing::make_token;

// The second at which the fake clock stands. Cache ages are subtracted from it and token lifetimes
// added to it, so the boundary cases do not depend on the real time.
constexpr std::int64_t kAccountsNow = 1'700'000'000;
constexpr std::int64_t kDay = 86'400;

// The value of one field of a form body.
std::string form_field(std::string_view body, std::string_view key) {
  // The "=" belongs to the prefix: without it, a search for `token` could also match
  // `token_type_hint` in a revocation body. The value is returned as it was sent, without
  // percent-decoding, and an absent key gives an empty string.
  const std::string prefix = std::string(key) + "=";
  std::size_t at = 0;
  while (at <= body.size()) {
    // The last pair has no "&" after it, so `find` gives npos and the minimum turns that into the
    // body's end. For "a=1&b=2" the pairs span 0 to 3 and 4 to 7, then `at` becomes 8 and the loop
    // stops.
    const std::size_t end = std::min(body.find('&', at), body.size());
    std::string_view pair = body.substr(at, end - at);
    if (pair.substr(0, prefix.size()) == prefix) return std::string(pair.substr(prefix.size()));
    at = end + 1;
  }
  return {};
}

// A sign-in service that keeps its grants: refresh tokens are rotated on
// every refresh, a revoked or rotated-away token is answered "invalid_grant".
class SignInService {
 public:
  SignInService() {
    // The handler keeps `this` and uses the members below, which are guarded by `mu_` or atomic
    // because tests change them between and during requests.
    server_.set_handler([this](const RecordedRequest& r) { return answer(r); });
  }

  std::string origin() const { return server_.origin(); }
  void grant(std::string refresh_token, std::string account) {
    std::lock_guard lock(mu_);
    grants_[std::move(refresh_token)] = std::move(account);
  }
  bool holds(const std::string& refresh_token) const {
    std::lock_guard lock(mu_);
    return grants_.count(refresh_token) > 0;
  }
  void revoke(const std::string& refresh_token) {
    std::lock_guard lock(mu_);
    grants_.erase(refresh_token);
  }
  // The next token request gets this reply instead.
  void push(FakeReply reply) {
    std::lock_guard lock(mu_);
    scripted_.push_back(std::move(reply));
  }
  void unreachable(bool on) { unreachable_ = on; }
  // Makes the service issue tokens for this account whoever holds the grant; none restores the
  // normal answer.
  void answer_as(std::optional<std::string> account) {
    std::lock_guard lock(mu_);
    answer_as_ = std::move(account);
  }
  // Token answers wait this long.
  void slow(std::chrono::milliseconds d) { delay_ = d; }

  // Copies the recorded requests with exactly this path, in the order the server lists them.
  // Refreshes and revocations can thus be counted apart, which `request_count` does not do.
  std::vector<RecordedRequest> requests(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : server_.requests()) {
      if (r.path() == path) out.push_back(r);
    }
    return out;
  }
  std::size_t request_count() const { return server_.request_count(); }
  // Counts the refreshes answered with new tokens. Refusals, resets and scripted replies leave it
  // unchanged.
  std::atomic<int> token_answers{0};

  // The issuer is this server's own origin, the same one `World` puts into its configuration.
  // There is no name or picture claim, so a name or avatar seen after a refresh has to come from
  // somewhere else.
  std::string id_token(std::string_view sub) const {
    return make_token(R"({"sub":")" + std::string(sub) + R"(","iss":")" + origin() +
                      R"(","aud":"pylora-desktop","email":")" + std::string(sub) + R"(@x.test"})");
  }
  // The same account and tag give the same token, so a test can rebuild the one it expects:
  // `access_token("u1", "rt-1")` belongs to the first rotation, while the tags "cached" and "live"
  // mark tokens a test installed itself.
  static std::string access_token(std::string_view sub, std::string_view tag) {
    return make_token(R"({"sub":")" + std::string(sub) + R"(","tag":")" + std::string(tag) + R"("})");
  }

 private:
  FakeReply answer(const RecordedRequest& r) {
    // Revocation is handled before the unreachable and delay switches, so neither affects it. An
    // unknown token is answered with 200 as well.
    if (r.path() == "/api/auth/oauth2/revoke") {
      std::lock_guard lock(mu_);
      grants_.erase(form_field(r.body, "token"));
      return FakeReply::json(200, "{}");
    }
    if (unreachable_) return FakeReply::reset();
    // The wait comes before the lock is taken, so a test can still call `grant`, `holds` or `push`
    // while an answer is held back.
    if (const auto d = delay_.load(); d.count() > 0) std::this_thread::sleep_for(d);
    std::lock_guard lock(mu_);
    // Scripted replies are used up first, in the order they were pushed. They return before the
    // grant lookup, so the refresh token that was sent stays live at the service.
    if (!scripted_.empty()) {
      FakeReply reply = std::move(scripted_.front());
      scripted_.pop_front();
      return reply;
    }
    auto it = grants_.find(form_field(r.body, "refresh_token"));
    if (r.path() != "/api/auth/oauth2/token" || it == grants_.end()) {
      return FakeReply::json(400, R"({"error":"invalid_grant"})");
    }
    // The account is copied out before `grants_.erase(it)` below, which makes the iterator
    // invalid.
    const std::string account = answer_as_ ? *answer_as_ : it->second;
    // The counter is raised before use, so the first refresh hands out "rt-1". It is shared by all
    // accounts of this service: a second refresh gives "rt-2" even for another account.
    const std::string next = "rt-" + std::to_string(++rotations_);
    grants_.erase(it);
    grants_[next] = account;
    ++token_answers;
    return FakeReply::json(200, R"({"access_token":")" + access_token(account, next) + R"(","id_token":")" +
                                    id_token(account) +
                                    R"(","expires_in":3600,"token_type":"Bearer","refresh_token":")" + next + R"("})");
  }

  FakeBackend server_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> grants_;
  std::optional<std::string> answer_as_;
  std::deque<FakeReply> scripted_;
  std::atomic<bool> unreachable_{false};
  std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(0)};
  int rotations_ = 0;
};

using Events = pq::testing::RecordingEvents;

// One device with its own sign-in service, backend, stores and clock.
struct World {
  SignInService idp;
  FakeBackend backend;
  pq::testing::TempDir dir;
  MemoryCredentialStore store;
  SessionCache cache{store, RosterFile(dir.path(), [] { return std::string("com.example.test"); })};
  FakeClock clock{UtcTime{kAccountsNow, 0}};
  Events events;
  api::Backend api_backend{pq::testing::backend_at(backend.origin())};
  std::mutex hooks_mu;
  std::vector<std::string> hook_calls;
  AccountHooks hooks;
  // Declared last and so destroyed first: it was built from the cache, backend and clock above and
  // holds on to `events`.
  std::unique_ptr<AuthState> state;

  World() {
    // The profile's id differs from the sign-in ids such as "u1", so a check can tell the cloud
    // user id from the account id.
    backend.route("GET", "/api/auth/profile", FakeReply::json(200, R"({"user":{"id":"cloud-7"}})"));
    auto options = pq::testing::auth_state_options(
        AuthConfig{idp.origin(), "pylora-desktop", "https://api.example.test"}, cache, api_backend, &clock);
    // Each hook keeps its own copy of this lambda, which captures `this` and not the constructor's
    // locals. Calls are logged as a kind and an account id, so tests can check order as well as
    // presence.
    auto record = [this](std::string call) {
      std::lock_guard lock(hooks_mu);
      hook_calls.push_back(std::move(call));
    };
    hooks.forget_unlocked_account_key = [record](std::string_view id) { record("unlocked " + std::string(id)); };
    hooks.forget_recovery_key = [record](std::string_view id) { record("recovery " + std::string(id)); };
    hooks.clear_sign_in_webview = [record] { record("webview"); };
    state = std::make_unique<AuthState>(std::move(options));
    state->attach_app_handle(&events);
  }

  // Hands over the log and empties it, so a test can drop the calls made during its setup and look
  // at the later ones alone.
  std::vector<std::string> take_hook_calls() {
    std::lock_guard lock(hooks_mu);
    return std::exchange(hook_calls, {});
  }

  // `cached_ago` counts back from the clock and `left` counts forward, and both may be negative. A
  // `cached_ago` of -400 gives a session cached 400 seconds after the clock's present, and a
  // `left` of -10 a token that expired ten seconds ago. The access token carries the tag "cached".
  CachedSession session_of(const std::string& id, std::string refresh, std::int64_t cached_ago, std::int64_t left) {
    const auto created = static_cast<std::uint64_t>(kAccountsNow - cached_ago);
    return CachedSession{{id, id + "@x.test", {}, {}, "https://cdn.test/" + id + ".png"},
                         {std::move(refresh), SignInService::access_token(id, "cached"), idp.id_token(id),
                          static_cast<std::uint64_t>(kAccountsNow + left)},
                         created,
                         created};
  }

  // A remembered account with a grant at the service and, unless
  // `cached_ago` is none, a session cached that many seconds ago whose
  // access token has `left` seconds to live.
  void remember(const std::string& id, std::optional<std::int64_t> cached_ago = 0, std::int64_t left = 3600) {
    // The store, the service and the cached session all get the same token text. If they differed,
    // the first refresh would be refused as an invalid grant.
    const std::string refresh = "rt-" + id;
    ASSERT_TRUE(cache.remember_account({id, id + "@x.test", {}, {}, {}, 1}, refresh).ok());
    idp.grant(refresh, id);
    // This asks whether an age was given, not whether it is above zero: the default 0 caches a
    // session made right now, and just `std::nullopt` leaves the cache empty.
    if (cached_ago) cache.cache_session_for_offline_restore(session_of(id, refresh, *cached_ago, left));
  }
  // A remembered account whose only trace is a cached session without a grant.
  void remember_without_grant(const std::string& id, std::int64_t cached_ago) {
    ASSERT_TRUE(cache.remember_account({id, id + "@x.test", {}, {}, {}, 1}, "").ok());
    // The access token is already expired and there is no refresh token, so nothing but the
    // offline window could still make this session usable.
    cache.cache_session_for_offline_restore(session_of(id, "", cached_ago, -10));
  }

  std::optional<std::string> live_account() {
    auto s = state->session_copy();
    return s ? std::optional<std::string>(s->user.id) : std::nullopt;
  }
  std::vector<std::string> roster_ids() {
    std::vector<std::string> ids;
    for (auto& a : cache.load_remembered_accounts().accounts) ids.push_back(a.id);
    return ids;
  }
};

struct AccountsFixture : ::testing::Test {
  rt::Runtime runtime;
  std::unique_ptr<World> world = std::make_unique<World>();

  // A new device for the next case of a table.
  World& fresh() {
    // The old device is torn down before the new one is built, and references from an earlier call
    // end here. Each table row has to take its `World&` anew.
    world.reset();
    world = std::make_unique<World>();
    return *world;
  }
  template <class T>
  T run(rt::Task<T> task) {
    return pq::testing::run_task(runtime, std::move(task));
  }
};

TEST_F(AccountsFixture, RestoreWithoutActiveAccountAsksNobody) {
  World& w = *world;
  w.remember("u1");
  // `remember` leaves its account active, so that has to be undone to reach the state under test.
  // The grant and a fresh cached session are still there, which shows that a restore goes by the
  // active account and not by what happens to be cached.
  ASSERT_TRUE(w.cache.clear_active_account().ok());
  RestoreSessionResult r = run(restore_session(*w.state));
  EXPECT_FALSE(r.restored);
  EXPECT_FALSE(r.offline);
  EXPECT_EQ(w.idp.request_count(), 0u);
  EXPECT_EQ(w.backend.request_count(), 0u);
  EXPECT_EQ(w.live_account(), std::nullopt);
}

// A cached session with an expired access token while the service cannot be
// reached: used offline inside the 14-day window, refused outside it.
TEST_F(AccountsFixture, OfflineRestoreHoldsOnlyInsideTheWindow) {
  struct Case {
    std::int64_t cached_ago;
    bool restored;
  };
  // Fourteen days are 1,209,600 seconds. An age of 1,209,599 is still accepted and 1,209,600 is
  // not, so the limit itself lies outside the window.
  for (const Case& c : {Case{14 * kDay - 1, true}, Case{14 * kDay, false}}) {
    SCOPED_TRACE(c.cached_ago);
    World& w = fresh();
    w.remember("u1", c.cached_ago, -10);
    w.idp.unreachable(true);
    RestoreSessionResult r = run(restore_session(*w.state));
    EXPECT_EQ(r.restored, c.restored);
    // `offline` reports a session used without the service. A restore that failed answers false
    // here and also leaves the state's offline mode off.
    EXPECT_EQ(r.offline, c.restored);
    EXPECT_EQ(w.state->offline(), c.restored);
    EXPECT_EQ(w.live_account(), c.restored ? std::optional<std::string>("u1") : std::nullopt);
    if (c.restored) {
      EXPECT_EQ(w.events.take(), std::vector<std::string>{R"(auth-offline-changed {"offline":true})"});
      // The session keeps its expired access token: offline use rests on the age of the cached
      // session, not on the token's lifetime.
      EXPECT_EQ(w.state->session_copy()->tokens.access_token, SignInService::access_token("u1", "cached"));
      EXPECT_EQ(w.cache.active_account_id(), "u1");
    }
    // Nothing is dropped while the service is out of reach.
    EXPECT_EQ(w.roster_ids(), std::vector<std::string>{"u1"});
    EXPECT_EQ(w.cache.stored_refresh_token("u1"), "rt-u1");
  }
}

TEST_F(AccountsFixture, OnlineRestoreRefreshesAndKeepsTheCachedAvatar) {
  World& w = *world;
  // The session is two days old and its token expired, so the restore has to refresh. The new
  // tokens carry the tag "rt-1", the first rotation.
  w.remember("u1", 2 * kDay, -10);
  RestoreSessionResult r = run(restore_session(*w.state));
  EXPECT_TRUE(r.restored);
  EXPECT_FALSE(r.offline);
  ASSERT_EQ(w.idp.requests("/api/auth/oauth2/token").size(), 1u);
  auto s = w.state->session_copy();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->tokens.access_token, SignInService::access_token("u1", "rt-1"));
  // The refreshed ID token has no picture claim, so this address can come only from the session
  // cached before the refresh.
  EXPECT_EQ(s->user.avatar_url, "https://cdn.test/u1.png");
  // A refresh starts the session's age again at the clock's present instead of keeping the
  // two-day-old time, and with it the offline window.
  EXPECT_EQ(s->created_at, static_cast<std::uint64_t>(kAccountsNow));
  EXPECT_EQ(w.cache.stored_refresh_token("u1"), "rt-1");
  EXPECT_EQ(w.cache.cached_session_for("u1"), s);
  EXPECT_EQ(w.state->offline_clock_high_water(), static_cast<std::uint64_t>(kAccountsNow));
  // The cloud user id comes from the profile, asked with the new token.
  ASSERT_EQ(w.backend.request_count(), 1u);
  EXPECT_EQ(w.backend.requests()[0].path(), "/api/auth/profile");
  EXPECT_EQ(w.backend.requests()[0].header("authorization"), "Bearer " + s->tokens.access_token);
  EXPECT_EQ(w.state->usable_session_user_id(), "cloud-7");
}

TEST_F(AccountsFixture, SwitchingChoosesLiveCachedOrRefreshedSession) {
  struct Case {
    std::string name;
    std::int64_t live_left;    // u1 is signed in
    std::int64_t cached_left;  // u2's cached session
    std::string target;
    std::size_t token_requests;
    std::string access_tag;
  };
  // A token has to have more than 60 seconds left to be used as it is. With 61 the switch sends no
  // token request and keeps the "live" or "cached" token; with exactly 60 it sends one and ends
  // with the "rt-1" token.
  const std::vector<Case> cases{
      {"to the live account", 61, 3600, "u1", 0, "live"},
      {"live account with exactly 60 s left", 60, 3600, "u1", 1, "rt-1"},
      {"to a fresh cached session", 3600, 61, "u2", 0, "cached"},
      {"to a cached session with 60 s left", 3600, 60, "u2", 1, "rt-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World& w = fresh();
    w.remember("u1", 0, c.live_left);
    w.remember("u2", 0, c.cached_left);
    CachedSession live = w.session_of("u1", "rt-u1", 0, c.live_left);
    // The cached session of u1 has the same lifetime, so without a tag of its own the check could
    // not tell which of the two was chosen.
    live.tokens.access_token = SignInService::access_token("u1", "live");
    w.state->replace_session(live);
    // No active account and offline mode on are the opposite of what a successful switch leaves
    // behind. The checks below thus show that the switch sets both, even when it stays on the live
    // account.
    ASSERT_TRUE(w.cache.clear_active_account().ok());
    w.state->set_offline_mode(true);

    AuthResult r = run(switch_account(*w.state, c.target));
    EXPECT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(r.error_code, std::nullopt);
    EXPECT_FALSE(r.offline);
    ASSERT_TRUE(r.user.has_value());
    EXPECT_EQ(r.user->id, c.target);
    EXPECT_EQ(w.idp.requests("/api/auth/oauth2/token").size(), c.token_requests);
    EXPECT_EQ(w.live_account(), c.target);
    EXPECT_EQ(w.state->session_copy()->tokens.access_token, SignInService::access_token(c.target, c.access_tag));
    EXPECT_EQ(w.cache.active_account_id(), c.target);
    EXPECT_FALSE(w.state->offline());
    EXPECT_EQ(w.state->network().consecutive_failures(), 0u);
  }
}

// An account renamed in its profile comes back under the new names, whether
// its session is refreshed (the ID token carries the old names) or cached;
// a profile that cannot be read leaves the names the session had.
TEST_F(AccountsFixture, AnAccountComesBackUnderItsProfileNames) {
  struct Case {
    std::string name;
    std::int64_t cached_left;  // of the cached session's access token
    FakeReply profile;
    std::optional<std::string> shown_name, shown_pseudo;
  };
  // The 60 seconds of the first row force a refresh, the 3600 of the others use the cache. A
  // profile overrides just the names it contains: in the second row `pseudo` is absent and stays
  // "ada". The failed profile request of the third row does not fail the switch.
  const std::vector<Case> cases{
      {"refreshed", 60, FakeReply::json(200, R"({"user":{"id":"cloud-7","name":"Ada Lovelace","pseudo":"countess"}})"),
       "Ada Lovelace", "countess"},
      {"cached", 3600, FakeReply::json(200, R"({"user":{"id":"cloud-7","name":"Ada Lovelace"}})"), "Ada Lovelace",
       "ada"},
      {"profile unreadable", 3600, FakeReply::json(500, R"({"code":"boom"})"), "ada", "ada"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World& w = fresh();
    // Takes the place of the nameless profile that the device was built with.
    w.backend.route("GET", "/api/auth/profile", c.profile);
    w.remember("u1", 0, c.cached_left);
    CachedSession named = w.session_of("u1", "rt-u1", 0, c.cached_left);
    named.user.name = "ada";
    named.user.pseudo = "ada";
    // Replaces the session that `remember` cached, because `session_of` leaves both names empty.
    w.cache.cache_session_for_offline_restore(named);

    AuthResult r = run(switch_account(*w.state, "u1"));
    ASSERT_TRUE(r.success) << r.error.value_or("");
    ASSERT_TRUE(r.user.has_value());
    EXPECT_EQ(r.user->name, c.shown_name);
    EXPECT_EQ(r.user->pseudo, c.shown_pseudo);
    EXPECT_EQ(w.state->session_copy()->user.name, c.shown_name);
    EXPECT_EQ(w.cache.cached_session_for("u1")->user.name, c.shown_name) << "kept for the next start";
  }
}

TEST_F(AccountsFixture, FreshSessionUserNeedsTheSameAccountAndMoreThanAMinute) {
  World& w = *world;
  EXPECT_EQ(fresh_session_user(*w.state, "u1"), std::nullopt);  // nobody signed in
  struct Case {
    std::string id;
    std::int64_t left;
    bool fresh;
  };
  // The limit is the one switching uses: 61 seconds count as fresh, 60 do not. Account ids are
  // compared with their case, so "U1" does not find the session of "u1".
  for (const Case& c : {Case{"u1", 61, true}, Case{"u1", 60, false}, Case{"u1", -5, false}, Case{"U1", 3600, false},
                        Case{"u2", 3600, false}}) {
    SCOPED_TRACE(c.id + " " + std::to_string(c.left));
    w.state->replace_session(w.session_of("u1", "rt-u1", 0, c.left));
    auto user = fresh_session_user(*w.state, c.id);
    EXPECT_EQ(user.has_value(), c.fresh);
    if (user) {
      EXPECT_EQ(*user, (User{"u1", "u1@x.test", {}, {}, "https://cdn.test/u1.png"}));
    }
  }
}

TEST_F(AccountsFixture, FailedSwitchesReportTheirKind) {
  struct Case {
    std::string name;
    std::function<void(World&)> arrange;
    std::string target;
    std::string error_start;
    AuthErrorCode code;
    bool grant_kept;
  };
  // `GrantInvalid` means a new sign-in is needed, `Network` that a later attempt may work. The
  // stored grant follows that split: it is gone after a refusal or tokens of another account, but
  // kept when the service is unreachable or its ID token cannot be read. A cached session without
  // a grant does not help when it is exactly 14 days old or dated after the clock.
  const std::vector<Case> cases{
      {"unknown account", [](World&) {}, "nobody", "No remembered session for this account",
       AuthErrorCode::GrantInvalid, false},
      {"no grant, cached session 14 days old", [](World& w) { w.remember_without_grant("u2", 14 * kDay); }, "u2",
       "No remembered session for this account", AuthErrorCode::GrantInvalid, false},
      {"no grant, cached session from after the clock", [](World& w) { w.remember_without_grant("u2", -400); }, "u2",
       "No remembered session for this account", AuthErrorCode::GrantInvalid, false},
      {"dead grant",
       [](World& w) {
         w.remember("u2", std::nullopt);
         // Removes the grant at the service alone. The device still holds the token and learns of
         // its end from the refresh.
         w.idp.revoke("rt-u2");
       },
       "u2", "Session expired, please sign in again: invalid_grant", AuthErrorCode::GrantInvalid, false},
      {"service unreachable, nothing cached",
       [](World& w) {
         w.remember("u2", std::nullopt);
         w.idp.unreachable(true);
       },
       "u2", "Failed to refresh token: ", AuthErrorCode::Network, true},
      {"tokens that do not read",
       [](World& w) {
         w.remember("u2", std::nullopt);
         // The answer is a well-formed 200 with a new refresh token, and just the ID token is
         // unreadable. This reaches the check of the tokens and not the handling of a failed
         // request.
         w.idp.push(FakeReply::json(200, R"({"access_token":"x","id_token":"not-a-token","expires_in":60,)"
                                         R"("token_type":"Bearer","refresh_token":"rt-new"})"));
       },
       "u2", "Could not verify this account's session: ", AuthErrorCode::Network, true},
      {"tokens of another account",
       [](World& w) {
         w.remember("u2", std::nullopt);
         w.idp.answer_as("u3");
       },
       "u2", "Session expired, please sign in again: ID token belongs to another account", AuthErrorCode::GrantInvalid,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World& w = fresh();
    w.remember("u1", 0, 3600);
    w.state->replace_session(w.cache.cached_session_for("u1"));
    c.arrange(w);
    // Counted after `arrange`, which may have added u2: the unknown account leaves one entry here
    // and the other cases two.
    const std::size_t remembered = w.roster_ids().size();
    AuthResult r = run(switch_account(*w.state, c.target));
    EXPECT_FALSE(r.success);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->substr(0, c.error_start.size()), c.error_start) << *r.error;
    EXPECT_EQ(r.error_code, c.code);
    EXPECT_EQ(r.user, std::nullopt);
    EXPECT_FALSE(r.offline);
    // Another account's failure leaves the signed-in one alone.
    EXPECT_EQ(w.live_account(), "u1");
    EXPECT_FALSE(w.state->refresh_gate().session_lost());
    // An account remembered with an empty token reads back as having none, so the two rows without
    // a grant expect false like the unknown account.
    EXPECT_EQ(w.cache.stored_refresh_token(c.target).has_value(), c.grant_kept);
    // A failed switch never removes an account from the roster.
    EXPECT_EQ(w.roster_ids().size(), remembered);
  }
}

TEST_F(AccountsFixture, DeadGrantOfTheSignedInAccountLosesItsSession) {
  World& w = *world;
  // Ten seconds left are below the 60 that a switch asks for, so even a switch to the account
  // already signed in has to refresh and meets the refusal.
  w.remember("u1", 0, 10);
  w.state->replace_session(w.cache.cached_session_for("u1"));
  // The description quotes the refresh token on purpose, so that the check below can show it is
  // kept out of the error text.
  w.idp.push(FakeReply::json(400, R"({"error":"invalid_grant","error_description":"rt-u1 was revoked"})"));
  AuthResult r = run(switch_account(*w.state, "u1"));
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error_code, AuthErrorCode::GrantInvalid);
  // The refresh token never appears in a text the user sees.
  EXPECT_EQ(r.error->find("rt-u1"), std::string::npos) << *r.error;
  // Unlike a failed switch to another account, this ends the live session and announces it once.
  // The grant and the cached session go too, while the roster entry stays so that the account can
  // still be listed.
  EXPECT_EQ(w.events.take(), std::vector<std::string>{R"(auth-session-lost {"reason":"grant_invalid"})"});
  EXPECT_EQ(w.live_account(), std::nullopt);
  EXPECT_EQ(w.roster_ids(), std::vector<std::string>{"u1"});
  EXPECT_EQ(w.cache.stored_refresh_token("u1"), std::nullopt);
  EXPECT_EQ(w.cache.cached_session_for("u1"), std::nullopt);
}

TEST_F(AccountsFixture, UnreachableServiceSwitchesToTheCachedSessionOffline) {
  World& w = *world;
  w.remember("u1", 0, 3600);
  // One day old with an expired token: too old to use online without a refresh, but well inside
  // the 14-day offline window. With the service unreachable, the switch therefore succeeds and
  // reports itself as offline.
  w.remember("u2", kDay, -100);
  w.state->replace_session(w.cache.cached_session_for("u1"));
  w.idp.unreachable(true);
  AuthResult r = run(switch_account(*w.state, "u2"));
  EXPECT_TRUE(r.success);
  EXPECT_TRUE(r.offline);
  EXPECT_EQ(w.live_account(), "u2");
  EXPECT_TRUE(w.state->offline());
  EXPECT_EQ(w.cache.active_account_id(), "u2");
  EXPECT_EQ(w.events.take(), std::vector<std::string>{R"(auth-offline-changed {"offline":true})"});
}

TEST_F(AccountsFixture, ForgettingTheSignedInAccountEndsItsSession) {
  World& w = *world;
  w.remember("u1", 0);
  w.remember("u2", 0);
  ASSERT_TRUE(run(switch_account(*w.state, "u2")).success);
  ASSERT_TRUE(w.state->usable_session_user_id().has_value());
  // Taken after the switch, so that the rise by one further down belongs to the forgetting alone.
  const auto gen = w.state->refresh_gate().generation();

  ASSERT_TRUE(run(forget_account(*w.state, w.hooks, "u2")).ok());
  EXPECT_EQ(w.state->refresh_gate().generation(), gen + 1);
  EXPECT_EQ(w.live_account(), std::nullopt);
  EXPECT_EQ(w.state->usable_session_user_id(), std::nullopt);
  EXPECT_EQ(w.take_hook_calls(), (std::vector<std::string>{"unlocked u2", "recovery u2"}));
  EXPECT_EQ(w.roster_ids(), std::vector<std::string>{"u1"});
  // Forgetting the active account does not promote the one that remains: u1 stays in the roster,
  // but nobody is active until the next switch.
  EXPECT_EQ(w.cache.active_account_id(), std::nullopt);
  EXPECT_EQ(w.cache.stored_refresh_token("u2"), std::nullopt);
  EXPECT_EQ(w.cache.cached_session_for("u2"), std::nullopt);
  // The other account keeps its grant and its cached session.
  EXPECT_EQ(w.cache.stored_refresh_token("u1"), "rt-u1");
  EXPECT_TRUE(w.cache.cached_session_for("u1").has_value());
  EXPECT_EQ(run(switch_account(*w.state, "u2")).error, std::string(kNoRememberedSession));
}

TEST_F(AccountsFixture, ForgettingAnotherAccountLeavesTheLiveSessionAlone) {
  World& w = *world;
  w.remember("u1", 0);
  w.remember("u2", 0);
  ASSERT_TRUE(run(switch_account(*w.state, "u1")).success);
  w.state->set_offline_mode(true);
  // Drops the event that turning offline mode on has just raised. Otherwise the last check could
  // not tell whether forgetting u2 raised one.
  w.events.take();
  ASSERT_EQ(w.state->usable_session_user_id(), "cloud-7");

  ASSERT_TRUE(run(forget_account(*w.state, w.hooks, "u2")).ok());
  EXPECT_EQ(w.live_account(), "u1");
  EXPECT_TRUE(w.state->offline());
  EXPECT_EQ(w.state->usable_session_user_id(), "cloud-7");
  EXPECT_EQ(w.cache.active_account_id(), "u1");
  EXPECT_EQ(w.roster_ids(), std::vector<std::string>{"u1"});
  EXPECT_TRUE(w.take_hook_calls().empty());
  EXPECT_TRUE(w.events.take().empty());
}

TEST_F(AccountsFixture, ForgettingFailsWithTheStoreErrorText) {
  World& w = *world;
  w.remember("u1", 0);
  // Writes start to fail after `remember`, which needs the store itself. The store's message has
  // to reach the caller behind the "Keyring error: " prefix.
  w.store.fail_writes(std::string("the keyring is locked"));
  Status st = run(forget_account(*w.state, w.hooks, "u1"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Keyring error: the keyring is locked");
}

TEST_F(AccountsFixture, PlainLogoutKeepsTheGrantForSwitchingBack) {
  World& w = *world;
  // The expired token makes the first switch refresh, so the account holds a rotated grant and a
  // newly cached session by the time of the logout.
  w.remember("u1", kDay, -10);
  ASSERT_TRUE(run(switch_account(*w.state, "u1")).success);
  w.state->set_offline_mode(true);
  w.take_hook_calls();
  // The refresh of the switch is already in this count. An unchanged number after the logout shows
  // that the service was not asked to revoke anything.
  const std::size_t requests = w.idp.request_count();

  ASSERT_TRUE(run(logout(*w.state, w.hooks, false)).ok());
  EXPECT_EQ(w.live_account(), std::nullopt);
  EXPECT_FALSE(w.state->offline());
  EXPECT_EQ(w.state->usable_session_user_id(), std::nullopt);
  EXPECT_EQ(w.cache.active_account_id(), std::nullopt);
  EXPECT_EQ(w.roster_ids(), std::vector<std::string>{"u1"});
  EXPECT_EQ(w.take_hook_calls(), (std::vector<std::string>{"unlocked u1", "recovery u1"}));
  EXPECT_EQ(w.idp.request_count(), requests);  // nothing revoked

  // Back without a sign-in.
  AuthResult r = run(switch_account(*w.state, "u1"));
  EXPECT_TRUE(r.success);
  EXPECT_EQ(w.live_account(), "u1");
  EXPECT_EQ(w.cache.active_account_id(), "u1");
}

TEST_F(AccountsFixture, FullLogoutRevokesTheGrantAndClearsTheSignInView) {
  World& w = *world;
  w.remember("u1", kDay, -10);
  ASSERT_TRUE(run(switch_account(*w.state, "u1")).success);  // rotates the grant to rt-1
  w.take_hook_calls();

  ASSERT_TRUE(run(logout(*w.state, w.hooks, true)).ok());
  auto revocations = w.idp.requests("/api/auth/oauth2/revoke");
  ASSERT_EQ(revocations.size(), 1u);
  EXPECT_EQ(revocations[0].method, "POST");
  EXPECT_EQ(revocations[0].header("content-type"), "application/x-www-form-urlencoded");
  // The revoked token is the rotated "rt-1", not the "rt-u1" the account was remembered with.
  // Sending the old one would leave the live grant standing at the service.
  EXPECT_EQ(revocations[0].body, "token=rt-1&token_type_hint=refresh_token&client_id=pylora-desktop");
  EXPECT_FALSE(revocations[0].has_header("authorization"));
  EXPECT_FALSE(w.idp.holds("rt-1"));
  // The order counts: the account's keys are dropped before the sign-in view is cleared, and the
  // plain logout above does not touch the view at all.
  EXPECT_EQ(w.take_hook_calls(), (std::vector<std::string>{"unlocked u1", "recovery u1", "webview"}));
  // The roster entry outlives its grant, so the account stays listed although the switch below is
  // refused.
  EXPECT_EQ(w.roster_ids(), std::vector<std::string>{"u1"});
  EXPECT_EQ(w.cache.stored_refresh_token("u1"), std::nullopt);
  EXPECT_EQ(w.cache.cached_session_for("u1"), std::nullopt);

  AuthResult r = run(switch_account(*w.state, "u1"));
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, std::string(kNoRememberedSession));
  EXPECT_EQ(r.error_code, AuthErrorCode::GrantInvalid);
}

TEST_F(AccountsFixture, LogoutWithoutSessionStillClearsTheActiveAccount) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full);
    World& w = fresh();
    w.remember("u1", 0);
    ASSERT_EQ(w.cache.active_account_id(), "u1");
    ASSERT_TRUE(run(logout(*w.state, w.hooks, full)).ok());
    EXPECT_EQ(w.cache.active_account_id(), std::nullopt);
    EXPECT_EQ(w.idp.request_count(), 0u);
    // With nobody signed in there is no account whose keys could be dropped, so neither mode calls
    // those hooks. The sign-in view is still cleared for a full logout.
    EXPECT_EQ(w.take_hook_calls(), full ? std::vector<std::string>{"webview"} : std::vector<std::string>{});
    // Even the full mode leaves this grant alone: revoking goes by the live session, not by the
    // account that was merely active.
    EXPECT_EQ(w.cache.stored_refresh_token("u1"), "rt-u1");
  }
}

TEST_F(AccountsFixture, ForceRefreshAnswersWhetherATokenCameBack) {
  World& w = *world;
  EXPECT_FALSE(run(force_refresh_session(*w.state)));  // no session

  // With 3600 seconds left an ordinary request for a token would need no refresh, so the one
  // counted below is due to the force.
  w.remember("u1", 10, 3600);
  w.state->replace_session(w.cache.cached_session_for("u1"));
  EXPECT_TRUE(run(force_refresh_session(*w.state)));
  EXPECT_EQ(w.idp.requests("/api/auth/oauth2/token").size(), 1u);

  // Once the session is marked lost, a forced refresh gives false without asking the service,
  // which is why the count stays at one.
  w.state->refresh_gate().mark_session_lost();
  EXPECT_FALSE(run(force_refresh_session(*w.state)));
  EXPECT_EQ(w.idp.requests("/api/auth/oauth2/token").size(), 1u);
}

// Sign-out and forgetting wait for a token refresh under way, and its result
// does not bring the session back.
TEST_F(AccountsFixture, SignOutAndForgetWaitForARefreshUnderWay) {
  using Op = std::function<rt::Task<Status>(World&)>;
  const std::vector<std::pair<std::string, Op>> ops{
      {"logout", [](World& w) { return logout(*w.state, w.hooks, false); }},
      {"forget", [](World& w) { return forget_account(*w.state, w.hooks, "u1"); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    World& w = fresh();
    w.remember("u1", 10, 3600);
    w.state->replace_session(w.cache.cached_session_for("u1"));
    // The delay keeps the refresh open for 300 ms. The loop below waits until the service has
    // recorded the request, so the operation is sure to start after the refresh has begun.
    w.idp.slow(std::chrono::milliseconds(300));
    auto refresh = std::async(std::launch::async, [&] { return run(w.state->valid_access_token(true)); });
    while (w.idp.requests("/api/auth/oauth2/token").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    ASSERT_TRUE(run(op(w)).ok());
    // The refresh had its answer before the operation could begin.
    EXPECT_EQ(w.idp.token_answers.load(), 1);
    // The caller of the refresh still gets its token although the session has ended since, but the
    // request after it finds none: the late result was not installed again.
    EXPECT_TRUE(refresh.get().has_value());
    EXPECT_EQ(w.live_account(), std::nullopt);
    EXPECT_EQ(run(w.state->valid_access_token(false)), std::nullopt);
  }
}

// A switch that arrives during a refresh waits too, then finds the fresh session.
TEST_F(AccountsFixture, SwitchWaitsForARefreshUnderWay) {
  World& w = *world;
  // Thirty seconds are under the limit both for the unforced token request and for the switch, so
  // each of them would refresh if it ran alone.
  w.remember("u1", 0, 30);
  w.state->replace_session(w.cache.cached_session_for("u1"));
  w.idp.slow(std::chrono::milliseconds(300));
  auto refresh = std::async(std::launch::async, [&] { return run(w.state->valid_access_token(false)); });
  while (w.idp.requests("/api/auth/oauth2/token").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  AuthResult r = run(switch_account(*w.state, "u1"));
  EXPECT_TRUE(r.success);
  EXPECT_TRUE(refresh.get().has_value());
  // One request for both: the switch looks at the session after its wait and finds the token just
  // fetched. Deciding before the wait would send a second refresh with a token that has already
  // been rotated away.
  EXPECT_EQ(w.idp.requests("/api/auth/oauth2/token").size(), 1u);  // the switch needed none of its own
}

// Which transitions raise the "signed-in user changed" signal: every change
// of the signed-in account or its going away, never a refresh or a switch to
// the account already signed in.
TEST_F(AccountsFixture, TransitionsThatRaiseTheUserChangedSignal) {
  using Step = std::function<void(AccountsFixture&, World&)>;
  const Step sign_in_u1 = [](AccountsFixture& f, World& w) {
    ASSERT_TRUE(f.run(switch_account(*w.state, "u1")).success);
  };
  struct Case {
    std::string name;
    Step before;  // none: nobody is signed in
    Step transition;
    bool raises;
  };
  // Each transition runs on a device of its own with u1 and u2 remembered. The rows come in pairs
  // around one rule: signing out raises the signal when somebody was signed in and not otherwise,
  // and forgetting raises it for the live account but not for the other.
  const Case cases[] = {
      {"restore", nullptr, [](AccountsFixture& f, World& w) { ASSERT_TRUE(f.run(restore_session(*w.state)).restored); },
       true},
      {"switch from nobody", nullptr, sign_in_u1, true},
      {"switch to another account", sign_in_u1,
       [](AccountsFixture& f, World& w) { ASSERT_TRUE(f.run(switch_account(*w.state, "u2")).success); }, true},
      {"switch to the same account", sign_in_u1, sign_in_u1, false},
      {"sign-out", sign_in_u1,
       [](AccountsFixture& f, World& w) { ASSERT_TRUE(f.run(logout(*w.state, w.hooks, false)).ok()); }, true},
      {"sign-out of nobody", nullptr,
       [](AccountsFixture& f, World& w) { ASSERT_TRUE(f.run(logout(*w.state, w.hooks, false)).ok()); }, false},
      {"forget the signed-in account", sign_in_u1,
       [](AccountsFixture& f, World& w) { ASSERT_TRUE(f.run(forget_account(*w.state, w.hooks, "u1")).ok()); }, true},
      {"forget another account", sign_in_u1,
       [](AccountsFixture& f, World& w) { ASSERT_TRUE(f.run(forget_account(*w.state, w.hooks, "u2")).ok()); }, false},
      {"session lost", sign_in_u1, [](AccountsFixture&, World& w) { w.state->mark_session_lost("unauthorized"); },
       true},
      {"token refresh of the same user", sign_in_u1,
       [](AccountsFixture& f, World& w) { ASSERT_TRUE(f.run(force_refresh_session(*w.state))); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World& w = fresh();
    w.remember("u1");
    w.remember("u2");
    // A restore follows the active account, and remembering u2 came last, so u1 is named here
    // explicitly.
    ASSERT_TRUE(w.cache.set_active_account("u1").ok());
    if (c.before) c.before(*this, w);
    std::atomic<int> raised{0};
    // Subscribing after `before` keeps the sign-in of the setup out of the count.
    w.state->user_changed().subscribe([&raised] { ++raised; });
    c.transition(*this, w);
    // The count has to be exactly one, so a transition that passes through an intermediate state
    // must not signal twice.
    EXPECT_EQ(raised.load(), c.raises ? 1 : 0);
  }
}

// Against the sign-in service fake: an account signed in through the code
// exchange, then signed out in both modes.
struct SignedInThroughTheService : ::testing::Test {
  rt::Runtime runtime;
  pq::testing::FakeSignIn idp;
  FakeBackend api;
  pq::testing::TempDir dir;
  MemoryCredentialStore store;
  SessionCache cache{store, RosterFile(dir.path(), [] { return std::string("com.example.test"); })};
  FakeClock clock{UtcTime{kAccountsNow, 0}};
  std::vector<std::string> webview_clears;
  api::Backend backend{pq::testing::backend_at(api.origin())};
  AccountHooks hooks;
  std::unique_ptr<AuthState> state;
  SignInFlow flow;
  std::string grant;
  std::atomic<int> user_changes{0};

  void SetUp() override {
    // The service has a clock of its own. Both have to show the same time, or the lifetimes it
    // hands out would not fit the device's clock.
    idp.set_now(kAccountsNow);
    api.serve_auth_verify("server-7");
    api.route("GET", "/api/auth/profile", FakeReply::json(200, R"({"user":{"id":"server-7"}})"));
    state = std::make_unique<AuthState>(pq::testing::auth_state_options(
        AuthConfig{idp.origin(), "pylora-desktop", "https://api.example.test"}, cache, backend, &clock));
    hooks.clear_sign_in_webview = [this] { webview_clears.push_back("cleared"); };
    // Subscribed before the sign-in below, so `user_changes` includes the change that the sign-in
    // makes.
    state->user_changed().subscribe([this] { ++user_changes; });

    // The pending login ties the steps together: the address is built from it and `flow` has to
    // hold it before the exchange, which gets the code and state that came back.
    PendingLogin pending = new_pending_login();
    const std::string url = build_authorize_url(state->config(), pending, "en", std::nullopt);
    flow.begin(pending);
    api::HttpClient browser;
    auto sign_in = [&]() -> rt::Task<bool> {
      api::HttpRequest request{"GET", url, {}, std::nullopt};
      auto sent = co_await browser.send(std::move(request));
      // The redirect is read and not followed: its Location header carries the code and state in
      // the query, as a browser would deliver them. A failed request or an answer without that
      // header makes the sign-in false and stops the setup.
      if (!sent || !sent->header("location")) co_return false;
      const std::string location(*sent->header("location"));
      auto query = pq::testing::parse_form(location.substr(location.find('?') + 1));
      auto done = co_await exchange_authorization_code(*state, flow, query["code"], query["state"]);
      co_return done.ok() && done->success;
    };
    // The coroutine captures locals by reference, so it has to run to its end here, before `SetUp`
    // returns.
    ASSERT_TRUE(pq::testing::run_task(runtime, sign_in()));
    // Keeps the first refresh token, so that the tests can later ask whether it was rotated or
    // revoked.
    grant = idp.last_refresh_token();
    ASSERT_FALSE(grant.empty());
  }

  template <class T>
  T run(rt::Task<T> task) {
    return pq::testing::run_task(runtime, std::move(task));
  }
};

// The sign-in itself is one change of the signed-in user.
TEST_F(SignedInThroughTheService, SignInRaisesTheUserChangedSignalOnce) { EXPECT_EQ(user_changes.load(), 1); }

TEST_F(SignedInThroughTheService, PlainLogoutThenSwitchBackRefreshesWithTheKeptGrant) {
  ASSERT_TRUE(run(logout(*state, hooks, false)).ok());
  EXPECT_EQ(state->session_copy(), std::nullopt);
  EXPECT_TRUE(idp.revoked().empty());

  // Two hours on, the cached access token has expired: the kept grant is refreshed.
  clock.advance(std::chrono::hours(2));
  // Moved by the same 7200 seconds as the device's clock, to keep the two in step.
  idp.set_now(kAccountsNow + 7200);
  const std::size_t before = idp.token_requests();
  AuthResult r = run(switch_account(*state, "acct-1"));
  EXPECT_TRUE(r.success) << r.error.value_or("");
  EXPECT_FALSE(r.offline);
  EXPECT_EQ(idp.token_requests(), before + 1);
  EXPECT_FALSE(idp.refresh_token_live(grant));  // rotated
  EXPECT_EQ(cache.stored_refresh_token("acct-1"), idp.last_refresh_token());
  EXPECT_EQ(state->usable_session_user_id(), "server-7");
  EXPECT_TRUE(webview_clears.empty());
}

TEST_F(SignedInThroughTheService, FullLogoutRevokesAtTheServiceAndSwitchingNeedsASignIn) {
  ASSERT_TRUE(run(logout(*state, hooks, true)).ok());
  // No refresh happened since the sign-in, so the revoked token is the very one the code exchange
  // gave.
  EXPECT_EQ(idp.revoked(), std::vector<std::string>{grant});
  EXPECT_FALSE(idp.refresh_token_live(grant));
  EXPECT_EQ(webview_clears.size(), 1u);
  EXPECT_EQ(cache.load_remembered_accounts().accounts.size(), 1u);

  const std::size_t before = idp.token_requests();
  AuthResult r = run(switch_account(*state, "acct-1"));
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, std::string(kNoRememberedSession));
  EXPECT_EQ(r.error_code, AuthErrorCode::GrantInvalid);
  // The switch is refused from local state: with no grant left it does not even ask the service.
  EXPECT_EQ(idp.token_requests(), before);
}

TEST(AuthResultRecord, EveryKeyIsWritten) {
  AuthResult failed{false, std::string("No remembered session for this account"), AuthErrorCode::GrantInvalid,
                    std::nullopt, false};
  // Absent values are written as null, so a reader finds the same five keys on success and on
  // failure. The error code goes out as its name, not as a number.
  EXPECT_EQ(json::to_text(failed),
            R"({"success":false,"error":"No remembered session for this account","error_code":"GrantInvalid",)"
            R"("user":null,"offline":false})");
  AuthResult ok{true, std::nullopt, std::nullopt, User{"u1", {}, {}, {}, {}}, true};
  EXPECT_EQ(json::to_text(ok),
            R"({"success":true,"error":null,"error_code":null,)"
            R"("user":{"id":"u1","email":null,"name":null,"pseudo":null,"avatar_url":null},"offline":true})");
  EXPECT_EQ(json::to_text(RestoreSessionResult{true, false}), R"({"restored":true,"offline":false})");
}

}  // namespace
}  // namespace pq::auth
