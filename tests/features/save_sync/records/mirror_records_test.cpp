// The external library's records as read and written: a mirror entry, the
// sync answer, an external game's source and play time.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "save_sync/external/mirror.hpp"
#include "save_sync/records/sync_records_external.hpp"

namespace pq::save_sync {
namespace {

// Cuts the reader's position off an error text, so that the expected texts don't depend on where
// in the input the failure was met: "missing field `games` at line ..." becomes "missing field
// `games`". The last " at line " is searched for, and a text without one comes back unchanged.
std::string mirror_without_position(std::string e) {
  auto at = e.rfind(" at line ");
  if (at != std::string::npos) e.resize(at);
  return e;
}

template <class T>
std::string mirror_read_write(std::string_view text) {
  auto r = json::from_text<T>(text);
  if (!r.ok()) return "error: " + mirror_without_position(r.error());
  return json::to_text(*r);
}

// The members stand without braces, so that entry() can add further keys behind them before it
// closes the object.
constexpr std::string_view kRequired =
    R"("key":"gog:1","source":"gog","external_id":"1","title":"T","installed_here":true)";

// Builds an object from the required members and MORE, which is raw member text without a leading
// comma. The comma is added only when MORE is not empty, since a trailing one would not be JSON.
// Naming a required key again, as with "title", yields that key twice on purpose.
std::string entry(std::string_view more = {}) {
  std::string text = "{" + std::string(kRequired);
  if (!more.empty()) text += "," + std::string(more);
  return text + "}";
}

TEST(MirrorEntryRecord, RequiredKeysNullsAndNumbers) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;  // the written text, or "error: ..."
  };
  // What a record with only the required keys is written as: each absent optional field turns into
  // null, except "candidates", which turns into an empty list.
  const std::string bare =
      R"({"key":"gog:1","source":"gog","external_id":"1","title":"T","scanned_title":null,"emulator_kind":null,)"
      R"("emulator_key":null,"system":null,"rom_file":null,"remote":null,"install_path":null,"launch":null,)"
      R"("launch_override":null,"save_path":null,"file_prefix":null,"prefix":null,"installed_here":true,)"
      R"("candidates":[],)"
      R"("steam_cloud":null,"steam_state":null,"cover_url":null,"declared_size":null})";
  // Null stands for absence only where the field is nullable: "scanned_title" accepts it,
  // "installed_here" and "candidates" refuse it. The size is an unsigned 64-bit whole number, so
  // 2^64 - 1 (18446744073709551615) reads while -1 and 1.5 fail.
  const std::vector<Case> cases = {
      {"the five required keys", entry(), bare},
      {"nulls of optional fields", entry(R"("scanned_title":null,"remote":null,"declared_size":null)"), bare},
      {"no installed_here", R"({"key":"gog:1","source":"gog","external_id":"1","title":"T"})",
       "error: missing field `installed_here`"},
      {"null installed_here", R"({"key":"gog:1","source":"gog","external_id":"1","title":"T","installed_here":null})",
       "error: invalid type: null, expected a boolean"},
      {"no external_id", R"({"key":"gog:1","source":"gog","title":"T","installed_here":true})",
       "error: missing field `external_id`"},
      {"no title", R"({"key":"gog:1","source":"gog","external_id":"1","installed_here":true})",
       "error: missing field `title`"},
      {"null candidates", entry(R"("candidates":null)"), "error: invalid type: null, expected a sequence"},
      {"the game's prefix", entry(R"("prefix":"/home/u/Games/epic")"), ""},
      {"largest size", entry(R"("declared_size":18446744073709551615)"), ""},
      {"size zero", entry(R"("declared_size":0)"), ""},
      {"negative size", entry(R"("declared_size":-1)"), "error: "},
      {"size with a fraction", entry(R"("declared_size":1.5)"), "error: "},
      {"unknown source", R"({"key":"x:1","source":"Steam","external_id":"1","title":"T","installed_here":true})",
       "error: "},
      {"a key twice", entry(R"("title":"U")"), "error: duplicate field `title`"},
      // A record that keeps the keys it does not name is read from objects only.
      {"array form", R"(["gog:1","gog","1","T",null,null,null,null,null,null,null,null,null,null,null,true])",
       "error: invalid type: sequence, expected struct MirrorEntry"},
  };
  for (const auto& c : cases) {
    const std::string got = read_write<MirrorEntry>(c.input);
    // An empty expectation asks only that the record reads, a bare "error: " only that it fails,
    // and a longer one is compared exactly. The loose forms serve where the wording of the answer
    // is not what the case is about.
    if (c.expected.empty())
      EXPECT_FALSE(got.starts_with("error: ")) << c.name << ": " << got;
    else if (c.expected == "error: ")
      EXPECT_TRUE(got.starts_with("error: ")) << c.name << ": " << got;
    else
      EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(MirrorEntryRecord, KeepsKeysItDoesNotNameForTheLibrarysReader) {
  // The library reads the same row with its own record; a key one of the two
  // does not name must survive the other's write.
  const std::string got = read_write<MirrorEntry>(entry(R"("zeta":{"a":[1,2]},"alpha":"x")"));
  // The undeclared keys follow the last declared one in byte order, not in the order they came:
  // "zeta" is first in the input and last in the output.
  EXPECT_TRUE(got.ends_with(R"("declared_size":null,"alpha":"x","zeta":{"a":[1,2]}})")) << got;
}

TEST(SyncResponseRecord, Table) {
  // A game that reads by itself, so a failure in a row that uses it comes from what the row adds.
  const std::string game =
      R"({"id":"g1","source":"steam","external_id":"70","title":"Half","cloud_save_excluded":false})";
  struct Case {
    const char* name;
    std::string input;
    std::string expected;  // "" when it reads, else the error text
    std::size_t games = 0;
    std::vector<std::string> removed;
  };
  // "games" is required and "removed" may be absent, both as a key and as the second array
  // element. The last row cuts the closing brace off the sample game, so that "store_cloud" can be
  // added inside that object.
  const std::vector<Case> cases = {
      {"only games, empty", R"({"games":[]})", "", 0, {}},
      {"games and removed", R"({"removed":["gog:1","x"],"games":[)" + game + "],\"extra\":1}", "", 1, {"gog:1", "x"}},
      {"removed without games", R"({"removed":["gog:1"]})", "missing field `games`"},
      {"null games", R"({"games":null})", "invalid type: null, expected a sequence"},
      {"a game that does not read", R"({"games":[{"id":"g1"}]})", "missing field `source`"},
      {"a removed key that is no text", R"({"games":[],"removed":[1]})",
       "invalid type: integer `1`, expected a string"},
      {"games twice", R"({"games":[],"games":[]})", "duplicate field `games`"},
      {"array of one", R"([[]])", "", 0, {}},
      {"array of two", "[[" + game + "],[\"a:b\"]]", "", 1, {"a:b"}},
      {"empty array", "[]", "invalid length 0, expected struct SyncResponse with 2 elements"},
      {"a store flag that is no boolean",
       R"({"games":[)" + game.substr(0, game.size() - 1) + R"(,"store_cloud":{"gog":"yes"}}]})",
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<SyncResponse>(c.input);
    if (!c.expected.empty()) {
      // The error may be read only from a failed result, hence the fatal check before it.
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(mirror_without_position(r.error()), c.expected) << c.name;
      // A failed result holds no record, so the checks on its contents must be skipped.
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r->games.size(), c.games) << c.name;
    EXPECT_EQ(r->removed, c.removed) << c.name;
  }
}

TEST(StoreCloudRecord, AbsentFlagsRoundTrip) {
  const std::string text = json::to_text(StoreCloud{});
  EXPECT_EQ(text, R"({"steam":null,"gog":null,"epic":null})");
  EXPECT_EQ(json::from_text<StoreCloud>(text).value(), StoreCloud{});
  // Array elements fill the fields in declared order. With one element only the first flag is set,
  // and the two that are missing stay absent instead of failing the read.
  EXPECT_EQ(json::from_text<StoreCloud>("[true]").value(), (StoreCloud{true, std::nullopt, std::nullopt}));
}

TEST(ExternalGameRecord, SourceSpellingsAndPlayTime) {
  // Ends in a comma, so each use has to add at least one more member and the closing brace.
  const std::string head = R"({"id":"e","external_id":"1","title":"T","cloud_save_excluded":false,)";
  EXPECT_TRUE(json::from_text<ExternalGame>(head + R"("source":"pylora"})").ok());
  EXPECT_FALSE(json::from_text<ExternalGame>(head + R"("source":"Steam"})").ok());
  // Play time is signed: -5 is accepted and kept as it is, neither refused nor raised to zero. It
  // is still a whole number, so 1.5 fails.
  auto negative = json::from_text<ExternalGame>(head + R"("source":"gog","playtime_seconds":-5})");
  ASSERT_TRUE(negative.ok());
  EXPECT_EQ(negative->playtime_seconds, -5);
  EXPECT_FALSE(json::from_text<ExternalGame>(head + R"("source":"gog","playtime_seconds":1.5})").ok());
}

}  // namespace
}  // namespace pq::save_sync
