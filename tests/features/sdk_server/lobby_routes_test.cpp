// The lobby routes over the real server and a fake backend.
#include <gtest/gtest.h>

#include "features/sdk_server/backend_fixture.hpp"
#include "json/reader.hpp"
#include "p2p_events/p2p_events.hpp"
#include "sdk_server/lobbies.hpp"

namespace pq::sdk_server::testing {
namespace {

// Sends HTTP requests through the running server to the lobby routes and checks three things: the
// answer, the request that reached the fake backend, and the sdk-lobby-changed events left in the
// queue. A test scripts the backend reply first, makes the call, then reads the backend log and
// the events. Both of those outlast a single call, so table rows clear them before the next one.
// The last groups call the payload check and the error mapping directly, without a server.
constexpr std::string_view kLobby =
    R"({"lobby_id":"LB-1","join_code":null,"host_user_id":"h","host_payload":"","visibility":"code",)"
    R"("max_players":4,"members":[{"user_id":"h","pseudo":"Hal","payload":"aGk=","extra":{"x":[1]}}],)"
    R"("expires_at":"2030-01-01T00:00:00Z","unknown":{"a":1}})";
// What a game gets for kLobby: the same fields in the same order, without "extra" in the member
// and "unknown" at the top. The null join_code stays. The comparison is on text, so field order
// matters here.
constexpr std::string_view kLobbyAnswer =
    R"({"lobby_id":"LB-1","join_code":null,"host_user_id":"h","host_payload":"","visibility":"code",)"
    R"("max_players":4,"members":[{"user_id":"h","pseudo":"Hal","payload":"aGk="}],)"
    R"("expires_at":"2030-01-01T00:00:00Z"})";

// Pastes its arguments in without JSON escaping, so they must hold no quotes or backslashes.
// create_body("code", 4, "") gives {"max_players":4,"visibility":"code","payload":""}.
std::string create_body(std::string_view visibility, int max_players, std::string_view payload) {
  return R"({"max_players":)" + std::to_string(max_players) + R"(,"visibility":")" + std::string(visibility) +
         R"(","payload":")" + std::string(payload) + R"("})";
}

// Gives an empty string when the body is not JSON, not an object, or has no "error", so a wrong
// answer fails the comparison instead of dereferencing a null pointer.
std::string error_code(const RawAnswer& a) {
  auto v = json::parse(a.body);
  if (!v.ok() || !v.value().is_object() || !v.value().find("error")) return {};
  return v.value().find("error")->as_string();
}

class LobbyRoutesTest : public BackendRouteTest {
 protected:
  // The user is set after the base set-up, so this is the session the tests run with. The
  // remembered lobby games are reached through free functions, not the fixture, and would
  // otherwise carry over from one test to the next.
  void SetUp() override {
    BackendRouteTest::SetUp();
    session_->set(true, "lobby-user");
    p2p_events::clear_lobby_state();
  }
  // Counts by taking the events out of the queue, so a second call sees only what was announced
  // since. Events with other names are taken too and dropped.
  std::size_t lobby_changes() {
    std::size_t n = 0;
    for (const auto& e : access_.events.take()) {
      if (e.name == "sdk-lobby-changed") {
        EXPECT_EQ(e.payload, "null");
        ++n;
      }
    }
    return n;
  }
};

