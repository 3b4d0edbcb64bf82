// The dispatcher's table, the catalogue and the checked-in web bindings
// describe the same commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "bindings/typescript.hpp"
#include "core/fs.hpp"
#include "core/hash.hpp"
#include "program/catalogue.hpp"
#include "program/commands.hpp"
#include "support/short_diff.hpp"
#include "support/test_paths.hpp"

namespace pq::ipc {
namespace {

const std::string kGenerated = std::string(PQ_SOURCE_DIR) + "/web/src/ipc/generated/commands.ts";

TEST(Agreement, DispatcherCatalogueAndBindings) {
  auto table = program::build_command_table();
  auto catalogue = program::describe_commands(table);
  ASSERT_EQ(catalogue.commands.size(), bindings::command_catalogue_entries().size())
      << "a registered command is not in the catalogue";
  EXPECT_FALSE(catalogue.types.has_placeholders());

  std::map<std::string_view, const bindings::CommandSignature*> by_name;
  for (const auto& sig : catalogue.commands) {
    by_name[sig.name] = &sig;
    // Every row of the catalogue has its body in the dispatcher's table.
    EXPECT_TRUE(table.contains(sig.name)) << sig.name << " has no body";
    EXPECT_EQ(sig.has_body, table.contains(sig.name)) << sig.name;
  }

  auto text = read_file(kGenerated);
  ASSERT_TRUE(text) << text.error();
  auto rendered = bindings::render_typescript(catalogue.commands, catalogue.events, catalogue.types);
  ASSERT_TRUE(rendered) << rendered.error();
  const std::string& expected = *rendered;
  EXPECT_TRUE(*text == expected) << "the web bindings are stale: cmake --build <build dir> --target web_bindings\n"
                                 << pq::testing::short_diff(*text, expected);

  auto infos = table.commands();
  ASSERT_FALSE(infos.empty());
  for (const auto& info : infos) {
    SCOPED_TRACE(info.name);
    auto it = by_name.find(info.name);
    ASSERT_NE(it, by_name.end());
    const auto& sig = *it->second;
    const auto* entry = bindings::find_catalogue_entry(info.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(sig.is_async, info.mode == CommandMode::Async);
    EXPECT_EQ(entry->sync, info.mode == CommandMode::Sync);
    EXPECT_EQ(entry->doc, "") << "the doc text of a registered command is given with its registration";

    // The payload keys the dispatcher reads are the ones the catalogue names
    // and the binding sends.
    std::vector<std::string> keys;
    for (const auto& p : info.params)
      if (p.kind == ParamKind::Payload) keys.push_back(p.key);
    ASSERT_EQ(sig.arguments.size(), keys.size());
    std::string sent;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(bindings::camel_case(sig.arguments[i].name), keys[i]);
      sent += (i ? ", " : "") + keys[i];
    }

    // The call sits in the function named after the command.
    std::string call = "(\"" + info.name + "\"" + (sent.empty() ? "" : ", { " + sent + " }") + ")";
    std::string head = "\n  " + bindings::camel_case(info.name) + ": ";
    auto at = text->find(head, text->find("export const commands"));
    ASSERT_NE(at, std::string::npos) << head;
    auto call_at = text->find(call, at);
    ASSERT_NE(call_at, std::string::npos) << call;
    auto owner = call_at;
    do owner = text->rfind('\n', owner - 1);
    while (text->compare(owner, 4, "\n   ") == 0 || text->compare(owner, 5, "\n  /*") == 0 ||
           text->compare(owner, 4, "\n  *") == 0);
    EXPECT_EQ(owner, at) << call;
  }

  // Every catalogue name is listed, in order.
  std::size_t pos = text->find("export const commandNames");
  ASSERT_NE(pos, std::string::npos);
  for (const auto& sig : catalogue.commands) {
    pos = text->find("\"" + std::string(sig.name) + "\",", pos);
    ASSERT_NE(pos, std::string::npos) << sig.name;
  }
}

// The doc texts of every command, from the registrations and from the rows
// of commands not built yet, byte for byte.
TEST(Agreement, DocTextsByteForByte) {
  auto table = program::build_command_table();
  auto catalogue = program::describe_commands(table);
  std::string all;
  int with_doc = 0;
  std::map<std::string_view, std::string_view> docs;
  for (const auto& sig : catalogue.commands) {
    if (!all.empty()) all.push_back('\0');
    all.append(sig.name).append("=").append(sig.docs);
    with_doc += !sig.docs.empty();
    docs[sig.name] = sig.docs;
  }
  // The specified ones and get_held_purchases'.
  EXPECT_EQ(with_doc, 43);
  EXPECT_EQ(fnv1a64(all), 0x260a6b6dd865cedeull);

  // Leading blanks kept, an empty comment line is an empty line, no line
  // feed after the last line.
  EXPECT_EQ(docs["handle_callback"],
            " Handle the OAuth callback with authorization code.\n"
            "\n"
            " Nothing is persisted before `/auth/verify` succeeds: a failed sync must not\n"
            " leave a half-remembered account in the device roster.");
  EXPECT_EQ(docs["vote_guide_helpful"], " Cast / clear the \"was this guide helpful?\" vote (true / false / null).");
  EXPECT_EQ(docs["get_user_library"], "");
}

// Every emitted event is in the generated event map under its own name, with
// its payload record's type.
TEST(Agreement, EventsAndBindings) {
  auto table = program::build_command_table();
  auto catalogue = program::describe_commands(table);
  ASSERT_FALSE(catalogue.events.empty());
  auto text = read_file(kGenerated);
  ASSERT_TRUE(text) << text.error();

  std::set<std::string_view> names;
  std::set<std::string> keys;
  auto payloads = text->find("export type EventPayloads = {");
  auto map = text->find("export const nativeEvents = {");
  ASSERT_NE(payloads, std::string::npos);
  ASSERT_NE(map, std::string::npos);
  for (const auto& e : catalogue.events) {
    SCOPED_TRACE(e.name);
    EXPECT_TRUE(names.insert(e.name).second) << "declared twice";
    std::string key = bindings::event_key(e.name);
    EXPECT_TRUE(keys.insert(key).second) << "two events share the key " << key;
    // A payload is a declared record, never an unnamed shape; an event
    // declared without one carries null.
    std::string payload = "null";
    if (!e.payload.is_unit()) {
      ASSERT_EQ(e.payload.kind, bindings::ShapeKind::Reference);
      const auto* d = catalogue.types.find(e.payload.reference.key);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->shape.kind, bindings::ShapeKind::Struct);
      payload = d->exported_name();
    }
    std::string entry = "  \"" + std::string(e.name) + "\": " + payload + ";\n";
    auto at = text->find(entry, payloads);
    EXPECT_TRUE(at != std::string::npos && at < map) << entry;
    EXPECT_NE(text->find("  " + key + ": \"" + std::string(e.name) + "\",\n", map), std::string::npos);
  }
}

// The name of the event declared at `at` (just past "events::Event<") in
// `code`: `Payload> kX{"name"`, or nothing when no declaration follows.
std::optional<std::string> declared_name(const std::string& code, std::size_t at) {
  auto close = code.find_first_of(">;{", at);
  if (close == std::string::npos || code[close] != '>') return std::nullopt;
  auto skip_blanks = [&](std::size_t i) {
    while (i < code.size() && std::isspace(static_cast<unsigned char>(code[i]))) ++i;
    return i;
  };
  std::size_t i = skip_blanks(close + 1);
  if (i >= code.size() || code[i] != 'k') return std::nullopt;
  while (i < code.size() && (std::isalnum(static_cast<unsigned char>(code[i])) || code[i] == '_')) ++i;
  i = skip_blanks(i);
  if (i >= code.size() || code[i] != '{') return std::nullopt;
  i = skip_blanks(i + 1);
  if (i >= code.size() || code[i] != '"') return std::nullopt;
  auto end = code.find('"', i + 1);
  if (end == std::string::npos) return std::nullopt;
  return code.substr(i + 1, end - i - 1);
}

// The names of the events declared in the source files below `root`: every
// `events::Event<...> kX{"name"` outside comments.
std::set<std::string> declared_event_names(const std::filesystem::path& root) {
  static constexpr std::string_view kDeclaration = "events::Event<";
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".hpp" && ext != ".cpp")) continue;
    auto text = read_file(entry.path());
    if (!text) continue;
    std::string code;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) code += line.substr(0, line.find("//")) + "\n";
    for (auto at = code.find(kDeclaration); at != std::string::npos; at = code.find(kDeclaration, at + 1))
      if (auto name = declared_name(code, at + kDeclaration.size())) names.insert(*name);
  }
  return names;
}

