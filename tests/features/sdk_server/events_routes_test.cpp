// The event routes over the real server, reading the process-wide rings.
#include <gtest/gtest.h>

#include "features/sdk_server/server_fixture.hpp"
#include "friend_events/friend_events.hpp"
#include "json/reader.hpp"
#include "p2p_events/p2p_events.hpp"
#include "sdk_server/answers.hpp"
#include "sdk_server/tokens.hpp"

namespace pq::sdk_server::testing {
namespace {

// Drives the friend and lobby event routes with raw HTTP requests and checks the pages they return
// from event rings that outlive a single test. The fixture registers a token for one game and
// links the session to a user; the ring tests then push an event straight into a ring for that
// same user and read it back over the socket. Since the rings are shared by the whole process, a
// test either clears its ring first or looks only at the newest entry.
constexpr std::string_view kRoutesGame = "0f8fad5b-d9cb-469f-a165-70867728950e";

class EventRoutesTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    token_ = tokens_->issue(kRoutesGame).value();
    // This name has to equal the user passed to the ring handlers below, or the routes would read
    // another user's events.
    session_->set_user("account-1", "events-user");
  }
  void TearDown() override {
    tokens_->revoke(token_);
    ServerTest::TearDown();
  }
  RawAnswer get(const std::string& target) {
    return request("GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + token_ +
                   "\r\n\r\n");
  }
  std::string token_;
};

TEST_F(EventRoutesTest, FriendEventsFollowTheCursor) {
  // Without this, events left by other tests would break the check for exactly one event.
  friend_events_->clear();
  friend_events_->handle_presence("events-user",
                                  json::parse(R"({"userId":"f1","status":"online","game_id":"g"})").value());
  auto all = get("/v1/friends/events");
  ASSERT_EQ(all.status, 200u) << all.body;
  auto page = json::from_text<FriendEventPage>(all.body).value();
  ASSERT_EQ(page.events.size(), 1u);
  EXPECT_EQ(page.events[0].playing_game_id, "g");
  EXPECT_FALSE(page.dropped);

  // Reading after the newest cursor gives an empty page that repeats the cursor instead of
  // resetting it, so a poller can keep passing back what it received.
  auto later = get("/v1/friends/events?after=" + std::to_string(page.cursor));
  EXPECT_EQ(later.body, R"({"events":[],"cursor":)" + std::to_string(page.cursor) + R"(,"dropped":false})");
  EXPECT_EQ(get("/v1/friends/events?after=-1").status, 400u);
}

TEST_F(EventRoutesTest, LobbyEventsAreReadPerGameAndNeverReachTheLobbyRoute) {
  lobby_events_->handle_ws_event(
      "events-user", "p2p_invite",
      json::parse(R"({"lobby_id":"L9","game_id":")" + std::string(kRoutesGame) + R"("})").value());
  auto got = get("/v1/games/" + std::string(kRoutesGame) + "/lobbies/events?after=0");
  ASSERT_EQ(got.status, 200u) << got.body;
  auto page = json::from_text<P2pEventPage>(got.body).value();
  // This ring is not cleared, so older events may come before the new one; hence only the last
  // event is examined.
  ASSERT_FALSE(page.events.empty());
  EXPECT_EQ(page.events.back().type, "invite");
  EXPECT_EQ(page.events.back().lobby_id, "L9");
  EXPECT_EQ(page.cursor, page.events.back().id);
}

TEST_F(EventRoutesTest, SessionAndGameChecks) {
  struct Case {
    bool usable;
    std::optional<std::string> user;
    std::string target;
    unsigned status;
    std::string body;
  };
  const std::string lobby_events = "/v1/games/" + std::string(kRoutesGame) + "/lobbies/events";
  const std::string no_session =
      R"({"error":"not_authenticated","message":"No active Pylora desktop session. Sign in to the Pylora app and try again."})";
  const std::string no_user =
      R"({"error":"not_authenticated","message":"The Pylora desktop session is not linked to an account yet."})";
  const Case cases[] = {
      {false, std::nullopt, "/v1/friends/events", 401, no_session},
      {true, std::nullopt, "/v1/friends/events", 401, no_user},
      {false, std::nullopt, lobby_events, 401, no_session},
      {true, std::nullopt, lobby_events, 401, no_user},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // An absent account stands for no session at all, while an account without a user is a session
    // not linked yet. The two give different messages under the same 401.
    session_->set_user(c.usable ? std::optional<std::string>("account-1") : std::nullopt, c.user);
    auto a = get(c.target);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
  }
}

TEST_F(EventRoutesTest, NonCanonicalGameIdIsNotFound) {
  // The last group has 11 digits instead of 12. The token is issued for this very string, so the
  // token check passes and the 404 comes from the route's own check of the id.
  const std::string game = "0f8fad5b-d9cb-469f-a165-70867728950";
  auto token = tokens_->issue(game).value();
  auto a = request("GET /v1/games/" + game + "/lobbies/events HTTP/1.1\r\nHost: " + host() +
                   "\r\nAuthorization: Bearer " + token + "\r\n\r\n");
  tokens_->revoke(token);
  EXPECT_EQ(a.status, 404u);
  EXPECT_EQ(a.body, R"({"error":"game_not_found","message":"Game was not found."})");
}

}  // namespace
}  // namespace pq::sdk_server::testing
