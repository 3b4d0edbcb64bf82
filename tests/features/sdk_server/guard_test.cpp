// The request guard and routing, over raw sockets against the real server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"
#include "sdk_server/tokens.hpp"
#include "server_fixture.hpp"

namespace pq::sdk_server::testing {
namespace {

// Sends hand-written requests to the server and checks who turns them away: the guard, with a JSON
// error, or the router, with a bare 404 or 405. The guard's checks run in a fixed order, Host,
// then browser headers, then the content type of a POST, then the token, and several tests break
// two rules at once to show which is reported first. Tokens for two games are registered for each
// test, so that one can be used against the other's routes. Where a route's own result does not
// matter, the tests only ask whether the answer is something other than a guard refusal.
constexpr std::string_view kGameA = "0b6f1c2e-4d5a-4e8f-9a1b-2c3d4e5f6a7b";
constexpr std::string_view kGameB = "9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a";

// Gives an empty string when the body is not a JSON object or has no string under "error", so the
// router's empty answers need no special case.
std::string error_code_of(const RawAnswer& a) {
  auto v = json::parse(a.body);
  if (!v.ok() || !v->is_object()) return "";
  const json::Value* e = v->find("error");
  return e && e->is_string() ? e->as_string() : "";
}

// Whether the guard let the request through: its answer is none of the
// guard's refusals.
bool admitted(const RawAnswer& a) {
  // The status alone would not do, since a route behind the guard may answer 401 or 403 for its
  // own reasons. An empty code counts as admitted: a bare 404 from the router means that the guard
  // let the request through.
  const std::string code = error_code_of(a);
  return code != "invalid_host" && code != "browser_request" && code != "unsupported_media_type" &&
         code != "sdk_token_required" && code != "sdk_token_mismatch";
}

class GuardTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    token_a_ = tokens_->issue(kGameA).value();
    token_b_ = tokens_->issue(kGameB).value();
  }
  void TearDown() override {
    tokens_->revoke(token_a_);
    tokens_->revoke(token_b_);
    ServerTest::TearDown();
  }
  // A request with the given method, target and extra header lines (each
  // ending in CRLF); the Host line is the right one unless `host_line` says.
  std::string req(std::string_view method, std::string_view target, std::string_view headers = "",
                  std::optional<std::string> host_line = std::nullopt) {
    std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    // The override is a whole line with its CRLF, or several lines. An empty string therefore
    // leaves Host out altogether, which is different from passing nothing.
    out += host_line ? *host_line : "Host: " + host() + "\r\n";
    out += headers;
    // Sent with every method, so a POST is complete without a body and the server has nothing more
    // to wait for.
    out += "Content-Length: 0\r\n\r\n";
    return out;
  }
  std::string bearer(const std::string& token) { return "Authorization: Bearer " + token + "\r\n"; }

  std::string token_a_, token_b_;
};

TEST_F(GuardTest, HostHeaderMustNameLoopbackAndTheBoundPort) {
  const std::string p = std::to_string(port());
  // Name and port must both match: letter case and surrounding spaces are ignored, but a missing
  // port, another port, the IPv6 loopback address and bytes outside ASCII are refused. A second
  // Host line is refused even when it repeats a correct one, so no choice between two values ever
  // arises.
  struct Case {
    std::optional<std::string> host_line;
    unsigned status;
  } cases[] = {
      {"Host: LOCALHOST:" + p + "\r\n", 200},
      {"Host:   127.0.0.1:" + p + "  \r\n", 200},
      {"Host: localhost:" + p + "\r\n", 200},
      {"Host: localhost\r\n", 421},
      {"Host: 127.0.0.1\r\n", 421},
      {"Host: localhost:8080\r\n", 421},
      {"Host: [::1]:" + p + "\r\n", 421},
      {"", 421},
      {"Host: localhost:" + p + "\xC3\xA9\r\n", 421},
      {"Host: l\xC3\xB6"
       "calhost:" +
           p + "\r\n",
       421},
      // Given twice, even both right or one of them foreign.
      {"Host: 127.0.0.1:" + p + "\r\nHost: 127.0.0.1:" + p + "\r\n", 421},
      {"Host: evil.example\r\nHost: localhost:" + p + "\r\n", 421},
      {"Host: localhost:" + p + "\r\nhost: evil.example\r\n", 421},
  };
  for (const auto& c : cases) {
    RawAnswer a = request(req("GET", "/v1/health", "", c.host_line));
    // Dereferencing is valid because each case sets host_line, the one without a Host header to an
    // empty string.
    EXPECT_EQ(a.status, c.status) << *c.host_line;
    if (c.status == 421) {
      EXPECT_EQ(
          a.body,
          R"({"error":"invalid_host","message":"The Pylora SDK server only answers requests addressed to 127.0.0.1 or localhost."})");
      EXPECT_EQ(a.header("content-type"), "application/json");
    }
  }
}