// An event declared anywhere in the program reaches the catalogue: declaring
// one without listing it beside its declaration, or listing a header's events
// where the program does not collect them, fails here.
TEST(Agreement, EveryDeclaredEventIsCatalogued) {
  auto declared = declared_event_names(std::filesystem::path(PQ_SOURCE_DIR) / "src");
  // The scan reads declarations on one line and over two, with a payload or none.
  for (auto name : {"auth-session-lost", "sdk-lobby-changed", "local-storage-removed"})
    ASSERT_TRUE(declared.count(name)) << "the scan misses " << name;

  auto table = program::build_command_table();
  auto catalogue = program::describe_commands(table);
  std::set<std::string> catalogued;
  for (const auto& e : catalogue.events) catalogued.insert(std::string(e.name));
  for (const auto& name : declared) EXPECT_TRUE(catalogued.count(name)) << name << " is declared but not catalogued";
  for (const auto& name : catalogued) EXPECT_TRUE(declared.count(name)) << name << " is catalogued but not declared";
}

// The web interface takes every command, event and record from the
// generated bindings: no list of stand-in wrappers or events, no record
// written by hand beside the generated ones, and no type entered into the
// catalogue by hand where the program assembles it.
TEST(Agreement, NoStandInOrHandWrittenType) {
  const std::filesystem::path root = PQ_SOURCE_DIR;
  auto commands = read_file(root / "web/src/ipc/commands.ts");
  auto types = read_file(root / "web/src/ipc/types.ts");
  auto program = read_file(root / "src/features/program/catalogue.cpp");
  ASSERT_TRUE(commands && types && program);
  for (auto word : {"pendingCommands", "pendingEvents"}) EXPECT_EQ(commands->find(word), std::string::npos) << word;
  std::istringstream lines(*types);
  for (std::string line; std::getline(lines, line);) {
    const bool declares = (line.starts_with("export type ") && line.find(" = ") != std::string::npos) ||
                          line.starts_with("export interface ") || line.starts_with("interface ") ||
                          line.starts_with("type ");
    EXPECT_FALSE(declares) << "types.ts declares a record of its own: " << line;
  }
  for (auto word : {"shape_of", "type_reference", "_records(out.types)"})
    EXPECT_EQ(program->find(word), std::string::npos) << "catalogue.cpp enters types by hand: " << word;
}

