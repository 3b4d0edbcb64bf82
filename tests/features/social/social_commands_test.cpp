// The lobby, friends and chat commands called the way the web interface
// calls them, on the assembled application, against a fake backend.
#include <gtest/gtest.h>

#include <string>

#include "api/send.hpp"
#include "core/clock.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "support/app_fixture.hpp"

namespace pq {
namespace {

using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;

// Calls the commands by name with JSON arguments on a started, signed-in application and checks
// both ends: the HTTP request the fake backend recorded and the JSON text handed back to the page.
// The first table covers calls that succeed, the second covers answers that cannot be decoded and
// arguments that are refused before anything is sent. In both, a row installs its reply, clears
// the request log and then makes the call.
constexpr std::int64_t kNow = 1'700'000'000;

const std::string kUser = R"({"id":"u2","pseudo":"Bo","email":"bo@x"})";
// kUser as the page gets it: the avatar_url missing from the backend's text is written out as
// null.
const std::string kUserOut = R"({"id":"u2","pseudo":"Bo","email":"bo@x","avatar_url":null})";
const std::string kMember = R"({"id":"u2","pseudo":"Bo"})";
// A chat member has two optional fields, and both appear as null when the backend leaves them out.
const std::string kMemberOut = R"({"id":"u2","pseudo":"Bo","logto_id":null,"avatar_url":null})";

// The clock is declared before the harness, which is given a pointer to it; members are destroyed
// in reverse order, so the clock outlives its user. server only refers to the backend inside the
// harness.
struct SocialCommands : ::testing::Test {
  FakeClock clock{UtcTime{kNow, 0}};
  pq::testing::AssembledApp harness;
  FakeBackend& server = harness.backend;

  void SetUp() override {
    pq::testing::AssembledApp::Options options;
    options.sign_in_origin = server.origin();
    options.clock = &clock;
    // Has to come before the limits and the sign-in, which work on the started application.
    harness.start(std::move(options));
    // Short limits let a stalled request fail well inside the ten seconds that call() waits.
    api::ClientLimits limits;
    limits.connect_timeout = std::chrono::milliseconds(2000);
    limits.low_speed_time = std::chrono::seconds(1);
    harness.auth->backend().client().set_limits(limits);
    // Built from the same instant as the fake clock, so the session's times agree with the time
    // the application sees.
    harness.sign_in(pq::testing::AssembledApp::live_session("u1", kNow));
  }
  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}") {
    return harness.call(command, body, std::chrono::seconds(10));
  }
};

