/*
 * Describes fixture types through their json_describe descriptors and checks the type model that
 * comes out. Each test starts with an empty TypeSet and calls shape_of, which enters a description
 * for the named type and for the named types it reaches. The test then looks those descriptions up
 * by type_key and compares names, docs, flags and nested shapes. Named types appear inside other
 * shapes only as references, so a check on a nested type needs a second lookup in the same set.
 */
#include "bindings/describe.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "records/collections.hpp"

namespace pq::bindings::fixture {

enum class Source { Local, Cloud };
constexpr auto json_describe(json::Of<Source>) {
  return json::unit_enum<Source>("Source", {{Source::Local, "local"}, {Source::Cloud, "cloud"}});
}

struct Profile {
  std::string id;
  std::optional<std::string> avatar_url;  // nullable, may be absent
  std::optional<std::string> nickname;    // nullable, always present
  bool verified = false;                  // may be absent
  std::vector<Uuid> friends;
  std::map<std::string, std::string> answers;
  UtcTime created_at;
  Source source = Source::Local;
  json::Object extra;
};
// The order of the entries matters: RecordFieldsFromTheDescriptor compares fields by index and
// expects the extra member last. A field added here needs a row at the same position in that
// test's table.
constexpr auto json_describe(json::Of<Profile>) {
  using R = Profile;
  return json::record<R>("Profile", json::required("id", &R::id).doc(" The account id."),
                         json::optional("avatar_url", &R::avatar_url),
                         json::required("nickname", &R::nickname).doc(" First line.\n\n Third line."),
                         json::defaulted("verified", &R::verified), json::required("friends", &R::friends),
                         json::required("answers", &R::answers), json::required("created_at", &R::created_at),
                         json::required("source", &R::source), json::extra(&R::extra))
      .doc(" A profile.");
}

// Two records that reach each other.
struct Achievement;
// Achievement is still incomplete here. std::vector allows that as a member type as long as the
// element type is completed before the vector's members are used, which is why both descriptors
// come after both structs.
struct Game {
  std::string id;
  std::vector<Achievement> achievements;
};
struct Achievement {
  std::string name;
  std::vector<Game> games;
};
constexpr auto json_describe(json::Of<Game>) {
  using R = Game;
  return json::record<R>("Game", json::required("id", &R::id), json::required("achievements", &R::achievements));
}
constexpr auto json_describe(json::Of<Achievement>) {
  using R = Achievement;
  return json::record<R>("Achievement", json::required("name", &R::name), json::required("games", &R::games));
}

// Two types of one name, declared in two places.
namespace mods {
struct HelpfulBody {
  bool voted = false;
};
constexpr auto json_describe(json::Of<HelpfulBody>) {
  return json::record<HelpfulBody>({"HelpfulBody", {"src/commands/mods.hpp", 12}},
                                   json::required("voted", &HelpfulBody::voted));
}
}  // namespace mods
namespace guides {
struct HelpfulBody {
  bool helpful = false;
};
constexpr auto json_describe(json::Of<HelpfulBody>) {
  return json::record<HelpfulBody>({"HelpfulBody", {"src/commands/guides.hpp", 40}},
                                   json::required("helpful", &HelpfulBody::helpful));
}
}  // namespace guides

}  // namespace pq::bindings::fixture

namespace pq::bindings {
namespace {

using namespace fixture;

TypeShape str() { return TypeShape::of(PrimitiveKind::String); }

TEST(Describe, RecordFieldsFromTheDescriptor) {
  TypeSet set;
  // The returned shape is just a reference; the full description lands in the set and is fetched
  // through the reference's key.
  TypeShape ref = shape_of<Profile>(set);
  ASSERT_EQ(ref.kind, ShapeKind::Reference);
  const TypeDescription* d = set.find(ref.reference.key);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->name, "Profile");
  EXPECT_EQ(d->doc, " A profile.");
  EXPECT_EQ(d->key, type_key<Profile>());
  // The line number is read from the descriptor instead of being written out, so moving the
  // fixture doesn't break the test. Only the end of the location is compared, because the leading
  // path depends on how the build names the file.
  std::string at = fmt::format("describe_test.cpp:{}:1", json::descriptor<Profile>.where.line);
  EXPECT_TRUE(d->location.ends_with(at)) << d->location;
  ASSERT_EQ(d->shape.kind, ShapeKind::Struct);
  EXPECT_EQ(d->shape.reference.key, d->key);

