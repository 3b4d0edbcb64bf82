// Every command of the catalogue called as the page calls it, through the
// assembled application: each one is reached (no "Command {} not found"),
// and a record taken as an argument is read through its own reader, which
// finds wrong kinds of value in ascending key order.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/command_catalogue.hpp"
#include "bindings/typescript.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "program/catalogue.hpp"
#include "support/catalogue_payloads.hpp"
#include "support/command_app.hpp"

namespace pq::testing {
namespace {

// Whether a JSON string can be a value of `shape`.
bool takes_text(const TypeSet& types, const TypeShape& shape) {
  switch (shape.kind) {
    case ShapeKind::Primitive:
      return shape.primitive == PrimitiveKind::String || shape.primitive == PrimitiveKind::Char;
    case ShapeKind::Nullable:
      return takes_text(types, shape.inner[0]);
    case ShapeKind::Reference:
      return takes_text(types, described(types, shape).shape);
    case ShapeKind::Enum:
      return shape.representation != EnumRepresentation::Internal;
    case ShapeKind::Any:
      return true;
    default:
      return false;
  }
}

// Whether every JSON value can be one of `shape`: nothing is a wrong kind.
bool takes_anything(const TypeSet& types, const TypeShape& shape) {
  if (shape.kind == ShapeKind::Any) return true;
  if (shape.kind == ShapeKind::Nullable) return takes_anything(types, shape.inner[0]);
  if (shape.kind == ShapeKind::Reference) return takes_anything(types, described(types, shape).shape);
  return shape.kind == ShapeKind::Enum && shape.representation == EnumRepresentation::Untagged;
}

// The record of `shape` with every field given a value of the wrong kind
// that its error text repeats: a number for a field that takes text, the
// field's own key as text for every other one. `first` is what the error
// must show: the wrong value of the first key in byte order.
struct WrongRecord {
  json::Value value;
  std::string first_key;
  std::string first_shown;
};
WrongRecord wrong_record(const TypeSet& types, const bindings::TypeDescription& record) {
  WrongRecord out;
  json::Object fields;
  std::vector<std::pair<std::string, std::string>> shown;  // key, as the error shows the value
  std::int64_t n = 7001;
  for (const auto& f : record.shape.fields) {
    if (f.flatten || !f.type_shape() || takes_anything(types, *f.type_shape())) continue;
    std::string key(f.name);
    if (takes_text(types, *f.type_shape())) {
      fields.emplace(key, json::Value(n));
      shown.emplace_back(key, "integer `" + std::to_string(n) + "`");
      ++n;
    } else {
      fields.emplace(key, json::Value(key));
      shown.emplace_back(key, "string \"" + key + "\"");
    }
  }
  std::sort(shown.begin(), shown.end());
  if (!shown.empty()) {
    out.first_key = shown.front().first;
    out.first_shown = shown.front().second;
  }
  out.value = json::Value(std::move(fields));
  return out;
}

// The record an argument takes (itself, nullable or as list elements), or
// nullptr when it takes none.
const bindings::TypeDescription* taken_record(const TypeSet& types, const TypeShape& shape) {
  if (shape.kind == ShapeKind::Nullable || shape.kind == ShapeKind::List) return taken_record(types, shape.inner[0]);
  if (shape.kind != ShapeKind::Reference) return nullptr;
  const auto& d = described(types, shape);
  return d.shape.kind == ShapeKind::Struct ? &d : nullptr;
}

struct CommandSweep : CommandAppTest {
  static ipc::CommandCatalogue& catalogue() {
    static auto* built = new ipc::CommandCatalogue(program::describe_commands(*harness->commands));
    return *built;
  }
};

// An empty payload reaches every command: it answers with its argument
// error, or with what its body does with no argument at all.
TEST_F(CommandSweep, EveryCatalogueCommandIsReached) {
  const auto& cat = catalogue();
  ASSERT_EQ(cat.commands.size(), bindings::command_catalogue_entries().size());
  for (const auto& sig : cat.commands) {
    const std::string name(sig.name);
    SCOPED_TRACE(name);
    auto answer = call(name, "{}");
    const bool not_found = answer.json == rejected("Command " + name + " not found");
    EXPECT_FALSE(not_found) << answer.json;
  }
}

// A record argument whose every field holds the wrong kind of value is
// refused for its first key in byte order, not in declaration order: the
// reader walks the parsed object ("body" is reported before "subject").
TEST_F(CommandSweep, RecordArgumentsReportTheFirstWrongKeyInByteOrder) {
  const auto& cat = catalogue();
  int rows = 0;
  for (const auto& sig : cat.commands) {
    if (!sig.has_body) continue;
    for (std::size_t i = 0; i < sig.arguments.size(); ++i) {
      const auto* record = taken_record(cat.types, sig.arguments[i].type);
      if (!record) continue;
      auto wrong = wrong_record(cat.types, *record);
      if (wrong.first_key.empty()) continue;
      ++rows;
      const std::string name(sig.name);
      SCOPED_TRACE(name + " " + std::string(record->name) + " first key " + wrong.first_key);
      json::Object payload;
      for (std::size_t j = 0; j < sig.arguments.size(); ++j) {
        const auto& a = sig.arguments[j];
        json::Value v = valid_value(cat.types, a.type);
        if (j == i) {
          v = wrong.value;
          if (a.type.kind == ShapeKind::List) v = json::Value(json::Array{std::move(v)});
        }
        payload.emplace(bindings::camel_case(a.name), std::move(v));
      }
      auto answer = call(name, json::to_text(json::Value(std::move(payload))));
      const std::string head = "invalid args `" + bindings::camel_case(sig.arguments[i].name) + "` for command `" +
                               name + "`: invalid type: " + wrong.first_shown + ", expected";
      EXPECT_FALSE(answer.ok);
      const std::string quoted = rejected(head);
      EXPECT_EQ(answer.json.rfind(quoted.substr(0, quoted.size() - 1), 0), 0u) << answer.json;
      break;  // the first record argument is the one reported
    }
  }
  EXPECT_GT(rows, 20);

  // The support ticket, whose declared order puts the subject first.
  auto answer = call("create_support_ticket", R"({"body":{"subject":1,"body":2,"category":3}})");
  EXPECT_NE(answer.json.find("integer `2`"), std::string::npos) << answer.json;
}

}  // namespace
}  // namespace pq::testing
