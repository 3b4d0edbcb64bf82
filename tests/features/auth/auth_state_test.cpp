/*
 * Exercises AuthState against a scripted HTTP peer, a hand-moved clock, an in-memory credential
 * store and a temporary roster folder. A typical test installs a session with sign_in, queues a
 * reply on idp, moves the clock and then asks for a token. It then compares four places that must
 * agree: the returned token, the requests idp saw, the session in the state and the cache, and the
 * recorded events. Replies have to be queued before the call that consumes them. Two tests leave
 * this pattern: one blocks the credential store to watch the UI thread, the other reads the limits
 * of the HTTP clients.
 */
#include "auth/auth_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "api/request.hpp"
#include "auth/sign_in.hpp"
#include "auth/tokens.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/memory_credential_store.hpp"
#include "features/auth/token_fixtures.hpp"
#include "runtime/runtime.hpp"
#include "support/auth_state.hpp"
#include "support/recording_events.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace pq::auth {
namespace {

using platform::MemoryCredentialStore;
using pq::testing::FakeBackend;
using pq::testing::FakeReply;
using testing::make_token;

// Start of each fake clock, in seconds. Expiry and creation times are written as offsets from it,
// so the limits can be tested to the exact second.
constexpr std::int64_t kNow = 1'700'000'000;

using Events = pq::testing::RecordingEvents;

// Members are destroyed in reverse order. state stays last so that it goes first, while the cache,
// backend, clock, events and the counter its subscription increments still exist.
struct AuthFixture : ::testing::Test {
  rt::Runtime runtime;
  FakeBackend idp;
  pq::testing::TempDir dir;
  MemoryCredentialStore store;
  SessionCache cache{store, RosterFile(dir.path(), [] { return std::string("com.example.test"); })};
  FakeClock clock{UtcTime{kNow, 0}};
  Events events;
  // The API backend and the sign-in service share the origin of idp, so a single request log shows
  // the order of calls to both.
  api::Backend backend{pq::testing::backend_at(idp.origin())};
  std::atomic<int> user_changes{0};
  std::unique_ptr<AuthState> state;

  // The state is built here and not in a member initializer because its options, the subscription
  // and the event sink have to be put together in steps.
  void SetUp() override {
    auto options = pq::testing::auth_state_options(
        AuthConfig{idp.origin(), "pylora-desktop", "https://api.example.test"}, cache, backend, &clock);
    state = std::make_unique<AuthState>(std::move(options));
    state->user_changed().subscribe([this] { ++user_changes; });
    state->attach_app_handle(&events);
  }

  // Issuer and audience repeat the AuthConfig from SetUp, so the subject is the one claim a test
  // varies. There is no email or name in it, which lets a test see whether these survive a
  // refresh.
  std::string id_token(std::string_view sub) const {
    return make_token(R"({"sub":")" + std::string(sub) + R"(","iss":")" + idp.origin() +
                      R"(","aud":"pylora-desktop"})");
  }
  // The tag tells two tokens of the same subject apart; tag_of reads it back.
  std::string access_token(std::string_view sub, std::string_view tag) const {
    return make_token(R"({"sub":")" + std::string(sub) + R"(","tag":")" + std::string(tag) + R"("})");
  }
  // The subject goes into both tokens, so an answer for another user is consistent in itself and
  // differs only from the signed-in account.
  FakeReply token_answer(std::string_view tag, std::string_view sub = "u1", std::string_view refresh = "rt-next") {
    std::string body = R"({"access_token":")" + access_token(sub, tag) + R"(","id_token":")" + id_token(sub) +
                       R"(","expires_in":3600,"token_type":"Bearer")";
    // An empty refresh leaves the field out of the JSON altogether instead of sending an empty
    // string.
    if (!refresh.empty()) body += R"(,"refresh_token":")" + std::string(refresh) + "\"";
    return FakeReply::json(200, body + "}");
  }

  // A signed-in, remembered account whose token expires after `left` seconds.
  void sign_in(std::int64_t left, std::int64_t created_ago = 0) {
    // The account comes first because the cache keeps secrets only for remembered accounts.
    // ASSERT_TRUE returns from this helper alone; the calling test goes on.
    ASSERT_TRUE(cache.remember_account({"u1", "u@x.test", {}, {}, {}, 1}, "rt-1").ok());
    // With left = 61 the token expires at kNow + 61. The times count from kNow and not from the
    // clock, so a test that has moved the clock must allow for that.
    CachedSession s{{"u1", "u@x.test", {}, {}, {}},
                    {"rt-1", access_token("u1", "old"), id_token("u1"), static_cast<std::uint64_t>(kNow + left)},
                    static_cast<std::uint64_t>(kNow - created_ago),
                    static_cast<std::uint64_t>(kNow - created_ago)};
    // The session goes into the state only. The cache holds the account and its grant, but no
    // cached session until a refresh stores one.
    state->replace_session(s);
  }

  // Blocks the calling thread until the coroutine has finished. With force set, a refresh is asked
  // for even when the token has time left.
  std::optional<std::string> token(bool force = false) {
    return pq::testing::run_task(runtime, state->valid_access_token(force));
  }
  // Expects a token made by access_token. In {"sub":"u1","tag":"old"} the key starts at 12 and is
  // 7 characters long up to the value, so the value starts at 19; the next quote is at 22 and 22 -
  // 12 - 7 gives the 3 characters of "old".
  std::string tag_of(const std::optional<std::string>& token) {
    if (!token) return "<none>";
    auto payload = decode_token_payload(*token);
    std::string text(as_text(payload.value()));
    auto at = text.find("\"tag\":\"");
    return text.substr(at + 7, text.find('"', at + 7) - at - 7);
  }
};

