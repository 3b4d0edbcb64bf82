// The mod records as the backend sends them and as the page receives them.
#include <gtest/gtest.h>

#include <string>

#include "mods/records.hpp"

namespace pq::mods {
namespace {

// The written record, or "error: " and the reader's text.
template <class T>
std::string round_trip(const std::string& text) {
  auto r = json::from_text<T>(text);
  if (!r.ok()) return "error: " + r.error();
  return json::to_text(*r);
}

const std::string kReviewIn = R"({"id":"r1","user":"Ann","recommend":true,"date":"2 days ago","helpful":3})";
const std::string kReviewOut =
    R"({"id":"r1","user":"Ann","avatar":null,"recommend":true,"date":"2 days ago","text":"","helpful":3,"voted":false})";

// A mod with every required key; `extra` lands before the closing brace.
std::string mod_in(const std::string& extra = "") {
  return R"({"id":"m1","title":"T","author":"A","category":"Maps","verified":true,"cover":"c.png","shots":[],)"
         R"("positive":87,"reviews":4,"downloads":1200,"size":3,"version":"1.0","updated":"today","installed":false,)"
         R"("active":false,"updateAvailable":false,"conflicts":["m2"],"short":"s","long":"l","changelog":"c",)"
         R"("reviewsList":[)" +
         kReviewIn + "]" + extra + "}";
}
const std::string kModOut =
    R"({"id":"m1","title":"T","author":"A","category":"Maps","verified":true,"cover":"c.png","shots":[],)"
    R"("positive":87,"reviews":4,"downloads":1200,"size":3.0,"version":"1.0","updated":"today","installed":false,)"
    R"("active":false,"order":null,"updateAvailable":false,"requires":null,"conflicts":["m2"],"short":"s","long":"l",)"
    R"("changelog":"c","reviewsList":[)" +
    kReviewOut + "]}";

std::string without(std::string text, const std::string& piece) {
  const auto at = text.find(piece);
  EXPECT_NE(at, std::string::npos) << piece;
  return text.erase(at, piece.size());
}

TEST(ModRecords, ModsAreWrittenWithEveryKeyAndFailWhole) {
  EXPECT_EQ(round_trip<Mod>(mod_in()), kModOut);
  EXPECT_EQ(round_trip<Mod>(mod_in(R"(,"order":null,"requires":null,"update_available":true,"extra":1)")), kModOut);
  std::string placed = kModOut;
  placed.replace(placed.find(R"("order":null)"), 12, R"("order":2)");
  placed.replace(placed.find(R"("requires":null)"), 15, R"("requires":"m0")");
  EXPECT_EQ(round_trip<Mod>(mod_in(R"(,"order":2,"requires":"m0")")), placed);
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {without(mod_in(), R"("updateAvailable":false,)"), "missing field `updateAvailable`"},
      {without(without(mod_in(), R"("title":"T",)"), R"("version":"1.0",)"), "missing field `title`"},
      {mod_in(R"(,"positive":87.5)"), "duplicate field `positive`"},
      {without(mod_in(), R"("positive":87,)").insert(1, R"("positive":87.5,)"), "expected i32"},
      {without(mod_in(), R"("downloads":1200,)").insert(1, R"("downloads":2147483648,)"), "expected i32"},
      {without(mod_in(), R"("shots":[],)").insert(1, R"("shots":null,)"), "invalid type: null"},
      // One review without its date fails the whole mod.
      {without(mod_in(), R"("date":"2 days ago",)"), "missing field `date`"},
      {R"(["m1"])", "struct Mod with 23 elements"},
  };
  for (const Case& c : cases)
    EXPECT_NE(round_trip<Mod>(c.text).find(c.error), std::string::npos) << c.text << " -> " << round_trip<Mod>(c.text);
}

TEST(ModRecords, SizesAndReviewDefaults) {
  const auto sized = [](const std::string& size) {
    std::string out = round_trip<Mod>(without(mod_in(), R"("size":3,)").insert(1, "\"size\":" + size + ","));
    const auto at = out.find("\"size\":");
    return out.substr(at + 7, out.find(',', at) - at - 7);
  };
  EXPECT_EQ(sized("1.23456789"), "1.2345679");
  EXPECT_EQ(sized("1e39"), "null");
  EXPECT_EQ(sized("1.5"), "1.5");

  struct Case {
    std::string text, written;
  };
  const Case cases[] = {
      {kReviewIn, kReviewOut},
      {R"(["r1","Ann",null,true,"2 days ago","",3])", kReviewOut},
      {R"({"id":"r1","user":"Ann","avatar":"a.png","recommend":false,"date":"d","text":"ok","helpful":-1,"voted":true})",
       R"({"id":"r1","user":"Ann","avatar":"a.png","recommend":false,"date":"d","text":"ok","helpful":-1,"voted":true})"},
      {without(kReviewIn, R"(,"helpful":3)"), "error: missing field `helpful`"},
  };
  for (const Case& c : cases) EXPECT_EQ(round_trip<ModReview>(c.text).rfind(c.written, 0), 0u) << c.text;
  for (const char* bad : {R"({"id":"r1","user":"A","recommend":true,"date":"d","text":null,"helpful":1})",
                          R"({"id":"r1","user":"A","recommend":true,"date":"d","helpful":1,"voted":null})",
                          R"(["r1","A",null,true,"d",1])"})
    EXPECT_EQ(round_trip<ModReview>(bad).rfind("error: ", 0), 0u) << bad;
  EXPECT_NE(round_trip<ModReview>("[]").find("struct ModReview with 8 elements"), std::string::npos);
}

TEST(ModRecords, InstallStateDetailAndAnswers) {
  EXPECT_EQ(round_trip<ModInstallState>(R"({"id":"m1","installed":true,"active":true})"),
            R"({"id":"m1","installed":true,"active":true,"order":null,"updateAvailable":false})");
  EXPECT_EQ(
      round_trip<ModInstallState>(R"({"id":"m1","installed":true,"active":true,"update_available":true,"order":-2})"),
      R"({"id":"m1","installed":true,"active":true,"order":-2,"updateAvailable":false})");
  EXPECT_EQ(round_trip<ModInstallState>(R"(["m1",true,false,null])"),
            R"({"id":"m1","installed":true,"active":false,"order":null,"updateAvailable":false})");
  for (const char* bad : {R"({"id":"m1","installed":true,"active":true,"updateAvailable":null})",
                          R"({"id":"m1","installed":true,"active":true,"order":2147483648})", R"(["m1",true,false])"})
    EXPECT_EQ(round_trip<ModInstallState>(bad).rfind("error: ", 0), 0u) << bad;
  EXPECT_NE(round_trip<ModInstallState>(R"(["m1"])").find("struct ModInstallState with 5 elements"), std::string::npos);

  EXPECT_EQ(round_trip<ModDetail>(R"({"id":"m1","long":"L","changelog":"C","reviewsList":[]})"),
            R"({"id":"m1","long":"L","changelog":"C","reviewsList":[]})");
  EXPECT_NE(round_trip<ModDetail>(R"({"id":"m1","long":"L","reviewsList":[]})").find("missing field `changelog`"),
            std::string::npos);
  EXPECT_EQ(round_trip<HelpfulResponse>(R"({"voted":true,"helpful":3,"x":1})"), R"({"helpful":3,"voted":true})");
  EXPECT_NE(round_trip<AddReviewResponse>(R"({"positive":80,"reviews":5})").find("missing field `review`"),
            std::string::npos);
  EXPECT_NE(round_trip<TrendingModsResponse>(R"({"mods":[{"id":"m","title":"t","author":"a","cover":"c",)"
                                             R"("downloads":1.5,"game_id":"g","game_title":"G"}]})")
                .find("error: "),
            std::string::npos);
}

TEST(ModRecords, TheReviewBodyTakesTextAsADefault) {
  struct Case {
    std::string payload, body;
  };
  const Case cases[] = {
      {R"({"recommend":true})", R"({"recommend":true,"text":""})"},
      {R"({"recommend":false,"text":"  meh  ","x":1})", R"({"recommend":false,"text":"  meh  "})"},
      {"[false]", R"({"recommend":false,"text":""})"},
      {R"({"recommend":true,"text":null})", "error: "},
      {R"({"text":"t"})", "error: missing field `recommend`"},
      {R"({"recommend":"yes"})", "error: "},
      {R"([true,"a",1])", "error: "},
  };
  for (const Case& c : cases) EXPECT_EQ(round_trip<AddReviewBody>(c.payload).rfind(c.body, 0), 0u) << c.payload;
}

}  // namespace
}  // namespace pq::mods