TEST_F(SocialCommands, EachCommandSendsItsRequestAndAnswersWhatTheBackendSent) {
  struct Case {
    std::string command, payload;
    std::string method, target, body;  // what reached the backend
    std::string answer, answered;      // what the backend sent and the page got
  };
  // Has a game_id and no join_code. The negative max_players and the JSON text inside host_payload
  // show that these values are passed on without being interpreted.
  const std::string lobby_in =
      R"({"game_id":"g","lobby_id":"l1","host_user_id":"h","host_payload":"{\"a\":1}","visibility":"friends",)"
      R"("max_players":-1,"members":[{"user_id":"u","pseudo":"P","payload":"","joined_at":"t"}],"expires_at":"e"})";
  // get_lobby drops game_id and writes the absent join_code as null.
  const std::string lobby_out =
      R"({"lobby_id":"l1","join_code":null,"host_user_id":"h","host_payload":"{\"a\":1}","visibility":"friends",)"
      R"("max_players":-1,"members":[{"user_id":"u","pseudo":"P","payload":"","joined_at":"t"}],"expires_at":"e"})";
  // get_my_lobby keeps game_id, since the page did not name a game when it asked.
  const std::string my_lobby_out =
      R"({"lobby_id":"l1","game_id":"g","join_code":null,"host_user_id":"h","host_payload":"{\"a\":1}",)"
      R"("visibility":"friends","max_players":-1,"members":[{"user_id":"u","pseudo":"P","payload":"","joined_at":"t"}],)"
      R"("expires_at":"e"})";
  const std::string ok = R"({"status":"ok"})";
  // Carries three values that change on the way through: a whole-number price, a rating too large
  // for its field, and a lobby_id that the page is not given.
  const std::string message_in = R"({"id":"m1","content":"Look","message_type":"GAME_LINK","sent_at":"s","sender":)" +
                                 kMember +
                                 R"(,"metadata":{"game_id":"g","game_price":1999,"guide_rating":1e39,"lobby_id":"l"}})";
  // Yields ,"listing_id":null and so on. The leading comma lets it follow the game_id value
  // directly.
  const std::string card_nulls = [] {
    std::string s;
    for (const char* k : {"listing_id", "game_title", "game_image"}) s += std::string(",\"") + k + "\":null";
    return s;
  }();
  // Every known metadata field is written, as null when absent. The price 1999 comes out as
  // 1999.0, lobby_id is gone, and 1e39, above the largest 32-bit float of about 3.4e38, becomes
  // null.
  const std::string message_out =
      R"({"id":"m1","content":"Look","message_type":"GAME_LINK","metadata":{"game_id":"g")" + card_nulls +
      R"(,"game_price":1999.0,"game_sale_price":null,"game_promo":null,"seller_pseudo":null,"marketplace_price":null,)"
      R"("news_id":null,"news_title":null,"news_excerpt":null,"news_image":null,"update_id":null,)"
      R"("update_version":null,"update_status":null,"update_excerpt":null,"guide_id":null,"guide_title":null,)"
      R"("guide_summary":null,"guide_category":null,"guide_author":null,"guide_avatar":null,"guide_cover":null,)"
      R"("guide_rating":null,"share_id":null,"share_status":null,"share_title":null,)"
      R"("share_version_created_at":null},"status":null,"sent_at":"s","sender":)" +
      kMemberOut + "}";
  const std::string conversation_in =
      R"({"id":"c1","name":"","is_group":false,"created_at":"t","members":[)" + kMember + R"(],"messages":[]})";
  const std::string conversation_out = R"({"id":"c1","name":"","is_group":false,"avatar_url":null,"created_at":"t",)"
                                       R"("members":[)" +
                                       kMemberOut + R"(],"messages":[]})";
  // The slash in the id c/1 is escaped as %2F, so the id stays one path segment.
  const std::string msgs = "/api/chat/conversations/c%2F1/messages";
  // For friends, is_online true also sets online, but online true leaves is_online false. A lobby
  // that is null or absent gives null. A null before is left out of the query while an empty one
  // is sent as "?before=". send_message omits a null message_type or metadata, yet inside a given
  // metadata object the unset ids are sent as null; create_conversation sends its unset fields as
  // null too. Unknown arguments such as "other" are not forwarded.
  const Case cases[] = {
      // Lobbies: an id is one segment whatever it holds.
      {"get_lobby", R"({"lobbyId":"a/b?c"})", "GET", "/api/p2p/lobbies/a%2Fb%3Fc", "", lobby_in, lobby_out},
      {"get_my_lobby", "{}", "GET", "/api/p2p/lobbies/me", "", R"({"lobby":)" + lobby_in + "}", my_lobby_out},
      {"get_my_lobby", "{}", "GET", "/api/p2p/lobbies/me", "", R"({"lobby":null})", "null"},
      {"get_my_lobby", "{}", "GET", "/api/p2p/lobbies/me", "", "{}", "null"},
      {"invite_to_lobby", R"({"lobbyId":"l 1","toUserId":""})", "POST", "/api/p2p/lobbies/l%201/invite",
       R"({"to_user_id":""})", R"({"ok":true,"more":1})", R"({"ok":true})"},
      // Friends: presence merged one way only.
      {"get_friends", "{}", "GET", "/api/friends", "",
       R"([{"friendship_id":"f1","user":)" + kUser +
           R"(,"is_online":true},)"
           R"({"friendship_id":"f2","user":)" +
           kUser + R"(,"since":null,"is_online":false,"online":true,"playing_game_id":"g"}])",
       R"([{"friendship_id":"f1","user":)" + kUserOut +
           R"(,"since":null,"is_online":true,"online":true,"playing_game_id":null,"lobby_id":null,"joinable":false,)"
           R"("current_game_id":null,"current_game_title":null,"current_game_cover":null},)"
           R"({"friendship_id":"f2","user":)" +
           kUserOut +
           R"(,"since":null,"is_online":false,"online":true,"playing_game_id":"g","lobby_id":null,"joinable":false,)"
           R"("current_game_id":null,"current_game_title":null,"current_game_cover":null}])"},
      {"get_friends", "{}", "GET", "/api/friends", "", "[]", "[]"},
      {"get_friend_requests", "{}", "GET", "/api/friends/requests", "", R"({"incoming":[],"outgoing":[]})",
       R"({"incoming":[],"outgoing":[]})"},
      {"get_my_invite_code", "{}", "GET", "/api/friends/invite-code", "", R"({"invite_code":"012345678","x":1})",
       R"({"invite_code":"012345678"})"},
      {"send_friend_request", R"({"body":{"pseudo":"012 345 678","other":1}})", "POST", "/api/friends/request",
       R"({"pseudo":"012 345 678"})", ok, ok},
      {"accept_friend_request", R"({"friendshipId":"f/1"})", "POST", "/api/friends/accept/f%2F1", "", ok, ok},
      {"reject_friend_request", R"({"friendshipId":"f?1"})", "DELETE", "/api/friends/reject/f%3F1", "", ok, ok},
      {"remove_friend", R"({"userId":"u2"})", "DELETE", "/api/friends/u2", "", ok, ok},
      // Chat: the page's query as given, before first.
      {"get_conversations", "{}", "GET", "/api/chat/conversations", "", "[" + conversation_in + "]",
       "[" + conversation_out + "]"},
      {"create_conversation", R"({"body":{"friend_id":"u2"}})", "POST", "/api/chat/conversations",
       R"({"friend_id":"u2","member_ids":null,"name":null})", conversation_in, conversation_out},
      {"get_conversation_messages", R"({"conversationId":"c/1"})", "GET", msgs, "", "[]", "[]"},
      {"get_conversation_messages", R"({"conversationId":"c/1","before":null,"limit":30})", "GET", msgs + "?limit=30",
       "", "[]", "[]"},
      {"get_conversation_messages", R"({"conversationId":"c/1","before":"a+b&c:d","limit":-1})", "GET",
       msgs + "?before=a%2Bb%26c%3Ad&limit=-1", "", "[]", "[]"},
      {"get_conversation_messages", R"({"conversationId":"c/1","before":""})", "GET", msgs + "?before=", "", "[]",
       "[]"},
      {"send_message", R"({"conversationId":"c/1","body":{"content":"","message_type":null,"metadata":null}})", "POST",
       msgs, R"({"content":""})", message_in, message_out},
      {"send_message",
       R"({"conversationId":"c/1","body":{"content":"Look","message_type":"GAME_LINK","metadata":{"game_id":"g","lobby_id":"l"}}})",
       "POST", msgs,
       R"({"content":"Look","message_type":"GAME_LINK","metadata":{"game_id":"g","guide_id":null,"listing_id":null,)"
       R"("news_id":null,"share_id":null,"update_id":null}})",
       message_in, message_out},
      {"mark_messages_read", R"({"conversationId":"c1"})", "POST", "/api/chat/conversations/c1/read", "", ok, ok},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.payload);
    // Answers the same whatever path is asked for, so a wrong target shows up only in the recorded
    // request below.
    server.set_handler([&](const RecordedRequest&) { return FakeReply::json(200, c.answer); });
    // Forgets requests from the set-up and from earlier rows, so the count of one belongs to this
    // command alone.
    server.clear_log();
    auto r = call(c.command, c.payload);
    EXPECT_TRUE(r.ok) << r.json;
    EXPECT_EQ(r.json, c.answered);
    // Stops the test on a mismatch, because the first request is read next.
    ASSERT_EQ(server.request_count(), 1u);
    const RecordedRequest req = server.requests().at(0);
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.target, c.target);
    // Compared as text, so the key order and the explicit nulls in the outgoing body are part of
    // the check.
    EXPECT_EQ(req.body, c.body);
    EXPECT_EQ(req.header("authorization"), "Bearer access-1");
  }
}