// The cases cover create, both joins, read, invite, leave and close. Reading and inviting leave
// the member list alone and announce nothing; the other five announce once.
TEST_F(LobbyRoutesTest, EachRouteMakesItsOneBackendCallAndAnnouncesOnlyMembershipChanges) {
  struct Case {
    const char* method;
    std::string target;
    std::optional<std::string> body;
    const char* backend_method;
    const char* backend_path;
    std::string backend_body;  // "" for none
    std::string_view reply;
    std::string answer;
    std::size_t announced;
  };
  // Create and join by code add the game id from the path to the backend body; join by lobby id
  // forwards only the payload. The join code "  abc2de \t" reaches the backend trimmed and in
  // upper case, as ABC2DE.
  const Case cases[] = {
      {"POST", game_path("/lobbies"), create_body("friends_and_code", 8, "aGk="), "POST", "/api/p2p/lobbies",
       R"({"game_id":")" + std::string(kGame) +
           R"(","max_players":8,"payload":"aGk=","visibility":"friends_and_code"})",
       kLobby, std::string(kLobbyAnswer), 1},
      {"POST", game_path("/lobbies/join"), R"({"join_code":"  abc2de \t","payload":""})", "POST",
       "/api/p2p/lobbies/join", R"({"game_id":")" + std::string(kGame) + R"(","join_code":"ABC2DE","payload":""})",
       kLobby, std::string(kLobbyAnswer), 1},
      {"POST", game_path("/lobbies/LB-1/join"), R"({"payload":"aGk="})", "POST", "/api/p2p/lobbies/LB-1/join",
       R"({"payload":"aGk="})", kLobby, std::string(kLobbyAnswer), 1},
      {"GET", game_path("/lobbies/LB-1"), std::nullopt, "GET", "/api/p2p/lobbies/LB-1", "", kLobby,
       std::string(kLobbyAnswer), 0},
      {"POST", game_path("/lobbies/LB-1/invite"), R"({"to_user_id":"friend-2"})", "POST",
       "/api/p2p/lobbies/LB-1/invite", R"({"to_user_id":"friend-2"})", R"({"ok":true})", R"({"ok":true})", 0},
      {"POST", game_path("/lobbies/LB-1/leave"), std::string(), "POST", "/api/p2p/lobbies/LB-1/leave", "",
       R"({"ok":true})", R"({"ok":true})", 1},
      {"DELETE", game_path("/lobbies/LB-1"), std::nullopt, "DELETE", "/api/p2p/lobbies/LB-1", "", R"({"ok":true})",
       R"({"ok":true})", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.method);
    // Drops what the previous row left in the log and the queue; otherwise the checks for one
    // request and for the announced count would include it.
    backend_.clear_log();
    (void)access_.events.take();
    backend_.push(FakeReply::json(200, std::string(c.reply)));
    auto a = call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, 200u);
    EXPECT_EQ(a.body, c.answer);
    auto sent = backend_.requests();
    // Must stop the test here on a mismatch, because sent[0] is read next.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.backend_method);
    EXPECT_EQ(sent[0].target, c.backend_path);
    // An empty body is not a JSON value, so it is compared as text; other bodies are compared as
    // parsed values.
    if (c.backend_body.empty()) {
      EXPECT_EQ(sent[0].body, "");
    } else {
      EXPECT_EQ(json::parse(sent[0].body).value(), json::parse(c.backend_body).value()) << sent[0].body;
    }
    EXPECT_EQ(lobby_changes(), c.announced);
  }
}

// The backend body is an empty object, so "lobby_closed" has to come from the 410 status alone.
// Events are counted once after the loop, which covers both calls.
TEST_F(LobbyRoutesTest, FailedCallsAnnounceNothing) {
  for (auto [method, rest] : {std::pair{"DELETE", "/lobbies/LB-1"}, std::pair{"POST", "/lobbies/LB-1/leave"}}) {
    backend_.push(FakeReply::json(410, "{}"));
    // method is a const char*, so it is turned into a string to compare the characters rather than
    // the pointers. POST sends an empty body and DELETE sends none.
    auto a =
        call(method, game_path(rest), std::string(method) == "POST" ? std::optional<std::string>("") : std::nullopt);
    EXPECT_EQ(a.status, 410u);
    EXPECT_EQ(error_code(a), "lobby_closed");
  }
  EXPECT_EQ(lobby_changes(), 0u);
}

// The key that is remembered is the lobby_id in the backend's answer, LB-1, not the id in the
// request path. The entry planted for another game must be overwritten.
TEST_F(LobbyRoutesTest, AGetRemembersTheBackendsLobbyForThisGame) {
  p2p_events::remember_lobby_game("lobby-user", "LB-1", "another-game");
  backend_.push(FakeReply::json(200, std::string(kLobby)));
  ASSERT_EQ(call("GET", game_path("/lobbies/asked-id")).status, 200u);
  EXPECT_EQ(p2p_events::lobby_game_of("lobby-user", "LB-1"), std::string(kGame));
  EXPECT_EQ(p2p_events::lobby_game_of("lobby-user", "asked-id"), std::nullopt);
}

