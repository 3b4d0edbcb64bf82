// The game update records as the backend sends them and as the page
// receives them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updates/records.hpp"

namespace pq::updates {
namespace {

// Reading and writing are tested together: the output shows the defaults filled in, unknown keys
// dropped and the fields in their written order.
template <class T>
std::string round_trip(const std::string& text) {
  auto r = json::from_text<T>(text);
  if (!r.ok()) return "error: " + r.error();
  return json::to_text(*r);
}

struct Case {
  std::string text, written;  // written: the answer, or the start of "error: ..."
};

template <class T>
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string out = round_trip<T>(c.text);
    // For an expected error, substr(7) drops "error: " and the rest may stand anywhere in the
    // output, so text around it does not matter. A success must match byte for byte.
    if (c.written.rfind("error: ", 0) == 0)
      EXPECT_NE(out.find(c.written.substr(7)), std::string::npos) << c.text << " -> " << out;
    else
      EXPECT_EQ(out, c.written) << c.text;
  }
}

TEST(UpdateRecords, SummaryDefaultsAndFailures) {
  // The last two fields are the optional ones: an absent changelog_url is written as an empty
  // string, an absent portal_title as null.
  const std::string full =
      R"({"id":"u1","version":"1.2","date":"2024-05-01","status":"Hotfix","changelog":"## x","changelog_url":"",)"
      R"("portal_title":null})";
  // Objects may have their keys in any order and may carry unknown ones such as "x", but a
  // repeated key fails. Arrays go by position and may leave out only the optional tail: five
  // elements are enough, while four lack the changelog.
  check<GameUpdateSummary>({
      {R"({"status":"Hotfix","id":"u1","version":"1.2","date":"2024-05-01","changelog":"## x","x":[1]})", full},
      {R"(["u1","1.2","2024-05-01","Hotfix","## x"])", full},
      {R"(["u1","1.2","2024-05-01","Hotfix","## x","","P"])",
       R"({"id":"u1","version":"1.2","date":"2024-05-01","status":"Hotfix","changelog":"## x","changelog_url":"",)"
       R"("portal_title":"P"})"},
      {R"(["u1","1.2","2024-05-01","Hotfix"])", "error: struct GameUpdateSummary with 7 elements"},
      {R"({"id":"u1","version":"1.2","date":"d","status":"s"})", "error: missing field `changelog`"},
      {R"({"id":"u1","date":"d","changelog":"c"})", "error: missing field `version`"},
      {R"({"id":"u1","version":"1","date":"d","status":"s","changelog":"c","changelog_url":null})", "error: "},
      {R"({"id":"u1","id":"u2","version":"1","date":"d","status":"s","changelog":"c"})", "error: duplicate field `id`"},
  });
}

TEST(UpdateRecords, DetailWithItsGameAndTheRecentFeed) {
  // The keys are already in written order, so the same text can serve as both input and expected
  // output.
  const std::string game = R"({"id":"g1","title":"G","main_image":"m.png","publisher":{"id":"p1","name":"P"}})";
  // The detail turns the summary's rule round: changelog may be missing and becomes an empty
  // string, while changelog_url is required. The six-element array fails because the seventh, the
  // game, has no default.
  check<GameUpdateDetail>({
      {R"({"id":"u1","version":"1","date":"d","status":"beta","changelog_url":"https://x/c.md","game":)" + game + "}",
       R"({"id":"u1","version":"1","date":"d","status":"beta","changelog":"","changelog_url":"https://x/c.md",)"
       R"("game":)" +
           game + "}"},
      {R"({"id":"u1","version":"1","date":"d","status":"beta","game":)" + game + "}",
       "error: missing field `changelog_url`"},
      {R"({"id":"u1","version":"1","date":"d","status":"beta","changelog_url":"","game":{"id":"g","title":"t",)"
       R"("main_image":"m"}})",
       "error: missing field `publisher`"},
      {R"(["u1","1","d","beta","","u"])", "error: struct GameUpdateDetail with 7 elements"},
  });
  // An absent title is written as null between version and date. In an array it cannot simply be
  // skipped: with six elements "d" lands in the title's place and the date is missing.
  check<RecentUpdatesResponse>({
      {R"({"updates":[]})", R"({"updates":[]})"},
      {R"({"updates":[{"id":"u","game_id":"g","game_title":"G","game_image":"i","version":"2","date":"d"}]})",
       R"({"updates":[{"id":"u","game_id":"g","game_title":"G","game_image":"i","version":"2","title":null,)"
       R"("date":"d"}]})"},
      {R"({"updates":null})", "error: "},
      {R"({})", "error: missing field `updates`"},
      {R"({"updates":[{"id":"u","game_id":"g","game_title":"G","version":"2","date":"d"}]})",
       "error: missing field `game_image`"},
      {R"({"updates":[["u","g","G","i","2","d"]]})", "error: struct RecentGameUpdate with 7 elements"},
  });
}

}  // namespace
}  // namespace pq::updates
