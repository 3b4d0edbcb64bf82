#include <gtest/gtest.h>

#include <string>

#include "records/game.hpp"
#include "support.hpp"

namespace pq::records {
namespace {

using testing::Case;
using testing::read_build;
using testing::read_write;

const std::string kId = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
const std::string kPub = R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d","name":"Pub"})";

std::string game(const std::string& more = "") {
  return R"({"id":")" + kId + R"(","title":"T","main_image":"m.png")" + more + "}";
}
// The written form of game() with the given members replacing their nulls.
std::string written_game(const std::string& id = kId) {
  return R"({"id":")" + id +
         R"(","title":"T","description":"","tagline":null,"short_title":null,"main_image":"m.png","icon":null,)"
         R"("us_price":null,"marketplace_price":null,"markdown_zip_path":null,"media_path":null,"publisher":null,)"
         R"("developer":null,"release_date":null,"tags":null,"languages":null,"game_requirements":null,)"
         R"("achievements":null,"dlc":null})";
}
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

TEST(GameRecord, ReadsAndWritesEveryMemberInDeclarationOrder) {
  const std::string w = written_game();
  const Case cases[] = {
      {game(), w},
      {game(R"(,"rating":{"x":[1,2]},"promo":null)"), w},
      {game(R"(,"description":"D")"), replaced(w, R"("description":"")", R"("description":"D")")},
      {game(R"(,"tags":[])"), replaced(w, R"("tags":null)", R"("tags":[])")},
      {game(R"(,"tags":null)"), w},
      {game(R"(,"us_price":20)"), replaced(w, R"("us_price":null)", R"("us_price":20.0)")},
      {game(R"(,"us_price":19.99)"), replaced(w, R"("us_price":null)", R"("us_price":19.99)")},
      {game(R"(,"publisher":)" + kPub + R"(,"developer":)" + kPub),
       replaced(replaced(w, R"("publisher":null)", R"("publisher":)" + kPub), R"("developer":null)",
                R"("developer":)" + kPub)},
      {R"({"id":"6F1C2A3B4D5E4F608A7B9C0D1E2F3A4B","title":"T","main_image":"m.png"})", w},
      {R"({"id":"{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}","title":"T","main_image":"m.png"})", w},
      {R"({"id":"urn:uuid:6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","title":"T","main_image":"m.png"})", w},
      // The array form: members after main_image may be left off its end.
      {R"(["6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","T","",null,null,"m.png"])", w},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<Game>(c.input), c.expected) << c.input;
}

TEST(GameRecord, RefusesBadInputWithTheReadersText) {
  const Case cases[] = {
      {R"({"id":")" + kId + R"("})", "error: missing field `title`"},
      {R"({"id":")" + kId + R"(","title":"T"})", "error: missing field `main_image`"},
      {R"({"title":"T"})", "error: missing field `id`"},
      {game(R"(,"description":null)"), "error: invalid type: null, expected a string"},
      {game(R"(,"us_price":"20")"), "error: invalid type: string \"20\", expected f32"},
      {game(R"(,"title":"U")"), "error: duplicate field `title`"},
      {R"({"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4","title":"T","main_image":"m"})",
       "error: UUID parsing failed: invalid length 35: expected 32 hex digits or the 36-character hyphenated form"},
      {R"(["6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","T",""])",
       "error: invalid length 5, expected struct Game with 19 elements"},
      {R"("game")", "error: invalid type: string \"game\", expected struct Game"},
      {game(R"(,"tags":[{"id":")" + kId + R"("}])"), "error: missing field `name`"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<Game>(c.input), c.expected) << c.input;
}

TEST(GameRecord, ValueFormOrdersKeysByBytesAndWidensPrices) {
  std::string built = read_build<Game>(game(R"(,"us_price":19.99,"tags":[{"name":"RPG","id":")" + kId + R"("}])"));
  EXPECT_EQ(built.substr(0, 60), R"({"achievements":null,"description":"","developer":null,"dlc")");
  EXPECT_NE(built.find(R"("us_price":19.989999771118164)"), std::string::npos) << built;
  EXPECT_NE(built.find(R"("tags":[{"id":")" + kId + R"(","name":"RPG"}])"), std::string::npos) << built;
  // Read back, the price is the same single-precision value and writes as 19.99 again.
  auto again = json::from_text<Game>(built);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again->us_price, 19.99f);
  EXPECT_NE(json::to_text(*again).find(R"("us_price":19.99,)"), std::string::npos);
  EXPECT_NE(json::to_pretty_text(*again).find(R"("us_price": 19.99,)"), std::string::npos);
}

TEST(GameRecord, GamesAndAchievementsNestToTheReadersLimit) {
  // Each level is a game object, its achievements list and an achievement object.
  auto nested = [](int levels) {
    std::string s = game();
    for (int i = 0; i < levels; ++i)
      s = game(R"(,"achievements":[{"id":")" + kId + R"(","title":"A","description":"D","game":)" + s + "}]");
    return s;
  };
  auto ok = json::from_text<Game>(nested(42));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(read_write<Game>(nested(43)), "error: recursion limit exceeded");
}

