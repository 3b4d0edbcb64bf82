/*
 * Checks the key that ranks candidate executables: `pick` sorts a list by it, and the table
 * compares the winner's file name. The remaining checks pin the key's own fields and the
 * lowercasing and file-name helpers.
 */
#include "api/main_executable.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace pq::api {
namespace {

namespace fs = std::filesystem;

// The executable that a stable sort by the key puts first.
std::string pick(const std::vector<fs::path>& folders, const fs::path& marker, std::vector<fs::path> exes) {
  std::stable_sort(exes.begin(), exes.end(), [&](const fs::path& a, const fs::path& b) {
    return main_executable_sort_key(folders, marker, a) < main_executable_sort_key(folders, marker, b);
  });
  return exes.front().filename().string();
}

TEST(MainExecutableSortKey, DataFolderThenLengthThenName) {
  const fs::path g = "/games/G";
  struct Case {
    std::vector<fs::path> folders;
    std::vector<fs::path> exes;
    std::string chosen;
  };
  // MyGame.exe beats the shorter Run.exe because its data folder lies directly in the marker
  // folder. Without a match the shorter name wins (8 characters against 16), then the
  // alphabetically first.
  const Case cases[] = {
      {{g / "MyGame_Data"}, {g / "Run.exe", g / "MyGame.exe"}, "MyGame.exe"},
      {{g / "mygame_data"}, {g / "Run.exe", g / "MYGAME.EXE"}, "MYGAME.EXE"},
      {{g / "sub" / "MyGame_Data"}, {g / "MyGame.exe", g / "Run.exe"}, "Run.exe"},  // one level too deep
      {{}, {g / "gamelauncher.exe", g / "game.exe"}, "game.exe"},
      {{}, {g / "omega.exe", g / "alpha.exe"}, "alpha.exe"},
      {{g / "a_data/"}, {g / "bb.exe", g / "A.exe"}, "A.exe"},
      {{fs::path("/games/G/./x_data")}, {g / "y.exe", g / "x.exe"}, "x.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(pick(c.folders, g, c.exes), c.chosen);

  // `false` marks a matching data folder and sorts before `true`; 5 is the length of "a.exe".
  auto key = main_executable_sort_key({g / "A_Data"}, g / "", g / "A.exe");
  EXPECT_EQ(key, (MainExecutableSortKey{false, 5, "a.exe"}));
}

TEST(MainExecutableSortKey, FullUnicodeLowercasing) {
  // Lowercasing can lengthen text, as with İ, and depends on position: Σ ending a word becomes ς.
  EXPECT_EQ(unicode_lowercase("\xc3\x89T\xc3\x89.EXE"), "\xc3\xa9t\xc3\xa9.exe");                          // ÉTÉ
  EXPECT_EQ(unicode_lowercase("\xc4\xb0"), "i\xcc\x87");                                                   // İ
  EXPECT_EQ(unicode_lowercase("\xce\x9f\xce\xa3 \xce\xa3\xce\x91"), "\xce\xbf\xcf\x82 \xcf\x83\xce\xb1");  // ΟΣ ΣΑ
  // The invalid UTF-8 byte 0xff becomes U+FFFD.
  EXPECT_EQ(unicode_lowercase("a\xff"), "a\xef\xbf\xbd");
  EXPECT_EQ(file_stem_string("/x/Game.Setup.EXE"), "game.setup");
  EXPECT_EQ(file_name_string("/x/.."), "");
  EXPECT_EQ(file_name_string("/"), "");
}

}  // namespace
}  // namespace pq::api
