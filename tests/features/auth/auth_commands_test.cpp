// The sign-in and session commands as the web interface calls them, on the
// assembled application with an in-memory credential store, the fake sign-in
// service and the fake backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "api/backend.hpp"
#include "app/config.hpp"
#include "app/run.hpp"
#include "auth/auth_commands.hpp"
#include "auth/session_cache.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_sign_in.hpp"
#include "fakes/headless_backend.hpp"
#include "fakes/memory_credential_store.hpp"
#include "fakes/recording_shell.hpp"
#include "friend_events/friend_events.hpp"
#include "game_launch/state.hpp"
#include "p2p_events/p2p_events.hpp"
#include "platform/shell.hpp"
#include "program/commands.hpp"
#include "sdk_server/friend_cache.hpp"
#include "sdk_server/tokens.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pq;
using pq::testing::FakeBackend;
using pq::testing::FakeReply;
using pq::testing::FakeSignIn;

// The member order matters. The references bind to parts of `assembled` while the fixture is
// constructed, so it must be declared before them, and `idp` comes first so that it is destroyed
// last and outlives the application that was given its origin.
struct AuthCommands : ::testing::Test {
  FakeSignIn idp;
  pq::testing::AssembledApp assembled;
  platform::RecordingShell& shell = assembled.shell;
  rt::HeadlessMainLoop& loop = assembled.loop;
  fw::HeadlessBackend& backend = assembled.windows;
  FakeBackend& api = assembled.backend;
  // A reference to the pointer itself, not a copy of it, so the tests see whatever it holds after
  // SetUp has run `start`. A plain pointer would keep the value from construction time. The same
  // goes for `auth` below.
  platform::MemoryCredentialStore*& store = assembled.store;
  std::shared_ptr<auth::AuthState>& auth = assembled.auth;
  fw::AppHandle& app = assembled.app;

  void SetUp() override {
    pq::testing::AssembledApp::Options options;
    // Must be set before `start`, which takes the options by move. Expected account page addresses
    // are built from this same origin.
    options.sign_in_origin = idp.origin();
    assembled.start(std::move(options));
  }
  // Commands without arguments get an empty JSON object. Tests compare the returned `json` as
  // exact text, so member order and explicit nulls are part of what they pin down.
  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}") {
    return assembled.call(command, body);
  }

  // A live session of "u1" whose ID token carries `id_claims` (extra JSON members).
  auth::CachedSession put_session(std::string id_claims = "", std::uint64_t created_at = 0,
                                  std::optional<std::string> avatar = std::nullopt) {
    const auto now = static_cast<std::uint64_t>(SystemClock::instance().unix_secs());
    // Zero stands for "now", so a session dated 0 cannot be made here; a test that wants an old
    // one passes a small value such as 1'000.
    if (created_at == 0) created_at = now;
    // `id_claims` is spliced in right after the subject, so it must be empty or start with a
    // comma: `,"two_factor_enabled":true` gives `{"sub":"u1","two_factor_enabled":true}`. The
    // tokens expire an hour from now whatever `created_at` is, which lets a test age the session
    // without expiring its tokens.
    auth::CachedSession s{{"u1", "u@x.test", "Una", "una", avatar},
                          {"rt-1", FakeSignIn::make_token(R"({"sub":"u1"})"),
                           FakeSignIn::make_token(R"({"sub":"u1")" + id_claims + "}"), now + 3600},
                          created_at,
                          created_at};
    // Installs the session straight into the shared auth state, with no sign-in flow. The returned
    // value is a separate copy: a test that edits it must call `replace_session` again for the
    // commands to see the change.
    auth->replace_session(s);
    return s;
  }
};

TEST_F(AuthCommands, StateIsManagedAndSessionQueriesWithoutASession) {
  EXPECT_NE(app->states().try_get<auth::AuthState>(), nullptr);
  // Being signed out is an ordinary answer for these queries, not an error: each must succeed and
  // report null, false or an empty list.
  struct Case {
    const char* command;
    const char* answer;
  } cases[] = {
      {"get_current_user", "null"},  {"auth_snapshot", R"({"authenticated":false,"offline":false,"user":null})"},
      {"is_authenticated", "false"}, {"is_offline_session", "false"},
      {"two_factor_status", "null"}, {"list_remembered_accounts", R"({"active":null,"accounts":[]})"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command);
    // The command name is streamed into the failure message because all cases share these two
    // assertions.
    EXPECT_TRUE(r.ok) << c.command;
    EXPECT_EQ(r.json, c.answer) << c.command;
  }
}

