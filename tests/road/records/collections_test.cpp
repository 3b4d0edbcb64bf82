#include <gtest/gtest.h>

#include <string>

#include "records/collections.hpp"
#include "support.hpp"

namespace pq::records {
namespace {

using testing::Case;
using testing::read_write;

const std::string kCollectionId = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
const std::string kTimes = R"("created_at":"2024-05-01T10:30:00+01:00","updated_at":"2024-05-01T09:30:00.120Z")";

std::string collection(const std::string& kind, const std::string& more = "") {
  return R"({"id":")" + kCollectionId + R"(","name":"N","kind":)" + kind + R"(,"sort_order":2)" + more +
         R"(,"game_count":4,)" + kTimes + "}";
}
std::string collection_written(const std::string& kind, const std::string& rules = "null",
                               const std::string& items = "[]") {
  return R"({"id":")" + kCollectionId + R"(","name":"N","kind":")" + kind + R"(","sort_order":2,"rules":)" + rules +
         R"(,"manual_items":)" + items +
         R"(,"game_count":4,"created_at":"2024-05-01T09:30:00Z","updated_at":"2024-05-01T09:30:00.120Z"})";
}

TEST(LibraryCollectionRecord, ReadsAndWritesItsNineKeys) {
  const std::string kinds = "one of `smart`, `manual`, `hybrid`";
  const Case cases[] = {
      {collection(R"("smart")"), collection_written("smart")},
      {collection(R"({"hybrid":null})"), collection_written("hybrid")},
      {collection(R"("smart")", R"(,"rules":null)"), collection_written("smart")},
      {collection(R"("smart")", R"(,"rules":{"logic":"xor","conditions":[]})"),
       collection_written("smart", R"({"logic":"xor","conditions":[]})")},
      {collection(R"("manual")", R"(,"manual_items":[{"role":"include"}])"),
       collection_written("manual", "null", R"([{"owned_game_id":null,"external_game_id":null,"role":"include"}])")},
      {collection(R"("smart")", R"(,"manual_items":null)"), "error: invalid type: null, expected a sequence"},
      {collection(R"("Smart")"), "error: unknown variant `Smart`, expected " + kinds},
      {R"({"id":")" + kCollectionId + R"(","name":"N","kind":"smart","sort_order":2,)" + kTimes + "}",
       "error: missing field `game_count`"},
      {R"({"kind":"smart","sort_order":2,"game_count":4,)" + kTimes + "}", "error: missing field `id`"},
      {R"({"id":")" + kCollectionId +
           R"(","name":"N","kind":"smart","sort_order":2,"game_count":4,)"
           R"("created_at":"2024-05-01T10:30:00","updated_at":"2024-05-01T10:30:00Z"})",
       "error: premature end of input"},
      {R"([")" + kCollectionId + R"(","N","smart",2])",
       "error: invalid length 6, expected struct LibraryCollection with 9 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<LibraryCollection>(c.input), c.expected) << c.input;
}

TEST(CollectionManualItemRecord, IdsAreOptionalAndTheRoleIsExact) {
  const std::string w = R"({"owned_game_id":")" + kCollectionId + R"(","external_game_id":null,"role":"exclude"})";
  const Case cases[] = {
      {R"({"owned_game_id":"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B","role":"exclude"})", w},
      {R"({"owned_game_id":")" + kCollectionId + R"(","external_game_id":")" + kCollectionId + R"(","role":"include"})",
       R"({"owned_game_id":")" + kCollectionId + R"(","external_game_id":")" + kCollectionId +
           R"(","role":"include"})"},
      {R"({"role":"inc"})", "error: unknown variant `inc`, expected `include` or `exclude`"},
      {R"({"role":"Include"})", "error: unknown variant `Include`, expected `include` or `exclude`"},
      {R"({"owned_game_id":null})", "error: missing field `role`"},
      {R"({"role":"include","role":"exclude"})", "error: duplicate field `role`"},
      {R"({"owned_game_id":"x","role":"include"})",
       "error: UUID parsing failed: invalid length 1: expected 32 hex digits or the 36-character hyphenated form"},
      {R"([null,null])", "error: invalid length 2, expected struct CollectionManualItem with 3 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<CollectionManualItem>(c.input), c.expected) << c.input;
}

TEST(CollectionPreviewRecord, SampleIsRequired) {
  EXPECT_EQ(read_write<CollectionPreview>(R"({"count":0,"sample":[]})"), R"({"count":0,"sample":[]})");
  EXPECT_EQ(read_write<CollectionPreview>(R"({"count":3})"), "error: missing field `sample`");
  EXPECT_EQ(read_write<CollectionPreview>(R"({"count":1,"sample":[{"id":")" + kCollectionId + R"("}]})"),
            "error: missing field `installed`");
}

TEST(CollectionBodies, KeysComeOutInByteOrder) {
  CollectionManualItem item{std::nullopt, std::nullopt, CollectionItemRole::Include};
  CreateCollectionBody create{"Mine", CollectionKind::Manual, std::nullopt, {}, std::nullopt};
  EXPECT_EQ(json::to_compact(json::build_value(create)),
            R"({"kind":"manual","manual_items":[],"name":"Mine","sort_order":null})");
  create.manual_items.push_back(item);
  create.rules = RuleGroup{"and", {}};
  create.sort_order = 3;
  EXPECT_EQ(json::to_compact(json::build_value(create)),
            R"({"kind":"manual","manual_items":[{"external_game_id":null,"owned_game_id":null,"role":"include"}],)"
            R"("name":"Mine","rules":{"conditions":[],"logic":"and"},"sort_order":3})");

  UpdateCollectionBody rename{std::string("New"), std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_compact(json::build_value(rename)),
            R"({"kind":null,"name":"New","rules":null,"sort_order":null})");
  UpdateCollectionBody cleared{std::nullopt, std::nullopt, std::optional<RuleGroup>(), std::nullopt};
  EXPECT_EQ(json::to_compact(json::build_value(cleared)),
            R"({"kind":null,"name":null,"rules":null,"sort_order":null})");

  PreviewCollectionBody preview{CollectionKind::Smart, std::nullopt, {}};
  EXPECT_EQ(json::to_compact(json::build_value(preview)), R"({"kind":"smart","manual_items":[]})");
  EXPECT_EQ(json::to_compact(json::build_value(SetCollectionItemsBody{{item}})),
            R"({"manual_items":[{"external_game_id":null,"owned_game_id":null,"role":"include"}]})");
  EXPECT_EQ(json::to_compact(json::build_value(SetFavoriteForm{true, "not-a-uuid"})),
            R"({"id":"not-a-uuid","is_favorite":true})");
}

}  // namespace
}  // namespace pq::records
