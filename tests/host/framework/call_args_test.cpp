/*
 * Checks how a command reads named arguments from its call: a JSON body is parsed and its members
 * looked up by key, while failures carry the key and the command name. The tests build the call
 * with call(), wrap it in CallArgs and compare either the value or the full error text.
 */
#include "framework/call_args.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace pq::fw {
namespace {

Invoke call(InvokeBody body) {
  Invoke invoke;
  invoke.message.command = "plugin:window|set_size";
  invoke.message.body = std::move(body);
  return invoke;
}

TEST(CallArgs, ReadsMembersAbsentOrNullAsNone) {
  Invoke invoke = call(std::string(R"({"label":"main","code":7,"none":null})"));
  CallArgs args(invoke);
  EXPECT_EQ(*args.optional<std::string>("label"), std::optional<std::string>("main"));
  EXPECT_EQ(*args.optional<std::int32_t>("code"), std::optional<std::int32_t>(7));
  EXPECT_EQ(*args.optional<std::string>("none"), std::nullopt);
  EXPECT_EQ(*args.optional<std::string>("absent"), std::nullopt);
  EXPECT_EQ(*args.member("absent"), nullptr);
  // A member that is null is still found, so member() gives a pointer to it, while an absent one
  // gives nullptr. optional() folds both into nullopt.
  ASSERT_NE(*args.member("none"), nullptr);

  Invoke array = call(std::string("[1]"));  // not an object: nothing is named
  EXPECT_EQ(*CallArgs(array).member("label"), nullptr);
}

TEST(CallArgs, FailureTextsNameTheKeyAndTheCommand) {
  struct Case {
    InvokeBody body;
    std::string error;
  } cases[] = {
      {std::string(R"({"label":5})"),
       "invalid args `label` for command `plugin:window|set_size`: invalid type: integer `5`, expected a string"},
      {std::string("{"), ""},  // the reader's own text follows the prefix
      {Bytes{1, 2},
       "command plugin:window|set_size expected a value for key label but the IPC call used a bytes payload"},
  };
  for (auto& c : cases) {
    Invoke invoke = call(c.body);
    auto got = CallArgs(invoke).optional<std::string>("label");
    ASSERT_FALSE(got.ok());
    // An empty expected text marks the malformed body, whose error ends in the JSON reader's
    // words, so only the prefix is compared.
    if (c.error.empty())
      EXPECT_TRUE(got.error().starts_with("invalid args `label` for command `plugin:window|set_size`: "))
          << got.error();
    else
      EXPECT_EQ(got.error(), c.error);
  }
  Invoke invoke = call(std::string("{}"));
  EXPECT_EQ(CallArgs(invoke).missing("label"), "command plugin:window|set_size missing required key label");
}

}  // namespace
}  // namespace pq::fw