TEST(AchievementRecord, OptionalMembersReadAsAbsentAndWriteAsNull) {
  const std::string head = R"({"id":")" + kId + R"(","key":null,"title":"A","description":"D",)";
  const Case cases[] = {
      {R"({"id":")" + kId + R"(","title":"A","description":"D"})",
       head + R"("icon_url":null,"hidden":null,"tier":null,"unlocked_at":null,"game":null})"},
      {R"({"id":")" + kId + R"(","title":"A","description":"D","hidden":false,"unlocked_at":"last week"})",
       head + R"("icon_url":null,"hidden":false,"tier":null,"unlocked_at":"last week","game":null})"},
      {R"([")" + kId + R"(",null,"A","D"])",
       head + R"("icon_url":null,"hidden":null,"tier":null,"unlocked_at":null,"game":null})"},
      {R"({"id":")" + kId + R"(","title":"A"})", "error: missing field `description`"},
      {R"([")" + kId + R"("])", "error: invalid length 1, expected struct Achievement with 9 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<Achievement>(c.input), c.expected) << c.input;
}

TEST(SmallGameRecords, ReadTheirFormsAndNameWhatIsMissing) {
  EXPECT_EQ(read_write<LibraryGameTag>(R"([")" + kId + R"(","RPG"])"), R"({"id":")" + kId + R"(","name":"RPG"})");
  EXPECT_EQ(read_write<LibraryGameTag>(R"({"id":")" + kId + R"("})"), "error: missing field `name`");
  EXPECT_EQ(read_write<GameLanguage>(R"({"name":"fr","interface":true,"subtitles":false})"),
            "error: missing field `full_audio`");
  EXPECT_EQ(read_write<GameLanguage>(R"({"name":"fr","interface":true,"subtitles":"yes","full_audio":true})"),
            "error: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(read_write<GameLanguage>(R"(["fr",true,false,true])"),
            R"({"name":"fr","interface":true,"subtitles":false,"full_audio":true})");
  // A name list fails as a whole when one entry's game lacks its title.
  auto names = json::from_text<std::vector<GameName>>(R"([{"id":")" + kId + R"(","game":{"id":")" + kId +
                                                      R"(","title":"T"}},{"id":")" + kId + R"(","game":{"id":")" + kId +
                                                      R"("}}])");
  ASSERT_FALSE(names.ok());
  EXPECT_EQ(names.error().substr(0, 23), "missing field `title` a");
}

const std::string kDlcHead = R"({"id":")" + kId + R"(","title":"D","description":"x","base_us_price":)";

std::string dlc(const std::string& price, const std::string& more = "") {
  return kDlcHead + price + R"(,"main_image":"m","media_path":[],"markdown_zip_path":"z","publisher":)" + kPub +
         R"(,"dlc_type":"bonus")" + more + "}";
}

TEST(DlcRecord, ReadsWritesAndRefusesUnknownKinds) {
  const std::string w = kDlcHead +
                        R"(10.0,"marketplace_price":null,"main_image":"m","icon":null,"media_path":[],)"
                        R"("markdown_zip_path":"z","publisher":)" +
                        kPub + R"(,"dlc_type":"bonus","files_path":null})";
  const std::string kinds = "one of `dlc`, `expansion`, `bonus`, `content`, `bundle`, `cosmetics`";
  const Case cases[] = {
      {dlc("10"), w},
      {dlc("10", R"(,"promo":1)"), w},
      {replaced(dlc("10"), R"("bonus")", R"({"bonus":null})"), w},
      {replaced(dlc("10"), R"("bonus")", R"("soundtrack")"), "error: unknown variant `soundtrack`, expected " + kinds},
      {replaced(dlc("10"), R"("bonus")", R"("Bonus")"), "error: unknown variant `Bonus`, expected " + kinds},
      {replaced(dlc("10"), R"("bonus")", "null"), "error: expected value"},
      {replaced(dlc("10"), kPub, "null"), "error: invalid type: null, expected struct Publisher"},
      {replaced(dlc("10"), R"("media_path":[],)", ""), "error: missing field `media_path`"},
      {dlc("\"10\""), "error: invalid type: string \"10\", expected f32"},
      {replaced(dlc("10"), R"("title":"D",)", R"("title":"D","title":"E",)"), "error: duplicate field `title`"},
      {R"({"description":"x"})", "error: missing field `id`"},
      {R"([")" + kId + R"(","D","x",10,null,"m",null,[],"z",)" + kPub + R"(,"bonus"])",
       "error: invalid length 11, expected struct DLC with 12 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<DLC>(c.input), c.expected) << c.input;
  // The value form lists keys by bytes and shows the widened price.
  EXPECT_EQ(read_build<DLC>(dlc("9.99")).substr(0, 56), R"({"base_us_price":9.989999771118164,"description":"x","dl)");
}

TEST(GameRequirementsRecord, StorageTypeIsUpperCaseAndGameMayBeNull) {
  const std::string tail =
      R"("storage_type":"SSD","min_storage_size":50,"min_ram":8,"min_cpu":"c","min_gpu":"g","reco_storage_size":60,)"
      R"("reco_ram":16,"reco_cpu":"C","reco_gpu":"G","os":"Linux"})";
  const std::string w = R"({"id":")" + kId + R"(","game":null,)" + tail;
  const Case cases[] = {
      {R"({"id":")" + kId + R"(",)" + tail, w},
      {R"({"id":")" + kId + R"(","game":null,)" + tail, w},
      {R"({"id":")" + kId + R"(",)" + replaced(tail, "SSD", "ssd"),
       "error: unknown variant `ssd`, expected `SSD` or `HDD`"},
      {R"({"id":")" + kId + R"(",)" + replaced(tail, R"("min_ram":8,)", ""), "error: missing field `min_ram`"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<GameRequirements>(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace pq::records
