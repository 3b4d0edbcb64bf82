/*
 * Pins the command table and the catalogue built from it. Hashes of the joined names fix content
 * and order, so adding, renaming or moving a command means updating the expected value. The later
 * tests build catalogues with no registrations and with two, to show which fields come from the
 * table row and which from the registration.
 */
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
  // The separator keeps name boundaries in the hash; without it "ab", "c" and "a", "bc" would give
  // the same value.
  std::string joined;
  std::set<std::string_view> distinct;
  for (const auto& e : entries) {
    if (!joined.empty()) joined += '\n';
    joined += e.name;
    distinct.insert(e.name);
  }
  EXPECT_EQ(distinct.size(), entries.size()) << "a name is listed twice";
  EXPECT_EQ(entries.front().name, "start_login");
  EXPECT_EQ(entries[34].name, "get_cpu_hardware_details");
  EXPECT_EQ(entries.back().name, "ws_disconnect");
  // The specified list with get_held_purchases after delete_payment_transaction.
  EXPECT_EQ(fingerprint(joined), 0x29158ec768c0a18cull);
}

TEST(CommandCatalogue, SynchronousCommands) {
  std::string joined;
  for (const auto& e : command_catalogue_entries()) {
    if (!e.sync) continue;
    if (!joined.empty()) joined += '\n';
    joined += e.name;
  }
  EXPECT_EQ(fingerprint(joined), 0x564babe4e60a3cb5ull);
  for (auto name : {"set_ui_zoom", "write_frontend_log", "take_game_launch_request", "get_current_user"})
    EXPECT_TRUE(find_catalogue_entry(name)->sync) << name;
  // A name may be absent from the table, so null passes here; the loop above dereferences directly
  // and needs its names present.
  for (auto name : {"start_login", "open_web_link_x", "ws_connect"}) {
    const auto* e = find_catalogue_entry(name);
    EXPECT_TRUE(e == nullptr || !e->sync) << name;
  }
}

TEST(CommandCatalogue, UndescribedCommandsKeepNameFlagAndDocs) {
  TypeSet types;
  auto catalogue = build_command_catalogue({}, types);
  ASSERT_EQ(catalogue.size(), command_catalogue_entries().size());
  for (std::size_t i = 0; i < catalogue.size(); ++i) {
    const auto& entry = command_catalogue_entries()[i];
    EXPECT_EQ(catalogue[i].name, entry.name);
    EXPECT_EQ(catalogue[i].is_async, !entry.sync);
    EXPECT_EQ(catalogue[i].docs, entry.doc);
    EXPECT_FALSE(catalogue[i].has_body);
  }
  // With no describers run, nothing enters the type set.
  EXPECT_EQ(types.size(), 0u);
}

// A registered command keeps its row's place; its flag and doc text are its
// registration's. One the table does not name follows at the end.
TEST(CommandCatalogue, RegisteredCommandsTakeFlagAndDocFromTheirRegistration) {
  // Describers fill in arguments and types; this one adds nothing, leaving only the name, flag and
  // docs to compare.
  auto no_arguments = [](CommandSignature&, TypeSet&) {};
  const CommandDescriber registered[] = {
      {"handle_callback", true, " Exchanges the code.", no_arguments},
      {"zz_not_in_the_table", false, " Appended.", no_arguments},
  };
  TypeSet types;
  auto catalogue = build_command_catalogue(registered, types);
  const auto entries = command_catalogue_entries();
  // One registration fills an existing row and the other is appended, hence exactly one more
  // entry.
  ASSERT_EQ(catalogue.size(), entries.size() + 1);
  // The search has no end check, so handle_callback must stay in the table.
  std::size_t at = 0;
  while (entries[at].name != "handle_callback") ++at;
  EXPECT_EQ(catalogue[at].name, "handle_callback");
  EXPECT_TRUE(catalogue[at].has_body);
  EXPECT_TRUE(catalogue[at].is_async);
  EXPECT_EQ(catalogue[at].docs, " Exchanges the code.");
  EXPECT_EQ(catalogue.back().name, "zz_not_in_the_table");
  EXPECT_EQ(catalogue.back().docs, " Appended.");
  EXPECT_FALSE(catalogue.back().is_async);
}

}  // namespace
}  // namespace pq::bindings
