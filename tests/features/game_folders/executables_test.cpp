/*
 * Checks the choice of a game's program: the rank that orders candidates, the search that applies
 * it to a folder tree, the gathering of program names from one folder, and the lookup inside an
 * app bundle. The lowest rank wins. Paths that lead nowhere give an empty result or leave the
 * caller's set as it was.
 */
#include <gtest/gtest.h>

#include "game_folders/game_executables.hpp"
#include "tree.hpp"

#include <fstream>

#include "support/temp_dir.hpp"

namespace pq::game_folders {
namespace {

namespace fs = std::filesystem;
using testing::Tree;

// Ten points per component below the root, plus 50 for a suspicious name: bin/CrashReporter.exe is
// 20 + 50 = 70. A path outside the root starts at 990. /games/Rx counts as outside, so the root is
// matched by whole components, not as a text prefix. unins000.exe gets no penalty here; the search
// leaves it out by itself.
TEST(ExecutableRank, ComponentsBelowTheRootAndPenalties) {
  const fs::path r = "/games/R";
  struct Case {
    fs::path exe;
    std::uint64_t rank;
  } cases[] = {
      {r / "game.exe", 10},         {r / "bin" / "game.exe", 20},
      {r / "Uninstall.exe", 60},    {r / "bin" / "CrashReporter.exe", 70},
      {r / "unins000.exe", 10},     {r / "CrashReporter.exe", 60},
      {"/elsewhere/game.exe", 990}, {"/elsewhere/crash.exe", 1040},
      {"/games/Rx/game.exe", 990},
  };
  for (const auto& c : cases) EXPECT_EQ(executable_rank(r, c.exe), c.rank) << c.exe;
}

TEST(FindMainExecutable, ShallowestWinsAndSkipsWhatIsNotTheGame) {
  Tree t;
  t.file("a/Game.exe");
  t.file("a/bin/Game64.exe");
  EXPECT_EQ(find_main_executable(t / "a"), t / "a" / "Game.exe");

  // Every entry up to the first check is passed over for its folder, its name, its leading dot or
  // for being a folder itself. A penalty alone would not do, since the sole candidate would still
  // win.
  t.file("b/Engine/x.exe");
  t.file("b/REDIST/y.exe");
  t.file("b/unins000.exe");
  t.file("b/UnityCrashHandler64.exe");
  t.file("b/.hidden.exe");
  t.folder("b/tool.exe");
  EXPECT_FALSE(find_main_executable(t / "b"));
  t.file("b/GAME.EXE");
  EXPECT_EQ(find_main_executable(t / "b"), t / "b" / "GAME.EXE");

  // A crash reporter loses to a game four levels deeper, not to one five deeper.
  t.file("c/CrashReporter.exe");
  // Four components make 40, which beats the reporter's 60. In d the game has six, by the same
  // count 60, and the reporter is kept.
  t.file("c/1/2/3/Game.exe");
  EXPECT_EQ(find_main_executable(t / "c"), t / "c" / "1/2/3/Game.exe");
  t.file("d/CrashReporter.exe");
  t.file("d/1/2/3/4/5/Game.exe");
  EXPECT_EQ(find_main_executable(t / "d"), t / "d" / "CrashReporter.exe");

  EXPECT_FALSE(find_main_executable(t / "missing"));
  EXPECT_FALSE(find_game_executable(t / "missing"));
}

TEST(FindMainExecutable, DoesNotFollowLinkedFolders) {
  Tree t;
  t.file("elsewhere/Game.exe");
  t.link(t / "elsewhere", "game/linked");
  // The folder holds nothing but the link, so a result could only have come through it.
  EXPECT_FALSE(find_main_executable(t / "game"));
}

TEST(CollectFolderExecutables, LowerCasedNamesWithoutTheCommonOnes) {
  Tree t;
  for (auto n : {"Game.EXE", "Tool.exe", "LAUNCHER.EXE", "mylauncher.exe", ".exe", "play.exe", "readme.txt"})
    t.file(std::string("f/") + n);
  t.file("f/sub/deep.exe");
  // The set is added to, not replaced: tool.exe is there beforehand and Tool.exe merges with it.
  std::set<std::string> names{"tool.exe"};
  collect_folder_executables(t / "f", names);
  collect_folder_executables(t / "missing", names);
  // Common names are matched whole, so launcher.exe is left out but mylauncher.exe stays. The
  // sub-folder is not read.
  EXPECT_EQ(names, (std::set<std::string>{".exe", "mylauncher.exe", "tool.exe"}));
}

TEST(AppBundleExecutable, FirstPlainEntryOfTheBundleOrThePathItself) {
  testing::TempDir dir;
  const fs::path bundle = dir.path() / "Game.APP";
  fs::create_directories(bundle / "Contents" / "MacOS" / "a-folder");
  std::ofstream(bundle / "Contents" / "MacOS" / "zeta") << "x";
  std::ofstream(bundle / "Contents" / "MacOS" / "beta") << "x";
  // alpha and a-folder sort before beta but are a link and a folder, so both are skipped. zeta was
  // written before beta, so the choice goes by name, not by age.
  fs::create_symlink("zeta", bundle / "Contents" / "MacOS" / "alpha");
  EXPECT_EQ(app_bundle_executable(bundle), bundle / "Contents" / "MacOS" / "beta");
  fs::create_directories(dir.path() / "Empty.app" / "Contents" / "MacOS");
  EXPECT_EQ(app_bundle_executable(dir.path() / "Empty.app"), std::nullopt);
  EXPECT_EQ(app_bundle_executable(dir.path() / "Missing.app"), std::nullopt);
  // Without the bundle extension an existing file is its own answer.
  std::ofstream(dir.path() / "tool") << "x";
  EXPECT_EQ(app_bundle_executable(dir.path() / "tool"), dir.path() / "tool");
  EXPECT_EQ(app_bundle_executable(dir.path() / "gone"), std::nullopt);
}

}  // namespace
}  // namespace pq::game_folders