  struct Expected {
    std::string_view name;
    TypeShape type;
    bool optional;
    std::string_view doc;
  };
  // Optional and nullable are separate here. avatar_url is declared with json::optional yet
  // expects optional == false and a nullable string, while verified, declared with
  // json::defaulted, expects optional == true and a plain bool. Uuid and UtcTime both come out as
  // strings.
  const Expected expected[] = {
      {"id", str(), false, " The account id."},
      {"avatar_url", TypeShape::nullable(str()), false, ""},
      {"nickname", TypeShape::nullable(str()), false, " First line.\n\n Third line."},
      {"verified", TypeShape::of(PrimitiveKind::Bool), true, ""},
      {"friends", TypeShape::list(str()), false, ""},
      {"answers", TypeShape::map(str(), str()), false, ""},
      {"created_at", str(), false, ""},
      {"source", TypeShape::to(type_ref<Source>()), false, ""},
  };
  const auto& fields = d->shape.fields;
  // The extra one is the catch-all, which has no row in the table. This has to be an ASSERT, since
  // the loop below indexes fields by table position.
  ASSERT_EQ(fields.size(), std::size(expected) + 1);
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(fields[i].name, expected[i].name);
    // type_shape() returns a pointer that can be null, as it is for the catch-all, so it is
    // checked before the dereference.
    ASSERT_NE(fields[i].type_shape(), nullptr);
    EXPECT_EQ(*fields[i].type_shape(), expected[i].type);
    EXPECT_EQ(fields[i].optional, expected[i].optional);
    EXPECT_FALSE(fields[i].flatten);
    EXPECT_EQ(fields[i].doc, expected[i].doc);
  }
  // The catch-all: flattened, no type, not optional.
  EXPECT_TRUE(fields.back().flatten);
  EXPECT_EQ(fields.back().type_shape(), nullptr);
  EXPECT_FALSE(fields.back().optional);

  // The enum came in through the field.
  const TypeDescription* source = set.find(type_key<Source>());
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->shape.representation, EnumRepresentation::External);
  ASSERT_EQ(source->shape.variants.size(), 2u);
  EXPECT_EQ(source->shape.variants[1].name, "cloud");
  EXPECT_EQ(source->shape.variants[1].form, FieldsForm::Unit);
  EXPECT_TRUE(source->shape.variants[1].doc.empty());
  // Profile and Source are the two entries. The strings, lists, maps, Uuid and UtcTime are written
  // inline and add none.
  EXPECT_EQ(set.size(), 2u);
}

TEST(Describe, ShapesAreRebuiltEqual) {
  // Two separate sets, so the second shape is built from scratch and can't pick up entries left by
  // the first.
  TypeSet a, b;
  EXPECT_EQ(named_shape<Profile>(a), named_shape<Profile>(b));
}

TEST(Describe, RuleTreeCycleEndsAtThePlaceholder) {
  using records::RuleCondition;
  using records::RuleGroup;
  using records::RuleNode;
  TypeSet set;
  // The result is dropped because the filled set is what matters. The vector adds no entry of its
  // own; the three are RuleGroup, RuleNode and RuleCondition. The cycle runs from a group to a
  // list of nodes and from a node's first variant back to a group.
  shape_of<std::vector<RuleGroup>>(set);
  EXPECT_FALSE(set.has_placeholders());
  ASSERT_EQ(set.size(), 3u);
  const auto* node = set.find(type_key<RuleNode>());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->shape.representation, EnumRepresentation::Untagged);
  ASSERT_EQ(node->shape.variants.size(), 2u);
  EXPECT_EQ(node->shape.variants[0].form, FieldsForm::Unnamed);
  EXPECT_EQ(*node->shape.variants[0].fields[0].type_shape(), TypeShape::to(type_ref<RuleGroup>()));

  const auto* group = set.find(type_key<RuleGroup>());
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(*group->shape.fields[1].type_shape(), TypeShape::list(TypeShape::to(type_ref<RuleNode>())));

  const auto* condition = set.find(type_key<RuleCondition>());
  ASSERT_NE(condition, nullptr);
  EXPECT_EQ(condition->shape.representation, EnumRepresentation::Internal);
  EXPECT_EQ(condition->shape.tag, "type");
  // Variants are found by position, so reordering the alternatives of RuleCondition changes what
  // this index reaches.
  const auto& hours = condition->shape.variants[4];
  EXPECT_EQ(hours.form, FieldsForm::Named);
  ASSERT_EQ(hours.fields.size(), 3u);
  EXPECT_EQ(hours.fields[2].name, "max");
  // Absent reads as null, but the field is not defaulted: nullable only.
  EXPECT_FALSE(hours.fields[2].optional);
  EXPECT_EQ(*hours.fields[2].type_shape(), TypeShape::nullable(TypeShape::of(PrimitiveKind::I32)));

  // Reaching the types again builds nothing more.
  TypeSet again = set;
  // RuleNode was already entered by way of RuleGroup, so the set must keep the size of the copy
  // taken just before.
  shape_of<RuleNode>(set);
  EXPECT_EQ(set.descriptions().size(), again.descriptions().size());
}

