/*
 * Reads a group with one hours condition that omits max, then checks that writing it keeps the key
 * order and adds "max":null.
 */
#include <gtest/gtest.h>

#include "json/codec.hpp"
#include "rule_tree.hpp"

namespace pq::json::testing {
namespace {

TEST(RuleTree, ReadsAndWritesBack) {
  auto g = from_text<RuleGroup>(R"({"logic":"and","conditions":[{"type":"hours","op":"gte","min":1}]})");
  ASSERT_TRUE(g.ok()) << g.error();
  EXPECT_EQ(to_text(*g), R"({"logic":"and","conditions":[{"type":"hours","op":"gte","min":1,"max":null}]})");
}

}  // namespace
}  // namespace pq::json::testing