TEST(ShortDiff, ShowsOnlyTheChangedLinesWithTheirPlace) {
  std::string before, after;
  for (int i = 0; i < 400; ++i) {
    before += "line " + std::to_string(i) + "\n";
    after += (i == 200 ? "changed\n" : "line " + std::to_string(i) + "\n");
  }
  std::string diff = pq::testing::short_diff(before, after);
  EXPECT_NE(diff.find("-line 200\n"), std::string::npos) << diff;
  EXPECT_NE(diff.find("+changed\n"), std::string::npos) << diff;
  EXPECT_NE(diff.find("@@ line 201"), std::string::npos) << diff;
  EXPECT_EQ(diff.find("line 150"), std::string::npos) << diff;
  EXPECT_LT(diff.size(), 300u) << diff;

  // A long change is cut, with a count of what was left out.
  std::string many;
  for (int i = 0; i < 400; ++i) many += "other " + std::to_string(i) + "\n";
  std::string cut = pq::testing::short_diff(before, many);
  EXPECT_LT(cut.size(), 2000u);
  EXPECT_NE(cut.find("more lines"), std::string::npos) << cut;
  EXPECT_EQ(pq::testing::short_diff(before, before), "");
}

}  // namespace
}  // namespace pq::ipc

namespace pq::ipc {
namespace {

// The optional flag (the key may be absent) is independent of null: the
// store's editorial fields that may be left out carry it, in the catalogue and
// in the generated types, while filters that are always sent, null when
// unset, do not.
TEST(Agreement, OptionalFlagsOfTheStoresEditorialTypes) {
  auto table = program::build_command_table();
  auto catalogue = program::describe_commands(table);
  auto text = read_file(kGenerated);
  ASSERT_TRUE(text) << text.error();
  struct Case {
    std::string_view type, field;
    bool optional;
  };
  const Case cases[] = {
      {"StoreCollectionCard", "subtitle", true},
      {"StoreCollectionCard", "cover_url", true},
      {"StoreHomeEvent", "body", true},
      {"StoreHomeEvent", "banner_url", true},
      {"StoreHomeEvent", "teaser_starts_at", true},
      {"StoreHomeEvent", "cta_collection_slug", true},
      {"StoreHappening", "subtitle", true},
      {"StoreHappening", "game", true},
      {"StoreHappening", "link_kind", true},
      {"StoreHappening", "link_id", true},
      {"StoreHappening", "cta_label", true},
      {"StoreCollectionCard", "title", false},
      {"BrowseStoreFilters", "search", false},
      {"BrowseStoreFilters", "only_discounted", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "." + std::string(c.field));
    const bindings::ShapeField* found = nullptr;
    for (const auto* d : catalogue.types.descriptions())
      if (d->name == c.type)
        for (const auto& f : d->shape.fields)
          if (f.name == c.field) found = &f;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->optional, c.optional);
    // The generated type writes the flag as `?`.
    const auto at = text->find("export type " + std::string(c.type) + " = {");
    ASSERT_NE(at, std::string::npos);
    const auto end = text->find("\n}", at);
    const std::string body = text->substr(at, end - at);
    const std::string marked = "\n  " + std::string(c.field) + (c.optional ? "?: " : ": ");
    EXPECT_NE(body.find(marked), std::string::npos) << body;
  }
}

}  // namespace
}  // namespace pq::ipc
