// What one command registration tells the catalogue.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ipc/dispatcher.hpp"

namespace pq::ipc::sigfixture {

struct Item {
  std::string id;
  std::optional<std::int32_t> count;
};
constexpr auto json_describe(json::Of<Item>) {
  using R = Item;
  return json::record<R>("Item", json::required("id", &R::id), json::optional("count", &R::count));
}
// The dispatcher reads and writes its values with the payload helpers.
inline std::string to_json(const Item& item) { return fmt::format("{{\"id\":{}}}", fw::to_json(item.id)); }
// Ignores the JSON and leaves the Item as it was. The tests here only describe commands and never
// run one, so the helper just has to exist for the registrations to compile.
inline std::optional<std::string> read_value(const fw::JsonValue&, Item&) { return std::nullopt; }

// Has no json_describe on purpose of its role: it is passed to commands only as State, which never
// enters a signature.
struct Counter {
  int n = 0;
};

}  // namespace pq::ipc::sigfixture

namespace pq::ipc {
namespace {

using bindings::CommandResult;
using bindings::CommandSignature;
using bindings::PrimitiveKind;
using bindings::TypeSet;
using bindings::TypeShape;
using sigfixture::Counter;
using sigfixture::Item;

// Finds the registration by name, copies its name and async flag, and lets its describer fill in
// the arguments and the result. Named types met on the way are entered into the caller's set, so
// successive calls on one set add up. An unknown name records a failure and returns an empty
// signature without ending the test.
CommandSignature describe(const CommandTable& table, std::string_view name, TypeSet& set) {
  for (const auto& d : table.describers()) {
    if (d.name != name) continue;
    CommandSignature sig;
    sig.name = d.name;
    sig.is_async = d.is_async;
    d.describe(sig, set);
    return sig;
  }
  ADD_FAILURE() << name << " not registered";
  return {};
}

TypeShape item_ref() { return TypeShape::to(bindings::type_ref<Item>()); }
TypeShape text() { return TypeShape::of(PrimitiveKind::String); }

TEST(CommandSignature, PayloadArgumentsInOrderStateLeftOut) {
  CommandTable table;
  // The binders after the handler match its parameters one by one. Of the four, only the two Arg
  // binders, page and filter_item, show up as arguments, in that order.
  table.add_sync(
      "list_items",
      [](fw::AppHandle, Counter&, std::int32_t, std::optional<Item>) -> Result<std::vector<Item>> {
        return std::vector<Item>{};
      },
      AppArg{}, State<Counter>{"counter"}, Arg<std::int32_t>{"page"}, Arg<std::optional<Item>>{"filter_item"});
  TypeSet set;
  auto sig = describe(table, "list_items", set);
  EXPECT_FALSE(sig.is_async);
  ASSERT_EQ(sig.arguments.size(), 2u);
  EXPECT_EQ(sig.arguments[0].name, "page");
  EXPECT_EQ(sig.arguments[0].type, TypeShape::of(PrimitiveKind::I32));
  EXPECT_EQ(sig.arguments[1].name, "filter_item");
  EXPECT_EQ(sig.arguments[1].type, TypeShape::nullable(item_ref()));
  ASSERT_TRUE(sig.result);
  EXPECT_EQ(sig.result->form, CommandResult::Form::Fallible);
  EXPECT_EQ(sig.result->ok, TypeShape::list(item_ref()));
  EXPECT_EQ(sig.result->error, text());
  // Item is reached twice, through filter_item and through the result list, but has a single
  // entry.
  EXPECT_EQ(set.size(), 1u);
  EXPECT_NE(set.find(bindings::type_key<Item>()), nullptr);
  // Describing again enters nothing new.
  describe(table, "list_items", set);
  EXPECT_EQ(set.size(), 1u);
}

TEST(CommandSignature, ResultForms) {
  CommandTable table;
  // A Status handler carries no value, so its signature is fallible with a unit ok type.
  table.add_sync(
      "do_nothing", [](Counter&) -> Status { return {}; }, State<Counter>{"counter"});
  // RawJson says nothing about its content, so answers names the type to describe. That also
  // changes the form to Value, although the handler itself returns a Result.
  table
      .add_sync(
          "peek_item", [](Counter&) -> Result<RawJson> { return RawJson{"null"}; }, State<Counter>{"counter"})
      .answers<std::optional<Item>>();
  table
      .add_sync(
          "log_item", [](const std::string&) -> Result<Item> { return Item{}; }, Arg<std::string>{"line"})
      .no_result();
  // The id is taken by value, so the coroutine owns the string for as long as it runs.
  table.add_async(
      "fetch_name", [](std::string id) -> rt::Task<Result<std::string>> { co_return id; }, Arg<std::string>{"item_id"});

  TypeSet set;
  auto none = describe(table, "do_nothing", set);
  EXPECT_TRUE(none.arguments.empty());
  ASSERT_TRUE(none.result);
  EXPECT_EQ(none.result->form, CommandResult::Form::Fallible);
  EXPECT_TRUE(none.result->ok.is_unit());

  auto fetch = describe(table, "fetch_name", set);
  EXPECT_TRUE(fetch.is_async);
  ASSERT_TRUE(fetch.result);
  EXPECT_EQ(fetch.result->ok, text());

  // No result: the body's own answer type is not described or entered.
  auto log = describe(table, "log_item", set);
  EXPECT_FALSE(log.result);
  ASSERT_EQ(log.arguments.size(), 1u);
  // This count relies on the order of the calls: the three commands described so far involve only
  // strings and unit, which add no entries. peek_item has to come last because it enters Item.
  EXPECT_EQ(set.size(), 0u);

  auto peek = describe(table, "peek_item", set);
  ASSERT_TRUE(peek.result);
  EXPECT_EQ(peek.result->form, CommandResult::Form::Value);
  EXPECT_EQ(peek.result->ok, TypeShape::nullable(item_ref()));
  EXPECT_EQ(set.size(), 1u);
}

}  // namespace
}  // namespace pq::ipc