TEST_F(GuardTest, HostIsTestedBeforeBrowserHeaders) {
  // Both headers are wrong here; the 421 shows that Host is judged first.
  RawAnswer a = request(req("GET", "/v1/health", "Origin: http://evil.example\r\n", "Host: evil.example\r\n"));
  EXPECT_EQ(a.status, 421u);
  EXPECT_EQ(error_code_of(a), "invalid_host");
}

TEST_F(GuardTest, BrowserRequestsAreRefusedEvenWithAToken) {
  const std::string game_path = "/v1/games/" + std::string(kGameA) + "/achievements";
  // The presence of the header decides, not its value: "null", a loopback origin and an empty
  // Sec-Fetch-Site are all refused, and names match in any letter case. The token sent along is
  // the right one for the path, so it cannot be the cause.
  const std::vector<std::string> browser_headers = {
      "Origin: null\r\n",     "origin: http://localhost\r\n", "Sec-Fetch-Mode: cors\r\n",
      "sec-fetch-site: \r\n", "SEC-FETCH-DEST: empty\r\n",
  };
  for (const auto& h : browser_headers) {
    RawAnswer a = request(req("GET", game_path, h + bearer(token_a_)));
    EXPECT_EQ(a.status, 403u) << h;
    EXPECT_EQ(
        a.body,
        R"({"error":"browser_request","message":"The Pylora SDK server does not accept requests from a web page."})");
  }
  // A browser's preflight is refused; OPTIONS without an origin ends in routing.
  RawAnswer preflight = request(req("OPTIONS", "/v1/health", "Origin: http://page.example\r\n"));
  EXPECT_EQ(preflight.status, 403u);
  RawAnswer options = request(req("OPTIONS", "/v1/health"));
  // Without an Origin the guard has no objection, and the router answers as for any method the
  // path does not support.
  EXPECT_EQ(options.status, 405u);
  EXPECT_EQ(options.header("allow"), "GET,HEAD");
}

TEST_F(GuardTest, PostMustCarryJsonBeforeAnyTokenTest) {
  const std::string start = "/v1/games/" + std::string(kGameB) + "/session/start";
  // The path needs a token and none is sent, so 415 instead of 401 proves the order of the two
  // checks. The "application/jsonx" case shows that starting with the right type is not enough.
  struct Case {
    std::string content_type;
    unsigned status;
  } refused[] = {
      {"Content-Type: application/vnd.api+json\r\n", 415},
      {"Content-Type: text/plain\r\n", 415},
      {"", 415},
      {"Content-Type: application/jsonx\r\n", 415},
  };
  for (const auto& c : refused) {
    RawAnswer a = request(req("POST", start, c.content_type));  // no token at all
    EXPECT_EQ(a.status, c.status) << c.content_type;
    EXPECT_EQ(
        a.body,
        R"({"error":"unsupported_media_type","message":"POST requests must carry Content-Type: application/json."})");
  }
  // Capitals and parameters pass; the request then reaches routing.
  RawAnswer passes = request(req("POST", "/v1/health", "Content-Type:  application/JSON; charset=utf-8\r\n"));
  // Health takes no POST, so a 405 can only come from the router, after the content type was
  // accepted.
  EXPECT_EQ(passes.status, 405u);
  // Other methods are not checked.
  RawAnswer del = request(req("DELETE", "/v1/health"));
  EXPECT_EQ(del.status, 405u);
}

