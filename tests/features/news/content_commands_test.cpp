// The mod, game update and news commands called the way the web interface
// calls them, on the assembled application, against a fake backend.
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
#include "json/codec.hpp"
#include "support/app_fixture.hpp"
#include "support/command_app.hpp"

namespace pq {
namespace {

using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;

constexpr std::int64_t kNow = testing::kCommandAppNow;

struct ContentCommands : testing::CommandAppTest {};

const std::string kState = R"({"id":"m1","installed":true,"active":true,"order":1,"updateAvailable":false})";
const std::string kStatus = R"({"status":"ok"})";
const std::string kToggled = R"({"toggled":true})";
const std::string kComment =
    R"({"comment":{"id":"c1","content":"hi","created_at":"t","user":{"id":"u1","pseudo":"Ann"}}})";

TEST_F(ContentCommands, EachCommandSendsItsRequestWithIdsAsOneSegment) {
  struct Case {
    std::string command, payload;
    std::string method, target, body;  // what reached the backend
    std::string answer;                // what the backend answered, and the page receives
  };
  const Case cases[] = {
      {"get_game_mods", R"({"gameId":"a/b"})", "GET", "/api/library/me/a%2Fb/mods", "", "[]"},
      {"get_mod_detail", R"({"modId":"a/b"})", "GET", "/api/library/me/mods/a%2Fb/detail", "",
       R"({"id":"a/b","long":"L","changelog":"C","reviewsList":[]})"},
      {"install_mod", R"({"modId":"a/b"})", "POST", "/api/library/me/mods/a%2Fb/install", "", kState},
      {"uninstall_mod", R"({"modId":"a/b"})", "DELETE", "/api/library/me/mods/a%2Fb/install", "", kState},
      {"set_mod_active", R"({"modId":"a/b","active":false})", "PATCH", "/api/library/me/mods/a%2Fb/active",
       R"({"active":false})", kState},
      {"apply_mod_update", R"({"modId":"a/b"})", "POST", "/api/library/me/mods/a%2Fb/update", "", kState},
      {"reorder_mods", R"({"gameId":"a/b","order":["x","y","x"]})", "PATCH", "/api/library/me/a%2Fb/mods/order",
       R"({"order":["x","y","x"]})", kStatus},
      {"reorder_mods", R"({"gameId":"g","order":[]})", "PATCH", "/api/library/me/g/mods/order", R"({"order":[]})",
       kStatus},
      {"set_mods_profile", R"({"gameId":"a/b","activeIds":[]})", "PUT", "/api/library/me/a%2Fb/mods/profile",
       R"({"active_ids":[]})", kStatus},
      {"add_mod_review", R"({"modId":"a/b","payload":{"recommend":true}})", "POST", "/api/mods/a%2Fb/reviews",
       R"({"recommend":true,"text":""})",
       R"({"positive":80,"reviews":5,"review":{"id":"r","user":"U","avatar":null,"recommend":true,"date":"d",)"
       R"("text":"","helpful":0,"voted":false}})"},
      {"vote_mod_review_helpful", R"({"reviewId":"a/b","voted":false})", "POST", "/api/mods/reviews/a%2Fb/helpful",
       R"({"voted":false})", R"({"helpful":3,"voted":false})"},
      {"get_game_updates", R"({"gameId":"a/b"})", "GET", "/api/updates/game/a%2Fb", "", "[]"},
      {"get_update_detail", R"({"updateId":"a/b"})", "GET", "/api/updates/a%2Fb", "",
       R"({"id":"u","version":"1","date":"d","status":"stable","changelog":"","changelog_url":"",)"
       R"("game":{"id":"g","title":"G","main_image":"m","publisher":{"id":"p","name":"P"}}})"},
      {"get_game_news", R"({"gameId":"a/b"})", "GET", "/api/news/game/a%2Fb", "", "[]"},
      {"get_my_news_reactions", R"({"gameId":"a/b"})", "GET", "/api/news/game/a%2Fb/my-reactions", "",
       R"([{"reaction_type":"LIKE","news":{"id":"n"}}])"},
      {"get_news_detail", R"({"newsId":"a/b"})", "GET", "/api/news/a%2Fb", "",
       R"({"id":"n","title":"T","excerpt":"E","body":"B","cover_image":"","published_at":"p","like_count":0,)"
       R"("dislike_count":0,"comment_count":0,"game":{"id":"g","title":"G","main_image":"m","publisher":{"id":"p",)"
       R"("name":"P"}},"comments":[],"my_reaction":"LIKE","is_owner":true,"news_type":null})"},
      {"react_to_news", R"({"newsId":"a/b","reactionType":"like"})", "POST", "/api/news/a%2Fb/react",
       R"({"reaction_type":"like"})", kToggled},
      {"react_to_news", R"({"newsId":"n","reactionType":""})", "POST", "/api/news/n/react", R"({"reaction_type":""})",
       kToggled},
      {"add_news_comment", R"({"newsId":"a/b","content":"   "})", "POST", "/api/news/a%2Fb/comments",
       R"({"content":"   "})", kComment},
      {"delete_news_comment", R"({"newsId":"a/b","commentId":"c/d"})", "DELETE", "/api/news/a%2Fb/comments/c%2Fd", "",
       R"({"success":false})"},
  };
  for (const Case& c : cases) {
    server.set_default(FakeReply::json(200, c.answer));
    server.clear_log();
    auto r = call(c.command, c.payload);
    EXPECT_TRUE(r.ok) << c.command << " " << r.json;
    EXPECT_EQ(r.json, c.answer) << c.command;
    ASSERT_EQ(server.request_count(), 1u) << c.command;
    const RecordedRequest req = server.requests().at(0);
    EXPECT_EQ(req.method, c.method) << c.command;
    EXPECT_EQ(req.target, c.target) << c.command;
    EXPECT_EQ(req.body, c.body) << c.command;
    EXPECT_EQ(req.header("authorization"), "Bearer access-1") << c.command;
    EXPECT_EQ(req.has_header("content-type"), !c.body.empty()) << c.command;
  }
}

TEST_F(ContentCommands, ListLimitsHaveTheirDefaultsAndBounds) {
  struct Case {
    std::string command, payload, target;
  };
  const Case cases[] = {
      {"get_trending_mods", "{}", "/api/mods/trending?limit=3"},
      {"get_trending_mods", R"({"limit":null})", "/api/mods/trending?limit=3"},
      {"get_trending_mods", R"({"limit":0})", "/api/mods/trending?limit=1"},
      {"get_trending_mods", R"({"limit":-5})", "/api/mods/trending?limit=1"},
      {"get_trending_mods", R"({"limit":20})", "/api/mods/trending?limit=20"},
      {"get_trending_mods", R"({"limit":2147483647})", "/api/mods/trending?limit=20"},
      {"get_recent_updates", "{}", "/api/updates/recent?limit=3"},
      {"get_recent_updates", R"({"limit":21})", "/api/updates/recent?limit=20"},
      {"get_recent_updates", R"({"limit":-5})", "/api/updates/recent?limit=1"},
      {"get_trending_news", "{}", "/api/news/trending?limit=20"},
      {"get_trending_news", R"({"limit":null})", "/api/news/trending?limit=20"},
      {"get_trending_news", R"({"limit":0})", "/api/news/trending?limit=0"},
      {"get_trending_news", R"({"limit":-3})", "/api/news/trending?limit=-3"},
      {"get_trending_news", R"({"limit":2147483647})", "/api/news/trending?limit=2147483647"},
  };
  server.set_handler([](const RecordedRequest& req) {
    if (req.path() == "/api/mods/trending") return FakeReply::json(200, R"({"mods":[]})");
    if (req.path() == "/api/updates/recent") return FakeReply::json(200, R"({"updates":[]})");
    return FakeReply::json(200, "[]");
  });
  for (const Case& c : cases) {
    server.clear_log();
    auto r = call(c.command, c.payload);
    EXPECT_EQ(r.json, "[]") << c.command << c.payload;
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests().at(0).target, c.target) << c.command << c.payload;
  }
  // Not an i32: refused before any request.
  server.clear_log();
  for (const char* command : {"get_trending_mods", "get_recent_updates", "get_trending_news"})
    for (const char* payload : {R"({"limit":2.5})", R"({"limit":"5"})", R"({"limit":2147483648})"})
      EXPECT_FALSE(call(command, payload).ok) << command << payload;
  for (const char* payload : {R"({"gameId":"g","order":["a",5]})", R"({"gameId":"g","activeIds":null})"})
    EXPECT_FALSE(
        call(std::string(payload).find("order") != std::string::npos ? "reorder_mods" : "set_mods_profile", payload)
            .ok);
  for (const char* payload :
       {R"({"modId":"m","payload":{"recommend":true,"text":null}})", R"({"modId":"m","payload":{"text":"x"}})"})
    EXPECT_FALSE(call("add_mod_review", payload).ok) << payload;
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ContentCommands, TheTwoPublicReadsServeASignedOutUser) {
  sign_out();
  server.set_handler([](const RecordedRequest& req) {
    if (req.path() == "/api/mods/trending")
      return FakeReply::json(200, R"({"mods":[{"id":"m","title":"t","author":"a","cover":"c","downloads":7,)"
                                  R"("game_id":"g","game_title":"G","extra":1}]})");
    return FakeReply::json(200, R"({"updates":[]})");
  });
  EXPECT_EQ(call("get_trending_mods").json,
            R"([{"id":"m","title":"t","author":"a","cover":"c","downloads":7,"game_id":"g","game_title":"G"}])");
  EXPECT_EQ(call("get_recent_updates").json, "[]");
  ASSERT_EQ(server.request_count(), 2u);
  for (const auto& req : server.requests()) EXPECT_FALSE(req.has_header("authorization"));

  // Every other command needs a session and sends nothing without one.
  server.clear_log();
  for (const char* command : {"get_game_mods", "get_game_updates", "get_game_news", "get_trending_news"})
    EXPECT_EQ(call(command, R"({"gameId":"g"})").json, rejected("User not authenticated")) << command;
  EXPECT_EQ(server.request_count(), 0u);

  // A 401 on the public road is only that failure.
  server.set_handler(nullptr);
  server.set_default(FakeReply::json(401, "who"));
  EXPECT_EQ(call("get_recent_updates").json, rejected("API error 401 Unauthorized: who"));
  EXPECT_EQ(call("get_trending_mods").json, rejected("API error 401 Unauthorized: who"));
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(ContentCommands, FailedAndUndecodableAnswersRejectTheCall) {
  struct Case {
    std::string command, payload;
    FakeReply reply;
    std::string error_start;
  };
  const Case cases[] = {
      // An empty 2xx body is no verdict.
      {"delete_news_comment", R"({"newsId":"n","commentId":"c"})", FakeReply::json(200, ""),
       "Failed to parse JSON response: "},
      {"add_news_comment", R"({"newsId":"n","content":"x"})", FakeReply::json(200, ""),
       "Failed to parse JSON response: "},
      {"reorder_mods", R"({"gameId":"g","order":[]})", FakeReply::json(200, "{}"), "Failed to parse JSON response: "},
      {"delete_news_comment", R"({"newsId":"n","commentId":"c"})", FakeReply::json(404, "gone"),
       "API error 404 Not Found: gone"},
      {"install_mod", R"({"modId":"m"})", FakeReply::json(599, ""), "API error 599 <unknown status code>: "},
      {"get_trending_news", "{}", FakeReply::json(200, "{}"), "Failed to parse JSON response: "},
  };
  for (const Case& c : cases) {
    server.set_default(c.reply);
    auto r = call(c.command, c.payload);
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.json.rfind("\"" + c.error_start, 0), 0u) << c.command << " -> " << r.json;
  }
}

TEST_F(ContentCommands, A401IsRefreshedOnceAndThenEndsTheSession) {
  for (const char* command : {"get_game_mods", "add_news_comment", "get_trending_mods"}) {
    harness->auth->refresh_gate().settle();
    harness->sign_in(pq::testing::AssembledApp::live_session("u1", kNow - 10));
    server.set_handler([](const RecordedRequest& req) {
      if (req.path().find("/oauth2/token") != std::string::npos)
        return FakeReply::json(400, R"({"error":"invalid_grant"})");
      return FakeReply::json(401, "expired");
    });
    server.clear_log();
    auto r = call(command, R"({"gameId":"g","newsId":"n","content":"x"})");
    EXPECT_EQ(r.json, rejected("API error 401 Unauthorized: expired")) << command;
    std::size_t api_sends = 0;
    for (const auto& req : server.requests())
      if (req.path().find("/oauth2/") == std::string::npos) ++api_sends;
    EXPECT_EQ(api_sends, 1u) << command;
    // The session is gone: the next call is refused without traffic.
    server.clear_log();
    EXPECT_EQ(call("get_game_news", R"({"gameId":"g"})").json, rejected("User not authenticated")) << command;
  }
}

}  // namespace
}  // namespace pq
