// The JSON texts of the SDK server's answers.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <boost/beast/http/write.hpp>

#include "sdk_server/answers.hpp"
#include "sdk_server/errors.hpp"
#include "sdk_server/http.hpp"

namespace pq::sdk_server {
namespace {

// Pins the exact texts the SDK server puts on the wire and the faults its JSON reader reports.
// Answer structs go through json::to_text and are compared as whole strings, so key order,
// escaping and the choice between null and a left-out key all count. The other direction reads
// backend lobbies with json::from_text, and the last test compares finished HTTP messages byte for
// byte. The tests share no state, so each can run alone.
TEST(SdkAnswers, EncodeEveryKeyInOrderWithNullForAbsent) {
  SdkLobby lobby;
  lobby.lobby_id = "l1";
  lobby.host_user_id = "h";
  lobby.host_payload = "cA==";
  lobby.visibility = "code";
  lobby.max_players = 64;
  lobby.members = {{"u1", "P\"1", "p"}};
  lobby.expires_at = "2026-01-01T00:00:00Z";

  P2pEvent closed;
  // One above the range where a double holds every integer. An encoder that went through a double
  // would print 9007199254740992, so the page case below, which uses this as event id and as
  // cursor, would fail.
  closed.id = 9007199254740993ull;  // 2^53 + 1
  closed.type = "lobby_closed";
  closed.lobby_id = "l1";

  // Each text is encoded while the table is built, so lobby and closed must be filled in before
  // this point. Absent optionals are expected as null, except in SdkErrorBody, whose empty details
  // drop the key altogether.
  struct Case {
    std::string text, expected;
  } cases[] = {
      {json::to_text(HealthAnswer{true, true, std::nullopt}), R"({"ok":true,"authenticated":true,"user_id":null})"},
      {json::to_text(HealthAnswer{true, true, "u"}), R"({"ok":true,"authenticated":true,"user_id":"u"})"},
      {json::to_text(OkAnswer{true}), R"({"ok":true})"},
      {json::to_text(LaunchContextAnswer{}), R"({"join_code":null})"},
      {json::to_text(SessionStartAnswer{"s", "u", "g", true}),
       R"({"session_id":"s","user_id":"u","game_id":"g","fps_sampling":true})"},
      {json::to_text(HeartbeatAnswer{true, false}), R"({"ok":true,"fps_sampling":false})"},
      {json::to_text(AchievementsResponse{{SdkAchievement{"k", "T", "D", std::nullopt, true, std::nullopt, "gold"}}}),
       R"({"achievements":[{"key":"k","title":"T","description":"D","icon_url":null,"hidden":true,"unlocked_at":null,"tier":"gold"}]})"},
      {json::to_text(UnlockAchievementResponse{"k", "2026-03-01T10:00:00.123+00:00", false, true}),
       R"({"key":"k","unlocked_at":"2026-03-01T10:00:00.123+00:00","already_unlocked":false,"queued":true})"},
      {json::to_text(SdkFriendList{{SdkFriend{"f", "Fi", true, std::nullopt}}, true}),
       R"({"friends":[{"user_id":"f","pseudo":"Fi","online":true,"playing_game_id":null}],"stale":true})"},
      {json::to_text(
           FriendEventPage{{FriendEvent{3, "presence", "f", false, std::nullopt}}, 18446744073709551615ull, false}),
       R"({"events":[{"id":3,"type":"presence","user_id":"f","online":false,"playing_game_id":null}],"cursor":18446744073709551615,"dropped":false})"},
      {json::to_text(P2pEventPage{{closed}, closed.id, true}),
       R"({"events":[{"id":9007199254740993,"type":"lobby_closed","lobby_id":"l1","join_code":null,"from_user_id":null,"user_id":null,"pseudo":null,"payload":null}],"cursor":9007199254740993,"dropped":true})"},
      {json::to_text(lobby),
       R"({"lobby_id":"l1","join_code":null,"host_user_id":"h","host_payload":"cA==","visibility":"code","max_players":64,"members":[{"user_id":"u1","pseudo":"P\"1","payload":"p"}],"expires_at":"2026-01-01T00:00:00Z"})"},
      {json::to_text(SdkErrorBody{"offline", "m", std::nullopt}), R"({"error":"offline","message":"m"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(SdkAnswers, JsonAnswerIsStatus200WithJsonContentType) {
  SdkResponse res = json_answer(OkAnswer{true});
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res[http::field::content_type], "application/json");
  EXPECT_EQ(res.body(), R"({"ok":true})");
  // The body {"ok":true} is 11 bytes long: two braces, four for the quoted key, one colon and four
  // for true.
  EXPECT_EQ(res[http::field::content_length], "11");
}

