/*
 * Checks the conversion between JSON and C++ values in both directions. Reading fills the target
 * and returns an error text only on failure, and that text names what was found and what was
 * expected. Writing goes through to_json. The record Pair shows that a described struct uses the
 * same two paths, also inside a vector.
 */
#include <gtest/gtest.h>

#include "framework/payload.hpp"

namespace payload_records {
struct Pair {
  std::string name;
  std::optional<std::int64_t> count;
};
// Has to stay in Pair's namespace: the included headers come before it, so their templates can
// find it only through the type of its argument.
constexpr auto json_describe(pq::json::Of<Pair>) {
  return pq::json::record<Pair>("Pair", pq::json::required("name", &Pair::name),
                                pq::json::optional("count", &Pair::count));
}
}  // namespace payload_records

namespace {

using namespace pq::fw;

TEST(Payload, ReadersNameWhatTheyFound) {
  // An empty text means that the read succeeds. 4294967295 is the largest u32, so one more is an
  // invalid value, while "3.0" is an invalid type even though it is whole. Integers are accepted
  // as f64, negative ones too.
  struct Case {
    const char* json;
    std::string u32_error, f64_error, text_error;
  } cases[] = {
      {"-1", "invalid value: integer `-1`, expected u32", "", "invalid type: integer `-1`, expected a string"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32", "",
       "invalid type: integer `4294967296`, expected a string"},
      {"3.0", "invalid type: floating point `3.0`, expected u32", "",
       "invalid type: floating point `3.0`, expected a string"},
      {"\"60\"", "invalid type: string \"60\", expected u32", "invalid type: string \"60\", expected f64", ""},
      {"true", "invalid type: boolean `true`, expected u32", "invalid type: boolean `true`, expected f64",
       "invalid type: boolean `true`, expected a string"},
      {"[]", "invalid type: sequence, expected u32", "invalid type: sequence, expected f64",
       "invalid type: sequence, expected a string"},
      {"{}", "invalid type: map, expected u32", "invalid type: map, expected f64",
       "invalid type: map, expected a string"},
      {"4294967295", "", "", "invalid type: integer `4294967295`, expected a string"},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.json);
    ASSERT_TRUE(v) << c.json;
    std::uint32_t u = 0;
    double d = 0;
    std::string t;
    // The returned optional holds the error, so value_or("") turns success into the empty text of
    // the table.
    EXPECT_EQ(read_value(*v, u).value_or(""), c.u32_error) << c.json;
    EXPECT_EQ(read_value(*v, d).value_or(""), c.f64_error) << c.json;
    EXPECT_EQ(read_value(*v, t).value_or(""), c.text_error) << c.json;
  }
  std::vector<std::string> list;
  auto v = parse_json(R"(["a", 2])");
  // An element's error is passed on unchanged, with no position added.
  EXPECT_EQ(read_value(*v, list).value_or(""), "invalid type: integer `2`, expected a string");
  std::optional<std::string> maybe = "x";
  // Null is no error for an optional and clears the "x" it held before.
  EXPECT_FALSE(read_value(*parse_json("null"), maybe));
  EXPECT_FALSE(maybe);
}

TEST(Payload, AnswersAsJson) {
  // A whole double keeps its ".0", so it does not turn into an integer in the JSON.
  EXPECT_EQ(to_json(2.0), "2.0");
  EXPECT_EQ(to_json(1.25), "1.25");
  EXPECT_EQ(to_json(0.9), "0.9");
  EXPECT_EQ(to_json(std::optional<std::string>{}), "null");
  EXPECT_EQ(to_json(std::vector<std::string>{"a", "b\""}), "[\"a\",\"b\\\"\"]");
  EXPECT_EQ(to_json("text"), "\"text\"");
}

TEST(Payload, DescribedRecordsReadAndWriteThroughTheirCodec) {
  using payload_records::Pair;
  std::vector<Pair> list;
  ASSERT_FALSE(read_value(*parse_json(R"([{"name":"a","count":2},{"name":"b"}])"), list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, "b");
  EXPECT_FALSE(list[1].count);
  // A count that was absent on reading is written as null, not left out.
  EXPECT_EQ(to_json(list), R"([{"name":"a","count":2},{"name":"b","count":null}])");
  EXPECT_EQ(to_json(std::vector<Pair>{}), "[]");

  // Records longer than the first, past any room made from its size.
  std::vector<Pair> long_list;
  std::string expected = "[";
  // Each name is i letters and a quote that has to be escaped. For i = 2 the expected piece is
  // ,{"name":"xx\"","count":2} and only the first record goes without the comma.
  for (int i = 0; i < 300; ++i) {
    const std::string name = std::string(static_cast<std::size_t>(i), 'x') + "\"";
    long_list.push_back({name, i});
    expected += std::string(i ? "," : "") + R"({"name":")" + std::string(static_cast<std::size_t>(i), 'x') +
                R"(\"","count":)" + std::to_string(i) + "}";
  }
  EXPECT_EQ(to_json(long_list), expected + "]");
  Pair one;
  auto e = read_value(*parse_json(R"({"count":1})"), one);
  ASSERT_TRUE(e);
  EXPECT_NE(e->find("missing field `name`"), std::string::npos) << *e;
}

}  // namespace
