/*
 * Checks that text_member gives a value for string members alone, an empty string included,
 * whether it is handed the value or its object.
 */
#include "json/value.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace pq::json {
namespace {

TEST(TextMember, OnlyAStringMemberOfAnObjectIsText) {
  const Value object = *parse(R"({"name":"Ada","empty":"","count":3,"none":null,"list":["x"],"inner":{"name":"x"}})");
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"name", "Ada"},        {"empty", ""},           {"count", std::nullopt},  {"none", std::nullopt},
      {"list", std::nullopt}, {"inner", std::nullopt}, {"absent", std::nullopt},
  };
  for (const auto& [key, want] : cases) {
    EXPECT_EQ(text_member(&object, key), want) << key;
    EXPECT_EQ(text_member(object.as_object(), key), want) << key;
  }
}

TEST(TextMember, NoObjectHasNoMembers) {
  // The text equals the key asked for, and the list holds an object with that member: neither a
  // bare string nor a nested object counts.
  const Value text = "name", list = *parse(R"([{"name":"Ada"}])"), null;
  for (const Value* v : {&text, &list, &null, static_cast<const Value*>(nullptr)})
    EXPECT_EQ(text_member(v, "name"), std::nullopt);
}

}  // namespace
}  // namespace pq::json