TEST(Describe, MutuallyReachingRecords) {
  TypeSet set;
  // Starting from Achievement, Game is entered through the games field, and its own achievements
  // field leads back to the type still being described. It must get a reference there, and no
  // placeholder may remain afterwards.
  shape_of<Achievement>(set);
  ASSERT_EQ(set.size(), 2u);
  EXPECT_FALSE(set.has_placeholders());
  const auto* game = set.find(type_key<Game>());
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(*game->shape.fields[1].type_shape(), TypeShape::list(TypeShape::to(type_ref<Achievement>())));
}

TEST(Describe, SameNameTwoDeclarationsTwoKeys) {
  TypeSet set;
  shape_of<mods::HelpfulBody>(set);
  shape_of<guides::HelpfulBody>(set);
  ASSERT_EQ(set.size(), 2u);
  EXPECT_NE(type_key<mods::HelpfulBody>().id, type_key<guides::HelpfulBody>().id);
  EXPECT_EQ(type_key<mods::HelpfulBody>(),
            named_type_id("HelpfulBody", "::pylora_quenfel_desktop_lib::commands::mods:12:1"));
  EXPECT_EQ(set.find(type_key<guides::HelpfulBody>())->location, "src\\commands\\guides.hpp:40:1");
}

}  // namespace
}  // namespace pq::bindings

#include "records/owned_game.hpp"

namespace pq::bindings {
namespace {

// The shapes of the library's own records: nullable and optional are
// independent, and a field's doc text travels.
TEST(Describe, LibraryRecordShapes) {
  TypeSet set;
  shape_of<records::OwnedGame>(set);
  shape_of<records::OwnedGameShort>(set);
  // Finds one field of a described type, or null when the type or the field is missing. The
  // pointer refers into the set, so it is valid only while the set is alive and unchanged.
  auto field = [&](auto key, std::string_view name) -> const auto* {
    const TypeDescription* d = set.find(key);
    // The casts give the null returns the same pointer type as &f, which return type deduction
    // requires. decltype does not evaluate its operand, so the null d is never dereferenced here.
    if (!d) return static_cast<decltype(&d->shape.fields[0])>(nullptr);
    for (const auto& f : d->shape.fields)
      if (f.name == name) return &f;
    return static_cast<decltype(&d->shape.fields[0])>(nullptr);
  };
  // The rows cover neither flag, nullable alone and both together; optional without nullable is
  // covered by verified in Profile. is_favorite appears twice because the two records differ: it
  // is optional in OwnedGame but not in OwnedGameShort.
  struct Case {
    std::uint64_t which;  // 0: OwnedGame, 1: OwnedGameShort
    std::string_view name;
    bool optional;
    bool nullable;
  } cases[] = {
      {0, "id", false, false},         {0, "last_played", false, true}, {0, "is_favorite", true, true},
      {1, "is_favorite", false, true}, {1, "hours", true, true},        {1, "game", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record type must be known at compile time, so the row's number picks between two
    // instantiations of type_key.
    const auto* f = c.which == 0 ? field(type_key<records::OwnedGame>(), c.name)
                                 : field(type_key<records::OwnedGameShort>(), c.name);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->optional, c.optional);
    ASSERT_NE(f->type_shape(), nullptr);
    EXPECT_EQ(f->type_shape()->kind == ShapeKind::Nullable, c.nullable);
  }
  const auto* verification = field(type_key<records::OwnedGame>(), "public_verification");
  ASSERT_NE(verification, nullptr);
  // The leading space and the backticks belong to the doc text and must come through unchanged.
  EXPECT_EQ(verification->doc, " `verified` once a published checkpoint covers this license; otherwise `pending`.");
}

}  // namespace
}  // namespace pq::bindings