// Pins the margin from both sides: with 61 s left the old token is returned and nothing is sent,
// with 60 s left a refresh runs.
TEST_F(AuthFixture, RefreshesOnlyWithinTheMarginAndInstallsTheNewSession) {
  sign_in(61);
  EXPECT_EQ(tag_of(token()), "old");
  EXPECT_EQ(idp.request_count(), 0u);

  clock.advance(std::chrono::seconds(1));  // 60 s left
  idp.push(token_answer("new"));
  EXPECT_EQ(tag_of(token()), "new");
  ASSERT_EQ(idp.request_count(), 1u);
  const auto req = idp.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path(), "/api/auth/oauth2/token");
  EXPECT_EQ(req.header("content-type"), "application/x-www-form-urlencoded");
  // The whole body is compared, so the order of the fields and the percent-encoding of the
  // resource count too.
  EXPECT_EQ(
      req.body,
      "grant_type=refresh_token&client_id=pylora-desktop&refresh_token=rt-1&resource=https%3A%2F%2Fapi.example.test");
  EXPECT_FALSE(req.has_header("authorization"));

  auto s = state->session_copy();
  // Fatal, because the lines below dereference s.
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->created_at, static_cast<std::uint64_t>(kNow + 1));
  // expires_in counts from the clock at the refresh, kNow + 1, and not from the old expiry.
  EXPECT_EQ(s->tokens.expires_at, static_cast<std::uint64_t>(kNow + 1 + 3600));
  // The answer's ID token carries no email, so this one must have been taken over from the
  // previous session.
  EXPECT_EQ(s->user.email, "u@x.test");
  EXPECT_EQ(cache.stored_refresh_token("u1"), "rt-next");
  // A refresh also stores the new session for an offline restore, equal in each field to the one
  // in memory.
  EXPECT_EQ(cache.cached_session_for("u1"), s);
  EXPECT_EQ(state->offline_clock_high_water(), static_cast<std::uint64_t>(kNow + 1));
  // The secret never reaches the roster file.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (e.is_regular_file()) {
      EXPECT_EQ(read_file(e.path())->find("rt-next"), std::string::npos);
    }
  }
}

// The delay of 200 ms keeps the first refresh open while the other callers arrive. A caller that
// comes later finds a token with an hour left, so the count stays at one either way.
TEST_F(AuthFixture, ConcurrentCallersShareOneRefresh) {
  sign_in(10);
  idp.push(token_answer("shared").after(std::chrono::milliseconds(200)));
  std::vector<std::future<std::optional<std::string>>> callers;
  for (int i = 0; i < 8; ++i) {
    callers.push_back(std::async(std::launch::async, [this] { return token(); }));
  }
  for (auto& c : callers) EXPECT_EQ(tag_of(c.get()), "shared");
  EXPECT_EQ(idp.request_count(), 1u);

  // A forced call refreshes a token installed before it began, even with an
  // hour left.
  clock.advance(std::chrono::seconds(1));
  idp.push(token_answer("forced"));
  EXPECT_EQ(tag_of(token(true)), "forced");
  EXPECT_EQ(idp.request_count(), 2u);
}

