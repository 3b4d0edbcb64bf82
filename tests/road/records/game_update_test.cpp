/*
 * Checks by table how GameUpdate and DlcAchievements records are read from JSON text and written
 * back. update() builds an input and written() the full text expected from it, so a case spells
 * out just the parts that vary. read_write runs both directions and gives either the rewritten
 * text or "error: " with the message cut before its position, which lets successes and failures
 * sit in one table. read_build goes through the value form instead, where the keys come out in
 * byte order rather than in the record's own order.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/game_update.hpp"
#include "support.hpp"

namespace pq::records {
namespace {

using testing::Case;
using testing::read_build;
using testing::read_write;

const std::string kUpdateGameId = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

// DATE and STATUS are raw JSON, so the caller brings the quotes and can pass 7 or an object
// instead. MORE lands just before the closing brace and must start with its own comma.
std::string update(const std::string& date, const std::string& status = R"("beta")", const std::string& more = "") {
  return R"({"id":")" + kUpdateGameId + R"(","date":)" + date + R"(,"version":"1.2","status":)" + status +
         R"(,"markdown_zip_path":"z")" + more + "}";
}
// Here the arguments are bare text and the template adds the quotes. Members the input left off
// still appear: `game` as null, the two changelog members as empty strings.
std::string written(const std::string& date, const std::string& status = "beta", const std::string& notes = "") {
  return R"({"id":")" + kUpdateGameId + R"(","game":null,"date":")" + date + R"(","version":"1.2","status":")" +
         status + R"(","markdown_zip_path":"z","changelog":")" + notes + R"(","changelog_url":""})";
}

// The offset is folded into the time, so 12:00 at +02:00 is written as 10:00Z, and a fraction
// comes back with three digits, .5 as .500. A time without an offset is refused.
TEST(GameUpdateRecord, DatesAreNormalisedToUtc) {
  const Case cases[] = {
      {update(R"("2024-05-01T12:00:00+02:00")"), written("2024-05-01T10:00:00Z")},
      {update(R"("2024-05-01T12:00:00.5Z")"), written("2024-05-01T12:00:00.500Z")},
      {update(R"("2024-05-01T12:00:00Z")"), written("2024-05-01T12:00:00Z")},
      {update(R"("2024-05-01 12:00:00Z")"), written("2024-05-01T12:00:00Z")},
      {update(R"("2024-05-01T12:00:00")"), "error: premature end of input"},
      {update(R"("yesterday")"), "error: input contains invalid characters"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<GameUpdate>(c.input), c.expected) << c.input;
}

// A left-off `changelog` reads as empty text, yet an explicit null is refused, while `game`
// accepts null. Status names match by exact case.
TEST(GameUpdateRecord, StatusNamesAndDefaultedNotes) {
  const std::string statuses = "one of `stable`, `beta`, `alpha`, `deprecated`, `draft`, `scheduled`, `published`";
  const std::string d = R"("2024-05-01T12:00:00Z")";
  const std::string w = written("2024-05-01T12:00:00Z");
  const Case cases[] = {
      {update(d, R"({"beta":null})"), w},
      {update(d, R"("Beta")"), "error: unknown variant `Beta`, expected " + statuses},
      {update(d, "7"), "error: expected value"},
      {update(d, R"("beta")", R"(,"changelog":"fixes")"), written("2024-05-01T12:00:00Z", "beta", "fixes")},
      {update(d, R"("beta")", R"(,"changelog":null)"), "error: invalid type: null, expected a string"},
      {update(d, R"("beta")", R"(,"game":null)"), w},
      {R"({"id":")" + kUpdateGameId + R"(","date":)" + d + R"(,"status":"beta","markdown_zip_path":"z"})",
       "error: missing field `version`"},
      // The array form: `game` holds its place; the notes may be left off.
      {R"([")" + kUpdateGameId + R"(",null,)" + d + R"(,"1.2","beta","z"])", w},
      {R"([")" + kUpdateGameId + R"("])", "error: invalid length 1, expected struct GameUpdate with 8 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<GameUpdate>(c.input), c.expected) << c.input;
  // The value form carries the same timestamp text.
  EXPECT_EQ(read_build<GameUpdate>(update(R"("2024-05-01T12:00:00+02:00")")),
            R"({"changelog":"","changelog_url":"","date":"2024-05-01T10:00:00Z","game":null,"id":")" + kUpdateGameId +
                R"(","markdown_zip_path":"z","status":"beta","version":"1.2"})");
}

TEST(DlcAchievementsRecord, AchievementsAreRequiredAndNeverNull) {
  const std::string head = R"({"dlc_id":")" + kUpdateGameId + R"(","dlc_title":"D","achievements":)";
  const Case cases[] = {
      {head + "[]}", head + "[]}"},
      {head + "null}", "error: invalid type: null, expected a sequence"},
      {R"({"dlc_id":")" + kUpdateGameId + R"(","dlc_title":"D"})", "error: missing field `achievements`"},
      {head + R"([{"id":")" + kUpdateGameId + R"(","title":"A"}]})", "error: missing field `description`"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<DlcAchievements>(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace pq::records