TEST_F(SocialCommands, BadAnswersAndArgumentsFailWithTheirTexts) {
  struct Case {
    std::string command, payload, answer;
    std::string error_part;  // "" : nothing may be sent
    bool sends = true;
  };
  // Lacks only joined_at; one such member makes the whole lobby answer fail.
  const std::string member_no_join = R"({"user_id":"u","pseudo":"P","payload":""})";
  // 2147483648 is 2^31, one more than a signed 32-bit integer holds. An empty lobby object is an
  // error, unlike a null one, which means no lobby. In the last four rows the arguments themselves
  // do not decode, for example 2.5 as a limit or the number 1 among member ids, so the backend
  // must see no request.
  const Case cases[] = {
      // A 2xx answer without a body is no acknowledgement.
      {"remove_friend", R"({"userId":"u2"})", "", "Failed to parse JSON response: "},
      {"reject_friend_request", R"({"friendshipId":"f"})", "", "Failed to parse JSON response: "},
      {"mark_messages_read", R"({"conversationId":"c"})", "{}", "missing field `status`"},
      {"get_my_lobby", "{}", R"({"lobby":{}})", "missing field `lobby_id`"},
      {"get_lobby", R"({"lobbyId":"l"})",
       R"({"lobby_id":"l","host_user_id":"h","host_payload":"","visibility":"v","max_players":2147483648,"members":[],"expires_at":"e"})",
       "invalid value"},
      {"get_lobby", R"({"lobbyId":"l"})",
       R"({"lobby_id":"l","host_user_id":"h","host_payload":"","visibility":"v","max_players":4,"members":[)" +
           member_no_join + R"(],"expires_at":"e"})",
       "missing field `joined_at`"},
      {"get_friends", "{}", R"({"friends":[]})", "Failed to parse JSON response: "},
      {"send_friend_request", R"({"body":{"name":"x"}})", "", "missing field `pseudo`", false},
      {"send_message", R"({"conversationId":"c","body":{"content":null}})", "", "invalid args `body`", false},
      {"create_conversation", R"({"body":{"member_ids":["a",1]}})", "", "invalid args `body`", false},
      {"get_conversation_messages", R"({"conversationId":"c","limit":2.5})", "", "invalid args `limit`", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.payload);
    // The status is 200 in every row, so a failure can come only from decoding the answer or the
    // arguments.
    server.set_handler([&](const RecordedRequest&) { return FakeReply::json(200, c.answer); });
    server.clear_log();
    auto r = call(c.command, c.payload);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.json.find(c.error_part), std::string::npos) << r.json;
    // Exactly one request where one is sent: an answer that cannot be decoded is not asked for
    // again.
    EXPECT_EQ(server.request_count(), c.sends ? 1u : 0u);
  }
  // A refusal is the backend's text, tried once.
  server.set_handler([](const RecordedRequest&) { return FakeReply::json(404, R"({"code":"NOT_FOUND"})"); });
  server.clear_log();
  // The arguments are valid, so the 404 is the only reason for this call to fail.
  auto refused = call("invite_to_lobby", R"({"lobbyId":"l","toUserId":"u"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.json.find("API error 404"), std::string::npos) << refused.json;
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace pq