TEST_F(LobbyRoutesTest, LocalChecksRunInOrderBeforeTheSessionAndTheBackend) {
  // Signed out, so a request that passes every local check stops at 401. Any other status
  // therefore shows that a check ran before the session was looked at.
  session_->set(false, std::nullopt);
  const std::string id64(64, 'a');
  // 5462 + 2 = 5464 characters, or 1366 groups of four. That is 4098 bytes less 2 for the padding:
  // 4096, the largest payload accepted.
  const std::string payload_max = std::string(5462, 'A') + "==";
  struct Case {
    const char* method;
    std::string target;
    std::optional<std::string> body;
    unsigned status;  // 401: passed the local checks
    std::string message;
  };
  const std::string lobby_rule = "A lobby id is 1 to 64 characters of [A-Za-z0-9-].";
  const std::string payload_rule = "A connection payload is base64 of at most 4096 bytes.";
  const std::string code_rule = "A join code is 6 characters of [A-HJ-NP-Z2-9].";
  // Rows with several mistakes fix the order of the checks. A bad lobby id wins over a bad
  // payload; for create, visibility comes first, then the player count, then the payload. So
  // ("Friends", 1, "!") reports visibility and ("code", 1, "!") reports the player count.
  const Case cases[] = {
      {"GET", game_path("/lobbies/" + id64), std::nullopt, 401, ""},
      {"GET", game_path("/lobbies/" + id64 + "a"), std::nullopt, 400, lobby_rule},
      {"DELETE", game_path("/lobbies/a_b"), std::nullopt, 400, lobby_rule},
      {"POST", game_path("/lobbies/a_b/leave"), std::string(), 400, lobby_rule},
      {"POST", game_path("/lobbies/a_b/join"), R"({"payload":"!"})", 400, lobby_rule},
      {"POST", game_path("/lobbies/ok/invite"), R"({"to_user_id":"a.b"})", 400,
       "A user id is 1 to 64 characters of [A-Za-z0-9-]."},
      {"POST", game_path("/lobbies"), create_body("Friends", 1, "!"), 400,
       "Lobby visibility is friends, code or friends_and_code."},
      {"POST", game_path("/lobbies"), create_body("code", 1, "!"), 400, "A lobby holds 2 to 64 players."},
      {"POST", game_path("/lobbies"), create_body("code", 65, ""), 400, "A lobby holds 2 to 64 players."},
      {"POST", game_path("/lobbies"), create_body("friends", 2, ""), 401, ""},
      {"POST", game_path("/lobbies"), create_body("code", 64, payload_max), 401, ""},
      {"POST", game_path("/lobbies"), create_body("code", 64, "aGk"), 422, payload_rule},
      {"POST", game_path("/lobbies"), create_body("code", 64, "a=Gk"), 422, payload_rule},
      {"POST", game_path("/lobbies"), create_body("code", 64, "a==="), 422, payload_rule},
      {"POST", game_path("/lobbies"), create_body("code", 64, std::string(5464, 'A')), 422, payload_rule},
      {"POST", game_path("/lobbies"), create_body("code", 64, std::string(5468, 'A')), 422, payload_rule},
      {"POST", game_path("/lobbies/join"), R"({"join_code":"ABC1DE","payload":""})", 404, code_rule},
      {"POST", game_path("/lobbies/join"), R"({"join_code":"ABCIDE","payload":""})", 404, code_rule},
      {"POST", game_path("/lobbies/join"), R"({"join_code":"ABC2DEF","payload":""})", 404, code_rule},
      {"POST", game_path("/lobbies/join"), R"({"join_code":"ABC2DE","payload":"x"})", 422, payload_rule},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters because some payloads run to more than 5000.
    SCOPED_TRACE(c.target + " " + (c.body ? c.body->substr(0, 80) : ""));
    auto a = call(c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status) << a.body;
    if (!c.message.empty()) {
      auto v = json::parse(a.body).value();
      EXPECT_EQ(v.find("message")->as_string(), c.message);
      // Local refusals carry only a code and a message; "details" is for failures that come from
      // the backend call.
      EXPECT_EQ(v.find("details"), nullptr);
    }
  }
  EXPECT_EQ(backend_.request_count(), 0u);
}

