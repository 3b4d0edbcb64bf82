// The achievement routes, the unlock queue and the replay of the SDK sync
// queue.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "features/game_launch/play_fixture.hpp"

namespace pq::game_launch::testing {
namespace {

using namespace std::chrono_literals;

// What the backend sends. It has a field the route does not know, "extra", and lacks both
// "unlocked_at" and "tier".
const std::string kList =
    R"([{"key":"first-win","title":"First","description":"Win once","hidden":false,"icon_url":null,"extra":1}])";
// What the route makes of it: the unknown field is gone and the two absent ones are filled in.
// Tests compare the whole text, so the order of the fields matters too.
const std::string kListAnswer =
    R"({"achievements":[{"key":"first-win","title":"First","description":"Win once","icon_url":null,)"
    R"("hidden":false,"unlocked_at":null,"tier":"patina"}]})";
const std::string kUnlockPath = "/api/library/me/" + std::string(kGame) + "/achievements/first-win/unlock";

// Adds short calls for the two achievement routes to the shared fixture. Both go through the HTTP
// route rather than calling the feature code, so status codes and body text are tested as a client
// sees them.
class AchievementTest : public PlayRouteTest {
 protected:
  RawAnswer list() { return call("GET", game_path("/achievements")); }
  // The key goes into the path as given, which lets a test send a malformed one.
  RawAnswer unlock(std::string_view key = "first-win") {
    return call("POST", game_path("/achievements/" + std::string(key) + "/unlock"), "");
  }
};

TEST_F(AchievementTest, AListIsServedFromMemoryForUnderAMinute) {
  backend_.route("GET", "/api/library/me/" + std::string(kGame) + "/achievements", FakeReply::json(200, kList));
  EXPECT_EQ(list().body, kListAnswer);
  clock_.advance(30s);
  EXPECT_EQ(list().body, kListAnswer);
  EXPECT_EQ(backend_.request_count(), 1u);
  // The list is now exactly 60 seconds old and no longer served from memory. At 30 seconds it
  // still was, so the request count goes from 1 to 2 only here.
  clock_.advance(30s);
  EXPECT_EQ(list().body, kListAnswer);
  EXPECT_EQ(backend_.request_count(), 2u);
  // An unlock makes the next list ask again.
  backend_.route(
      "POST", kUnlockPath,
      FakeReply::json(200, R"({"key":"first-win","unlocked_at":"2026-01-01T00:00:00Z","already_unlocked":false})"));
  // The backend's answer has no "queued" field. The route adds it, with false for an unlock that
  // reached the backend.
  EXPECT_EQ(unlock().body,
            R"({"key":"first-win","unlocked_at":"2026-01-01T00:00:00Z","already_unlocked":false,"queued":false})");
  EXPECT_EQ(list().body, kListAnswer);
  // The unlock was the third request and the new list the fourth, although no time has passed
  // since the last fetch.
  EXPECT_EQ(backend_.request_count(), 4u);
  // Another user signed in meanwhile does not see the list.
  state_->clear_user_state();
  EXPECT_EQ(list().body, kListAnswer);
  EXPECT_EQ(backend_.request_count(), 5u);
}

TEST_F(AchievementTest, OfflineUnlocksAreQueuedOnce) {
  access_.network().set_offline_mode(true);
  // The second round repeats the same unlock. It gets the same answer as the first, but must not
  // add a second entry to the queue.
  for (int i = 0; i < 2; ++i) {
    auto a = unlock();
    EXPECT_EQ(a.status, 200u);
    EXPECT_EQ(
        a.body,
        R"({"key":"first-win","unlocked_at":"2023-11-14T22:13:20+00:00","already_unlocked":false,"queued":true})");
  }
  // Offline mode is checked before any connection is tried.
  EXPECT_EQ(backend_.request_count(), 0u);
  auto q = state_->queue.load();
  ASSERT_EQ(q.unlocks.size(), 1u);
  EXPECT_EQ(q.unlocks[0].public_key, kGame);
  EXPECT_EQ(q.unlocks[0].game_id, std::string(kGame));
  EXPECT_EQ(q.unlocks[0].user_id, "user-1");
  // The same moment as the "unlocked_at" text in the answer, 22:13:20 on 14 November 2023, here in
  // seconds since the epoch.
  EXPECT_EQ(q.unlocks[0].queued_at, 1'700'000'000);
}

TEST_F(AchievementTest, BackendFailuresOfAnUnlock) {
  struct Case {
    const char* name;
    FakeReply reply;
    unsigned status;
    std::string body;  // empty: a queued answer
  };
  const Case cases[] = {
      {"500", FakeReply::json(500, "boom"), 200, ""},
      {"503", FakeReply::json(503, "busy"), 200, ""},
      {"connection failure", FakeReply::reset(), 200, ""},
      {"unknown achievement", FakeReply::json(404, R"({"error":"unknown_achievement"})"), 404,
       R"({"error":"unknown_achievement","message":"This game has no achievement with that key."})"},
      {"other 404", FakeReply::json(404, R"({"error":"nope"})"), 404,
       R"({"error":"game_not_found","message":"Game was not found."})"},
      {"not owned", FakeReply::json(403, R"({"error":"forbidden"})"), 403,
       R"({"error":"not_owned","message":"This account does not own the requested game."})"},
      {"400", FakeReply::json(400, "{}"), 400,
       R"({"error":"invalid_key","message":"An achievement key is 1 to 64 characters of [a-z0-9] groups joined by single hyphens."})"},
      {"409", FakeReply::json(409, "taken"), 502,
       R"({"error":"cloud_error","message":"Cloud backend returned HTTP 409.","details":"taken"})"},
  };
  for (const auto& c : cases) {
    // Empties the queue, so that an entry from an earlier case cannot make a later one pass or
    // fail.
    state_->queue.save({});
    backend_.clear_log();
    // Every connection, a resent request's too, meets the reply.
    backend_.set_default(c.reply);
    auto a = unlock();
    EXPECT_EQ(a.status, c.status) << c.name;
    // A server error or a lost connection may pass, so the unlock is queued and the player gets a
    // 200. A 4xx answer is final: it is reported and nothing is queued. A status without a meaning
    // of its own, such as 409, becomes a 502 with the backend's text in the details.
    if (c.body.empty()) {
      EXPECT_NE(a.body.find(R"("queued":true)"), std::string::npos) << c.name << a.body;
      EXPECT_EQ(state_->queue.load().unlocks.size(), 1u) << c.name;
    } else {
      EXPECT_EQ(a.body, c.body) << c.name;
      EXPECT_TRUE(state_->queue.load().unlocks.empty()) << c.name;
    }
  }
  // The list has no queue: a connection failure is an error, stale list or not.
  backend_.set_default(FakeReply::reset());
  // Puts a list into memory and then lets it reach 60 seconds, when it has to be fetched again.
  // The old list is not used as a substitute when that fetch fails.
  state_->achievements.store("user-1", std::string(kGame), {}, clock_.boot_nanos());
  clock_.advance(60s);
  auto a = list();
  EXPECT_EQ(a.status, 502u);
  EXPECT_NE(
      a.body.find(
          R"("error":"cloud_error","message":"Could not reach the Pylora cloud backend.","details":"Request failed)"),
      std::string::npos)
      << a.body;
}

TEST_F(AchievementTest, KeysAndGameIds) {
  struct Case {
    std::string key;
    bool valid;
  };
  const Case keys[] = {{"a", true},
                       {"abc-123", true},
                       {std::string(64, 'k'), true},
                       {std::string(65, 'k'), false},
                       {"Abc", false},
                       {"a_b", false},
                       {"a.b", false},
                       {"-a", false},
                       {"a-", false},
                       {"a--b", false},
                       {"\xc3\xa9t\xc3\xa9", false}};
  // Length is limited to 64, and hyphens may only stand singly between groups. Capitals,
  // underscores, dots and non-ASCII letters are refused.
  for (const auto& c : keys) EXPECT_EQ(is_valid_achievement_key(c.key), c.valid) << c.key;

  // A bad key answers 400 without a backend call; without a session, 401 first.
  EXPECT_EQ(unlock("Bad_Key").status, 400u);
  EXPECT_EQ(backend_.request_count(), 0u);
  sign_out();
  // The same bad key now gives 401, because the session is checked before the key.
  EXPECT_EQ(unlock("Bad_Key").status, 401u);
  sign_in("user-1");

  // Game ids: upper-case digits are kept as given.
  std::string upper(kGame);
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // In turn: one digit short, one too many, a "g" that is not a hex digit, and a hyphen moved by
  // one place with the length unchanged.
  const std::string bad_ids[] = {std::string(kGame).substr(1), std::string(kGame) + "0",
                                 "0f8fad5b-d9cb-469f-a165-70867728950g", "0f8fad5bd-9cb-469f-a165-70867728950e"};
  for (const auto& id : bad_ids) {
    // The token is issued for the very id in the path, so the 404 comes from the id and not from a
    // token for another game.
    const std::string token = tokens_->issue(id).value();
    auto a = request("GET /v1/games/" + id + "/achievements HTTP/1.1\r\nHost: " + host() +
                     "\r\nAuthorization: Bearer " + token + "\r\n\r\n");
    EXPECT_EQ(a.status, 404u) << id;
  }
  const std::string token = tokens_->issue(upper).value();
  // The reply is set up for the upper-case path only. It is found only if the id goes to the
  // backend without being lower-cased.
  backend_.route("GET", "/api/library/me/" + upper + "/achievements", FakeReply::json(200, "[]"));
  auto a = request("GET /v1/games/" + upper + "/achievements HTTP/1.1\r\nHost: " + host() +
                   "\r\nAuthorization: Bearer " + token + "\r\n\r\n");
  EXPECT_EQ(a.status, 200u);
  EXPECT_EQ(a.body, R"({"achievements":[]})");
}

// Builds an entry for the queue with the public key fixed to kGame. Only the game id can be left
// out, by passing nullopt.
AchievementUnlock queued_unlock(std::string user, std::string key, std::int64_t at,
                                std::optional<std::string> game = std::string(kGame)) {
  return AchievementUnlock{std::move(user), std::string(kGame), std::move(game), std::move(key), at};
}

TEST_F(AchievementTest, ReplaySendsReportsFirstAndKeepsWhatIsNotDone) {
  const std::int64_t now = clock_.unix_secs();
  QueueState q;
  q.entries.push_back(PlaySessionFlush{"s-1", "user-1", std::string(kGame), std::nullopt, 30, true, {}});
  q.entries.push_back(PlaySessionFlush{"s-2", "user-1", std::string(kGame), std::nullopt, 40, true, {}});
  // Exactly 2'592'000 seconds, or 30 days, old: still sent. The next entry is one second older and
  // is dropped without a request. This one also has no game id, and its request still goes to the
  // path with kGame, taken from the public key.
  q.unlocks.push_back(queued_unlock("user-1", "sent-one", now - 2'592'000, std::nullopt));
  q.unlocks.push_back(queued_unlock("user-1", "too-old", now - 2'592'001));
  q.unlocks.push_back(queued_unlock("user-2", "not-mine", now));
  q.unlocks.push_back(queued_unlock("user-1", "refused", now));
  q.unlocks.push_back(queued_unlock("user-1", "later", now));
  state_->queue.save(q);

  // At the second report the first one has left the file and the others are
  // all still in it: a crash there loses nothing unsent.
  const auto file = dir_ / std::string(kSyncQueueFile);
  std::string file_at_second;
  // The handler looks at the queue file while the replay is waiting for its answer, which shows
  // what would be left on disk if the program ended at that moment. It refers to local variables
  // by reference, so these have to outlive the replay.
  backend_.set_handler([&](const pq::testing::RecordedRequest& r) {
    if (r.path() == "/api/play-sessions/s-2") {
      std::ifstream in(file);
      std::stringstream text;
      text << in.rdbuf();
      file_at_second = text.str();
    }
    if (r.path().starts_with("/api/play-sessions/")) return FakeReply::json(200, R"({"hours":2})");
    // 422 is a final refusal and 503 a passing failure. The two entries must end differently: the
    // first leaves the queue and the second stays.
    if (r.path().ends_with("/refused/unlock")) return FakeReply::json(422, R"({"error":"invalid"})");
    if (r.path().ends_with("/later/unlock")) return FakeReply::json(503, "busy");
    return FakeReply::json(200, R"({"key":"k","unlocked_at":"2026-01-01T00:00:00Z","already_unlocked":true})");
  });
  run(replay_sync_queue(*features_, *state_));

  std::vector<std::string> paths;
  for (const auto& r : backend_.requests()) paths.push_back(r.path());
  const std::string unlocks = "/api/library/me/" + std::string(kGame) + "/achievements/";
  // Both reports go out before any unlock, each group in queue order. No request appears for
  // "too-old" or for "not-mine", which belongs to another user.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/api/play-sessions/s-1", "/api/play-sessions/s-2", unlocks + "sent-one/unlock",
                                      unlocks + "refused/unlock", unlocks + "later/unlock"}));
  EXPECT_EQ(file_at_second.find("\"s-1\""), std::string::npos);
  // An entry leaves the file only after its own request has been answered, so "s-2" is still there
  // while it is being sent.
  EXPECT_NE(file_at_second.find("\"s-2\""), std::string::npos);
  EXPECT_NE(file_at_second.find("\"sent-one\""), std::string::npos);

  auto left = state_->queue.load();
  EXPECT_TRUE(left.entries.empty());
  std::vector<std::string> keys;
  for (const auto& u : left.unlocks) keys.push_back(u.key);
  // Kept are the unlock of the other user, which waits for that user to sign in, and the one
  // answered with 503. Sent, refused and outdated entries are gone.
  EXPECT_EQ(keys, (std::vector<std::string>{"not-mine", "later"}));
  // One event for each play session report that was accepted.
  EXPECT_EQ(events_named("library-playtime-updated").size(), 2u);
}

TEST_F(AchievementTest, AnEmptyQueueIsNotWritten) {
  run(replay_sync_queue(*features_, *state_));
  // Nothing is stored under the key, so replaying an empty queue leaves no empty record behind.
  EXPECT_FALSE(store_->get(kSyncQueueKey));
  EXPECT_EQ(backend_.request_count(), 0u);
}

}  // namespace
}  // namespace pq::game_launch::testing