TEST_F(AuthCommands, SessionQueriesWithASession) {
  const char* user = R"({"id":"u1","email":"u@x.test","name":"Una","pseudo":"una","avatar_url":null})";
  put_session(R"(,"two_factor_enabled":true)");
  EXPECT_EQ(call("get_current_user").json, user);
  EXPECT_EQ(call("auth_snapshot").json, std::string(R"({"authenticated":true,"offline":false,"user":)") + user + "}");
  EXPECT_EQ(call("is_authenticated").json, "true");
  // The offline flag is switched on the auth state while the session stays as it is. It is
  // switched back afterwards because the later snapshot expects `"offline":false`.
  auth->set_offline_mode(true);
  EXPECT_EQ(call("is_offline_session").json, "true");
  auth->set_offline_mode(false);

  // The answer has three values: a claim that is absent from the ID token gives null, which is
  // distinct from an explicit false.
  struct TwoFactor {
    std::string claims;
    const char* answer;
  } two_factor[] = {
      {R"(,"two_factor_enabled":true)", "true"}, {R"(,"two_factor_enabled":false)", "false"}, {"", "null"}};
  for (const auto& c : two_factor) {
    put_session(c.claims);
    EXPECT_EQ(call("two_factor_status").json, c.answer) << c.claims;
  }
  // Three ways for the ID token to be unreadable: two parts instead of three, a middle part that
  // is not base64, and one that decodes but is not JSON. Each must read as "unknown" (null), like
  // a missing claim.
  auth::CachedSession broken = put_session();
  for (const std::string& token :
       std::vector<std::string>{"only.two", "a.%%%.c", "a." + base64url_encode(as_bytes("not json"), false) + ".c"}) {
    broken.tokens.id_token = token;
    auth->replace_session(broken);
    EXPECT_EQ(call("two_factor_status").json, "null") << token;
  }

  // Older than the offline window: still reported, no longer usable.
  put_session("", 1'000);
  // The session is dated 1000 seconds after the epoch while its tokens are still good for an hour,
  // so age alone turns `authenticated` to false. The user stays visible in both answers.
  EXPECT_EQ(call("get_current_user").json, user);
  EXPECT_EQ(call("auth_snapshot").json, std::string(R"({"authenticated":false,"offline":false,"user":)") + user + "}");

  // Unlike ageing, losing the session removes the user from the answers altogether.
  auth->mark_session_lost("unauthorized");
  EXPECT_EQ(call("get_current_user").json, "null");
  EXPECT_EQ(call("two_factor_status").json, "null");
}

TEST_F(AuthCommands, RememberedAccountsAndAccountPage) {
  // Only the account is remembered, no session is installed, yet it is listed and reported as
  // active. The refresh token "rt" does not appear in the answer.
  ASSERT_TRUE(
      auth->cache().remember_account({"u2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 7}, "rt").ok());
  EXPECT_EQ(call("list_remembered_accounts").json,
            R"({"active":"u2","accounts":[{"id":"u2","email":null,"name":null,"pseudo":null,"avatar_url":null,)"
            R"("created_at":7}]})");
  auto r = call("open_account_page");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  ASSERT_EQ(shell.calls().size(), 1u);
  EXPECT_EQ(shell.calls()[0].target, idp.origin() + "/accounts/account");
  // From here the recording shell reports a failure. The command's error names the address that
  // could not be opened, not the shell's own reason "no browser".
  shell.fail_with("no browser");
  r = call("open_account_page");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"Failed to open " + idp.origin() + "/accounts/account.\"");
}

TEST_F(AuthCommands, HandleCallbackThroughTheCommandTable) {
  // A refused sign-in is still a successful command: `ok` is true and the failure sits in the
  // payload's `success` and `error_code`. Callers have to look at both levels.
  auto none = call("handle_callback", R"({"code":"c","receivedState":"s"})");
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.json, R"({"success":false,"error":"Sign-in flow was not started on this device",)"
                       R"("error_code":"Config","user":null,"offline":false})");
  // A missing argument, by contrast, is answered with a bare error string that names the key.
  EXPECT_EQ(call("handle_callback", R"({"code":"c"})").json,
            "\"command handle_callback missing required key receivedState\"");
}

TEST_F(AuthCommands, ProfileCommandsKeepTheSessionInStep) {
  // Signed out: every command is refused before any request.
  struct Refused {
    // The order of the checks shows in this table: an update with no values, whether the keys are
    // absent or null, gets "No updates provided" even when signed out. Only one with a real value,
    // such as a pseudo, gets as far as the sign-in check.
    const char* command;
    const char* body;
    const char* answer;
  } refused[] = {
      {"get_auth_profile", "{}", "\"User not authenticated\""},
      {"update_auth_profile", R"({"body":{}})", "\"No updates provided\""},
      {"update_auth_profile", R"({"body":{"name":null,"pseudo":null}})", "\"No updates provided\""},
      {"update_auth_profile", R"({"body":{"pseudo":"p"}})", "\"User not authenticated\""},
      {"set_account_avatar", R"({"image":"data:image/webp;base64,AA=="})", "\"User not authenticated\""},
      {"remove_account_avatar", "{}", "\"User not authenticated\""},
  };
  for (const auto& c : refused) {
    auto r = call(c.command, c.body);
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.json, c.answer) << c.command;
  }
  EXPECT_EQ(api.request_count(), 0u);

  // Starts with an avatar so that clearing it can be observed. The steps below build on this one
  // session, so their order matters.
  put_session("", 0, "https://cdn.example.test/old.webp");
  ASSERT_TRUE(auth->cache().remember_account({"u1", "u@x.test", {}, {}, {}, 1}, "rt-1").ok());

  // A profile without avatar clears the session's and saves the session.
  api.route("GET", "/api/auth/profile", FakeReply::json(200, R"({"user":{"id":"u1"}})"));
  auto profile = call("get_auth_profile");
  EXPECT_TRUE(profile.ok);
  EXPECT_EQ(profile.json,
            R"({"id":"u1","email":null,"name":null,"pseudo":null,"avatar_url":null,"emailVerified":null})");
  // The two fields are merged differently. The reply has neither avatar nor name; the missing
  // avatar clears the session's, while the missing name leaves "Una" in place. The command's own
  // answer shows the reply, with null for both.
  EXPECT_EQ(auth->session_copy()->user.avatar_url, std::nullopt);
  EXPECT_EQ(auth->session_copy()->user.name, "Una");
  ASSERT_TRUE(auth->cache().cached_session_for("u1"));
  EXPECT_EQ(auth->cache().cached_session_for("u1")->user.avatar_url, std::nullopt);

  // An unchanged avatar writes nothing.
  const auto saved = store->entries();
  // Emptying the store makes any write visible: if the second fetch saved the session again, an
  // entry would reappear. `saved` is a copy, so it survives the removal and is written back
  // afterwards.
  for (const auto& [entry, text] : saved) store->remove(entry);
  EXPECT_TRUE(call("get_auth_profile").ok);
  EXPECT_TRUE(store->entries().empty());
  for (const auto& [entry, text] : saved) ASSERT_TRUE(store->write(entry, text).ok());

  // Only a pseudo: "name" goes out as null; the session keeps its name.
  api.route(
      "PATCH", "/api/auth/profile",
      FakeReply::json(200, R"({"user":{"id":"u1","pseudo":"neo","avatar_url":"https://cdn/x","emailVerified":true}})"));
  // Drops the earlier profile requests, so that the single request counted below is the PATCH.
  api.clear_log();
  auto updated = call("update_auth_profile", R"({"body":{"pseudo":"neo"}})");
  EXPECT_TRUE(updated.ok) << updated.json;
  EXPECT_EQ(updated.json,
            R"({"id":"u1","email":null,"name":null,"pseudo":"neo","avatar_url":"https://cdn/x","emailVerified":true})");
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(api.requests()[0].body, R"({"name":null,"pseudo":"neo"})");
  // The fields present in the reply, pseudo and avatar, replace the session's; name and email were
  // absent and keep their old values.
  auto user = auth->session_copy()->user;
  EXPECT_EQ(user.name, "Una");
  EXPECT_EQ(user.pseudo, "neo");
  EXPECT_EQ(user.email, "u@x.test");
  EXPECT_EQ(user.avatar_url, "https://cdn/x");

  // An empty name is a value; an answer without user is refused.
  api.route("PATCH", "/api/auth/profile", FakeReply::json(200, R"({"user":null})"));
  api.clear_log();
  // The body may also be an array, read by position as name, then pseudo. The empty string counts
  // as an update, so the request does go out, and the refusal comes from the reply's null user.
  auto empty = call("update_auth_profile", R"({"body":["",null]})");
  EXPECT_EQ(empty.json, "\"Profile update returned empty user\"");
  EXPECT_EQ(api.requests().at(0).body, R"({"name":"","pseudo":null})");

  // Avatar set and removed: the answer is kept in the session and its cache.
  api.route("PUT", "/api/account/avatar", FakeReply::json(200, R"({"avatar_url":"https://cdn/new.webp"})"));
  api.clear_log();
  auto set = call("set_account_avatar", R"({"image":"data:image/webp;base64,UklG"})");
  EXPECT_EQ(set.json, R"({"avatar_url":"https://cdn/new.webp"})");
  EXPECT_EQ(api.requests().at(0).body, R"({"image":"data:image/webp;base64,UklG"})");
  EXPECT_EQ(auth->session_copy()->user.avatar_url, "https://cdn/new.webp");
  EXPECT_EQ(auth->cache().cached_session_for("u1")->user.avatar_url, "https://cdn/new.webp");

  api.route("DELETE", "/api/account/avatar", FakeReply::json(200, "{}"));
  // The backend's reply is an empty object; the missing `avatar_url` comes back as an explicit
  // null and clears both the session and its cached copy.
  EXPECT_EQ(call("remove_account_avatar").json, R"({"avatar_url":null})");
  EXPECT_EQ(auth->session_copy()->user.avatar_url, std::nullopt);
  EXPECT_EQ(auth->cache().cached_session_for("u1")->user.avatar_url, std::nullopt);
}

// The program's auth services carry the sign-out hooks: a full sign-out of
// the assembled application clears the sign-in view's browsing data.
TEST_F(AuthCommands, FullSignOutClearsTheSignInView) {
  put_session();
  auto r = call("logout", R"({"full":true})");
  ASSERT_TRUE(r.ok) << r.json;
  // Fetches the log anew on each call, since entries may be added while the loop below runs.
  auto cleared = [&] {
    auto log = backend.webview_log();
    return std::find(log.begin(), log.end(), "clear auth") != log.end();
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // The headless loop runs queued work only when pumped, so the test does it by hand and sleeps
  // only when nothing was pending. After two seconds it gives up, and the check that follows
  // reports the failure.
  while (!cleared() && std::chrono::steady_clock::now() < deadline)
    if (loop.run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(cleared());
  EXPECT_FALSE(backend.placed_webview("auth"));
  EXPECT_EQ(call("get_current_user").json, "null");
}

// A second user of the machine sees nothing of the first one's game state:
// switching accounts leaves the launch tokens acting only for their own user,
// and empties the friend lists and the lobby and friend event rings that the
// composition built.
TEST_F(AuthCommands, SwitchingToAnotherUserEmptiesTheFirstUsersGameState) {
  const auto now = static_cast<std::uint64_t>(SystemClock::instance().unix_secs());
  // Both users get a remembered account and a cached session, so each switch has something to
  // restore.
  for (const std::string id : {"u1", "u2"}) {
    ASSERT_TRUE(auth->cache().remember_account({id, id + "@x.test", {}, {}, {}, 1}, "rt-" + id).ok());
    auth->cache().cache_session_for_offline_restore({{id, id + "@x.test", {}, {}, {}},
                                                     {"rt-" + id, FakeSignIn::make_token(R"({"sub":")" + id + R"("})"),
                                                      FakeSignIn::make_token(R"({"sub":")" + id + R"("})"), now + 3600},
                                                     now,
                                                     now});
  }
  // The backend's id differs from the local account id: the game state below is filed under
  // "cloud-1", not "u1".
  api.route("GET", "/api/auth/profile", FakeReply::json(200, R"({"user":{"id":"cloud-1"}})"));
  auto first = call("switch_account", R"({"userId":"u1"})");
  // `ok` only says that the command ran; whether the switch worked is in the payload's `success`,
  // hence the second check.
  ASSERT_TRUE(first.ok);
  ASSERT_NE(first.json.find(R"("success":true)"), std::string::npos) << first.json;

  // These are the instances registered with the application, so the test fills and reads the same
  // objects the account switch acts on.
  auto& tokens = app->states().get<sdk_server::SdkTokenRegistry>();
  auto& friends = app->states().get<sdk_server::FriendListCache>();
  auto& lobby_events = app->states().get<p2p_events::P2pEventStore>();
  auto& friend_events = app->states().get<friend_events::FriendEventStore>();
  const std::string game = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string token = tokens.issue(game, std::string("cloud-1")).value();
  friends.store_friend_list("cloud-1", std::vector<sdk_server::SdkFriend>(2), 0);
  p2p_events::P2pEvent invite;
  invite.type = "invite";
  invite.lobby_id = "L1";
  lobby_events.push("cloud-1", game, invite);
  friend_events::FriendEvent presence;
  presence.type = "presence";
  presence.user_id = "f1";
  friend_events.push("cloud-1", presence);
  auto& sessions = app->states().get<game_launch::GameLaunchState>();
  sessions.achievements.store("cloud-1", game, std::vector<sdk_server::SdkAchievement>(1), 0);
  const std::string play = sessions.tracker->begin_session(game, "cloud-1", 0);
  // Confirms that every store really holds something before the switch. Without this, the
  // emptiness checks at the end would also pass if nothing had ever been stored.
  ASSERT_TRUE(sessions.achievements.cached("cloud-1", game, 0).has_value());
  ASSERT_EQ(tokens.game_for(token), game);
  // A missing list counts as size 0 here, so the assertion fails cleanly instead of reading an
  // empty optional.
  ASSERT_EQ(friends.cached_friend_list("cloud-1").value_or(std::vector<sdk_server::SdkFriend>{}).size(), 2u);
  ASSERT_EQ(lobby_events.read("cloud-1", game, 0).events.size(), 1u);
  ASSERT_EQ(friend_events.read("cloud-1", 0).events.size(), 1u);

  auto second = call("switch_account", R"({"userId":"u2"})");
  ASSERT_TRUE(second.ok);
  ASSERT_NE(second.json.find(R"("success":true)"), std::string::npos) << second.json;
  // The first user's running game keeps its token for when that user is
  // back, but it acts for nobody else.
  EXPECT_EQ(tokens.game_for(token, std::optional<std::string>("cloud-2")), std::nullopt);
  // With no current user at all the token is refused as well; only its own user, "cloud-1", still
  // resolves it to the game.
  EXPECT_EQ(tokens.game_for(token, std::optional<std::string>()), std::nullopt);
  EXPECT_EQ(tokens.game_for(token, std::optional<std::string>("cloud-1")), game);
  // The friend list is gone entirely, not merely empty, whereas the event stores still answer a
  // read, with no events in it.
  EXPECT_EQ(friends.cached_friend_list("cloud-1"), std::nullopt);
  EXPECT_TRUE(lobby_events.read("cloud-1", game, 0).events.empty());
  EXPECT_TRUE(friend_events.read("cloud-1", 0).events.empty());
  EXPECT_FALSE(sessions.achievements.cached("cloud-1", game, 0).has_value());
  // Open play sessions stay: their reports wait for their own user.
  EXPECT_TRUE(sessions.tracker->session_exists(play, game));
}

}  // namespace