TEST_F(GuardTest, AuthorizationForms) {
  // Health shows the user id only to a caller with a registered token.
  struct Case {
    // The scheme matches in any letter case and extra spaces around the token are dropped, but a
    // tab does not separate the two. One character added to a valid token makes it unknown.
    std::string header;
    bool recognised;
  } cases[] = {
      {"Authorization: Bearer " + token_a_ + "\r\n", true},
      {"Authorization: bearer  " + token_a_ + " \r\n", true},
      {"Authorization: BEARER " + token_a_ + "\r\n", true},
      {"Authorization: Bearer\r\n", false},
      {"Authorization: Bearer \r\n", false},
      {"Authorization: Basic " + token_a_ + "\r\n", false},
      {"Authorization: Bearer\t" + token_a_ + "\r\n", false},
      {"Authorization: Token " + token_a_ + "\r\n", false},
      {"Authorization: Bearer " + token_a_ + "x\r\n", false},
  };
  for (const auto& c : cases) {
    RawAnswer a = request(req("GET", "/v1/health", c.header));
    // Health never refuses a caller for a bad token, so only the user_id in the body tells whether
    // the token was recognised.
    ASSERT_EQ(a.status, 200u) << c.header;
    EXPECT_EQ(a.body, c.recognised ? R"({"ok":true,"authenticated":true,"user_id":"user-1"})"
                                   : R"({"ok":true,"authenticated":true,"user_id":null})")
        << c.header;
  }
}

TEST_F(GuardTest, HealthAnswersWithAndWithoutSession) {
  RawAnswer a = request(req("GET", "/v1/health"));
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.header("content-type"), "application/json");
  EXPECT_EQ(a.body, R"({"ok":true,"authenticated":true,"user_id":null})");

  session_->set_user(std::nullopt, std::nullopt);
  // With nobody signed in, even a registered token gets a null user_id.
  for (const std::string& h : {std::string(), bearer(token_b_)}) {
    RawAnswer signed_out = request(req("GET", "/v1/health", h));
    EXPECT_EQ(signed_out.status, 200u);
    EXPECT_EQ(signed_out.body, R"({"ok":true,"authenticated":false,"user_id":null})");
  }

  // HEAD: the same status and headers, no body.
  session_->set_user("account-1", "user-1");
  RawAnswer get = request(req("GET", "/v1/health"));
  // A HEAD answer announces the length of the GET body without sending it, so a reader relying on
  // Content-Length would wait for bytes that never come. This is the one call that passes the
  // second argument.
  RawAnswer head = request(req("HEAD", "/v1/health"), true);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("content-length"), get.header("content-length"));
  EXPECT_EQ(head.header("content-type"), "application/json");
}

TEST_F(GuardTest, GameRoutesNeedTheTokenOfThatGame) {
  const std::string a_path = "/v1/games/" + std::string(kGameA) + "/achievements";
  RawAnswer mismatch = request(req("GET", a_path, bearer(token_b_)));
  EXPECT_EQ(mismatch.status, 403u);
  EXPECT_EQ(mismatch.body, R"({"error":"sdk_token_mismatch","message":"This SDK token was issued for another game."})");

  const std::string required =
      R"({"error":"sdk_token_required","message":"Send Authorization: Bearer <PYLORA_SDK_TOKEN> from the game's environment."})";
  RawAnswer none = request(req("GET", a_path));
  EXPECT_EQ(none.status, 401u);
  EXPECT_EQ(none.body, required);
  // A well-formed but unregistered token gets the same answer as no token, so the caller cannot
  // tell the two apart.
  RawAnswer unknown = request(req("GET", a_path, bearer(std::string(64, 'a'))));
  EXPECT_EQ(unknown.status, 401u);
  EXPECT_EQ(unknown.body, required);

  EXPECT_TRUE(admitted(request(req("GET", a_path, bearer(token_a_)))));
  // Revoking takes effect on the very next request. TearDown revokes this token a second time, so
  // revoke has to tolerate one that is already gone.
  tokens_->revoke(token_a_);
  RawAnswer revoked = request(req("GET", a_path, bearer(token_a_)));
  EXPECT_EQ(revoked.status, 401u);
  EXPECT_EQ(revoked.body, required);
}

TEST_F(GuardTest, GameSegmentIsComparedIgnoringAsciiCaseAsItStands) {
  const std::string upper_game = "ABCDEF01-2345-4678-9ABC-DEF012345678";
  std::string token = tokens_->issue(upper_game).value();
  std::string lower_game = upper_game;
  // The cast to unsigned char matters because std::tolower is undefined for negative values other
  // than EOF.
  for (char& c : lower_game) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(admitted(request(req("GET", "/v1/games/" + lower_game + "/launch-context", bearer(token)))));
  // A percent-encoded segment is not decoded before the comparison.
  std::string encoded = "%41" + upper_game.substr(1);
  RawAnswer a = request(req("GET", "/v1/games/" + encoded + "/launch-context", bearer(token)));
  // "%41" stands for the letter A, so a decoded segment would have matched the token's game; the
  // mismatch shows that the raw text is compared.
  EXPECT_EQ(a.status, 403u);
  EXPECT_EQ(error_code_of(a), "sdk_token_mismatch");
  tokens_->revoke(token);
}

