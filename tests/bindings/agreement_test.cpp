// The dispatcher's table, the catalogue and the checked-in web bindings
// describe the same commands.
#include <gtest/gtest.h>

#include <map>

#include "app/catalogue.hpp"
#include "app/commands.hpp"
#include "bindings/typescript.hpp"
#include "core/fs.hpp"

namespace pq::app {
namespace {

const char* kGenerated = PQ_SOURCE_DIR "/web/src/ipc/generated/commands.ts";

TEST(Agreement, DispatcherCatalogueAndBindings) {
  auto table = build_command_table();
  auto catalogue = describe_commands(table);
  ASSERT_EQ(catalogue.commands.size(), bindings::kCatalogueSize) << "a registered command is not in the catalogue";
  EXPECT_FALSE(catalogue.types.has_placeholders());

  // The map holds pointers into catalogue.commands, so that list must stay unchanged while the map
  // is in use.
  std::map<std::string_view, const bindings::CommandSignature*> by_name;
  for (const auto& sig : catalogue.commands) {
    by_name[sig.name] = &sig;
    // A catalogue entry may have no handler in the table, but then it must say so through
    // has_body.
    EXPECT_EQ(sig.has_body, table.contains(sig.name)) << sig.name;
  }

  auto text = read_file(kGenerated);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, bindings::render_typescript(catalogue.commands, catalogue.types))
      << "the web bindings are stale: cmake --build <build dir> --target web_bindings";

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

    // The payload keys the dispatcher reads are the ones the catalogue names
    // and the binding sends.
    std::vector<std::string> keys;
    // Parameters of other kinds are left out, so the counts and positions below compare payload
    // keys alone.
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
    // The line break and two spaces tie the match to the start of a property line, so a longer
    // name that ends the same way is not taken for it.
    std::string head = "\n  " + bindings::camel_case(info.name) + ": ";
    auto at = text->find(head, text->find("export const commands"));
    ASSERT_NE(at, std::string::npos) << head;
    auto call_at = text->find(call, at);
    ASSERT_NE(call_at, std::string::npos) << call;
    auto owner = call_at;
    // Goes back from the call, line start by line start, past lines indented by three or more
    // spaces and past comment lines. The first line left is the property that owns the call, and
    // it must be the one found by name. Starting at owner - 1 makes each step move back.
    do owner = text->rfind('\n', owner - 1);
    while (text->compare(owner, 4, "\n   ") == 0 || text->compare(owner, 5, "\n  /*") == 0 ||
           text->compare(owner, 4, "\n  *") == 0);
    EXPECT_EQ(owner, at) << call;
  }

  // Every catalogue name is listed, in order.
  std::size_t pos = text->find("export const commandNames");
  ASSERT_NE(pos, std::string::npos);
  for (const auto& sig : catalogue.commands) {
    // The search resumes at the previous hit, so a name listed out of order is not found.
    pos = text->find("\"" + std::string(sig.name) + "\",", pos);
    ASSERT_NE(pos, std::string::npos) << sig.name;
  }
}

}  // namespace
}  // namespace pq::app
