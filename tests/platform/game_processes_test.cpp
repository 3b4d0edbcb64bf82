// Finding a running game among the processes, Wine loaders included.
#include "platform/game_processes.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_process_table.hpp"

namespace pq::platform {
namespace {

// The file name decides, in any letter case, and in these cases a start of "wine" is enough:
// winery.exe passes. So does a name with "preloader" in it; a path without a file name does not.
TEST(WineProcesses, LoaderNames) {
  const std::pair<const char*, bool> cases[] = {
      {"/usr/bin/wine64-preloader", true},
      {"/usr/bin/wineserver", true},
      {"/x/WINE.EXE", true},
      {"/x/winery.exe", true},
      {"/x/game.exe", false},
      {"/opt/ld-preloader-x", true},
      {"/", false},
      {"", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(is_wine_loader_process(path), want) << path;
}

// Z: stands for the Unix root, so the drive is dropped and backslashes become slashes: z:/a\b
// gives /a/b. A path that already starts with a slash stays as it is; C: and a bare Z: give
// nullopt.
TEST(WineProcesses, ZDrivePaths) {
  const std::pair<const char*, std::optional<std::filesystem::path>> cases[] = {
      {"Z:\\home\\ann\\Game", "/home/ann/Game"},
      {"z:/a\\b", "/a/b"},
      {"/opt/game", "/opt/game"},
      {"C:\\Games\\x", std::nullopt},
      {"Z:", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(wine_drive_path_to_unix(text), want) << text;
}

// A process counts if its executable is the game, or if it is a Wine loader whose arguments or
// working directory name it. An argument alone is not enough: less with the game's Z: path is no
// match, nor is a process whose executable is unknown.
TEST(WineProcesses, TheGameRunsDirectlyOrUnderWine) {
  const std::filesystem::path game = "/games/Quest/quest.exe";
  struct Case {
    const char* name;
    ProcessInfo process;
    bool running;
  };
  const Case cases[] = {
      {"its own executable", {1, game, {}, std::nullopt, {}}, true},
      {"the same path written with a doubled slash", {1, "/games//Quest/quest.exe", {}, std::nullopt, {}}, true},
      {"a loader with its Z: path",
       {2, "/usr/bin/wine64-preloader", {"wine", "Z:\\games\\Quest\\quest.exe"}, {}, {}},
       true},
      {"a loader with its host path", {2, "/usr/bin/wine64", {"wine", "/games/Quest/quest.exe"}, {}, {}}, true},
      {"a loader working in it", {2, "/usr/bin/wine", {"wine"}, std::filesystem::path(game), {}}, true},
      {"a loader of another game", {2, "/usr/bin/wine", {"wine", "Z:\\games\\Other\\o.exe"}, {}, {}}, false},
      {"another program naming the game", {3, "/usr/bin/less", {"less", "Z:\\games\\Quest\\quest.exe"}, {}, {}}, false},
      {"a hidden process", {4, std::nullopt, {"Z:\\games\\Quest\\quest.exe"}, {}, {}}, false},
  };
  for (const auto& c : cases) {
    FakeProcessTable table;
    table.processes = {c.process};
    EXPECT_EQ(is_game_process_running(table, game), c.running) << c.name;
  }
}

}  // namespace
}  // namespace pq::platform