TEST(SdkAnswers, BackendLobbyReaderNeedsEveryFieldButJoinCode) {
  // The body leaves out join_code, adds an unknown nested key that must be skipped, and uses
  // 65535, the largest value a u16 holds. The fault table below goes one higher, to 65536, and is
  // refused.
  auto lobby = json::from_text<BackendLobby>(
      R"({"lobby_id":"l","host_user_id":"h","host_payload":"p","visibility":"friends","max_players":65535,"members":[],"expires_at":"e","x":{"y":[1]}})");
  ASSERT_TRUE(lobby.ok()) << lobby.error();
  EXPECT_EQ(lobby->join_code, std::nullopt);
  EXPECT_EQ(lobby->max_players, 65535);
  struct Case {
    std::string text, fault;
  } faults[] = {
      {R"({"lobby_id":"l","host_user_id":"h","host_payload":"p","visibility":"v","max_players":2,"members":[]})",
       "missing field `expires_at`"},
      {R"({"lobby_id":"l","host_user_id":"h","host_payload":"p","visibility":"v","max_players":2,"members":null,"expires_at":"e"})",
       "invalid type: null"},
      {R"({"lobby_id":"l","host_user_id":"h","host_payload":"p","visibility":"v","max_players":65536,"members":[],"expires_at":"e"})",
       "invalid value: integer `65536`, expected u16"},
      {R"(["l",null,"h","p","v",2,[]])", "invalid length 7, expected struct BackendLobby with 8 elements"},
      {R"({"ok":"true"})", "invalid type: string \"true\", expected a boolean"},
  };
  // The two readers return different types, so only their error texts are kept. The start of the
  // body picks the reader: {"ok" goes to OkResponse, everything else to BackendLobby.
  for (const auto& f : faults) {
    auto r = f.text.starts_with(R"({"ok")") ? json::from_text<OkResponse>(f.text).error()
                                            : json::from_text<BackendLobby>(f.text).error();
    // A search rather than an equality, so the test does not depend on what else the error text
    // says around the fault.
    EXPECT_NE(r.find(f.fault), std::string::npos) << r;
  }
  // A struct may also come as an array with its fields by position. All eight places must be
  // there, with null standing for the absent join_code; the same array without "e" is the length 7
  // fault above.
  EXPECT_TRUE(json::from_text<BackendLobby>(R"(["l",null,"h","p","v",2,[],"e"])").ok());
  // The reader checks only the type, so false reads as well as true does.
  EXPECT_TRUE(json::from_text<OkResponse>(R"({"ok":false})").ok());
}

// The server writes each answer as one buffer; its bytes must be the ones
// the HTTP library's own writer gives for the same message.
TEST(SdkAnswers, OneBufferAnswerBytesMatchTheLibraryWriter) {
  SdkResponse not_allowed = empty_answer(http::status::method_not_allowed);
  not_allowed.set(http::field::allow, "POST");
  SdkResponse closing = empty_answer(http::status::payload_too_large);
  closing.keep_alive(false);
  SdkResponse head = json_answer(HealthAnswer{true, false, std::nullopt});
  // A message whose header announces 47 bytes while its body is empty, the shape of an answer to
  // HEAD. A writer that took the length from the body would print 0 here.
  head.body().clear();
  head.content_length(47);
  SdkResponse custom_reason = empty_answer(http::status::ok);
  // A reason other than the standard one for 200, so a writer that looks the status line up by
  // number alone gives different bytes.
  custom_reason.reason("Fine");
  const SdkResponse cases[] = {
      json_answer(HealthAnswer{true, true, "u\"1"}),
      sdk_error_answer(sdk_error(421, "invalid_host", "Invalid Host header.")),
      text_answer(http::status::bad_request, kPlainTextContentType, "Failed to parse the request body as JSON: x"),
      empty_answer(http::status::not_found),
      not_allowed,
      closing,
      head,
      custom_reason,
  };
  for (const SdkResponse& answer : cases) {
    std::ostringstream expected;
    expected << answer;
    // The text already in the buffer must survive, which shows that the answer is appended and
    // does not replace what was there.
    std::string out = "kept|";
    append_answer_bytes(answer, out);
    EXPECT_EQ(out, "kept|" + expected.str());
  }
}

}  // namespace
}  // namespace pq::sdk_server
