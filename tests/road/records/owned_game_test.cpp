/*
 * Checks the owned-game, friend and DLC records by reading JSON text and comparing what is written
 * back, character for character. Small builders make a minimal input, and matching constants or
 * functions give the full output, in which members left off the input appear as null.
 * owned_replaced then edits one member of that output, so a case shows just its difference. Most
 * tables go through read_write, which returns either the text or the error without its position;
 * the cache copy and the request bodies are checked through the value form.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/owned_game.hpp"
#include "support.hpp"

namespace pq::records {
namespace {

using testing::Case;
using testing::read_build;
using testing::read_write;

const std::string kOwnedGameId = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
// The strings below are built from one another when the program starts. Within one source file
// that happens in order of definition, so the id must stay above the game texts, and those above
// the entries that embed them.
const std::string kGame = R"({"id":")" + kOwnedGameId + R"(","title":"T","main_image":"m"})";
const std::string kGameWritten =
    R"({"id":")" + kOwnedGameId +
    R"(","title":"T","description":"","tagline":null,"short_title":null,"main_image":"m","icon":null,)"
    R"("us_price":null,"marketplace_price":null,"markdown_zip_path":null,"media_path":null,"publisher":null,)"
    R"("developer":null,"release_date":null,"tags":null,"languages":null,"game_requirements":null,)"
    R"("achievements":null,"dlc":null})";

// Replaces the last FROM: the outer record's member, not the nested game's.
std::string owned_replaced(std::string s, const std::string& from, const std::string& to) {
  // If FROM does not occur, rfind gives npos and replace throws std::out_of_range, so a misspelt
  // member fails its test instead of leaving the text unchanged. The string is a copy, which lets
  // calls nest and leaves the shared constants as they were.
  s.replace(s.rfind(from), from.size(), to);
  return s;
}

// MORE follows the nested game and must begin with a comma. Naming a member already given here,
// such as `installed`, makes a duplicate key, which one of the refusal cases relies on.
std::string short_entry(const std::string& more = "") {
  return R"({"id":")" + kOwnedGameId + R"(","installed":true,"game":)" + kGame + more + "}";
}
// The keys stand in the order the record writes them, which is also the order of elements in its
// array form. `tags` and `publisher` occur in the nested game too, so a replacement has to aim at
// the last one.
const std::string kShortWritten =
    R"({"id":")" + kOwnedGameId + R"(","installed":true,"game":)" + kGameWritten +
    R"(,"game_id":null,"hours":null,"last_played":null,"created_at":null,"purchase_type":null,)"
    R"("resale_eligible":null,"has_update_available":null,"tags":null,"publisher":null,"friends":null,)"
    R"("installed_version":null,"game_updates":null,"is_favorite":null})";

// An unknown key such as `rating` is dropped without an error. The id may come in upper case
// without hyphens or with a `urn:uuid:` prefix and is written in the lower-case hyphenated form.
// `last_played` is plain text in this record, so "yesterday" passes through, and `hours` may be
// negative.
TEST(OwnedGameShortRecord, ReadsAndWritesAllSixteenKeys) {
  const std::string w = kShortWritten;
  const Case cases[] = {
      {short_entry(), w},
      {short_entry(R"(,"rating":5)"), w},
      {short_entry(R"(,"hours":-1)"), owned_replaced(w, R"("hours":null)", R"("hours":-1)")},
      {short_entry(R"(,"last_played":"yesterday")"),
       owned_replaced(w, R"("last_played":null)", R"("last_played":"yesterday")")},
      {short_entry(R"(,"tags":[])"), owned_replaced(w, R"("tags":null)", R"("tags":[])")},
      {short_entry(R"(,"tags":null)"), w},
      {R"({"id":"6F1C2A3B4D5E4F608A7B9C0D1E2F3A4B","installed":true,"game":)" + kGame + "}", w},
      {R"({"id":"urn:uuid:6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","installed":true,"game":)" + kGame + "}", w},
      {R"([")" + kOwnedGameId + R"(",true,)" + kGame +
           R"(,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       w},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<OwnedGameShort>(c.input), c.expected) << c.input;
}

// 2147483648 is one past the largest i32, and a fraction is refused rather than rounded. With both
// `id` and `game` absent, the error names `id`, the earlier one. The three-element array reports
// length 15, not 3: the twelve elements after `game` may be left off, so the first one found
// lacking is `is_favorite` at index 15. A seventeenth element is reported as trailing characters.
TEST(OwnedGameShortRecord, RefusesBadEntries) {
  const Case cases[] = {
      {short_entry(R"(,"hours":1.5)"), "error: invalid type: floating point `1.5`, expected i32"},
      {short_entry(R"(,"hours":2147483648)"), "error: invalid value: integer `2147483648`, expected i32"},
      {short_entry(R"(,"installed":false)"), "error: duplicate field `installed`"},
      {R"({"id":")" + kOwnedGameId + R"(","installed":true})", "error: missing field `game`"},
      {R"({"installed":true})", "error: missing field `id`"},
      {short_entry(R"(,"resale_eligible":"true")"), "error: invalid type: string \"true\", expected a boolean"},
      {R"([")" + kOwnedGameId + R"(",true,)" + kGame + "]",
       "error: invalid length 15, expected struct OwnedGameShort with 16 elements"},
      {R"([")" + kOwnedGameId + R"(",true,)" + kGame +
           R"(,null,null,null,null,null,null,null,null,null,null,null,null,null,1])",
       "error: trailing characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<OwnedGameShort>(c.input), c.expected) << c.input;
}

// Whether the entry had no friends member or a filled one, the cache value holds an empty list,
// and reading it back gives a present but empty list rather than null.
TEST(OwnedGameShortRecord, TheCacheCopyHasKeysByBytesAndNoFriends) {
  const std::string with_friends = short_entry(R"(,"friends":[{"id":")" + kOwnedGameId +
                                               R"(","pseudo":"p","status":"wishlisted","hours_played":3}])");
  for (const std::string& text : {short_entry(), with_friends}) {
    auto entry = json::from_text<OwnedGameShort>(text);
    ASSERT_TRUE(entry.ok()) << entry.error();
    const std::string stored = json::to_compact(owned_game_short_cache_value(*entry));
    // The first 35 characters reach just into the third key, enough to show that `created_at` and
    // `friends` come first and that the list is empty, without tying the test to the rest of the
    // entry.
    EXPECT_EQ(stored.substr(0, 35), R"({"created_at":null,"friends":[],"ga)");
    auto back = json::from_text<OwnedGameShort>(stored);
    ASSERT_TRUE(back.ok()) << back.error();
    ASSERT_TRUE(back->friends.has_value());
    EXPECT_TRUE(back->friends->empty());
  }
  // The ordinary value form of the same input keeps the friend, so the emptying belongs to the
  // cache function alone. Keys inside the friend are in byte order as well, with `avatar_url`
  // first.
  EXPECT_NE(read_build<OwnedGameShort>(with_friends)
                .find(R"("friends":[{"avatar_url":null,"hours_played":3,"id":")" + kOwnedGameId +
                      R"(","pseudo":"p","status":"wishlisted"}])"),
            std::string::npos);
}

// In the object form `hours_played` may be absent too, but in the array form it may not: four
// elements fail with length 4. Two elements fail with length 3 because the avatar at index 2 is
// filled in and `status` at index 3 is the first that cannot be.
TEST(GameFriendEntryRecord, OnlyTheAvatarMayBeLeftOffTheArray) {
  const Case cases[] = {
      {R"({"id":")" + kOwnedGameId + R"(","pseudo":"p","status":"owns"})",
       R"({"id":")" + kOwnedGameId + R"(","pseudo":"p","avatar_url":null,"status":"owns","hours_played":null})"},
      {R"({"id":")" + kOwnedGameId + R"(","pseudo":"p"})", "error: missing field `status`"},
      {R"([")" + kOwnedGameId + R"(","p"])",
       "error: invalid length 3, expected struct GameFriendEntry with 5 elements"},
      {R"([")" + kOwnedGameId + R"(","p",null,"owns"])",
       "error: invalid length 4, expected struct GameFriendEntry with 5 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<GameFriendEntry>(c.input), c.expected) << c.input;
}

// MORE goes between `installed` and `game`, so it needs a leading comma and no trailing one.
// `hours` is required but not supplied here; a case meant to succeed has to pass it.
std::string owned(const std::string& more) {
  return R"({"id":")" + kOwnedGameId + R"(","installed":false)" + more + R"(,"game":)" + kGame + "}";
}
// All three arguments are raw JSON, so a timestamp brings its own quotes and null is passed as a
// word.
std::string owned_written(const std::string& hours, const std::string& last_played,
                          const std::string& owned_dlc = "null") {
  return R"({"id":")" + kOwnedGameId + R"(","installed":false,"hours":)" + hours + R"(,"last_played":)" + last_played +
         R"(,"game":)" + kGameWritten +
         R"(,"completed_achievements":null,"dlc_achievements":null,"installed_version":null,"game_updates":null,)"
         R"("owned_dlc":)" +
         owned_dlc +
         R"(,"is_favorite":null,"created_at":null,"purchase_type":null,"resale_eligible":null,)"
         R"("public_verification":null})";
}

// Unlike the short record, this one parses `last_played`: the value is converted to UTC and
// "yesterday" is an error. Null and a missing key both come back as null. `public_verification` is
// carried through as given, spaces included.
TEST(OwnedGameRecord, LastPlayedIsATimestampInUtc) {
  const Case cases[] = {
      {owned(R"(,"hours":3,"last_played":"2024-05-01T12:00:00+02:00")"),
       owned_written("3", R"("2024-05-01T10:00:00Z")")},
      {owned(R"(,"hours":3,"last_played":"2024-05-01T12:00:00.5Z")"),
       owned_written("3", R"("2024-05-01T12:00:00.500Z")")},
      {owned(R"(,"hours":3,"last_played":null)"), owned_written("3", "null")},
      {owned(R"(,"hours":3)"), owned_written("3", "null")},
      {owned(R"(,"hours":3,"last_played":"yesterday")"), "error: input contains invalid characters"},
      {owned(R"(,"hours":3,"owned_dlc":[])"), owned_written("3", "null", "[]")},
      {owned(R"(,"hours":3,"public_verification":"verified")"),
       owned_replaced(owned_written("3", "null"), R"("public_verification":null)",
                      R"("public_verification":"verified")")},
      {owned(R"(,"hours":3,"public_verification":"under review")"),
       owned_replaced(owned_written("3", "null"), R"("public_verification":null)",
                      R"("public_verification":"under review")")},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<OwnedGame>(c.input), c.expected) << c.input;
}

// An absent `hours` and a null one give different errors, as the member is required and not
// nullable. When `installed` and `hours` are both absent, `installed` is named because it is
// declared first. The array form may stop after `game`, its fifth element; stopping at four fails
// with length 4.
TEST(OwnedGameRecord, RequiredMembersInDeclarationOrder) {
  const Case cases[] = {
      {owned(""), "error: missing field `hours`"},
      {owned(R"(,"hours":null)"), "error: invalid type: null, expected i32"},
      {R"({"id":")" + kOwnedGameId + R"(","game":)" + kGame + "}", "error: missing field `installed`"},
      {R"([")" + kOwnedGameId + R"(",false,3,null,)" + kGame + "]", owned_written("3", "null")},
      {R"([")" + kOwnedGameId + R"(",false,3,null])",
       "error: invalid length 4, expected struct OwnedGame with 15 elements"},
      {"7", "error: invalid type: integer `7`, expected struct OwnedGame"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<OwnedGame>(c.input), c.expected) << c.input;
  const auto infos = json::field_infos<OwnedGame>();
  // The text is compared whole, its leading space included, and is taken from the last field, so a
  // field declared after this one would make the check fail.
  EXPECT_EQ(infos.back().doc, " `verified` once a published checkpoint covers this license; otherwise `pending`.");
}

// `dlc_id` holds something that is no UUID on purpose: it is read as plain text, while `id` is
// parsed and refuses "nope".
std::string owned_dlc(const std::string& more = "") {
  return R"({"id":")" + kOwnedGameId + R"(","installed":true,"enabled":false,"hours":2,"dlc_id":"ABC-not-a-uuid")" +
         more + "}";
}
const std::string kDlcWritten = R"({"id":")" + kOwnedGameId +
                                R"(","installed":true,"enabled":false,"hours":2,"last_played":null,)"
                                R"("dlc_id":"ABC-not-a-uuid","resale_eligible":null,"installed_version":null,)"
                                R"("game_updates":null})";

// Seconds are required in a timestamp, so 12:00Z fails while 12:00:00.5Z is accepted. -2147483649
// is one below the smallest i32. An empty `game_updates` list stays a list and is not turned into
// null. Six array elements are enough, since the three after `dlc_id` may be left off.
TEST(OwnedDlcRecord, ReadsAndWritesItsNineKeys) {
  const Case cases[] = {
      {owned_dlc(), kDlcWritten},
      {owned_dlc(R"(,"last_played":"2024-05-01 12:00:00+02:00")"),
       owned_replaced(kDlcWritten, R"("last_played":null)", R"("last_played":"2024-05-01T10:00:00Z")")},
      {owned_dlc(R"(,"last_played":"2024-05-01T12:00:00.5Z")"),
       owned_replaced(kDlcWritten, R"("last_played":null)", R"("last_played":"2024-05-01T12:00:00.500Z")")},
      {owned_dlc(R"(,"last_played":"2024-05-01T12:00Z")"), "error: input contains invalid characters"},
      {owned_dlc(R"(,"game_updates":[])"),
       owned_replaced(kDlcWritten, R"("game_updates":null)", R"("game_updates":[])")},
      {owned_dlc(R"(,"game_updates":null)"), kDlcWritten},
      {owned_replaced(owned_dlc(), R"("hours":2)", R"("hours":2.5)"),
       "error: invalid type: floating point `2.5`, expected i32"},
      {owned_replaced(owned_dlc(), R"("hours":2)", R"("hours":-2147483649)"),
       "error: invalid value: integer `-2147483649`, expected i32"},
      {owned_replaced(owned_dlc(), R"("hours":2,)", ""), "error: missing field `hours`"},
      {owned_replaced(owned_dlc(), kOwnedGameId, "nope"),
       "error: UUID parsing failed: invalid length 4: expected 32 hex digits or the 36-character hyphenated form"},
      {owned_replaced(owned_dlc(), R"("installed":true)", R"("installed":1)"),
       "error: invalid type: integer `1`, expected a boolean"},
      {R"([")" + kOwnedGameId + R"(",true,false,2,null,"ABC-not-a-uuid"])", kDlcWritten},
      {R"([")" + kOwnedGameId + R"(",true,false,2,null])",
       "error: invalid length 5, expected struct OwnedDLC with 9 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<OwnedDLC>(c.input), c.expected) << c.input;
}

// The first case gives the keys out of order with an unknown `updated_at` among them; the output
// has the record's own order and drops the extra. Booleans are not read from strings. The two
// request bodies are only built, and each carries a single key.
TEST(DlcSwitchRecords, AnswerAndBodies) {
  const std::string w = R"({"id":")" + kOwnedGameId + R"(","installed":true,"enabled":false})";
  const Case cases[] = {
      {R"({"enabled":false,"installed":true,"updated_at":"x","id":")" + kOwnedGameId + R"("})", w},
      {R"({"id":")" + kOwnedGameId + R"(","installed":true})", "error: missing field `enabled`"},
      {R"({"id":")" + kOwnedGameId + R"(","installed":"true","enabled":false})",
       "error: invalid type: string \"true\", expected a boolean"},
      {R"([")" + kOwnedGameId + R"(",true])",
       "error: invalid length 2, expected struct OwnedDLCUpdate with 3 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<OwnedDLCUpdate>(c.input), c.expected) << c.input;
  EXPECT_EQ(json::to_compact(json::build_value(SetDlcEnabledBody{true})), R"({"enabled":true})");
  EXPECT_EQ(json::to_compact(json::build_value(SetDlcInstalledBody{false})), R"({"installed":false})");
}

// `publisher` and `resale_eligible` may be absent and are then written as null. As an array the
// entry needs eight elements: `publisher` must hold its place with null so that `installed` can
// follow, and just the final `resale_eligible` may be dropped.
TEST(ListableDlcRecords, EntriesAndGamesRoundTrip) {
  const std::string pub = R"({"id":")" + kOwnedGameId + R"(","name":"P"})";
  const std::string entry_head = R"({"owned_dlc_id":")" + kOwnedGameId + R"(","dlc_id":")" + kOwnedGameId +
                                 R"(","title":"D","dlc_type":"expansion","main_image":"m","base_us_price":)";
  const std::string entry_written = entry_head + R"(4.99,"publisher":null,"installed":true,"resale_eligible":null})";
  const Case cases[] = {
      {entry_head + R"(4.99,"installed":true})", entry_written},
      {entry_head + R"(4.99,"publisher":null,"installed":true})", entry_written},
      {entry_head + R"(4.99,"publisher":)" + pub + R"(,"installed":true,"resale_eligible":true})",
       owned_replaced(owned_replaced(entry_written, R"("publisher":null)", R"("publisher":)" + pub),
                      R"("resale_eligible":null)", R"("resale_eligible":true)")},
      {R"([")" + kOwnedGameId + R"(",")" + kOwnedGameId + R"(","D","expansion","m",4.99,null,true])", entry_written},
      {R"([")" + kOwnedGameId + R"(",")" + kOwnedGameId + R"(","D","expansion","m",4.99,null])",
       "error: invalid length 7, expected struct ListableDlcEntry with 9 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<ListableDlcEntry>(c.input), c.expected) << c.input;

  const std::string game_head = R"({"game_id":")" + kOwnedGameId + R"(","title":"G","main_image":"g")";
  EXPECT_EQ(read_write<ListableDlcGame>(game_head + R"(,"owned_dlcs":[]})"), game_head + R"(,"owned_dlcs":[]})");
  EXPECT_EQ(read_write<ListableDlcGame>(game_head + "}"), "error: missing field `owned_dlcs`");
  // A list written and read back keeps game and entry order.
  const std::string list = "[" + game_head + R"(,"owned_dlcs":[)" + entry_written + "," +
                           owned_replaced(entry_written, R"("title":"D")", R"("title":"E")") + "]}," +
                           owned_replaced(game_head, R"("title":"G")", R"("title":"H")") + R"(,"owned_dlcs":[]}])";
  auto games = json::from_text<std::vector<ListableDlcGame>>(list);
  ASSERT_TRUE(games.ok()) << games.error();
  // Comparing with the input works because the list is already in written form, with every key
  // present and in order; a shortened entry would come back longer and fail.
  EXPECT_EQ(json::to_text(*games), list);
}

}  // namespace
}  // namespace pq::records
