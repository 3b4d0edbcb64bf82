/*
 * Checks a store that keeps recent P2P events in one ring for each user and game. Events enter
 * directly through push(), or through handle_ws_event(), which turns websocket messages into
 * events. An invite names its game and makes the store remember the lobby; later member messages
 * carry only the lobby id and find their ring through that memory until the lobby closes. Readers
 * pass the last id they saw and get newer events, a cursor and a flag for lost ones. Time moves
 * only when a test advances the fake clock.
 */
#include "p2p_events/p2p_events.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_clock.hpp"
#include "json/codec.hpp"
#include "json/reader.hpp"

namespace pq::p2p_events {
namespace {

using namespace std::chrono_literals;

// Takes the value without looking for an error, so the literals have to be well-formed JSON.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

// Leaves the id alone, since push() numbers the events.
P2pEvent left(std::string lobby) {
  P2pEvent e;
  e.type = "member_left";
  e.lobby_id = std::move(lobby);
  return e;
}

// The store is constructed from the clock, so the clock has to stay declared first.
struct Rings : ::testing::Test {
  FakeClock clock;
  P2pEventStore store{clock};
};

TEST_F(Rings, EventIsKeptUntilItsAgeReachesSixHundredWholeSeconds) {
  store.push("u", "g", left("l1"));
  // Age is counted in whole seconds: 599.9 is 599 and stays, 600 goes.
  clock.advance(599'900ms);
  auto page = store.read("u", "g", 0);
  ASSERT_EQ(page.events.size(), 1u);
  EXPECT_FALSE(page.dropped);
  clock.advance(100ms);
  page = store.read("u", "g", 0);
  EXPECT_TRUE(page.events.empty());
  // Nothing is left to take a cursor from, so the caller's 0 is returned, and only the dropped
  // flag tells of the loss.
  EXPECT_EQ(page.cursor, 0u);
  EXPECT_TRUE(page.dropped);  // highest_dropped is the expired event's id, 1
  EXPECT_FALSE(store.read("u", "g", 1).dropped);
}

TEST_F(Rings, PruningStopsAtTheFirstYoungEvent) {
  store.push("u", "g", left("old"));
  clock.advance(300s);
  store.push("u", "g", left("young"));
  // The first event is now 600 seconds old and the second 300, so only the first is removed. The
  // second keeps id 2; events are not renumbered.
  clock.advance(300s);
  auto page = store.read("u", "g", 0);
  ASSERT_EQ(page.events.size(), 1u);
  EXPECT_EQ(page.events[0].lobby_id, "young");
  EXPECT_EQ(page.events[0].id, 2u);
}

TEST_F(Rings, TheFullRingDropsItsOldestOnThe257thPush) {
  // The ring holds 256 events, so push 257 removes id 1 and leaves 2 to 257.
  for (int i = 0; i < 257; ++i) store.push("u", "g", left("l" + std::to_string(i + 1)));
  auto page = store.read("u", "g", 0);
  ASSERT_EQ(page.events.size(), 256u);
  EXPECT_EQ(page.events.front().id, 2u);
  EXPECT_EQ(page.events.back().id, 257u);
  EXPECT_EQ(page.cursor, 257u);
  EXPECT_TRUE(page.dropped);
  // A caller who saw the dropped event is still told, one at the mark is not.
  EXPECT_FALSE(store.read("u", "g", 1).dropped);
  // Ids 256 and 257 are newer than 255. Event 1 was lost too, but this caller is past it, so
  // nothing is reported as dropped.
  auto tail = store.read("u", "g", 255);
  EXPECT_EQ(tail.events.size(), 2u);
  EXPECT_FALSE(tail.dropped);
}

TEST_F(Rings, UnknownKeyAnswersTheCallersCursor) {
  store.push("u", "g", left("l"));
  // Another game, another user and a game differing only in case are all unknown keys. Such a
  // caller gets its own cursor back and so does not lose its place.
  for (auto [user, game, after] :
       {std::tuple{"u", "other", 0ull}, std::tuple{"other", "g", 99ull}, std::tuple{"u", "G", 12345ull}}) {
    auto page = store.read(user, game, after);
    EXPECT_TRUE(page.events.empty());
    EXPECT_EQ(page.cursor, after);
    EXPECT_FALSE(page.dropped);
  }
}

TEST_F(Rings, OneCounterServesEveryRingSoEachShowsGaps) {
  store.push("u", "g1", left("a"));
  store.push("u", "g2", left("b"));
  store.push("u", "g1", left("c"));
  // Ring g1 holds ids 1 and 3 because 2 went to g2. A gap in the ids is therefore no sign of loss;
  // only the dropped flag is.
  auto g1 = store.read("u", "g1", 0);
  ASSERT_EQ(g1.events.size(), 2u);
  EXPECT_EQ(g1.events[0].id, 1u);
  EXPECT_EQ(g1.events[1].id, 3u);
  EXPECT_FALSE(g1.dropped);
  auto g2 = store.read("u", "g2", 0);
  ASSERT_EQ(g2.events.size(), 1u);
  EXPECT_EQ(g2.events[0].id, 2u);
  // Reading after a cursor returns only the newer events.
  auto after = store.read("u", "g1", 1);
  ASSERT_EQ(after.events.size(), 1u);
  EXPECT_EQ(after.cursor, 3u);
}

TEST_F(Rings, ClearingEmptiesRingsAndLobbiesButKeepsTheCounter) {
  store.push("u", "g", left("a"));
  store.remember_lobby_game("u", "lobby", "g");
  store.clear();
  EXPECT_TRUE(store.read("u", "g", 0).events.empty());
  EXPECT_EQ(store.lobby_game_of("u", "lobby"), std::nullopt);
  // Gets id 2 and not 1. If clearing restarted the counter, a reader still holding cursor 1 would
  // never be given this event.
  store.push("u", "g", left("b"));
  auto page = store.read("u", "g", 1);
  ASSERT_EQ(page.events.size(), 1u);
  EXPECT_EQ(page.events[0].id, 2u);
}

// The second call for the same user and lobby overwrites the first, and another user sees nothing
// of it.
TEST_F(Rings, RememberedLobbyGameIsReplacedAndKeyedByUser) {
  store.remember_lobby_game("u", "l", "g1");
  store.remember_lobby_game("u", "l", "g2");
  EXPECT_EQ(store.lobby_game_of("u", "l"), "g2");
  EXPECT_EQ(store.lobby_game_of("v", "l"), std::nullopt);
}

// Adds a shortcut that reads a game's ring for "me", the user these tests pass to handle_ws_event,
// from the start.
struct Messages : Rings {
  std::vector<P2pEvent> events(std::string_view game) { return store.read("me", game, 0).events; }
};

TEST_F(Messages, InviteWritesAllEightKeysAndRemembersTheLobby) {
  store.handle_ws_event(
      "me", "p2p_invite",
      parse(R"({"lobby_id":"L1","game_id":"g","join_code":"ABCD","from":{"id":"f1","pseudo":"Fran"}})"));
  auto got = events("g");
  ASSERT_EQ(got.size(), 1u);
  // Keys without a value are written as null and not left out, so a reader finds the same eight in
  // any event. The sender goes to from_user_id, while user_id stays null.
  EXPECT_EQ(json::to_text(got[0]), R"({"id":1,"type":"invite","lobby_id":"L1","join_code":"ABCD","from_user_id":"f1",)"
                                   R"("user_id":null,"pseudo":"Fran","payload":null})");
  EXPECT_EQ(store.lobby_game_of("me", "L1"), "g");
}

TEST_F(Messages, IgnoredMessagesLeaveNoEventAndRememberNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"p2p_invite", R"({"lobby_id":"L1","join_code":"ABCD"})"},  // no game id
      {"p2p_invite", R"({"lobby_id":"L1","game_id":7})"},         // game id not a string
      {"p2p_invite", R"({"lobby_id":"","game_id":"g"})"},         // empty lobby id
      {"p2p_invite", R"({"lobby_id":5,"game_id":"g"})"},          // lobby id not a string
      {"p2p_member_joined", R"({"lobby_id":"L1","member":{}})"},  // unknown lobby
      {"p2p_member_left", R"({"lobby_id":"L1","user_id":"x"})"},  // unknown lobby
      {"p2p_lobby_closed", R"({"lobby_id":"L1"})"},               // unknown lobby
      {"p2p_something", R"({"lobby_id":"L1","game_id":"g"})"},    // unknown type
      {"p2p_invite", R"(["lobby_id"])"},                          // not an object
  };
  // All cases run on one store. The member messages name L1, which stays unknown only because the
  // bad invites before them did not record it.
  for (auto [type, data] : cases) store.handle_ws_event("me", type, parse(data));
  EXPECT_TRUE(events("g").empty());
  EXPECT_EQ(store.lobby_game_of("me", "L1"), std::nullopt);
}

// Remembering the lobby by hand stands in for the invite. Five messages are sent and four events
// expected: closing forgets the lobby, so the later join finds no game.
TEST_F(Messages, MemberMessagesGoToTheRememberedGameUntilTheLobbyCloses) {
  store.remember_lobby_game("me", "L1", "g");
  store.handle_ws_event("me", "p2p_member_joined",
                        parse(R"({"lobby_id":"L1","member":{"user_id":"m","pseudo":"Mo","payload":{"x":1}}})"));
  // A join without a member object still makes an event, only with no user id.
  store.handle_ws_event("me", "p2p_member_joined", parse(R"({"lobby_id":"L1"})"));
  store.handle_ws_event("me", "p2p_member_left", parse(R"({"lobby_id":"L1","user_id":"m"})"));
  store.handle_ws_event("me", "p2p_lobby_closed", parse(R"({"lobby_id":"L1"})"));
  store.handle_ws_event("me", "p2p_member_joined",
                        parse(R"({"lobby_id":"L1","member":{"user_id":"late","payload":"p"}})"));
  auto got = events("g");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].type, "member_joined");
  EXPECT_EQ(got[0].user_id, "m");
  EXPECT_EQ(got[0].pseudo, "Mo");
  // The payload was an object. It is dropped rather than turned into text, and the event itself is
  // kept.
  EXPECT_EQ(got[0].payload, std::nullopt);  // not a string
  EXPECT_EQ(got[1].user_id, std::nullopt);
  EXPECT_EQ(got[2].type, "member_left");
  EXPECT_EQ(got[2].user_id, "m");
  EXPECT_EQ(got[2].pseudo, std::nullopt);
  EXPECT_EQ(got[3].type, "lobby_closed");
  EXPECT_EQ(json::to_text(got[3]),
            R"({"id":4,"type":"lobby_closed","lobby_id":"L1","join_code":null,"from_user_id":null,)"
            R"("user_id":null,"pseudo":null,"payload":null})");
  EXPECT_EQ(store.lobby_game_of("me", "L1"), std::nullopt);
}

TEST_F(Messages, JoinedPayloadTextIsKept) {
  store.remember_lobby_game("me", "L1", "g");
  store.handle_ws_event("me", "p2p_member_joined",
                        parse(R"({"lobby_id":"L1","member":{"user_id":"m","payload":"aGk="}})"));
  // The payload text passes through as it came, without being decoded.
  auto got = events("g");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, "aGk=");
}

TEST_F(Messages, InviteWithEmptyGameIdIsAccepted) {
  // An empty game id is a usable key, unlike a missing one or an empty lobby id. The remembered
  // value is then an empty string, which differs from nullopt for an unknown lobby.
  store.handle_ws_event("me", "p2p_invite", parse(R"({"lobby_id":"L1","game_id":""})"));
  EXPECT_EQ(events("").size(), 1u);
  EXPECT_EQ(store.lobby_game_of("me", "L1"), "");
}

}  // namespace
}  // namespace pq::p2p_events
