/*
 * Checks how a RuleGroup, a tree of conditions and nested groups, is read from text and from a
 * parsed value, and how it is written back. Most tests put one node inside a fixed outer group,
 * because a fault in a node is reported differently from a fault in the group itself: the node
 * gives one general mismatch message, the outer group names the cause. Text errors end with a line
 * and column, while errors from a parsed value have no position. Separate tests cover key order in
 * request bodies and the nesting limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/codec.hpp"
#include "records/collections.hpp"

namespace pq::records {
namespace {

using json::build_value;
using json::from_text;
using json::from_value;
using json::parse;
using json::to_compact;
using json::to_text;

constexpr const char* kNodeMismatch = "data did not match any variant of untagged enum RuleNode";

std::string group_with(const std::string& node) { return R"({"logic":"and","conditions":[)" + node + "]}"; }

// Reads NODE as the one condition of a group and writes the group back.
std::string round_trip(const std::string& node) {
  auto g = from_text<RuleGroup>(group_with(node));
  if (!g.ok()) return "error: " + g.error();
  std::string text = to_text(*g);
  // The same tree read from a parsed value gives the same text.
  auto v = parse(group_with(node));
  // The parse result is used without a check because the same text has already been read by
  // from_text above.
  auto from_tree = from_value<RuleGroup>(*v);
  // The returned words match no expected output, so a difference between the two ways of reading
  // shows up as a failed comparison for that node.
  if (!from_tree.ok() || to_text(*from_tree) != text) return "value read differs";
  const std::string prefix = R"({"logic":"and","conditions":[)";
  // Cuts off the wrapper: the 29 characters of the prefix in front and the closing "]}" behind.
  // This holds as long as the prefix equals the one in group_with.
  return text.substr(prefix.size(), text.size() - prefix.size() - 2);
}

// Left-off members are filled in when written: `max` and `days` as null, `values` as an empty
// list. Unknown keys such as `note` are dropped. A node with `logic` and `conditions` is read as a
// group even when it also has a `type`.
TEST(RuleTree, ConditionsReadAndWriteBackWithEveryField) {
  struct Case {
    const char* node;
    const char* written;
  };
  const Case cases[] = {
      {R"({"type":"hours","op":"gte","min":1})", R"({"type":"hours","op":"gte","min":1,"max":null})"},
      {R"({"type":"hours","op":"between","min":1,"max":null})",
       R"({"type":"hours","op":"between","min":1,"max":null})"},
      {R"({"min":2,"max":5,"op":"between","type":"hours"})", R"({"type":"hours","op":"between","min":2,"max":5})"},
      {R"({"type":"source","value":"x"})", R"({"type":"source","values":[],"value":"x"})"},
      {R"({"type":"sync_state"})", R"({"type":"sync_state","values":[]})"},
      {R"({"type":"installed","value":true,"note":"x"})", R"({"type":"installed","value":true})"},
      {R"({"type":"last_played","op":"before","date":"2024-01-31"})",
       R"({"type":"last_played","op":"before","days":null,"date":"2024-01-31"})"},
      {R"({"type":"friend","match":"any","friend_ids":["f"],"status":"owns"})",
       R"({"type":"friend","match":"any","friend_ids":["f"],"status":"owns"})"},
      {R"({"type":"rating","op":"between","value":9})", R"({"type":"rating","op":"between","value":9})"},
      {R"({"logic":"or","conditions":[],"type":"tag"})", R"({"logic":"or","conditions":[]})"},
      {R"({"logic":"none","conditions":[{"logic":"or","conditions":[]}]})",
       R"({"logic":"none","conditions":[{"logic":"or","conditions":[]}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(round_trip(c.node), c.written) << c.node;
}

// The message stays the same whatever is wrong: a missing list, a type in the wrong case, a null
// where an absent key would do, or a fault one group deeper. Ratings must be written as integers,
// so even 4.0 is refused.
TEST(RuleTree, AnyBadNodeIsReportedAsTheNodeMismatch) {
  const char* bad[] = {
      R"({"logic":"and"})",
      R"({"type":"Tag","match":"any","names":[]})",
      R"({"type":"tag","match":"any"})",
      R"({"type":"source","values":null})",
      R"({"type":"rating","op":"gte","value":4.5})",
      R"({"type":"rating","op":"gte","value":4.0})",
      R"({"type":"hours","op":"gte","min":2147483648})",
      R"("tag")",
      R"({"logic":"and","conditions":[{"type":"nope"}]})",
  };
  for (const char* node : bad) {
    auto g = from_text<RuleGroup>(group_with(node));
    ASSERT_FALSE(g.ok()) << node;
    EXPECT_EQ(g.error().substr(0, g.error().find(" at line")), kNodeMismatch) << node;
    auto v = from_value<RuleGroup>(*parse(group_with(node)));
    ASSERT_FALSE(v.ok()) << node;
    EXPECT_EQ(v.error(), kNodeMismatch) << node;
  }
  // A key given twice fails in text; a parsed value holds each key once.
  for (const char* node : {R"({"type":"tag","type":"tag","match":"any","names":[]})",
                           R"({"type":"installed","value":true,"value":true})"}) {
    // 56 is the length of kNodeMismatch, so the position after it is ignored.
    EXPECT_EQ(from_text<RuleGroup>(group_with(node)).error().substr(0, 56), kNodeMismatch) << node;
    EXPECT_TRUE(from_value<RuleGroup>(*parse(group_with(node))).ok()) << node;
  }
  // The position is where the bad node ended.
  EXPECT_EQ(from_text<RuleGroup>(group_with(R"({"logic":"and"})")).error(),
            std::string(kNodeMismatch) + " at line 1 column 44");
}

// For the outer group the column tells where reading stopped: 15 is the closing brace of the first
// text, and 22 is the end of the second `logic` key.
TEST(RuleTree, TheGroupsOwnFailuresNameTheirCause) {
  EXPECT_EQ(from_text<RuleGroup>(R"({"logic":"and"})").error(), "missing field `conditions` at line 1 column 15");
  EXPECT_EQ(from_text<RuleGroup>(R"("and")").error(),
            "invalid type: string \"and\", expected struct RuleGroup at line 1 column 5");
  EXPECT_EQ(from_text<RuleGroup>(R"({"logic":"and","logic":"or","conditions":[]})").error(),
            "duplicate field `logic` at line 1 column 22");
  EXPECT_EQ(from_value<RuleGroup>(*parse(R"({"logic":"and","conditions":null})")).error(),
            "invalid type: null, expected a sequence");
}

// A rules argument arrives as a parsed value, whose members come in key order.
TEST(RuleTree, RulesArgumentsReadFromTheParsedPayload) {
  struct Case {
    const char* rules;
    const char* result;
  };
  // With both members wrong, the error is about `conditions`, since that key sorts before `logic`
  // and is read first. An empty `logic` is accepted, and the two-element array form works too.
  const Case cases[] = {
      {R"({"logic":"","conditions":[]})", R"({"logic":"","conditions":[]})"},
      {R"(["and",[]])", R"({"logic":"and","conditions":[]})"},
      {R"({"conditions":[]})", "error: missing field `logic`"},
      {R"({})", "error: missing field `logic`"},
      {R"({"logic":1,"conditions":1})", "error: invalid type: integer `1`, expected a sequence"},
      {R"(["and"])", "error: invalid length 1, expected struct RuleGroup with 2 elements"},
      {R"(null)", "error: invalid type: null, expected struct RuleGroup"},
  };
  for (const Case& c : cases) {
    auto g = from_value<RuleGroup>(*parse(c.rules));
    EXPECT_EQ(g.ok() ? to_text(*g) : "error: " + g.error(), c.result) << c.rules;
  }
}

// The value form sorts keys at each level, so `conditions` comes before `logic` and `max` before
// `min`, whereas to_text keeps the record's order.
TEST(RuleTree, RequestBodiesOrderKeysByBytes) {
  auto g = from_text<RuleGroup>(group_with(R"({"type":"hours","op":"gte","min":1})"));
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(to_compact(build_value(*g)),
            R"({"conditions":[{"max":null,"min":1,"op":"gte","type":"hours"}],"logic":"and"})");
}

TEST(RuleTree, GroupsNestToTheReadersLimit) {
  // Each group takes two levels: its object and its list of conditions.
  auto nested = [](int groups) {
    std::string s = R"({"logic":"or","conditions":[]})";
    // Starts at 1 because the innermost group already counts as one.
    for (int i = 1; i < groups; ++i) s = group_with(s);
    return s;
  };
  // 63 groups take 126 levels and are read both ways; one more makes 128 and fails. The last check
  // compares the first 24 characters, the message without its position.
  auto ok = from_text<RuleGroup>(nested(63));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(to_text(*ok), nested(63));
  EXPECT_TRUE(from_value<RuleGroup>(*parse(nested(63))).ok());
  auto deep = from_text<RuleGroup>(nested(64));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().substr(0, 24), "recursion limit exceeded");
}

}  // namespace
}  // namespace pq::records
