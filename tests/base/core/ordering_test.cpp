/*
 * Checks the comparison functions for text and paths and the two rankings that pick a program's
 * executable out of a folder. Most tests walk a table and compare either the sign of a comparison
 * or an exact key. The keys are also used in stable sorts, as a caller would use them, so that the
 * order of their fields is tested and not just their values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/ordering.hpp"

namespace {

using namespace pq;

TEST(Ordering, TextOrders) {
  // By bytes "Z" (0x5A) comes before "a" (0x61); the lower-case comparison below ignores that
  // difference.
  EXPECT_TRUE(compare_bytes("Zeta", "alpha") < 0);
  EXPECT_TRUE(compare_lowercase("apple", "Banana") < 0);
  EXPECT_TRUE(compare_lowercase("Zeta", "zeta") == 0);
  // A capital sigma at the end of a word lowers to the final small sigma.
  EXPECT_TRUE(compare_lowercase("\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x82") == 0);
  EXPECT_TRUE(compare_bytes("ab", "abc") < 0);
}

TEST(Ordering, PathOrder) {
  // Paths compare component by component: "a" is shorter than "a-b" and comes first, although "-"
  // sorts before either separator as a byte. Separator style, repeated and trailing separators,
  // inner "." parts and the case of the drive letter do not count, but a leading "." does.
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"C:\\a\\b", "C:\\a-b", -1}, {"c:\\x", "C:/x", 0},           {"C:\\a\\", "C:\\a", 0},
      {"C:\\a\\\\b", "C:/a/b", 0}, {"C:\\a\\.\\b", "C:\\a\\b", 0}, {"./a", "a", -1},
      {"..\\a", "a", -1},          {"C:\\a", "C:\\a\\b", -1},      {"/home/x", "/home/x/", 0},
      {"/a/b", "/a-b", -1},        {"C:\\a", "\\a", -1},           {"\\\\srv\\share\\x", "\\\\srv\\share\\x", 0},
  };
  for (const auto& c : cases) {
    auto r = compare_paths(c.a, c.b);
    int sign = r < 0 ? -1 : r > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b;
  }
  // A folder lies within itself, and "Foo2" is not within "Foo" because whole components are
  // compared, not text prefixes.
  EXPECT_TRUE(path_within("C:\\Games\\Foo\\bin\\x.exe", "C:\\Games\\Foo"));
  EXPECT_TRUE(path_within("C:\\Games\\Foo", "c:/Games/Foo/"));
  EXPECT_FALSE(path_within("C:\\Games\\Foo2\\x.exe", "C:\\Games\\Foo"));
  // The prefix and the root count separately: "C:", the root, "Users", "ann" and "Saved Games"
  // make 5.
  EXPECT_EQ(path_component_count("C:\\Users\\ann\\Saved Games"), 5u);
  EXPECT_EQ(path_component_count("/home/ann/"), 3u);
}

TEST(Ordering, ExecutableRank) {
  // The rank is 10 for each component below the folder, or 990 outside it, plus 50 once for a name
  // with "uninstall" or "crash". So "/g/bin/CrashReporter.exe" is 20 + 50 = 70, and
  // "CrashUninstaller" still adds only 50.
  struct Case {
    const char* exe;
    std::uint64_t rank;
  } cases[] = {
      {"/g/game.exe", 10},
      {"/g/bin/game.exe", 20},
      {"/g/a/b/game.exe", 30},
      {"/g/Uninstall.exe", 60},
      {"/g/bin/CrashReporter.exe", 70},
      {"/g/unins000.exe", 10},
      {"/g/CrashUninstaller.exe", 60},
      {"/g2/game.exe", 990},
      {"/other/game.exe", 990},
      {"/other/crash.exe", 1040},
      {"/g/crash\xff.exe", 10},  // a name that is not text counts as empty
  };
  for (const auto& c : cases) EXPECT_EQ(executable_rank("/g", c.exe), c.rank) << c.exe;
}

TEST(Ordering, MainExecutableKeyPrefersTheDataFolderThenShortNames) {
  std::vector<std::string> listing = {"/g/Game.exe", "/g/a.exe", "/g/GAME_DATA", "/g/sub/a_Data"};
  std::vector<std::string> exes = {"/g/a.exe", "/g/Game.exe"};
  std::stable_sort(exes.begin(), exes.end(), [&](const auto& x, const auto& y) {
    return main_executable_key(x, listing) < main_executable_key(y, listing);
  });
  EXPECT_EQ(exes.front(), "/g/Game.exe");
  // Takes out "/g/GAME_DATA", which had matched Game.exe regardless of case. The "a_Data" left
  // over lies in a subfolder and helps nobody, so the shorter name now wins.
  listing.erase(listing.begin() + 2);
  std::stable_sort(exes.begin(), exes.end(), [&](const auto& x, const auto& y) {
    return main_executable_key(x, listing) < main_executable_key(y, listing);
  });
  EXPECT_EQ(exes.front(), "/g/a.exe");
}

// The executable a stable sort by the key puts first.
std::string first_by_key(const std::vector<std::filesystem::path>& listing, std::vector<std::string> exes) {
  // Stable, so executables with equal keys would keep the order they came in.
  std::stable_sort(exes.begin(), exes.end(), [&](const auto& x, const auto& y) {
    return main_executable_key(x, listing) < main_executable_key(y, listing);
  });
  return exes.front();
}

TEST(Ordering, MainExecutableKeyOverAFolderScan) {
  const std::string g = "/games/G";
  // The rows go through the key's fields in turn: a matching data folder beside the executable,
  // then the shorter name, then the alphabet for names of equal length, as with omega and alpha.
  // The preferred one is listed last in each row, so leaving the input unsorted would fail.
  struct Case {
    std::vector<std::filesystem::path> listing;
    std::vector<std::string> exes;
    std::string chosen;
  } cases[] = {
      {{g + "/MyGame_Data"}, {g + "/Run.exe", g + "/MyGame.exe"}, g + "/MyGame.exe"},
      {{g + "/mygame_data"}, {g + "/Run.exe", g + "/MYGAME.EXE"}, g + "/MYGAME.EXE"},
      {{g + "/sub/MyGame_Data"}, {g + "/MyGame.exe", g + "/Run.exe"}, g + "/Run.exe"},  // one level too deep
      {{}, {g + "/gamelauncher.exe", g + "/game.exe"}, g + "/game.exe"},
      {{}, {g + "/omega.exe", g + "/alpha.exe"}, g + "/alpha.exe"},
      {{g + "/a_data/"}, {g + "/bb.exe", g + "/A.exe"}, g + "/A.exe"},
      {{g + "/./x_data"}, {g + "/y.exe", g + "/x.exe"}, g + "/x.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_by_key(c.listing, c.exes), c.chosen) << c.chosen;

  const std::vector<std::filesystem::path> folders = {"/g", "/g/Game_Data", "/other/b_data"};
  // The first field is false when the data folder exists, because false sorts before true. 8 is
  // the length of "Game.exe", and the name is kept in lower case.
  EXPECT_EQ(main_executable_key("/g/Game.exe", folders), (MainExecutableKey{false, 8, "game.exe"}));
  EXPECT_EQ(main_executable_key("/g/b.exe", folders), (MainExecutableKey{true, 5, "b.exe"}));
  EXPECT_EQ(main_executable_key(g + "/A.exe", std::vector<std::filesystem::path>{g + "/A_Data"}),
            (MainExecutableKey{false, 5, "a.exe"}));
  // Equal keys must give false, since sorting needs a strict order.
  struct Pair {
    const char* a;
    const char* b;
    bool before;
  } pairs[] = {
      {"/g/Game.exe", "/g/a.exe", true}, {"/g/crashhandler.exe", "/g/Game.exe", false},
      {"/g/a.exe", "/g/b.exe", true},    {"/g/b.exe", "/g/a.exe", false},
      {"/g/a.exe", "/g/a.exe", false},   {"/g/launcher.exe", "/g/a.exe", false},
  };
  for (const auto& p : pairs)
    EXPECT_EQ(main_executable_key(p.a, folders) < main_executable_key(p.b, folders), p.before) << p.a << " " << p.b;
}

}  // namespace
