/*
 * Checks the rules for save folder templates, paths whose first segment is a root token in angle
 * brackets. One table puts each text through the three yes/no functions at once, so a row shows
 * how validity, naming a subfolder and being specific relate: in the rows here a specific text
 * also names a subfolder, and an invalid text gets false from all three. The other tests pin the
 * length limit and the reading of a single root segment.
 */
#include "save_blocks/save_templates.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pq::save_blocks {
namespace {

struct Case {
  const char* text;
  bool valid, names_subfolder, specific;
};

TEST(SaveTemplates, Judgements) {
  // How deep a path must go depends on its root. "<home>/saves" is valid but does not yet name a
  // subfolder, while "<home>/Games/saves" does and is specific. "<winAppData>/SomeGame" names a
  // subfolder without being specific, and one more segment makes it so, whereas
  // "<winSavedGames>/SomeGame" is specific at once.
  const Case cases[] = {
      {"<install>", true, false, false},
      {"<install>/saves", true, true, true},
      {"<winSavedGames>/SomeGame", true, true, true},
      {"<winAppData>/SomeGame", true, true, false},
      {"<winAppData>/SomeStudio/SomeGame", true, true, true},
      {"<home>/saves", true, false, false},
      {"<home>/Games/saves", true, true, true},
      {"<steamUserdata>/<steamId3>/1234/remote", true, true, true},
      {"<winDocuments>/My Games/<username>", true, true, true},
      {"<xdgData>/a", true, true, false},
      {"<steamRoot>/x", true, true, true},
      {"<winProgramData>/Studio", true, true, true},
      {"<macAppSupport>/Studio/Game", true, true, true},
      {"<install>/save.1/x<steamId64>y", true, true, true},
      {"<steamId64>/x", false, false, false},
      {"saves/<home>", false, false, false},
      {"<home>x/y", false, false, false},
      {"<HOME>/x", false, false, false},
      {"<home>/<nosuchtoken>", false, false, false},
      {"<home>/a>b", false, false, false},
      {"<home>/a<b", false, false, false},
      {"<home>/x/", false, false, false},
      {"<home>//x", false, false, false},
      {"<home>/./x", false, false, false},
      {"<home>/a/../b", false, false, false},
      {"<home>/save..1", false, false, false},
      {"C:/Games", false, false, false},
      {"<home>\\Games", false, false, false},
      {"", false, false, false},
      {"/<home>", false, false, false},
      {"<home><install>/x", false, false, false},
      {"<>/x", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_save_template(c.text), c.valid) << c.text;
    EXPECT_EQ(template_names_subfolder(c.text), c.names_subfolder) << c.text;
    EXPECT_EQ(is_specific_save_template(c.text), c.specific) << c.text;
  }
}

TEST(SaveTemplates, LengthCountsBytes) {
  const std::string root = "<install>/";
  // The root takes 10 bytes, leaving 502 letters to reach the limit of 512 exactly.
  std::string at_limit = root + std::string(512 - root.size(), 'a');
  ASSERT_EQ(at_limit.size(), 512u);
  EXPECT_TRUE(is_valid_save_template(at_limit));
  EXPECT_FALSE(is_valid_save_template(at_limit + "a"));

  // 251 two-byte characters: 502 bytes after the root, 512 in all, then one more.
  std::string wide = root;
  for (int i = 0; i < 251; ++i) wide += "\xc3\xa9";
  ASSERT_EQ(wide.size(), 512u);
  EXPECT_TRUE(is_valid_save_template(wide));
  EXPECT_FALSE(is_valid_save_template(wide + "\xc3\xa9"));
}

TEST(SaveTemplates, Root) {
  EXPECT_EQ(save_template_root("<home>"), "home");
  // The name is returned without a check that the token is known.
  EXPECT_EQ(save_template_root("<nosuchtoken>"), "nosuchtoken");
  for (const char* segment : {"", "<", ">", "<>", "<a<b>", "<a>b>", "x<home>", "<home>x", "home"})
    EXPECT_FALSE(save_template_root(segment)) << segment;
}

}  // namespace
}  // namespace pq::save_blocks