// The three long texts are all 5464 characters, so the length alone cannot decide; the padding has
// to be counted.
TEST(LobbyPayloads, LengthBounds) {
  EXPECT_TRUE(is_valid_connection_payload(""));
  EXPECT_TRUE(is_valid_connection_payload(std::string(5461, 'A') + "A=="));    // 4096 bytes
  EXPECT_FALSE(is_valid_connection_payload(std::string(5460, 'A') + "AAA="));  // 4097 bytes
  // The letter l is 37, binary 100101. Two bytes use only its first four bits, and the leftover 01
  // is tolerated.
  EXPECT_TRUE(is_valid_connection_payload("aGl="));                            // spare bits set
  EXPECT_FALSE(is_valid_connection_payload(std::string(5460, 'A') + "AAAA"));  // 4098 bytes
  // Four characters but five bytes, as C3 A9 is a single UTF-8 letter outside the base64 alphabet.
  EXPECT_FALSE(is_valid_connection_payload("aGk\xc3\xa9"));
}

TEST(LobbyErrors, BackendFailuresMapToCodes) {
  struct Case {
    bool offline;
    std::string failure;
    unsigned status;
    std::string body;
  };
  // A 401 wins over any code in the body, and a 409 means lobby_full even with an unknown code. A
  // recognised lobby_full keeps its own status, here 500, while a 503 becomes 502 with the
  // backend's body as details. The last two rows share one text: the offline flag picks the code,
  // not the marker in the text.
  const Case cases[] = {
      {false, R"(API error 409: {"error":"lobby_full"})", 409,
       R"({"error":"lobby_full","message":"This lobby is full."})"},
      {false, R"(API error 409: {"error":"room_gone"})", 409,
       R"({"error":"lobby_full","message":"This lobby is full."})"},
      {false, R"(API error 500: {"error":"lobby_full"})", 500,
       R"({"error":"lobby_full","message":"This lobby is full."})"},
      {false, R"(API error 403: {"error":"not_host"})", 403,
       R"({"error":"not_host","message":"Only the host can close this lobby."})"},
      {false, R"(API error 403: {})", 403,
       R"({"error":"not_owned","message":"This account does not own the requested game."})"},
      {false, R"(API error 404: null)", 404,
       R"({"error":"lobby_not_found","message":"This lobby does not exist or is no longer reachable."})"},
      {false, R"(API error 422: {"error":"bad"})", 422,
       R"({"error":"invalid_payload","message":"A connection payload is base64 of at most 4096 bytes."})"},
      {false, R"(API error 400: {"error":"bad"})", 400,
       R"({"error":"invalid_request","message":"The lobby request was rejected by the Pylora backend."})"},
      {false, R"(API error 503: {"error":"maintenance"})", 502,
       R"({"error":"cloud_error","message":"Cloud backend returned HTTP 503.","details":"{\"error\":\"maintenance\"}"})"},
      {false, R"(API error 401: {"error":"lobby_full"})", 401,
       R"({"error":"not_authenticated","message":"The Pylora desktop session is no longer valid. Sign in again."})"},
      {true, "Request failed: connect [pylora:offline]", 502,
       R"({"error":"offline","message":"Lobbies need a connection to the Pylora cloud backend.","details":"Request failed: connect [pylora:offline]"})"},
      {false, "Request failed: connect [pylora:offline]", 502,
       R"({"error":"cloud_error","message":"Could not reach the Pylora cloud backend.","details":"Request failed: connect [pylora:offline]"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    SdkError e = lobby_error_answer(c.offline, c.failure);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(json::to_text(e.body), c.body);
  }
}

// An HTTP 200 counts as a completed call whatever "ok" says, so the game has to read the field.
TEST_F(LobbyRoutesTest, ABackendRefusalOfCloseIsPassedOnAsOkFalse) {
  backend_.push(FakeReply::json(200, R"({"ok":false})"));
  auto a = call("DELETE", game_path("/lobbies/LB-1"));
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.body, R"({"ok":false})");
}

// The reply is valid JSON with status 200 but lacks the other lobby fields, so the decoding step
// is what turns it into a 502.
TEST_F(LobbyRoutesTest, UndecodableLobbyAnswerIsACloudError) {
  backend_.push(FakeReply::json(200, R"({"lobby_id":"x"})"));
  auto a = call("GET", game_path("/lobbies/LB-1"));
  EXPECT_EQ(a.status, 502u);
  EXPECT_EQ(error_code(a), "cloud_error");
}

}  // namespace
}  // namespace pq::sdk_server::testing
