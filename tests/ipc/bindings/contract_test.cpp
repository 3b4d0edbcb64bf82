// Every registered command against the signature promised for it: its mode,
// its payload arguments and its result form, in the catalogue and in the
// generated web binding.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bindings/typescript.hpp"
#include "command_contracts.hpp"
#include "core/fs.hpp"
#include "program/catalogue.hpp"
#include "program/commands.hpp"
#include "support/test_paths.hpp"

namespace pq::ipc {
namespace {

using bindings::CommandResult;
using bindings::PrimitiveKind;
using bindings::ShapeKind;
using bindings::TypeShape;
using testing::CommandContract;
using testing::ResultForm;

std::string primitive(PrimitiveKind kind) {
  switch (kind) {
    case PrimitiveKind::I32:
      return "i32";
    case PrimitiveKind::U32:
      return "u32";
    case PrimitiveKind::I64:
      return "i64";
    case PrimitiveKind::U64:
      return "u64";
    case PrimitiveKind::F64:
      return "f64";
    case PrimitiveKind::Bool:
      return "bool";
    case PrimitiveKind::String:
      return "string";
    default:
      // No row writes a type this way, so a kind outside the notation ends in a failed comparison
      // that names the kind.
      return "primitive " + std::string(bindings::primitive_name(kind));
  }
}

// A described shape in the notation of the contract rows.
std::string notation(const TypeShape& s) {
  switch (s.kind) {
    case ShapeKind::Primitive:
      return primitive(s.primitive);
    case ShapeKind::Nullable:
      return notation(s.inner[0]) + "?";
    case ShapeKind::List:
      return "[" + notation(s.inner[0]) + "]";
    case ShapeKind::Map:
      return "{" + notation(s.inner[0]) + ": " + notation(s.inner[1]) + "}";
    case ShapeKind::Tuple: {
      // The empty tuple stands for a declared result without data. Without this line it would read
      // "()" and match no row.
      if (s.inner.empty()) return "nothing";
      std::string out = "(";
      for (std::size_t i = 0; i < s.inner.size(); ++i) out += (i ? ", " : "") + notation(s.inner[i]);
      return out + ")";
    }
    case ShapeKind::Reference:
      // Stops at the name, which also keeps a record that refers to itself from recursing without
      // end.
      return std::string(s.reference.name);
    case ShapeKind::Any:
      return "any";
    default:
      // Matches no row on purpose of the comparison: a type without a name cannot be promised by
      // name.
      return "an unnamed record or enum";
  }
}

// "name: type; name: type" with every name in its camelCase key form.
std::string keyed(std::string_view arguments) {
  std::string out;
  while (!arguments.empty()) {
    auto end = arguments.find("; ");
    auto one = arguments.substr(0, end);
    auto colon = one.find(": ");
    // The type part keeps its leading ": ", so "game_id: string; tags: [string]?" becomes "gameId:
    // string; tags: [string]?". Cutting at the first ": " leaves a map type's own ": " untouched.
    out += (out.empty() ? "" : "; ") + bindings::camel_case(one.substr(0, colon)) + std::string(one.substr(colon));
    arguments = end == std::string_view::npos ? std::string_view{} : arguments.substr(end + 2);
  }
  return out;
}

// Builds the same layout from a described signature as the overload above does from a row, so the
// two results can be compared as strings.
std::string keyed(const std::vector<bindings::CommandArgument>& arguments) {
  std::string out;
  for (const auto& a : arguments)
    out += (out.empty() ? "" : "; ") + bindings::camel_case(a.name) + ": " + notation(a.type);
  return out;
}

// The pointer refers to the constant table and stays valid; null means that no row has this name.
const CommandContract* contract_of(std::string_view name) {
  for (const auto& c : testing::kCommandContracts)
    if (c.command == name) return &c;
  return nullptr;
}

TEST(CommandContracts, EveryRegisteredCommandHasItsPromisedSignature) {
  auto table = program::build_command_table();
  auto catalogue = program::describe_commands(table);
  // Points into the catalogue, which must stay alive and unchanged while this map is in use.
  std::map<std::string_view, const bindings::CommandSignature*> registered;
  for (const auto& sig : catalogue.commands)
    if (sig.has_body) registered[sig.name] = &sig;
  ASSERT_FALSE(registered.empty());

  for (const auto& [name, sig] : registered) {
    SCOPED_TRACE(std::string(name));
    const CommandContract* c = contract_of(name);
    // Fatal, because the row is dereferenced next; the commands after this one are then not
    // checked in that run.
    ASSERT_NE(c, nullptr) << "no promised signature for this command";
    EXPECT_EQ(sig->is_async, c->is_async);
    EXPECT_EQ(keyed(sig->arguments), keyed(c->arguments));
    if (c->form == ResultForm::NoResult) {
      EXPECT_FALSE(sig->result.has_value());
      // There is no result to look into, and the checks below would dereference it.
      continue;
    }
    ASSERT_TRUE(sig->result.has_value());
    EXPECT_EQ(notation(sig->result->ok), c->answer);
    if (c->form == ResultForm::AnswerOrError) {
      EXPECT_EQ(sig->result->form, CommandResult::Form::Fallible);
      EXPECT_EQ(notation(sig->result->error), "string");
    } else {
      EXPECT_EQ(sig->result->form, CommandResult::Form::Value);
    }
  }
  // Every promised row stands for a registered command, so none goes
  // unchecked, and every command of the catalogue has its row.
  for (const auto& c : testing::kCommandContracts)
    EXPECT_TRUE(registered.contains(c.command)) << c.command << " is not registered";
  // Goes through the catalogue's own entries, so commands left out above for having no body need a
  // row as well.
  for (const auto& entry : bindings::command_catalogue_entries())
    EXPECT_NE(contract_of(entry.name), nullptr) << entry.name << " has no promised signature";
}

// The page's function of an answer-or-error command resolves to
// {status, data | error}; a plain value comes back bare; no result, nothing.
TEST(CommandContracts, WebBindingsAnswerInThePromisedForm) {
  auto text = read_file(std::string(PQ_SOURCE_DIR) + "/web/src/ipc/generated/commands.ts");
  ASSERT_TRUE(text) << text.error();
  auto block = text->find("export const commands = {");
  ASSERT_NE(block, std::string::npos);
  for (const auto& c : testing::kCommandContracts) {
    SCOPED_TRACE(std::string(c.command));
    // The search starts at the commands object, so earlier text cannot match. The line break, the
    // indent and the ": " pin the whole key: "addToCart" does not stop at "addToCartUsed".
    auto at = text->find("\n  " + bindings::camel_case(c.command) + ": ", block);
    ASSERT_NE(at, std::string::npos);
    // The match begins at a line break, so the end is sought one character later. Only the entry's
    // first line is kept, and its return type has to stand there.
    std::string head = text->substr(at, text->find('\n', at + 1) - at);
    switch (c.form) {
      case ResultForm::AnswerOrError:
        EXPECT_NE(head.find("Promise<CommandResult<"), std::string::npos) << head;
        break;
      case ResultForm::PlainValue:
        EXPECT_EQ(head.find("CommandResult"), std::string::npos) << head;
        EXPECT_EQ(head.find("Promise<void>"), std::string::npos) << head;
        break;
      case ResultForm::NoResult:
        EXPECT_NE(head.find("Promise<void>"), std::string::npos) << head;
        break;
    }
  }
}

}  // namespace
}  // namespace pq::ipc
