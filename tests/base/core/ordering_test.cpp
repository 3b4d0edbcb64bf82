#include <gtest/gtest.h>

#include <algorithm>

#include "core/ordering.hpp"

namespace {

using namespace pq;

TEST(Ordering, TextOrders) {
  EXPECT_TRUE(compare_bytes("Zeta", "alpha") < 0);
  EXPECT_TRUE(compare_lowercase("apple", "Banana") < 0);
  EXPECT_TRUE(compare_lowercase("Zeta", "zeta") == 0);
  // A capital sigma at the end of a word lowers to the final small sigma.
  EXPECT_TRUE(compare_lowercase("\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x82") == 0);
  EXPECT_TRUE(compare_bytes("ab", "abc") < 0);
}

TEST(Ordering, PathOrder) {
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
  EXPECT_TRUE(path_within("C:\\Games\\Foo\\bin\\x.exe", "C:\\Games\\Foo"));
  EXPECT_TRUE(path_within("C:\\Games\\Foo", "c:/Games/Foo/"));
  EXPECT_FALSE(path_within("C:\\Games\\Foo2\\x.exe", "C:\\Games\\Foo"));
  EXPECT_EQ(path_component_count("C:\\Users\\ann\\Saved Games"), 5u);
  EXPECT_EQ(path_component_count("/home/ann/"), 3u);
}

TEST(Ordering, ExecutableRank) {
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
  listing.erase(listing.begin() + 2);
  std::stable_sort(exes.begin(), exes.end(), [&](const auto& x, const auto& y) {
    return main_executable_key(x, listing) < main_executable_key(y, listing);
  });
  EXPECT_EQ(exes.front(), "/g/a.exe");
}

}  // namespace