// Walks through a temporary failure, the back-off, a forced retry and the recovery. The session
// survives all of it, because neither answer refuses the grant itself.
TEST_F(AuthFixture, FailedRefreshesBackOffAndGoOffline) {
  // With no time left there is no old token to fall back on, so a failed refresh yields nothing.
  sign_in(0);
  idp.push(FakeReply::json(503, "down"));
  EXPECT_EQ(token(), std::nullopt);
  EXPECT_FALSE(state->offline());
  // The first failure blocks unforced refreshes for 30 s, counted from the clock at the failure.
  EXPECT_EQ(state->refresh_gate().backoff_until(), static_cast<std::uint64_t>(kNow + 30));

  EXPECT_EQ(token(), std::nullopt);  // inside the back-off: no request
  EXPECT_EQ(idp.request_count(), 1u);

  idp.push(FakeReply::json(400, R"({"error":"invalid_request"})"));
  EXPECT_EQ(token(true), std::nullopt);  // forced: sent despite the back-off
  EXPECT_EQ(idp.request_count(), 2u);
  // One failure was not enough to go offline; after this second one the state is offline and still
  // holds its session.
  EXPECT_TRUE(state->offline());
  EXPECT_TRUE(state->session_copy().has_value());

  clock.advance(std::chrono::seconds(31));
  // At 31 s the unforced call is past the back-off and takes this reply.
  idp.push(token_answer("back"));
  EXPECT_EQ(tag_of(token()), "back");
  EXPECT_FALSE(state->offline());
  // Exactly two events for three requests: the first failure announces nothing, and after that
  // only the changes of the offline state are reported.
  EXPECT_EQ(events.seen(), (std::vector<std::string>{R"(auth-offline-changed {"offline":true})",
                                                     R"(auth-offline-changed {"offline":false})"}));
}

// Each case ends the session, but the stored grant fares differently: a refusal by the service
// leaves it in the cache, an answer for another subject removes it.
TEST_F(AuthFixture, RefusedGrantsAndForeignTokensDropTheSession) {
  struct Case {
    FakeReply reply;
    std::string reason;
    bool grant_kept;
  };
  std::vector<Case> cases{
      {FakeReply::json(400, R"({"error":"invalid_client"})"), "grant_invalid", true},
      {FakeReply::json(401, R"({"error":"invalid_target"})"), "grant_invalid", true},
      {token_answer("x", "someone-else"), "identity_mismatch", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // The events are compared as a whole list below, so those of the previous case must go.
    events.clear();
    sign_in(0);
    // Keeps what the previous case left in the gate from deciding this one.
    state->refresh_gate().settle();
    idp.push(c.reply);
    EXPECT_EQ(token(), std::nullopt);
    EXPECT_FALSE(state->session_copy().has_value());
    EXPECT_EQ(events.seen(), std::vector<std::string>{R"(auth-session-lost {"reason":")" + c.reason + R"("})"});
    EXPECT_EQ(cache.stored_refresh_token("u1").has_value(), c.grant_kept);
    EXPECT_EQ(cache.load_remembered_accounts().accounts.size(), 1u);  // still remembered
    EXPECT_EQ(token(true), std::nullopt);                             // lost: nothing handed out, nothing sent
  }
  // One request for each case, although each asks for a token twice: the forced call after the
  // loss sends nothing.
  EXPECT_EQ(idp.request_count(), cases.size());
}

// Separates a bad answer from a refused grant: an incomplete or inconsistent answer yields no
// token but leaves the session in place.
TEST_F(AuthFixture, AnswersThatKeepTheSessionOrTheSentGrant) {
  sign_in(0);
  idp.push(FakeReply::json(200, R"({"access_token":"a","expires_in":5,"token_type":"Bearer"})"));
  EXPECT_EQ(token(true), std::nullopt);  // no id_token
  EXPECT_TRUE(state->session_copy().has_value());

  // An access token without a subject fails a check but keeps the grant.
  idp.push(FakeReply::json(200, R"({"access_token":"a.e30.b","id_token":")" + id_token("u1") +
                                    R"(","refresh_token":"rt-rotated","expires_in":5,"token_type":"Bearer"})"));
  EXPECT_EQ(token(true), std::nullopt);
  // The rotated grant is stored although its access token was turned down. The session in memory
  // is not replaced and still holds rt-1, which the next request sends.
  EXPECT_EQ(cache.stored_refresh_token("u1"), "rt-rotated");
  EXPECT_EQ(state->session_copy()->tokens.refresh_token, "rt-1");

  idp.push(token_answer("kept", "u1", ""));  // no refresh_token: the sent one stays
  EXPECT_EQ(tag_of(token(true)), "kept");
  EXPECT_EQ(state->session_copy()->tokens.refresh_token, "rt-1");
  EXPECT_EQ(idp.requests().at(2).body.find("refresh_token=rt-1") != std::string::npos, true);
}

