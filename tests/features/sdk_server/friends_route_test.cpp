// GET /v1/friends over the real server and a fake backend.
#include <gtest/gtest.h>

#include <thread>

#include <sys/socket.h>

#include "features/sdk_server/backend_fixture.hpp"
#include "sdk_server/social.hpp"

namespace pq::sdk_server::testing {
namespace {

using namespace std::chrono_literals;

// Asks for the friend list over HTTP while a scripted backend supplies the upstream replies and a
// hand-moved clock ages the cached list. The tests follow one decision: a list younger than
// fifteen seconds is served as it is, an older one is fetched again, and a failed fetch falls back
// to the old list, marked stale, only when the failure counts as transient. The cache outlives a
// single test, so the fixture empties it before each one, and counts of backend requests show
// whether the cache or the backend answered.
constexpr std::string_view kFriends =
    R"([{"friendship_id":"fs1","user":{"id":"u1","pseudo":"Ann","email":"a@x"},"since":null,"is_online":false,)"
    R"("online":true,"playing_game_id":"g1","lobby_id":"l","joinable":true},)"
    R"({"friendship_id":"fs2","user":{"id":"u2","pseudo":"Bo","email":"b@x","avatar_url":"http://a"},)"
    R"("since":"2024","is_online":true}])";
// What is left of kFriends after translation: emails, avatar, friendship and lobby fields are
// dropped. Ann has is_online false but online true and comes out online, so either flag is enough;
// Bo has no playing_game_id and gets an explicit null.
constexpr std::string_view kAnswer =
    R"({"friends":[{"user_id":"u1","pseudo":"Ann","online":true,"playing_game_id":"g1"},)"
    R"({"user_id":"u2","pseudo":"Bo","online":true,"playing_game_id":null}],"stale":)";

std::string list(bool stale) { return std::string(kAnswer) + (stale ? "true}" : "false}"); }

class FriendsRouteTest : public BackendRouteTest {
 protected:
  void SetUp() override {
    // A list cached by an earlier test would otherwise answer the first request here and leave the
    // queued reply unused.
    clear_friend_list_cache();
    BackendRouteTest::SetUp();
    session_->set(true, "friends-user");
  }
  RawAnswer friends() { return call("GET", "/v1/friends"); }
  // Fills the cache with one successful fetch.
  void prime() {
    backend_.push(FakeReply::json(200, std::string(kFriends)));
    ASSERT_EQ(friends().body, list(false));
    // Later request counts must not include the fetch that filled the cache.
    backend_.clear_log();
  }
};

TEST_F(FriendsRouteTest, AnswersFromTheCacheForFifteenSeconds) {
  prime();
  clock_.advance(14'900ms);
  EXPECT_EQ(friends().body, list(false));
  EXPECT_EQ(backend_.request_count(), 0u);
  // 14.9 s plus 0.1 s makes exactly 15 s, which already counts as expired: the backend is asked
  // again, and its empty list replaces the cached one as a valid answer.
  clock_.advance(100ms);
  backend_.push(FakeReply::json(200, "[]"));
  EXPECT_EQ(friends().body, R"({"friends":[],"stale":false})");
  ASSERT_EQ(backend_.request_count(), 1u);
  EXPECT_EQ(backend_.requests()[0].target, "/api/friends");
  EXPECT_EQ(backend_.requests()[0].header("authorization"), "Bearer token-1");
}

TEST_F(FriendsRouteTest, OfflineServesAnyCachedListWithoutAskingAndFreshFirst) {
  prime();
  access_.network().set_offline_mode(true);
  // Five seconds is within the fresh period, so the list is not marked stale even though the
  // launcher is offline. After another hour the same list is still served, now with stale set to
  // true.
  clock_.advance(5s);
  EXPECT_EQ(friends().body, list(false));
  clock_.advance(3600s);
  EXPECT_EQ(friends().body, list(true));
  EXPECT_EQ(backend_.request_count(), 0u);
}

TEST_F(FriendsRouteTest, OfflineWithNothingCached) {
  access_.network().set_offline_mode(true);
  auto a = friends();
  EXPECT_EQ(a.status, 502u);
  EXPECT_EQ(
      a.body,
      R"({"error":"offline","message":"Cannot list friends while offline and no friend list has been cached yet.",)"
      R"("details":"desktop session is offline"})");
  EXPECT_EQ(backend_.request_count(), 0u);
}

TEST_F(FriendsRouteTest, BackendRefusals) {
  struct Case {
    const char* name;
    bool cached;
    unsigned backend_status;
    unsigned status;
    std::string body;
  };
  // A cached list covers for a 503 but not for a 404, which is reported even though an old list is
  // at hand.
  const Case cases[] = {
      {"503 with a cache", true, 503, 200, list(true)},
      {"503 without", false, 503, 502,
       R"({"error":"cloud_error","message":"Cloud backend returned HTTP 503.","details":"down"})"},
      {"404 with a cache", true, 404, 502,
       R"({"error":"cloud_error","message":"Cloud backend returned HTTP 404.","details":"down"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_friend_list_cache();
    if (c.cached) prime();
    // Twenty seconds takes a primed list past its fifteen; otherwise the cache would answer and
    // the refusal would never be fetched.
    clock_.advance(20s);
    backend_.push(FakeReply::text(c.backend_status, "down"));
    auto a = friends();
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
  }
}

TEST_F(FriendsRouteTest, UnauthorizedTwiceLosesTheSessionEvenWithACache) {
  prime();
  clock_.advance(20s);
  // Two replies are needed because the first 401 leads to one more attempt. Only the second ends
  // the session, and then the cached list is withheld.
  backend_.push(FakeReply::json(401, "{}"));
  backend_.push(FakeReply::json(401, "{}"));
  auto a = friends();
  EXPECT_EQ(a.status, 401u);
  EXPECT_EQ(
      a.body,
      R"({"error":"not_authenticated","message":"The Pylora desktop session is no longer valid. Sign in again."})");
  EXPECT_EQ(backend_.request_count(), 2u);
  auto events = access_.events.take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "auth-session-lost");
}

TEST_F(FriendsRouteTest, TransportFailureServesTheCache) {
  prime();
  clock_.advance(20s);
  // Nothing listens on this port, so the connection itself fails and no HTTP status is ever
  // received.
  api_.set_base("http://127.0.0.1:" + std::to_string(pq::testing::unused_loopback_port()) + "/api");
  EXPECT_EQ(friends().body, list(true));
}

TEST_F(FriendsRouteTest, TransportFailuresWithoutACacheSayUnreachableThenOffline) {
  api_.set_base("http://127.0.0.1:" + std::to_string(pq::testing::unused_loopback_port()) + "/api");
  auto first = friends();
  EXPECT_EQ(first.status, 502u);
  // Only the start is compared, as the rest of the details depends on the transport's own error
  // text.
  EXPECT_TRUE(first.body.starts_with(
      R"({"error":"cloud_error","message":"Could not reach the Pylora cloud backend.","details":"Request failed)"))
      << first.body;
  // The second failure in a row has switched the launcher to offline mode.
  auto second = friends();
  EXPECT_EQ(second.status, 502u);
  EXPECT_TRUE(second.body.starts_with(
      R"({"error":"offline","message":"Cannot list friends while offline and no friend list has been cached yet.","details":"Request failed)"))
      << second.body;
}

TEST_F(FriendsRouteTest, SessionChecksComeFirst) {
  session_->set(false, std::nullopt);
  EXPECT_EQ(friends().status, 401u);
  session_->set(true, std::nullopt);
  EXPECT_EQ(friends().body,
            R"({"error":"not_authenticated","message":"The Pylora desktop session is not linked to an account yet."})");
  // Both session refusals were decided locally, before any backend call.
  EXPECT_EQ(backend_.request_count(), 0u);
}

// An answer far larger than the socket's send buffer, to a client that does
// not read at first: the server sends what fits, waits for the rest to drain
// and keeps the connection for the next request.
TEST_F(FriendsRouteTest, AnswerLargerThanTheSendBufferArrivesWhole) {
  // An answer entry takes 82 bytes plus its number twice, 92 bytes for a five-digit one, so 60,000
  // of them come to about 5.56 million bytes, above the 4 MiB asserted below.
  constexpr int kCount = 60'000;
  std::string backend_list = "[";
  std::string expected = R"({"friends":[)";
  for (int i = 0; i < kCount; ++i) {
    const std::string n = std::to_string(i);
    // The comma operator puts both appends under the one condition, so neither list starts with a
    // separator.
    if (i) backend_list += ',', expected += ',';
    backend_list += R"({"friendship_id":"fs)" + n + R"(","user":{"id":"user-)" + n + R"(","pseudo":"Player number )" +
                    n + R"(","email":"e"},"since":null,"is_online":true})";
    expected +=
        R"({"user_id":"user-)" + n + R"(","pseudo":"Player number )" + n + R"(","online":true,"playing_game_id":null})";
  }
  backend_list += "]";
  expected += R"(],"stale":false})";
  ASSERT_GT(expected.size(), 4u << 20);
  backend_.push(FakeReply::json(200, backend_list));

