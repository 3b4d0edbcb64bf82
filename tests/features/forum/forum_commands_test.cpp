// The forum commands called the way the web interface calls them, on the
// assembled application, against a fake backend.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "api/http_client.hpp"
#include "app/services.hpp"
#include "auth/auth_state.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "features/auth/token_fixtures.hpp"
#include "json/codec.hpp"
#include "support/app_fixture.hpp"
#include "support/command_app.hpp"

namespace pq {
namespace {

using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;

// Session times below are offsets from this constant, so they do not depend on the real time of
// the run.
constexpr std::int64_t kNow = testing::kCommandAppNow;

// GoogleTest builds a new fixture object for each TEST_F, but the rows of a case table share one.
// A loop that counts requests must therefore clear the log itself before each call.
struct ForumCommands : testing::CommandAppTest {
  // Expects exactly one logged request, so the log has to be cleared before the call being
  // checked. EXPECT is used because ASSERT macros cannot appear in a function that returns a
  // value. The count is tested again so that an empty log gives an empty target, not an at(0) on
  // nothing; with several requests the failure is recorded and the first target is returned.
  std::string only_target() {
    EXPECT_EQ(server.request_count(), 1u);
    return server.request_count() ? server.requests().at(0).target : std::string();
  }
};

// This record and the ones below serve both as the backend's answer and as the text the page must
// receive. They are compared as plain strings, so key order, spacing and explicit nulls all
// matter.
const std::string kOverview =
    R"({"game_id":"g","title":"G","cover_image":"c","member_count":1,"posts_today":2,"online_count":3,)"
    R"("is_following":true,"is_owned":false,"can_post":true,"categories":[{"id":"c1","slug":"general",)"
    R"("label":"General","color":"#112233","thread_count":4}]})";
// The null avatar and the empty posts list must come through as null and [], neither dropped nor
// swapped for one another.
const std::string kThread =
    R"({"id":"t","game_id":"g","title":"T","pinned":false,"reply_count":0,"view_count":1,"category_label":"L",)"
    R"("category_color":"#000000","author_pseudo":"Ann","author_avatar":null,"posts":[]})";
const std::string kOfficial = R"({"patch":null,"poll":null,"roadmap":{"done":[],"in_progress":[],"planned":[]},)"
                              R"("issues":[]})";
// The failure test answers with a similar record that lacks challenge, profile and is_owned, and
// expects the error to name is_owned.
const std::string kCommunity = R"({"challenge":null,"events":[],"feed":[],"profile":null,"lfg":[],)"
                               R"("members_week":[],"members_all":[],"staff":[],"is_owned":true})";
const std::string kCreation =
    R"({"id":"c","game_id":"g","title":"T","image_url":"i","category":"build","category_label":"Build",)"
    R"("category_color":"#abcdef","author":"A","author_avatar":null,"like_count":0,"fire_count":1,"star_count":2,)"
    R"("my_reaction":"fire","comments":[]})";
const std::string kComment = R"({"id":"k","author":"A","author_avatar":null,"content":"nice","time_label":"now"})";

// Nearly every id is "a/b": its slash must arrive as %2F, since a bare one would split the id in
// two and change the route, as in /api/forum/game/a/b/overview.
TEST_F(ForumCommands, EachCommandSendsItsRequestWithIdsAsOneSegment) {
  struct Case {
    std::string command, payload;
    std::string method, target, body;  // what reached the backend
    std::string answer;                // what the backend answered, and the page receives
  };
  // Ids that appear in the path are not repeated in the body, and the remaining arguments change
  // name on the way: categoryId becomes category_id, imageUrl becomes image_url and reactionType
  // becomes type. Empty strings, such as a title or an optionId, are sent as they are and not
  // refused. An empty body column means that the request carries no body, even for POST and PUT.
  const Case cases[] = {
      {"get_forum_following", "{}", "GET", "/api/forum/following", "", "[]"},
      {"get_forum_overview", R"({"gameId":"a/b"})", "GET", "/api/forum/game/a%2Fb/overview", "", kOverview},
      {"get_forum_threads", R"({"gameId":"a/b","category":"x"})", "GET", "/api/forum/game/a%2Fb/threads?category=x", "",
       "[]"},
      {"get_forum_thread", R"({"threadId":"a/b"})", "GET", "/api/forum/threads/a%2Fb", "", kThread},
      // Body keys in ascending order whatever the declaration; no tags is null, [] stays [].
      {"create_forum_thread", R"({"gameId":"a/b","title":"T","categoryId":"c","body":"B"})", "POST",
       "/api/forum/game/a%2Fb/threads", R"({"body":"B","category_id":"c","tags":null,"title":"T"})",
       R"({"thread_id":"t9"})"},
      {"create_forum_thread", R"({"gameId":"g","title":"","categoryId":"c","body":"B","tags":[]})", "POST",
       "/api/forum/game/g/threads", R"({"body":"B","category_id":"c","tags":[],"title":""})", R"({"thread_id":"t9"})"},
      {"create_forum_post", R"({"threadId":"a/b","body":"hi"})", "POST", "/api/forum/threads/a%2Fb/posts",
       R"({"body":"hi"})", R"({"post_id":"p9"})"},
      {"toggle_forum_post_like", R"({"postId":"a/b"})", "POST", "/api/forum/posts/a%2Fb/like", "", R"({"liked":true})"},
      {"toggle_forum_follow", R"({"gameId":"a/b"})", "PUT", "/api/forum/game/a%2Fb/follow", "",
       R"({"is_following":false})"},
      {"get_forum_official", R"({"gameId":"a/b"})", "GET", "/api/forum/game/a%2Fb/official", "", kOfficial},
      {"vote_forum_poll", R"({"gameId":"a/b","optionId":""})", "POST", "/api/forum/game/a%2Fb/poll/vote",
       R"({"option_id":""})", R"({"option_id":"other"})"},
      {"get_forum_community", R"({"gameId":"a/b"})", "GET", "/api/forum/game/a%2Fb/community", "", kCommunity},
      {"toggle_forum_event_signup", R"({"eventId":"a/b"})", "POST", "/api/forum/events/a%2Fb/signup", "",
       R"({"joined":true,"signup_count":5})"},
      {"toggle_forum_lfg_join", R"({"lfgId":"a/b"})", "POST", "/api/forum/lfg/a%2Fb/join", "",
       R"({"joined":false,"slots_filled":2,"slots_label":"2/4"})"},
      {"get_forum_creations", R"({"gameId":"a/b"})", "GET", "/api/forum/game/a%2Fb/creations", "", "[]"},
      {"get_forum_creation", R"({"creationId":"a/b"})", "GET", "/api/forum/creations/a%2Fb", "", kCreation},
      {"create_forum_creation", R"({"gameId":"a/b","title":"T","imageUrl":"https://x/i.png","category":"build"})",
       "POST", "/api/forum/game/a%2Fb/creations", R"({"category":"build","image_url":"https://x/i.png","title":"T"})",
       R"({"id":"c9"})"},
      {"react_forum_creation", R"({"creationId":"a/b","reactionType":"fire"})", "POST",
       "/api/forum/creations/a%2Fb/react", R"({"type":"fire"})", R"({"reaction":null})"},
      {"comment_forum_creation", R"({"creationId":"a/b","content":"nice"})", "POST",
       "/api/forum/creations/a%2Fb/comments", R"({"content":"nice"})", kComment},
  };
  for (const Case& c : cases) {
    server.set_default(FakeReply::json(200, c.answer));
    // Without this the count below would include the requests of earlier rows.
    server.clear_log();
    auto r = call(c.command, c.payload);
    EXPECT_TRUE(r.ok) << c.command << " " << r.json;
    EXPECT_EQ(r.json, c.answer) << c.command;
    // ASSERT, unlike the EXPECTs around it, stops the test here, because at(0) needs a logged
    // request.
    ASSERT_EQ(server.request_count(), 1u) << c.command;
    const RecordedRequest req = server.requests().at(0);
    EXPECT_EQ(req.method, c.method) << c.command;
    EXPECT_EQ(req.target, c.target) << c.command;
    EXPECT_EQ(req.body, c.body) << c.command;
    // The test never signs in, so this token belongs to the session the fixture starts with.
    EXPECT_EQ(req.header("authorization"), "Bearer access-1") << c.command;
    // The header must be present exactly when there is a body: creating a post has one, while
    // liking a post is a POST without it.
    EXPECT_EQ(req.has_header("content-type"), !c.body.empty()) << c.command;
  }
}

TEST_F(ForumCommands, SearchAndCategoryGoIntoAnEncodedQuery) {
  struct Case {
    std::string command, payload, target;
  };
  const Case cases[] = {
      {"search_forums", R"({"query":"red & blue"})", "/api/forum/search?q=red%20%26%20blue&limit=20&offset=0"},
      {"search_forums", R"({"query":"caf\u00e9","limit":null,"offset":40})",
       "/api/forum/search?q=caf%C3%A9&limit=20&offset=40"},
      {"search_forums", R"({"query":"aZ0-._~","limit":-1})", "/api/forum/search?q=aZ0-._~&limit=-1&offset=0"},
      {"search_forums", R"({"query":""})", "/api/forum/search?q=&limit=20&offset=0"},
      {"get_forum_threads", R"({"gameId":"g"})", "/api/forum/game/g/threads?category=all"},
      {"get_forum_threads", R"({"gameId":"g","category":null})", "/api/forum/game/g/threads?category=all"},
      {"get_forum_threads", R"({"gameId":"g","category":""})", "/api/forum/game/g/threads?category="},
      // A category cannot add a parameter or a segment.
      {"get_forum_threads", R"({"gameId":"g","category":"a&b=c/d"})",
       "/api/forum/game/g/threads?category=a%26b%3Dc%2Fd"},
  };
  // Both commands in the table return a list, so one empty array suits every row.
  server.set_default(FakeReply::json(200, "[]"));
  for (const Case& c : cases) {
    server.clear_log();
    EXPECT_EQ(call(c.command, c.payload).json, "[]") << c.payload;
    EXPECT_EQ(only_target(), c.target) << c.payload;
  }
}

TEST_F(ForumCommands, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  struct Case {
    std::string command, payload, error;
  };
  // When several keys are missing the error names one: {} for vote_forum_poll reports gameId, and
  // optionId is reported only once gameId is given.
  const Case cases[] = {
      // The dispatcher's own text for a missing key, with nothing wrapped around it.
      {"create_forum_thread", R"({"gameId":"g","title":"T","body":"B"})",
       "command create_forum_thread missing required key categoryId"},
      {"vote_forum_poll", "{}", "command vote_forum_poll missing required key gameId"},
      {"vote_forum_poll", R"({"gameId":"g"})", "command vote_forum_poll missing required key optionId"},
      {"search_forums", "{}", "command search_forums missing required key query"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.command, c.payload).json, rejected(c.error)) << c.payload;
  // Wrong JSON types are the dispatcher's "invalid args" text.
  for (const auto& [command, payload] : std::vector<std::pair<std::string, std::string>>{
           {"get_forum_thread", R"({"threadId":7})"},
           {"get_forum_creation", R"({"creationId":12})"},
           {"search_forums", R"({"query":"q","limit":2.5})"},
           {"create_forum_thread", R"({"gameId":"g","title":"T","categoryId":"c","body":"B","tags":["a",1]})"}}) {
    auto r = call(command, payload);
    EXPECT_FALSE(r.ok) << payload;
    // rfind with position 0 is a starts-with test. The leading quote is there because the error
    // reaches the page as a JSON string; the rest of the message is left open.
    EXPECT_EQ(r.json.rfind("\"invalid args `", 0), 0u) << r.json;
  }
  // The log is never cleared in this test, so this covers the calls of both loops.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ForumCommands, FailuresAndUndecodableAnswersRejectTheCall) {
  struct Case {
    std::string command, payload;
    FakeReply reply;
    // Only the start is compared, since the first row's message goes on with parser text that is
    // not pinned here.
    std::string error_start;
  };
  // The first three rows answer 200 and fail while the body is decoded; the last two fail on the
  // status, and their error carries the code, its reason phrase and the backend's body.
  const Case cases[] = {
      {"toggle_forum_post_like", R"({"postId":"p"})", FakeReply::json(200, ""), "Failed to parse JSON response: "},
      {"vote_forum_poll", R"({"gameId":"g","optionId":"o"})", FakeReply::json(200, "{}"),
       "Failed to parse JSON response: missing field `option_id`"},
      {"get_forum_community", R"({"gameId":"g"})",
       FakeReply::json(200, R"({"events":[],"feed":[],"lfg":[],"members_week":[],"members_all":[],"staff":[]})"),
       "Failed to parse JSON response: missing field `is_owned`"},
      {"get_forum_creation", R"({"creationId":"c"})", FakeReply::json(404, "gone"), "API error 404 Not Found: gone"},
      {"get_forum_overview", R"({"gameId":"g"})", FakeReply::json(503, "busy"),
       "API error 503 Service Unavailable: busy"},
  };
  for (const Case& c : cases) {
    server.set_default(c.reply);
    auto r = call(c.command, c.payload);
    EXPECT_FALSE(r.ok) << c.command;
    // The opening quote of the JSON string is added by hand, with no closing one, because the
    // message may continue.
    EXPECT_EQ(r.json.rfind("\"" + c.error_start, 0), 0u) << c.command << " -> " << r.json;
  }
}

TEST_F(ForumCommands, SignedOutOrUnauthorizedCallsEndWithoutASecondSend) {
  harness->auth->replace_session(std::nullopt);
  // One payload serves all three commands: each finds the key it needs, and the extra keys do not
  // cause a refusal.
  for (const char* command : {"get_forum_following", "toggle_forum_lfg_join", "get_forum_creations"})
    EXPECT_EQ(call(command, R"({"gameId":"g","lfgId":"l"})").json, rejected("User not authenticated")) << command;
  EXPECT_EQ(server.request_count(), 0u);

  // A 401 whose refresh finds no token ends the session after one send.
  harness->auth->refresh_gate().settle();
  harness->sign_in(pq::testing::AssembledApp::live_session("u1", kNow - 10));
  // The token endpoint is on the same fake server as the API, so the handler separates them by
  // path. Both refuse, which makes the refresh fail as well as the call.
  server.set_handler([](const RecordedRequest& req) {
    if (req.path().find("/oauth2/token") != std::string::npos)
      return FakeReply::json(400, R"({"error":"invalid_grant"})");
    return FakeReply::json(401, "expired");
  });
  server.clear_log();
  // The page gets the API's own 401 body, not the invalid_grant answer from the refresh.
  EXPECT_EQ(call("toggle_forum_follow", R"({"gameId":"g"})").json, rejected("API error 401 Unauthorized: expired"));
  std::size_t api_sends = 0;
  // Refresh traffic is logged too and must be left out of the count.
  for (const auto& req : server.requests())
    if (req.path().find("/oauth2/") == std::string::npos) ++api_sends;
  EXPECT_EQ(api_sends, 1u);
  // The same text as for a signed-out user shows that the session is gone.
  EXPECT_EQ(call("get_forum_official", R"({"gameId":"g"})").json, rejected("User not authenticated"));
}

// A 401 gets one forced refresh and one resend with the new token: a 200 then
// gives the record and keeps the session; a second 401 gives its own body and
// ends the session. Never a third send.
TEST_F(ForumCommands, A401IsRefreshedAndResentOnce) {
  using auth::testing::make_token;
  // The handler recognises the resend by this token, so it must differ from access-1.
  const std::string fresh = make_token(R"({"sub":"u1","tag":"fresh"})");
  // Assembled at run time because the id token's issuer has to be the fake server's own origin.
  const std::string token_body =
      R"({"access_token":")" + fresh + R"(","id_token":")" +
      make_token(R"({"sub":"u1","iss":")" + server.origin() + R"(","aud":"pylora-desktop"})") +
      R"(","expires_in":3600,"token_type":"Bearer","refresh_token":"rt-2"})";
  struct Case {
    const char* command;
    const char* payload;
    std::string second;  // the answer to the resend: its status, then its body
    unsigned second_status;
    std::string page;
    bool signed_in_after;
  };
  // Success and failure are each tried with a GET and with a writing request (PUT, then POST), so
  // the resend is not limited to reads.
  const Case cases[] = {
      {"get_forum_overview", R"({"gameId":"g"})", kOverview, 200, kOverview, true},
      {"toggle_forum_follow", R"({"gameId":"g"})", R"({"is_following":true})", 200, R"({"is_following":true})", true},
      {"get_forum_overview", R"({"gameId":"g"})", "still expired", 401,
       rejected("API error 401 Unauthorized: still expired"), false},
      {"vote_forum_poll", R"({"gameId":"g","optionId":"o"})", "still expired", 401,
       rejected("API error 401 Unauthorized: still expired"), false},
  };
  for (const Case& c : cases) {
    harness->auth->refresh_gate().settle();
    // Issued a little before now, so the forced refresh asks the sign-in server.
    harness->sign_in(pq::testing::AssembledApp::live_session("u1", kNow - 10));
    // One row runs in three steps: the call with access-1 gets 401, the token request gets
    // token_body, and the resend with the fresh token gets the row's second answer. The captures
    // are by reference, which holds because the handler is replaced before the row ends.
    server.set_handler([&](const RecordedRequest& req) {
      if (req.path().find("/oauth2/token") != std::string::npos) return FakeReply::json(200, token_body);
      if (req.header("authorization") == "Bearer " + fresh) return FakeReply::json(c.second_status, c.second);
      return FakeReply::json(401, "expired");
    });
    server.clear_log();
    EXPECT_EQ(call(c.command, c.payload).json, c.page) << c.command << " " << c.second_status;
    std::vector<std::string> sent;
    for (const auto& req : server.requests())
      if (req.path().find("/oauth2/") == std::string::npos) sent.push_back(req.header("authorization").value_or(""));
    // Comparing the whole list fixes the order of the tokens as well as the number of sends; a
    // third send would make it longer.
    EXPECT_EQ(sent, (std::vector<std::string>{"Bearer access-1", "Bearer " + fresh})) << c.command;
    // Whether the session lived through it: the next call is sent, or refused unsent.
    server.set_handler(nullptr);
    server.set_default(FakeReply::json(200, R"({"is_following":false})"));
    server.clear_log();
    const auto next = call("toggle_forum_follow", R"({"gameId":"g"})");
    EXPECT_EQ(next.ok, c.signed_in_after) << c.command << " " << next.json;
    // A refused call must leave the log empty, so this tells a local refusal from an error sent
    // back by the backend.
    EXPECT_EQ(server.request_count() > 0, c.signed_in_after) << c.command;
  }
}

}  // namespace
}  // namespace pq
