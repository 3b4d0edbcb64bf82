/*
 * Checks the building blocks of the type model directly, with hand-made values and no descriptors.
 * A declaring location gives the text that goes into a type's id, name and id together form the
 * key, and the key decides where a description stands in a TypeSet. Shapes are plain values that
 * nest through inner.
 */
#include "bindings/type_model.hpp"

#include <gtest/gtest.h>

namespace pq::bindings {
namespace {

TEST(TypeKey, IdIsFnv1aOverNameAndDeclaringText) {
  auto key = named_type_id("ExampleRecord", "::pylora_quenfel_desktop_lib::examples:7:48");
  EXPECT_EQ(key.name, "ExampleRecord");
  // A fixed value pins the hash itself. A change to the algorithm or to how name and text are
  // joined would otherwise go unnoticed, since comparing two fresh ids can't reveal it.
  EXPECT_EQ(key.id, 0x83a72d4ddca6eb87ull);
  // The location is part of the identity.
  EXPECT_NE(named_type_id("ExampleRecord", "::pylora_quenfel_desktop_lib::examples:7:49").id, key.id);
}

TEST(TypeKey, OrdersByNameBytesThenId) {
  struct Case {
    TypeKey before, after;
  } cases[] = {
      {{"MyListing", 9}, {"MyListingAsset", 1}},                    // a prefix first
      {{"MarketPlaceGamePoint", 9}, {"MarketplaceGroupedDlc", 1}},  // capitals first
      {{"HelpfulBody", 1}, {"HelpfulBody", 2}},                     // same name: by id
      {{"HelpfulBody", 0xffffffffffffffffull}, {"Helpfulbody", 0}},
  };
  // Both directions are checked, so an ordering that calls two different keys equal fails too. The
  // name decides before the id: the largest id under HelpfulBody still sorts before id 0 under
  // Helpfulbody, because B is a smaller byte than b.
  for (const auto& c : cases) {
    EXPECT_TRUE(c.before < c.after) << c.before.name << " " << c.after.name;
    EXPECT_FALSE(c.after < c.before) << c.before.name << " " << c.after.name;
  }
}

TEST(DeclaringLocation, ModulePathFromTheSourceFile) {
  struct Case {
    const char* file;
    const char* module;
    const char* location;
  } cases[] = {
      {"/work/x/src/commands/store.hpp", "pylora_quenfel_desktop_lib::commands::store", "src\\commands\\store.hpp:3:1"},
      {"src/commands/mod.hpp", "pylora_quenfel_desktop_lib::commands", "src\\commands\\mod.hpp:3:1"},
      {"/a/src/b/src/marketplace.cpp", "pylora_quenfel_desktop_lib::marketplace", "src\\marketplace.cpp:3:1"},
      // A header reached through a library's include folder of the build,
      // however the compiler named it: one location.
      {"include/mods/mods/records.hpp", "pylora_quenfel_desktop_lib::include::mods::mods::records",
       "include\\mods\\mods\\records.hpp:3:1"},
      {"../../../include/mods/mods/records.hpp", "pylora_quenfel_desktop_lib::include::mods::mods::records",
       "include\\mods\\mods\\records.hpp:3:1"},
      {"/w/build/test/include/mods/mods/records.hpp", "pylora_quenfel_desktop_lib::include::mods::mods::records",
       "include\\mods\\mods\\records.hpp:3:1"},
  };
  for (const auto& c : cases) {
    auto loc = declaring_location(c.file, 3, 1);
    EXPECT_EQ(loc.module_path, c.module) << c.file;
    EXPECT_EQ(loc.location_text(), c.location) << c.file;
    EXPECT_EQ(loc.declaring_text(), std::string("::") + c.module + ":3:1");
  }
}

TEST(TypeSet, PlaceholderUntilFilledAndDescriptionsInKeyOrder) {
  TypeSet set;
  TypeKey b{"Beta", 1}, a{"Alpha", 2};
  // reserve returns true only for a key that is new to the set. From then until fill, contains
  // answers true while find returns null, which lets a type refer to itself before its description
  // is complete.
  EXPECT_TRUE(set.reserve(b));
  EXPECT_FALSE(set.reserve(b));
  EXPECT_TRUE(set.contains(b));
  EXPECT_EQ(set.find(b), nullptr);
  EXPECT_TRUE(set.has_placeholders());
  set.fill(TypeDescription{"Beta", "", b, "", TypeShape::record({"Beta", b}, {}), {}});
  // Alpha is filled without being reserved first, which must work as well. It also goes in after
  // Beta, so its first place in descriptions() comes from the key order and not from the order of
  // entry.
  set.fill(TypeDescription{"Alpha", "", a, "", TypeShape::record({"Alpha", a}, {}), {}});
  EXPECT_FALSE(set.has_placeholders());
  auto all = set.descriptions();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->name, "Alpha");
  EXPECT_EQ(all[1]->name, "Beta");
}

TEST(TypeShape, CopiesAreIndependent) {
  TypeShape original = TypeShape::list(TypeShape::nullable(TypeShape::of(PrimitiveKind::String)));
  TypeShape copy = original;
  // The change is made two levels down, at the string inside the nullable inside the list. A copy
  // that shared its nested shapes would alter the original here.
  copy.inner[0].inner[0] = TypeShape::of(PrimitiveKind::I32);
  EXPECT_EQ(original.inner[0].inner[0].primitive, PrimitiveKind::String);
  EXPECT_NE(copy, original);
}

}  // namespace
}  // namespace pq::bindings