// The window is 14 days, 14 * 86,400 = 1,209,600 s, with the end excluded: a session of exactly
// that age is unusable, one a second younger is usable. Force does not get round it.
TEST_F(AuthFixture, OutsideTheOfflineWindowNothingIsRefreshed) {
  sign_in(0, 1'209'600);
  EXPECT_FALSE(state->has_usable_session());
  EXPECT_EQ(token(true), std::nullopt);
  EXPECT_EQ(idp.request_count(), 0u);
  EXPECT_TRUE(state->session_copy().has_value());  // not marked lost
  EXPECT_FALSE(state->refresh_gate().session_lost());

  sign_in(100, 1'209'599);
  EXPECT_TRUE(state->has_usable_session());
  clock.set(UtcTime{-10, 0});  // before 1970: the window test passes online
  EXPECT_TRUE(state->has_usable_session());
}

TEST_F(AuthFixture, RotatedTokenThatCannotBeStoredIsReportedOnce) {
  sign_in(0);
  // Armed only after sign_in, whose remember_account has to succeed.
  store.fail_writes("locked");
  idp.push(token_answer("unsaved"));
  // The token is handed out all the same: a store that fails costs the next start, not the running
  // session.
  EXPECT_EQ(tag_of(token()), "unsaved");
  // Comparing the whole list also proves that a single event is sent.
  EXPECT_EQ(events.seen(),
            std::vector<std::string>{R"(auth-storage-error {"message":"Your session could not be saved on this device )"
                                     R"((Keyring error: locked). You may have to sign in again next time."})"});
}

// Offline, the clock may lie up to 300 s behind the latest time seen; from 301 s on the session is
// unusable. The same tolerance holds for a session created in the future.
TEST_F(AuthFixture, OfflineClockChecks) {
  sign_in(3600);
  state->set_offline_mode(true);
  EXPECT_TRUE(state->has_usable_session());
  EXPECT_EQ(state->offline_clock_high_water(), static_cast<std::uint64_t>(kNow));

  clock.set(UtcTime{kNow - 300, 0});
  EXPECT_TRUE(state->has_usable_session());
  clock.set(UtcTime{kNow - 301, 0});
  EXPECT_FALSE(state->has_usable_session());
  // Back to the start, so that the hour below counts from the last_seen_at of kNow.
  clock.set(UtcTime{kNow, 0});

  // The offline clock is written once an hour, never more often.
  store.fail_writes("locked");
  clock.set(UtcTime{kNow + 3599, 0});
  EXPECT_TRUE(state->has_usable_session());  // not due: no write
  store.fail_writes(std::nullopt);
  clock.set(UtcTime{kNow + 3600, 0});
  EXPECT_TRUE(state->has_usable_session());
  EXPECT_EQ(cache.cached_session_for("u1"), std::nullopt);  // no cached session yet: nothing stored
  // The session in memory is moved forward even though the cache had nothing to update.
  EXPECT_EQ(state->session_copy()->last_seen_at, static_cast<std::uint64_t>(kNow + 3600));

  CachedSession future = *state->session_copy();
  future.created_at = kNow + 3600 + 301;
  // Zero takes last_seen_at out of play, so only the creation time decides: 301 s ahead of the
  // clock fails, 300 s passes.
  future.last_seen_at = 0;
  EXPECT_FALSE(state->check_offline_clock(future));
  future.created_at = kNow + 3600 + 300;
  EXPECT_TRUE(state->check_offline_clock(future));
}

