// Launch options, desktop shortcuts and the executable of a game folder.
#include <gtest/gtest.h>

#include <fstream>

#include "core/fs.hpp"
#include "game_folders/game_executables.hpp"
#include "platform/desktop_shortcut.hpp"
#include "support/temp_dir.hpp"
#include "web_stores/web_stores.hpp"

namespace pq::web_stores {
namespace {

using game_folders::executable_rank;
using game_folders::find_game_executable;
using platform::create_game_desktop_shortcut;
using platform::desktop_entry_text;
using platform::game_launch_link;
using platform::quote_exec_argument;
using platform::shortcut_file_stem;
using platform::user_desktop_folder;

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(LaunchOptions, SplitsOnWhiteSpaceWithQuotesGrouping) {
  // Quotes group and are then dropped, even inside a word: a"b c"d gives the single argument "ab
  // cd". An unclosed quote runs to the end and keeps its double space. A backslash is an ordinary
  // character and does not escape a quote, which keeps Windows paths whole. An empty pair of
  // quotes yields no argument. U+00A0 and U+3000 separate arguments as a space does.
  struct Case {
    std::string text;
    Args args;
  } cases[] = {
      {"-windowed \"C:\\My Games\\x\" -log", {"-windowed", "C:\\My Games\\x", "-log"}},
      {"\"\"", {}},
      {"   \t ", {}},
      {"a\"b c\"d", {"ab cd"}},
      {"-x \"unclosed rest  of it", {"-x", "unclosed rest  of it"}},
      {"one\u00A0two\u3000three\nfour", {"one", "two", "three", "four"}},
      {"\\\"a b\\\"", {"\\a b\\"}},
      {"caf\u00e9 \"\" x", {"caf\u00e9", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_launch_options(c.text), c.args) << c.text;
}

TEST(DesktopShortcut, FileNameFromTheTitle) {
  // Each refused character becomes one underscore, counted by character and not by byte: U+0085
  // takes two bytes in UTF-8 but gives one. Outer blanks are trimmed, and a title with nothing
  // left becomes "Game". Dots stay, since without slashes ".._.._etc_passwd" is a single file name
  // and cannot climb out of the folder.
  struct Case {
    std::string title, stem;
  } cases[] = {
      {"   ", "Game"},
      {":::", "___"},
      {"Tales: Part 2", "Tales_ Part 2"},
      {"a/b\\c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
      {"line\nbreak\x7f\u0085end", "line_break__end"},
      {"  ../../etc/passwd  ", ".._.._etc_passwd"},
      {"\u00c9t\u00e9 \u2014 2", "\u00c9t\u00e9 \u2014 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortcut_file_stem(c.title), c.stem) << c.title;
}

TEST(DesktopShortcut, ExecArgumentStaysOneArgumentQuotedOnlyWhereTheRulesAskForIt) {
  // Two layers of escaping add up. Inside quotes a backslash goes before a double quote, backtick,
  // dollar sign or backslash, and the desktop file's string rules then double every backslash. So
  // one backslash in the argument becomes four in the file, and a dollar sign gets two in front. A
  // percent sign is doubled even without quotes, because it would otherwise start a field code.
  struct Case {
    std::string arg, written;
  } cases[] = {
      {"pylora-quenfel://v1/games/x/launch", "pylora-quenfel://v1/games/x/launch"},
      {"/opt/pylora/pylora-quenfel", "/opt/pylora/pylora-quenfel"},
      {"100%", "100%%"},
      {"", "\"\""},
      {"it's", "\"it's\""},
      {"a#b", "\"a#b\""},
      {"a b", "\"a b\""},
      {"say \"hi\"", "\"say \\\\\"hi\\\\\"\""},
      {"$HOME `id`", "\"\\\\$HOME \\\\`id\\\\`\""},
      {"back\\slash", "\"back\\\\\\\\slash\""},
      {"100% %u", "\"100%% %%u\""},
      {"two\nlines", "\"two\\nlines\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_exec_argument(c.arg), c.written) << c.arg;
}

TEST(DesktopShortcut, WritesAnEntryThatOpensTheLaunchLink) {
  pq::testing::TempDir dir;
  const fs::path desktop = dir / "Desk top";  // created on demand
  // Copied as it is, the newline would end the Name line and start a second Exec key. In Name it
  // becomes a space and the backslash is doubled; in the file name both become underscores.
  const std::string title = "Evil\nExec=rm -rf ~\n\\ game";
  // The id comes with blanks, braces and capitals; the link must hold the plain lower-case form
  // with hyphens.
  auto made = create_game_desktop_shortcut(desktop, "  {0123ABCD-0123-ABCD-0123-0123456789AB} ", title);
  ASSERT_TRUE(made.ok()) << made.error();
  const fs::path file = desktop / "Evil_Exec=rm -rf ~__ game.desktop";
  EXPECT_EQ(*made, file.string());
  EXPECT_EQ(*read_file(file),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Evil Exec=rm -rf ~ \\\\ game\n"
            "Exec=xdg-open pylora-quenfel://v1/games/0123abcd-0123-abcd-0123-0123456789ab/launch\n"
            "Terminal=false\n");
  // Some desktops will not start an entry that lacks the execute bit.
  EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_exec, fs::perms::none);

  // Again for the same title: the same file, replaced.
  auto again = create_game_desktop_shortcut(desktop, "0123abcd0123abcd01230123456789ab", title);
  ASSERT_TRUE(again.ok());
  // The second id has no hyphens but is the same UUID, so the path and the link are unchanged.
  EXPECT_EQ(*again, *made);
  // A default directory_iterator is the end, so the distance counts entries: one means that
  // neither a numbered copy nor a temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(desktop), fs::directory_iterator()), 1);
}

TEST(DesktopShortcut, RefusalsWriteNothing) {
  pq::testing::TempDir dir;
  struct Case {
    std::optional<fs::path> desktop;
    std::string game_id;
    std::string error;
  } cases[] = {
      {std::nullopt, "0123abcd-0123-abcd-0123-0123456789ab", "Could not locate the Desktop folder."},
      {dir.path(), "not-a-uuid", "This game cannot get a desktop shortcut."},
      {dir.path(), "../0123abcd-0123-abcd-0123-0123456789ab", "This game cannot get a desktop shortcut."},
      {dir.path(), "", "This game cannot get a desktop shortcut."},
  };
  for (const auto& c : cases) {
    auto r = create_game_desktop_shortcut(c.desktop, c.game_id, "Title");
    ASSERT_FALSE(r.ok()) << c.game_id;
    EXPECT_EQ(r.error(), c.error);
  }
  // This has to come before the next step, which puts a file of its own into the folder.
  EXPECT_TRUE(fs::is_empty(dir.path()));

  std::ofstream(dir / "file") << "x";
  // A regular file stands where a parent folder is needed, so the desktop folder cannot be
  // created. The failure must come back as a result; its text is not fixed here.
  auto blocked = create_game_desktop_shortcut(dir / "file" / "Desktop", "0123abcd-0123-abcd-0123-0123456789ab", "T");
  EXPECT_FALSE(blocked.ok());
}

// Each case builds its own folder, so files from one case cannot affect the choice in the next.
struct GameFolder {
  pq::testing::TempDir dir;
  void add(const std::string& rel) {
    fs::create_directories((dir.path() / rel).parent_path());
    // Every file gets the same two bytes, readme.txt included, so only names and depth can make
    // the difference.
    std::ofstream(dir.path() / rel) << "MZ";
  }
  // The path is made relative and written with forward slashes so that it compares with the names
  // given to add.
  std::optional<std::string> pick() {
    auto p = find_game_executable(dir.path());
    if (!p) return std::nullopt;
    return p->lexically_relative(dir.path()).generic_string();
  }
};

TEST(GameExecutable, ShallowestOrdinaryExecutableWins) {
  // The search reaches five components, so a/b/c/d/deep.exe is found and one folder deeper is not.
  // Executables in Data, Engine, redist and __MACOSX are passed over although they are as shallow
  // as bin/Game.EXE, whose extension matches in capitals too. Each list needs at least one file,
  // because the failure message uses the first.
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> chosen;
  } cases[] = {
      {{"bin/game.exe", "game.exe"}, "game.exe"},
      {{"UnityCrashHandler64.exe", "Uninstall.exe", "unins000.exe"}, std::nullopt},
      {{"crashreporter.exe", "bin/game.exe"}, "bin/game.exe"},
      {{"a/b/c/d/deep.exe"}, "a/b/c/d/deep.exe"},
      {{"a/b/c/d/e/too-deep.exe"}, std::nullopt},
      {{"Data/x.exe", "Engine/y.exe", "redist/z.exe", "__MACOSX/w.exe", "bin/Game.EXE"}, "bin/Game.EXE"},
      {{".hidden.exe", "readme.txt", "game.exe.bak", "tools/crashpad_handler.exe"}, std::nullopt},
  };
  for (const auto& c : cases) {
    GameFolder folder;
    for (const auto& f : c.files) folder.add(f);
    EXPECT_EQ(folder.pick(), c.chosen) << c.files.front();
  }
}

TEST(GameExecutable, RankCountsComponentsBelowTheFolder) {
  const fs::path root = "/games/x";
  // The lower rank wins. The values fit ten per component plus fifty for a helper's name:
  // crashreporter.exe gets 10 + 50 = 60 and loses to bin/game.exe with 20, though it lies higher
  // up. A path outside the folder gets 990, as if 99 components deep, and the uninstaller there
  // 990 + 50 = 1040.
  EXPECT_EQ(executable_rank(root, root / "crashreporter.exe"), 60u);
  EXPECT_EQ(executable_rank(root, root / "bin" / "game.exe"), 20u);
  EXPECT_EQ(executable_rank(root, "/elsewhere/game.exe"), 990u);
  EXPECT_EQ(executable_rank(root, "/elsewhere/Uninstall.exe"), 1040u);
  // A folder that does not exist gives an empty result, not an exception.
  EXPECT_FALSE(find_game_executable("/no/such/folder").has_value());
}

}  // namespace
}  // namespace pq::web_stores
