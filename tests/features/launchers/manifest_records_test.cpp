/*
 * Checks which JSON texts json::from_text accepts for the two launcher records, EpicApp and
 * InstanceFile. Each test runs a table of named texts through the parser and compares success or
 * failure, then looks at the values a few texts produce. EpicApp has three required keys, while
 * InstanceFile accepts an empty object.
 */
#include "launchers/manifest_records.hpp"

#include <gtest/gtest.h>

namespace pq::launchers {
namespace {

TEST(EpicAppRecord, Table) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
  };
  // A key the record does not name may hold any value, but a key it does name may appear once at
  // most. Text after the first value fails unless it is white space.
  const std::vector<Case> cases = {
      {"required keys only", R"({"CatalogItemId":"c","DisplayName":"d","AppName":"a"})", true},
      {"nulls", R"({"CatalogItemId":"c","DisplayName":"d","AppName":"a","InstallLocation":null,"InstallSize":null})",
       true},
      {"no AppName", R"({"CatalogItemId":"c","DisplayName":"d"})", false},
      {"number for text", R"({"CatalogItemId":1,"DisplayName":"d","AppName":"a"})", false},
      {"a named key twice", R"({"CatalogItemId":"c","DisplayName":"d","AppName":"a","AppName":"b"})", false},
      {"unknown keys of any kind", R"({"CatalogItemId":"c","X":{"y":[1,{}]},"DisplayName":"d","AppName":"a"})", true},
      {"a second value", R"({"CatalogItemId":"c","DisplayName":"d","AppName":"a"} {})", false},
      {"white space around", "  {\"CatalogItemId\":\"c\",\"DisplayName\":\"d\",\"AppName\":\"a\"}\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(json::from_text<EpicApp>(c.text).ok(), c.ok) << c.name;
  // Row 0 holds just the required keys, so the optional fields must come out as nullopt. Keep that
  // row first, because it is picked by position.
  auto bare = json::from_text<EpicApp>(cases[0].text).value();
  EXPECT_EQ(bare.InstallLocation, std::nullopt);
  EXPECT_EQ(bare.InstallSize, std::nullopt);
  auto text_size =
      json::from_text<EpicApp>(R"({"CatalogItemId":"c","DisplayName":"d","AppName":"a","InstallSize":"12"})");
  ASSERT_TRUE(text_size.ok());
  // InstallSize keeps the kind of JSON value it was given: "12" stays text and 12 stays a number,
  // so turning it into a size is left to the reader of the record.
  EXPECT_TRUE(text_size->InstallSize->is_string());
  auto number_size =
      json::from_text<EpicApp>(R"({"CatalogItemId":"c","DisplayName":"d","AppName":"a","InstallSize":12})");
  ASSERT_TRUE(number_size.ok());
  EXPECT_TRUE(number_size->InstallSize->is_number());
}

TEST(InstanceFileRecord, Table) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
  };
  // Numbers must be written as plain unsigned integers: 1e3 fails although its value is whole.
  // 18446744073709551615 is 2^64 - 1, the largest value 64 unsigned bits hold.
  const std::vector<Case> cases = {
      {"empty", "{}", true},
      {"all keys",
       R"({"gameTypeID":432,"name":"n","guid":"g","installedModpack":{"thumbnailUrl":"https://t",)"
       R"("gameInstanceID":"i","gameID":18446744073709551615}})",
       true},
      {"fraction", R"({"gameTypeID":1.5})", false},
      {"negative", R"({"gameTypeID":-1})", false},
      {"exponent", R"({"gameTypeID":1e3})", false},
      {"text for a number", R"({"gameTypeID":"432"})", false},
      {"null modpack", R"({"installedModpack":null})", true},
      {"modpack of another kind", R"({"installedModpack":[]})", false},
      {"broken modpack", R"({"installedModpack":{"gameID":-2}})", false},
      {"name twice", R"({"name":"a","name":"b"})", false},
      {"keys in another case", R"({"Name":"a","GUID":"b"})", true},
      {"a second value", "{} {}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::from_text<InstanceFile>(c.text).ok(), c.ok) << c.name;
  auto other_case = json::from_text<InstanceFile>(R"({"Name":"a","GUID":"b"})").value();
  // Key names match by exact letter case. "Name" and "GUID" count as unknown keys and are passed
  // over, which leaves a record equal to a default one.
  EXPECT_EQ(other_case, InstanceFile{});
  EXPECT_EQ(json::from_text<InstanceFile>(R"({"installedModpack":null})").value().installedModpack, std::nullopt);
}

}  // namespace
}  // namespace pq::launchers
