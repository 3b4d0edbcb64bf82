// The names the web interface's types are exported under: the two request
// bodies called `HelpfulBody` keep their names wherever they are declared and
// whichever is reached first, and a clash left unresolved refuses the
// generation, naming both declarations.
#include <gtest/gtest.h>

#include "bindings/describe.hpp"
#include "bindings/typescript.hpp"
#include "guides/records.hpp"
#include "mods/records.hpp"

namespace pq::bindings::clash {
// A third body of the same name that declares no exported name of its own.
struct HelpfulBody {
  bool liked = false;
};
constexpr auto json_describe(json::Of<HelpfulBody>) {
  return json::record<HelpfulBody>({"HelpfulBody", {"src/features/forum/records.hpp", 7}},
                                   json::required("liked", &HelpfulBody::liked));
}
}  // namespace pq::bindings::clash

namespace pq::bindings {
namespace {

// The description of T as it would be with its declaration moved: another
// id and place.
template <class T>
TypeDescription described(std::uint64_t id) {
  TypeSet one;
  shape_of<T>(one);
  TypeDescription d = *one.find(type_key<T>());
  if (id != 0) {
    d.key.id = id;
    d.shape.reference.key.id = id;
    d.location = "src\\features\\elsewhere.hpp:" + std::to_string(id % 1000) + ":1";
  }
  return d;
}

void enter(TypeSet& set, TypeDescription d) {
  set.reserve(d.key);
  set.fill(std::move(d));
}

TEST(ExportedNames, TheHelpfulBodyPairKeepsItsNames) {
  struct Case {
    const char* what;
    std::uint64_t mods_id, guides_id;  // 0: where they are declared now
    bool mods_first;
  };
  const Case cases[] = {
      {"as declared, mods reached first", 0, 0, true},
      {"as declared, guides reached first", 0, 0, false},
      {"moved so that the mods body sorts first", 0x1000, 0xf000, true},
      {"moved so that the guides body sorts first", 0xf000, 0x1000, true},
      {"moved and reached the other way round", 0xf000, 0x1000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TypeSet set;
    auto mods = described<mods::HelpfulBody>(c.mods_id);
    auto guides = described<guides::HelpfulBody>(c.guides_id);
    if (c.mods_first) {
      enter(set, mods);
      enter(set, guides);
    } else {
      enter(set, guides);
      enter(set, mods);
    }
    ASSERT_EQ(set.size(), 2u);
    auto text = render_typescript({}, {}, set);
    ASSERT_TRUE(text) << text.error();
    EXPECT_NE(text->find("export type HelpfulBody = {\n  voted: boolean;\n};"), std::string::npos) << *text;
    EXPECT_NE(text->find("export type GuidesHelpfulBody = {\n  helpful: boolean | null;\n};"), std::string::npos)
        << *text;
  }
}

TEST(ExportedNames, AClashLeftFailsNamingBothDeclarations) {
  TypeSet set;
  shape_of<guides::HelpfulBody>(set);
  shape_of<clash::HelpfulBody>(set);
  shape_of<mods::HelpfulBody>(set);
  auto text = render_typescript({}, {}, set);
  ASSERT_FALSE(text);
  const std::string mods_at = set.find(type_key<mods::HelpfulBody>())->location;
  EXPECT_NE(text.error().find("exported as HelpfulBody"), std::string::npos) << text.error();
  EXPECT_NE(text.error().find(mods_at), std::string::npos) << text.error();
  EXPECT_NE(text.error().find("src\\features\\forum\\records.hpp:7:1"), std::string::npos) << text.error();
  EXPECT_EQ(text.error().find("guides"), std::string::npos) << "the guides body has a name of its own";
}

}  // namespace
}  // namespace pq::bindings
