/*
 * Feeds presence messages into a friend event store under a fake clock and checks which events a
 * reader gets back. Messages enter through handle_presence for the user "me", and read() returns
 * the events after a cursor, a new cursor and a flag for lost events. Ids keep rising within a
 * test, even across clear(), so the expected ids depend on how many events came before.
 */
#include "friend_events/friend_events.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_clock.hpp"
#include "json/codec.hpp"
#include "json/reader.hpp"

namespace pq::friend_events {
namespace {

using namespace std::chrono_literals;

json::Value parse(std::string_view text) { return json::parse(text).value(); }

// The clock must be declared before the store, which is constructed from it, because members are
// initialised in order of declaration.
struct FriendRings : ::testing::Test {
  FakeClock clock;
  FriendEventStore store{clock};
  void presence(std::string_view data) { store.handle_presence("me", parse(data)); }
};

TEST_F(FriendRings, EventIsKeptUntilItsAgeReachesThreeHundredWholeSeconds) {
  presence(R"({"userId":"f","status":"online"})");
  // 299.9 seconds count as 299 whole ones, so the event stays; 100 ms more make 300 and it goes.
  // It had id 1, so a reader at 0 has missed it and a reader at 1 has not.
  clock.advance(299'900ms);
  EXPECT_EQ(store.read("me", 0).events.size(), 1u);
  clock.advance(100ms);
  auto page = store.read("me", 0);
  EXPECT_TRUE(page.events.empty());
  EXPECT_TRUE(page.dropped);
  EXPECT_FALSE(store.read("me", 1).dropped);
}

TEST_F(FriendRings, FullRingAndClearKeepTheCounter) {
  for (int i = 0; i < 257; ++i) presence(R"({"userId":"f","status":"online"})");
  auto page = store.read("me", 0);
  EXPECT_EQ(page.events.size(), 256u);
  EXPECT_TRUE(page.dropped);
  EXPECT_EQ(page.cursor, 257u);
  store.clear();
  // With no ring left the caller's own cursor comes back. The counter survives, so the next event
  // gets id 258.
  auto empty = store.read("me", 5);
  EXPECT_TRUE(empty.events.empty());
  EXPECT_EQ(empty.cursor, 5u);
  EXPECT_FALSE(empty.dropped);
  presence(R"({"userId":"f"})");
  EXPECT_EQ(store.read("me", 257).events.at(0).id, 258u);
}

TEST_F(FriendRings, PresenceMessagesBecomeEvents) {
  struct Case {
    const char* data;
    bool online;
    std::optional<std::string> game;
  };
  const Case cases[] = {
      {R"({"userId":"f","status":"online","game_id":"g"})", true, "g"},
      {R"({"userId":"f","status":"online","game_id":""})", true, std::nullopt},
      {R"({"userId":"f","status":"Online","game_id":"g"})", false, std::nullopt},
      {R"({"userId":"f","status":"offline","game_id":"g"})", false, std::nullopt},
      {R"({"userId":"f","game_id":"g"})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    // Reading from the latest cursor leaves just the event this case adds.
    std::uint64_t before = store.read("me", 0).cursor;
    presence(c.data);
    auto page = store.read("me", before);
    ASSERT_EQ(page.events.size(), 1u);
    EXPECT_EQ(page.events[0].type, "presence");
    EXPECT_EQ(page.events[0].user_id, "f");
    EXPECT_EQ(page.events[0].online, c.online);
    EXPECT_EQ(page.events[0].playing_game_id, c.game);
  }
}

TEST_F(FriendRings, PresenceWithoutAUsableFriendIdIsIgnored) {
  // The id must be a non-empty string under the exact key userId.
  for (const char* data : {R"({"userId":"","status":"online"})", R"({"user_id":"f","status":"online"})",
                           R"({"userId":3,"status":"online"})", R"("f")"}) {
    presence(data);
  }
  EXPECT_TRUE(store.read("me", 0).events.empty());
}

TEST_F(FriendRings, EventJsonKeepsItsKeysAndNulls) {
  // Only the exact status "online" keeps the game, so it is written as null here although the
  // message named one.
  presence(R"({"userId":"f","status":"away","game_id":"g"})");
  EXPECT_EQ(json::to_text(store.read("me", 0)),
            R"({"events":[{"id":1,"type":"presence","user_id":"f","online":false,"playing_game_id":null}],)"
            R"("cursor":1,"dropped":false})");
}

}  // namespace
}  // namespace pq::friend_events
