#include <gtest/gtest.h>

#include <string>

#include "records/discovery.hpp"
#include "records/launch.hpp"
#include "support.hpp"

namespace pq::records {
namespace {

using testing::Case;
using testing::read_write;

TEST(RankResponseRecord, CandidatesDefaultToEmptyButNeverNull) {
  using game_discovery::RankResponse;
  const Case cases[] = {
      {"{}", R"({"candidates":[]})"},
      {R"({"other":[1]})", R"({"candidates":[]})"},
      {"[]", R"({"candidates":[]})"},
      {R"({"candidates":null})", "error: invalid type: null, expected a sequence"},
      {R"({"candidates":[],"candidates":[]})", "error: duplicate field `candidates`"},
      {R"({"candidates":[{"candidate_id":"a","root_option_id":null},{"candidate_id":"a"},["b","r"]]})",
       R"({"candidates":[{"candidate_id":"a","root_option_id":null},{"candidate_id":"a","root_option_id":null},)"
       R"({"candidate_id":"b","root_option_id":"r"}]})"},
      {R"({"candidates":[{"root_option_id":"r"}]})", "error: missing field `candidate_id`"},
      {R"({"candidates":[{"candidate_id":7}]})", "error: invalid type: integer `7`, expected a string"},
      {R"({"candidates":[[]]})", "error: invalid length 0, expected struct RankedCandidate with 2 elements"},
      {"  ", "error: EOF while parsing a value"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<RankResponse>(c.input), c.expected) << c.input;
  // An empty answer body is decoded as null.
  EXPECT_EQ(json::from_value<RankResponse>(json::Value()).error(), "invalid type: null, expected struct RankResponse");
}

TEST(LaunchRecords, PlainReaderAndUninstallAnswer) {
  const Case cases[] = {
      {R"({"kind":"exe","value":"/g/run"})", R"({"kind":"exe","value":"/g/run","args":[]})"},
      {R"({"kind":"uri","value":"x://y","args":["-a","b"]})", R"({"kind":"uri","value":"x://y","args":["-a","b"]})"},
      {R"({"kind":"uri","value":"x://y","args":null})", "error: invalid type: null, expected a sequence"},
      {R"({"kind":"uri","value":"x://y","args":[1]})", "error: invalid type: integer `1`, expected a string"},
      {R"({"kind":"EXE","value":"/g/run"})", "error: unknown variant `EXE`, expected `uri` or `exe`"},
      {R"({"value":"/g/run"})", "error: missing field `kind`"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_write<LaunchSpec>(c.input), c.expected) << c.input;
  EXPECT_FALSE(json::from_text<std::optional<LaunchSpec>>("null")->has_value());

  EXPECT_TRUE(json::from_text<MarkUninstalledResponse>(R"({"id":"g","installed":true,"extra":1})").ok());
  EXPECT_EQ(read_write<MarkUninstalledResponse>(R"({"installed":false})"), "error: missing field `id`");
  EXPECT_EQ(read_write<MarkUninstalledResponse>(R"({"id":"g","installed":null})"),
            "error: invalid type: null, expected a boolean");
}

}  // namespace
}  // namespace pq::records