// A credential store whose writes, once armed, wait until the test opens the
// gate, as a keyring prompt does.
class GatedStore final : public platform::CredentialStore {
 public:
  std::optional<std::string> read(std::string_view entry) override { return inner_.read(entry); }
  // Passes straight through until arm is called. After that the calling thread blocks here until
  // open. Reads and removals never wait.
  Status write(std::string_view entry, std::string_view text) override {
    if (armed_) open_.wait();
    return inner_.write(entry, text);
  }
  void remove(std::string_view entry) override { inner_.remove(entry); }
  void arm() { armed_ = true; }
  // Can be called once per store: a promise takes a single value and throws on a second one.
  void open() { gate_.set_value(); }

 private:
  MemoryCredentialStore inner_;
  std::atomic<bool> armed_{false};
  // Must stay above open_, whose initializer takes the future from it.
  std::promise<void> gate_;
  // Shared, so that more than one write can wait on the same gate.
  std::shared_future<void> open_ = gate_.get_future().share();
};

// Asks for the session on a thread that plays the UI while the store is blocked. The answer must
// come before the gate opens, and the due write must still arrive afterwards.
TEST(OfflineClock, TheUiThreadNeverWaitsOnTheCredentialStore) {
  rt::Runtime runtime;
  pq::testing::TempDir dir;
  GatedStore store;
  SessionCache cache{store, RosterFile(dir.path(), [] { return std::string("com.example.test"); })};
  FakeClock clock{UtcTime{kNow, 0}};
  CachedSession session{{"u1", "u@x.test", {}, {}, {}},
                        {"rt-1", make_token(R"({"sub":"u1"})"), make_token(R"({"sub":"u1"})"), kNow + 60},
                        kNow,
                        kNow};
  ASSERT_TRUE(cache.remember_account({"u1", "u@x.test", {}, {}, {}, 1}, "rt-1").ok());
  // Needed for the last check: without a cached session the offline clock has nothing to be
  // written into.
  cache.cache_session_for_offline_restore(session);
  ASSERT_TRUE(cache.cached_session_for("u1"));
  {
    // The inner scope ends the state before the cache is read, so its pending write has landed by
    // then.
    api::Backend backend;
    AuthState state(pq::testing::auth_state_options({}, cache, backend, &clock));
    state.replace_session(session);
    state.set_offline_mode(true);
    clock.set(UtcTime{kNow + 3600, 0});  // the offline clock is due to be written
    // Armed last, because the writes of the setup above would otherwise wait for a gate nobody
    // opens.
    store.arm();

    rt::HeadlessMainLoop loop;
    rt::set_main_thread(&loop);
    std::promise<bool> usable;
    // Posted before the thread starts, so run_pending finds the task waiting.
    loop.post([&] { usable.set_value(state.has_usable_session()); });
    std::thread ui([&] { loop.run_pending(); });
    auto answer = usable.get_future();
    // The wait is bounded, so a blocked UI thread shows up as a failed check and not as a test
    // that hangs.
    const bool answered = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the UI thread waited on the credential store";
    // Must come before join: a UI thread stuck in the store could not end otherwise.
    store.open();
    ui.join();
    if (answered) {
      EXPECT_TRUE(answer.get());
    }
    // loop is a local of this block, so the global pointer to it is cleared before it is
    // destroyed.
    rt::set_main_thread(nullptr);
  }  // the state waits for its write before it goes
  EXPECT_EQ(cache.cached_session_for("u1")->last_seen_at, static_cast<std::uint64_t>(kNow + 3600));
}

