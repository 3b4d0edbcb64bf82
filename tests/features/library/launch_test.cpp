/*
 * Starts real processes to check how a launch spec becomes a running program or a link handed to
 * an opener. Programs that run write their arguments to a file in a temporary folder, which is
 * read after wait returns, when it is complete. The Wine test swaps PATH and WINEPREFIX for the
 * whole test process.
 */
#include "library/launch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace pq::library {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Given to program specs too, where a call to the opener would turn up as a failed start.
Status refuse(std::string_view) { return err("no links here"); }

TEST(StartLaunchSpec, ExecutableGetsSpecArgumentsThenExtraOnesInItsFolder) {
  testing::TempDir dir;
  const fs::path out = dir / "out.txt";
  const std::string script = "printf '%s|' \"$@\" > '" + out.string() + "'; pwd >> '" + out.string() + "'";
  // The "sh" after the script becomes $0, so "$@" begins with the next argument. The semicolon and
  // $HOME would change if a shell expanded them on the way.
  records::LaunchSpec spec{records::LaunchKind::Exe, "/bin/sh", {"-c", script, "sh", "A;rm -rf x", "$HOME"}};

  // A folder that does not exist falls back to the current one instead of failing the start.
  struct Case {
    std::optional<fs::path> folder;
    std::string where;
  } cases[] = {
      {dir.path(), fs::canonical(dir.path()).string()},
      {dir / "missing", fs::current_path().string()},
      {std::nullopt, fs::current_path().string()},
  };
  for (const auto& c : cases) {
    auto started = start_launch_spec(spec, c.folder, {"B"}, refuse);
    ASSERT_TRUE(started.ok()) << started.error();
    ASSERT_TRUE(started->has_value());
    EXPECT_EQ((*started)->wait().value(), 0);
    EXPECT_EQ(read(out), "A;rm -rf x|$HOME|B|" + c.where + "\n") << "arguments reach the program unchanged";
  }
}

TEST(StartLaunchSpec, LinksGoToTheOpenerAndFailuresNameTheProgram) {
  std::vector<std::string> opened;
  auto opener = [&](std::string_view link) -> Status {
    opened.emplace_back(link);
    return {};
  };
  auto uri = start_launch_spec({records::LaunchKind::Uri, "steam://rungameid/1", {}}, std::nullopt, {"x"}, opener);
  ASSERT_TRUE(uri.ok());
  // A link starts no process to wait for, and the extra argument is not passed on.
  EXPECT_FALSE(uri->has_value());
  EXPECT_EQ(opened, std::vector<std::string>{"steam://rungameid/1"});
  auto refused = start_launch_spec({records::LaunchKind::Uri, "evil://x", {}}, std::nullopt, {}, refuse);
  EXPECT_EQ(refused.error(), "no links here");

  auto missing = start_launch_spec({records::LaunchKind::Exe, "/nowhere/game.bin", {}}, std::nullopt, {}, refuse);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to start /nowhere/game.bin: No such file or directory");
}

TEST(StartLaunchSpec, WindowsProgramsRunThroughWine) {
  testing::TempDir bin;
  const fs::path record = bin / "argv";
  {
    std::ofstream script(bin / "wine");
    script << "#!/bin/sh\nprintf '%s|' \"$@\" \"$WINEPREFIX\" > '" << record.string() << "'\n";
  }
  fs::permissions(bin / "wine", fs::perms::owner_all);
  // Copied into a string, since setenv may invalidate the pointer from getenv.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", bin.path().c_str(), 1);
  ::setenv("WINEPREFIX", (bin / "pfx").c_str(), 1);
  // The upper-case ending shows that the check for Windows programs ignores case.
  auto started =
      start_launch_spec({records::LaunchKind::Exe, "/games/Game.EXE", {"-dx11"}}, std::nullopt, {"B"}, refuse);
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ((*started)->wait().value(), 0);
  EXPECT_EQ(read(record), "/games/Game.EXE|-dx11|B|" + (bin / "pfx").string() + "|");

  ::setenv("PATH", (bin / "empty").c_str(), 1);
  // PATH now names a folder that does not exist, so the lookup finds no wine.
  auto no_wine = start_launch_spec({records::LaunchKind::Exe, "/games/setup.bat", {}}, std::nullopt, {}, refuse);
  ::setenv("PATH", old_path.c_str(), 1);
  ::unsetenv("WINEPREFIX");
  ASSERT_FALSE(no_wine.ok());
  EXPECT_EQ(no_wine.error(),
            "Failed to start /games/setup.bat: Windows programs need Wine, and no \"wine\" was found on PATH");
}

}  // namespace
}  // namespace pq::library