TEST_F(GuardTest, FriendRoutesTakeATokenOfAnyGame) {
  for (const char* path : {"/v1/friends", "/v1/friends/events", "/v1/friends/anything"}) {
    RawAnswer none = request(req("GET", path));
    // The last path is no known friend route, yet it asks for a token instead of answering 404:
    // the guard covers the whole prefix before routing.
    EXPECT_EQ(none.status, 401u) << path;
    EXPECT_EQ(error_code_of(none), "sdk_token_required");
    EXPECT_TRUE(admitted(request(req("GET", path, bearer(token_b_))))) << path;
  }
  // Only the exact path and its sub-paths are guarded.
  RawAnswer near = request(req("GET", "/v1/friendsx"));
  EXPECT_EQ(near.status, 404u);
  EXPECT_EQ(near.body, "");
}

TEST_F(GuardTest, RoutingAfterTheGuard) {
  const std::string base = "/v1/games/" + std::string(kGameA);
  // The empty game segment and the unknown paths reach the router without a token. GET on
  // /lobbies/join lists only POST, while a lobby id lists GET, HEAD and DELETE, so "join" is
  // matched as a fixed word and not taken for an id.
  struct Case {
    std::string method, target;
    bool with_token;
    unsigned status;
    std::string allow;
  } cases[] = {
      {"GET", "/v1/games//achievements", false, 404, ""},
      {"GET", "/v1/unknown", false, 404, ""},
      {"GET", "/v1/health/", false, 404, ""},
      // Longer than any route, a known route at their start.
      {"GET", base + "/achievements/key-1/unlock/a/b", true, 404, ""},
      {"GET", base + "/lobbies/lobby-1/a/b/c/d/e/f/g/h/i/j/k/l", true, 404, ""},
      {"GET", base + "/lobbies/join", true, 405, "POST"},
      {"DELETE", base + "/lobbies/join", true, 405, "POST"},
      {"DELETE", base + "/lobbies/events", true, 405, "GET,HEAD"},
      {"PUT", base + "/lobbies/lobby-1", true, 405, "GET,HEAD,DELETE"},
      {"GET", base + "/session/start", true, 405, "POST"},
  };
  for (const auto& c : cases) {
    RawAnswer a = request(req(c.method, c.target, c.with_token ? bearer(token_a_) : ""));
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(a.body, "") << c.method << " " << c.target;
    std::string allow = a.header("allow");
    // The order of the methods carries no meaning.
    auto sorted = [](std::string s) {
      std::vector<std::string> parts;
      std::size_t start = 0;
      // Splits at commas: "GET,HEAD" gives "GET" from position 0, then start moves to 4 and the
      // last part runs to the end. An empty header gives no parts at all, which matches the cases
      // that expect no Allow.
      while (start <= s.size() && !s.empty()) {
        auto comma = s.find(',', start);
        // When no comma is left, npos minus start is still far larger than the string, and substr
        // cuts it off at the end.
        parts.push_back(s.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      std::sort(parts.begin(), parts.end());
      return parts;
    };
    EXPECT_EQ(sorted(allow), sorted(c.allow)) << c.method << " " << c.target;
  }
}

TEST_F(GuardTest, CleartextHttp2IsNotServed) {
  RawClient client(port());
  client.send(std::string_view("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"));
  std::string bytes;
  beast::error_code ec;
  char buf[1024];
  // Ends only on a read error, normally the end of the stream, so the test passes only if the
  // server closes the connection as well as answering.
  while (!ec) {
    std::size_t n = client.socket().read_some(asio::buffer(buf), ec);
    bytes.append(buf, n);
  }
  // The preface is no HTTP/1.1 request: refused in HTTP/1.1 and closed.
  EXPECT_TRUE(bytes.starts_with("HTTP/1.1 400 ")) << bytes;
}

TEST_F(GuardTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  RawClient client(port());
  for (int i = 0; i < 3; ++i) {
    // All three exchanges share one socket, so each answer must leave the connection open and be
    // read completely before the next request goes out.
    RawAnswer a = client.exchange(req("GET", "/v1/health", bearer(token_a_)));
    EXPECT_EQ(a.status, 200u);
    EXPECT_EQ(a.body, R"({"ok":true,"authenticated":true,"user_id":"user-1"})");
  }
}

}  // namespace
}  // namespace pq::sdk_server::testing
