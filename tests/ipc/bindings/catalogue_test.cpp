#include "bindings/command_catalogue.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/hash.hpp"

namespace pq::bindings {
namespace {

std::uint64_t fingerprint(const std::string& text) { return fnv1a64(text); }

TEST(CommandCatalogue, NamesInOrder) {
  const auto& entries = command_catalogue_entries();
  std::string joined;
  std::set<std::string_view> distinct;
  for (const auto& e : entries) {
    if (!joined.empty()) joined += '\n';
    joined += e.name;
    distinct.insert(e.name);
  }
  EXPECT_EQ(distinct.size(), 335u);
  EXPECT_EQ(entries.front().name, "start_login");
  EXPECT_EQ(entries[34].name, "get_cpu_hardware_details");
  EXPECT_EQ(entries.back().name, "ws_disconnect");
  EXPECT_EQ(fingerprint(joined), 0x5d1db1b5bf1a0e31ull);
}

TEST(CommandCatalogue, SynchronousCommands) {
  std::string joined;
  int count = 0;
  for (const auto& e : command_catalogue_entries()) {
    if (!e.sync) continue;
    if (count++) joined += '\n';
    joined += e.name;
  }
  EXPECT_EQ(count, 42);
  EXPECT_EQ(fingerprint(joined), 0x564babe4e60a3cb5ull);
  for (auto name : {"set_ui_zoom", "write_frontend_log", "take_game_launch_request", "get_current_user"})
    EXPECT_TRUE(find_catalogue_entry(name)->sync) << name;
  for (auto name : {"start_login", "open_web_link_x", "ws_connect"}) {
    const auto* e = find_catalogue_entry(name);
    EXPECT_TRUE(e == nullptr || !e->sync) << name;
  }
}

TEST(CommandCatalogue, DocTextsByteForByte) {
  std::string all;
  int with_doc = 0;
  for (const auto& e : command_catalogue_entries()) {
    if (!all.empty()) all.push_back('\0');
    all.append(e.name).append("=").append(e.doc);
    with_doc += !e.doc.empty();
  }
  EXPECT_EQ(with_doc, 42);
  EXPECT_EQ(fingerprint(all), 0xd275c475ae9c1b75ull);

  // Leading blanks kept, an empty comment line is an empty line, no line
  // feed after the last line.
  EXPECT_EQ(find_catalogue_entry("handle_callback")->doc,
            " Handle the OAuth callback with authorization code.\n"
            "\n"
            " Nothing is persisted before `/auth/verify` succeeds: a failed sync must not\n"
            " leave a half-remembered account in the device roster.");
  EXPECT_EQ(find_catalogue_entry("vote_guide_helpful")->doc,
            " Cast / clear the \"was this guide helpful?\" vote (true / false / null).");
  EXPECT_EQ(find_catalogue_entry("get_user_library")->doc, "");
}

TEST(CommandCatalogue, UndescribedCommandsKeepNameFlagAndDocs) {
  TypeSet types;
  auto catalogue = build_command_catalogue({}, types);
  ASSERT_EQ(catalogue.size(), kCatalogueSize);
  for (std::size_t i = 0; i < kCatalogueSize; ++i) {
    const auto& entry = command_catalogue_entries()[i];
    EXPECT_EQ(catalogue[i].name, entry.name);
    EXPECT_EQ(catalogue[i].is_async, !entry.sync);
    EXPECT_EQ(catalogue[i].docs, entry.doc);
    EXPECT_FALSE(catalogue[i].has_body);
  }
  EXPECT_EQ(types.size(), 0u);
}

}  // namespace
}  // namespace pq::bindings