TEST_F(AuthFixture, MarkSessionLostWithoutASession) {
  // Neither the backend id nor a lost session that was never there changes
  // the signed-in user.
  state->set_cloud_user_id(std::string("cloud-1"));
  state->set_cloud_user_id(std::string("cloud-1"));
  EXPECT_EQ(user_changes.load(), 0);
  state->set_offline_mode(true);
  // Setting the same mode again sends no second event, as the list at the end shows.
  state->set_offline_mode(true);
  const auto gen = state->refresh_gate().generation();
  state->mark_session_lost("unauthorized");
  // The generation moves on even without a session.
  EXPECT_EQ(state->refresh_gate().generation(), gen + 1);
  EXPECT_FALSE(state->offline());
  EXPECT_EQ(user_changes.load(), 0);
  EXPECT_EQ(state->usable_session_user_id(), std::nullopt);
  EXPECT_EQ(state->session_account_id(), std::nullopt);
  // The order counts: the state leaves offline mode first and reports the loss after that.
  EXPECT_EQ(events.seen(), (std::vector<std::string>{R"(auth-offline-changed {"offline":true})",
                                                     R"(auth-offline-changed {"offline":false})",
                                                     R"(auth-session-lost {"reason":"unauthorized"})"}));
}

// The backend's 401 road with this token provider: one forced refresh, then
// the call is repeated with the new token; a second 401 loses the session.
TEST_F(AuthFixture, BackendUnauthorizedAnswerForcesOneRefresh) {
  // Created 10 s ago, so the forced refresh sees a token installed before it began and does
  // replace it.
  sign_in(3600, 10);
  std::atomic<int> game_calls{0};
  std::atomic<bool> always_401{false};
  std::atomic<int> refreshes{0};
  // Answers both roles of idp. Refreshes are tagged r1, r2 and so on; the first other call gets a
  // 401 and later ones succeed, unless always_401 is set.
  idp.set_handler([&](const pq::testing::RecordedRequest& r) {
    if (r.path() == "/api/auth/oauth2/token") return token_answer("r" + std::to_string(++refreshes));
    if (always_401 || game_calls++ == 0) return FakeReply::json(401, R"({"code":"unauthorized"})");
    return FakeReply::json(200, R"({"ok":true})");
  });
  // The answer as text: "ok" or the error.
  auto call = [this]() -> rt::Task<std::string> {
    // The captured this lives in the lambda object and not in the coroutine, so call must outlive
    // the task. It does, since run_task blocks until the end.
    auto r = co_await api::authorized_get<json::Value>(*state, "/games");
    co_return r.ok() ? std::string("ok") : r.error().text();
  };
  EXPECT_EQ(pq::testing::run_task(runtime, call()), "ok");
  auto log = idp.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].header("authorization"), "Bearer " + access_token("u1", "old"));
  EXPECT_EQ(log[1].path(), "/api/auth/oauth2/token");
  EXPECT_EQ(log[2].header("authorization"), "Bearer " + access_token("u1", "r1"));

  // Now the repeated call is refused as well. The clock step makes the token from the first round
  // older than this call, so it may be refreshed again.
  always_401 = true;
  clock.advance(std::chrono::seconds(1));
  EXPECT_NE(pq::testing::run_task(runtime, call()), "ok");
  EXPECT_FALSE(state->session_copy().has_value());
  EXPECT_EQ(events.seen().back(), R"(auth-session-lost {"reason":"unauthorized"})");
}

TEST_F(AuthFixture, SignInClientsLimitEachWholeRequest) {
  // A peer that drips bytes passes the connect and low-speed limits; only an
  // overall limit ends it: 30 s for the sign-in service (token refresh and
  // revocation, code exchange), 15 s for the account check after a sign-in.
  SignInFlow flow;
  struct Case {
    api::HttpClient& client;
    std::chrono::seconds limit;
  };
  const Case cases[] = {{state->token_client(), std::chrono::seconds(30)},
                        {flow.http_client(), std::chrono::seconds(30)},
                        {flow.verify_client(), std::chrono::seconds(15)}};
  for (const auto& c : cases) {
    const api::ClientLimits limits = c.client.limits();
    // The total and connect limits are in milliseconds, low_speed_time in seconds; hence the
    // conversion in two of the three checks.
    EXPECT_EQ(limits.total_timeout, std::chrono::milliseconds(c.limit));
    EXPECT_EQ(limits.connect_timeout, std::chrono::milliseconds(c.limit));
    EXPECT_EQ(limits.low_speed_time, c.limit);
  }
}

}  // namespace
}  // namespace pq::auth