  RawClient client(port());
  // A lost remainder fails the read instead of hanging the test.
  const timeval limit{20, 0};
  ASSERT_EQ(setsockopt(client.socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  const std::string get =
      "GET /v1/friends HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + token_ + "\r\n\r\n";
  client.send(get);
  // Nothing is read during this pause, so the server's writes fill the socket buffers and it has
  // to wait before sending the rest.
  std::this_thread::sleep_for(300ms);
  RawAnswer big = client.read();
  EXPECT_EQ(big.status, 200u);
  EXPECT_EQ(big.body.size(), expected.size());
  // Compared as a bool, so that a mismatch does not print two strings of several megabytes.
  EXPECT_TRUE(big.body == expected);
  // The same connection answers the next request (from the cache).
  EXPECT_TRUE(client.exchange(get).body == expected);
}

TEST(FriendErrors, TransientFailures) {
  // The decision is made from the error text alone. Server errors start at 500, so 499 is not
  // transient; "User not authenticated" is, whereas an API error 401 is not, which is why a
  // repeated 401 is not covered by the cache.
  const std::pair<const char*, bool> cases[] = {
      {"Request failed: connect [pylora:offline]", true},
      {"Request failed: tls", true},
      {"User not authenticated", true},
      {"API error 500: x", true},
      {"API error 503 Service Unavailable: x", true},
      {"API error 499: x", false},
      {"API error 401: x", false},
      {"Failed to parse JSON response: x. Response preview: y", false},
  };
  for (auto [text, transient] : cases) EXPECT_EQ(is_transient_friends_error(text), transient) << text;
}

}  // namespace
}  // namespace pq::sdk_server::testing
