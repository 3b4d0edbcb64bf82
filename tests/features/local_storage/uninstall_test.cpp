// Uninstall planning and the steps that carry a removal out, on real
// folders and a real Wine prefix layout (no Wine needed).
#include "local_storage/uninstall.hpp"
#include "local_storage/view.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>
#include <tuple>

#include "fakes/fake_process_table.hpp"
#include "runtime/runtime.hpp"
#include "support/immutable_folder.hpp"
#include "support/temp_dir.hpp"
#include "support/wine_prefix.hpp"

namespace pq::local_storage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using records::LibrarySource;
using testing::TempDir;
using testing::WinePrefixFixture;

// Missing parent folders are created first, so a test can name a deep file in one call. An
// existing file is cut to zero length and rewritten, which the installer name tests use to replace
// the content.
void write(const fs::path& p, std::string_view content = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A missing file reads as an empty string, because a stream that failed to open gives no
// characters. Comparing with non-empty text therefore also proves that the file exists.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every entry below `root`, relative, "/"-separated, sorted.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  // The iterator does not follow links to folders by default, so such a link shows as one entry
  // with nothing below it. The link tests depend on this.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out.insert(it->path().lexically_relative(root).generic_string());
  return out;
}

GameFolder folder_of(std::string size_key, LibrarySource source, std::optional<std::string> external_id,
                     fs::path install, std::vector<fs::path> folders = {}) {
  GameFolder f;
  // The key is copied before the next line moves the string away; in the other order it would be
  // set from a moved-from string. Both keys are the same in these tests.
  f.key = size_key;
  f.size_key = std::move(size_key);
  f.source = source;
  f.external_id = std::move(external_id);
  f.install_path = std::move(install);
  f.folders = std::move(folders);
  return f;
}

// ---- split of an uninstall command ----

TEST(SplitUninstallCommand, Cases) {
  struct Case {
    std::string_view command;
    UninstallCommand want;
  };
  // A leading quote ends the program at the next quote, or at the end of the text when none
  // follows. Without a quote the cut comes right after ".exe" in any letter case, even inside
  // "b.exe.bak", and with no ".exe" at the first blank, which may be a no-break space. Blanks
  // around both parts go.
  const Case cases[] = {
      {R"("C:\Program Files\Game\unins000.exe" /SILENT)", {R"(C:\Program Files\Game\unins000.exe)", "/SILENT"}},
      {R"(C:\Games\X\Uninstall.EXE --mode quiet)", {R"(C:\Games\X\Uninstall.EXE)", "--mode quiet"}},
      {R"("C:\Games\X\un.exe /S)", {R"(C:\Games\X\un.exe /S)", ""}},
      {R"(  "C:\A\u.exe"   )", {R"(C:\A\u.exe)", ""}},
      {"MsiExec.exe /X{1234-ABCD}", {"MsiExec.exe", "/X{1234-ABCD}"}},
      {R"(C:\A\b.exe.bak x)", {R"(C:\A\b.exe)", ".bak x"}},
      {"  /opt/game/uninstall.sh   --all  ", {"/opt/game/uninstall.sh", "--all"}},
      {"prog\u00a0arg two", {"prog", "arg two"}},
      {"rundll32", {"rundll32", ""}},
      {"", {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_uninstall_command(c.command), c.want) << c.command;
}

TEST(SplitWindowsArguments, Cases) {
  struct Case {
    std::string_view tail;
    std::vector<std::string> want;
  };
  // Backslashes are special only in front of a quote, where each pair becomes one and an odd one
  // makes the quote a plain character; elsewhere they stay, so c\\d keeps both. An empty pair of
  // quotes is still an argument, and a doubled quote inside quotes gives one quote. A blank tail
  // gives no arguments at all.
  const Case cases[] = {
      {"/S /D=C:\\Games", {"/S", "/D=C:\\Games"}},
      {R"("a b" c)", {"a b", "c"}},
      {"a\\\\\\\"b", {"a\\\"b"}},          // three backslashes and a quote: one backslash, a quote
      {"a\\\\\\\\\"b c\"", {"a\\\\b c"}},  // four and a quote: two, and quoting opens
      {R"(a\b c\\d)", {"a\\b", "c\\\\d"}},
      {R"("" x)", {"", "x"}},
      {R"("a""b")", {"a\"b"}},
      {"\t one\ttwo ", {"one", "two"}},
      {"", {}},
      {"   ", {}},
      // No shell sees the tail: its signs are plain characters.
      {"$(rm -rf ~) ; x|y `id`", {"$(rm", "-rf", "~)", ";", "x|y", "`id`"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_windows_arguments(c.tail), c.want) << c.tail;
}

// ---- registry entries ----

std::string uninstall_key(std::string_view name, std::vector<std::pair<std::string, std::string>> values,
                          bool wow = false) {
  // Key paths in the registry text have doubled backslashes, so each pair in the file is four in
  // this literal. The name goes in unescaped, unlike the values below.
  std::string out = std::string("[Software\\\\") + (wow ? "Wow6432Node\\\\" : "") +
                    "Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\" + std::string(name) + "]\n";
  for (auto& [k, v] : values) {
    std::string escaped;
    // A value such as C:\x is written as C:\\x and a quote as \", so the reader gets back exactly
    // the string the test passed in.
    for (char ch : v) {
      if (ch == '\\' || ch == '"') escaped.push_back('\\');
      escaped.push_back(ch);
    }
    out += "\"" + k + "\"=\"" + escaped + "\"\n";
  }
  return out + "\n";
}

TEST(ReadUninstallEntries, ViewsInOrderAndValuesCleaned) {
  WinePrefixFixture wine;
  // The 64-bit key is written first and the Wow6432Node key second, the reverse of the order
  // expected below. The result order thus comes from the views and not from the place in the file.
  wine.system_reg("#arch=win64\n\n" +
                  uninstall_key("Sixty", {{"DisplayName", "  Sixty Four "},
                                          {"UninstallString", " C:\\x\\u.exe "},
                                          {"InstallLocation", " \"C:/Games/X/\" "}}) +
                  uninstall_key("ThirtyTwo", {{"DisplayName", "Old"}, {"Publisher", "P"}}, true));
  wine.user_reg(uninstall_key("Mine", {{"DisplayName", "User"}, {"InstallLocation", "   "}}));
  auto env = wine.open();

  auto machine = read_uninstall_entries(env, false);
  ASSERT_EQ(machine.size(), 2u);
  EXPECT_EQ(machine[0], (UninstallEntry{"Old", "P", "", std::nullopt}));
  // The name and the command lose their outer blanks. The location also loses its quotes and gets
  // backslashes for slashes, while its trailing separator stays. The missing Publisher is an empty
  // string, not an error.
  EXPECT_EQ(machine[1], (UninstallEntry{"Sixty Four", "", "C:\\x\\u.exe", "C:\\Games\\X\\"}));
  // The flag adds the user's own entries, and they come after those of the machine.
  auto all = read_uninstall_entries(env, true);
  ASSERT_EQ(all.size(), 3u);
  // An InstallLocation of blanks counts as absent. If it came through as an empty string, later
  // code would have to tell an empty path from a real one.
  EXPECT_EQ(all[2], (UninstallEntry{"User", "", "", std::nullopt}));
  // A default environment has no registry to read, and the answer is an empty list even with the
  // user's entries asked for.
  EXPECT_TRUE(read_uninstall_entries(platform::WindowsEnvironment{}, true).empty());
}

// ---- the plan ----

struct Plan : ::testing::Test {
  // The prefix must stay the first member: the two members below are initialised from it, and
  // members are built in the order of their declaration.
  WinePrefixFixture wine;
  fs::path games = wine.prefix() / "drive_c" / "Games";
  // The profile folder is home/user below the fixture's root, so DeleteRefusals can build paths
  // above, at and below it.
  UninstallPlaces places{{wine.root() / "home" / "user"}};

  // The install folder is really created, because the planner looks into it for an uninstaller. A
  // nested name such as "Pack/Inner" creates its parents too.
  GameFolder game(std::string key, const std::string& folder, LibrarySource source = LibrarySource::Manual) {
    fs::create_directories(games / folder);
    return folder_of(std::move(key), source, std::nullopt, games / folder);
  }
  std::optional<UninstallPlan> plan(const GameFolder& f, const std::vector<GameFolder>& all,
                                    const std::vector<UninstallEntry>& entries) {
    // The prefix is opened anew for every plan, so a test may change the folders between two
    // calls.
    auto env = wine.open();
    return plan_uninstall(f, all, entries, env, places);
  }
};

TEST_F(Plan, RuleOrder) {
  // This entry matches by its location, which ends in a backslash that the install path does not
  // have.
  const UninstallEntry by_location{"X", "", R"("C:\Games\X\uninst.exe" /S)", "C:\\Games\\X\\"};
  // Having no location, this entry can match only through its program, which lies in a subfolder
  // of the install folder.
  const UninstallEntry by_program{"X2", "", R"(C:\Games\X\helper\remove.exe --all)", std::nullopt};
  // The location matches but the command is blank, so there is nothing to run. This match still
  // ends the search through the entries.
  const UninstallEntry blank_command{"X3", "", "  ", "C:\\Games\\X"};
  const UninstallEntry elsewhere{"Y", "", R"(C:\Games\Y\u.exe)", "C:\\Games\\Y"};

  struct Case {
    std::string name;
    LibrarySource source;
    std::optional<std::string> external_id;
    std::vector<UninstallEntry> entries;
    std::vector<std::string> files;  // in the install folder
    std::optional<UninstallPlan> want;
  };
  const std::string x = (games / "X").string();
  // The rules run from the strongest to the weakest: own install, Steam link, registry by
  // location, registry by program, uninstaller in the folder, plain deletion. The first case
  // offers an entry and an unins000.exe as well, and the own install still wins. In the blank
  // command case Unins000.EXE is chosen over unins001.exe whatever its letter case, and
  // uninstall.txt is no candidate.
  const std::vector<Case> cases = {
      {"own install",
       LibrarySource::Pylora,
       std::nullopt,
       {by_location},
       {"unins000.exe"},
       {{UninstallKind::Pylora, x}}},
      {"steam link beats the registry",
       LibrarySource::Steam,
       "440",
       {by_location},
       {},
       {{UninstallKind::Launcher, "steam://uninstall/440"}}},
      {"steam without id goes on",
       LibrarySource::Steam,
       std::nullopt,
       {by_location},
       {},
       {{UninstallKind::Registry, by_location.uninstall_string}}},
      {"location beats program",
       LibrarySource::Gog,
       std::nullopt,
       {by_program, by_location},
       {},
       {{UninstallKind::Registry, by_location.uninstall_string}}},
      {"program inside the folder",
       LibrarySource::Gog,
       std::nullopt,
       {elsewhere, by_program},
       {},
       {{UninstallKind::Registry, by_program.uninstall_string}}},
      {"blank command falls to the folder's uninstaller, no other entry tried",
       LibrarySource::Gog,
       std::nullopt,
       {blank_command, by_program},
       {"unins001.exe", "Unins000.EXE", "uninstall.txt"},
       {{UninstallKind::Folder, (games / "X" / "Unins000.EXE").string()}}},
      {"no entry: delete", LibrarySource::Epic, std::nullopt, {elsewhere}, {"game.exe"}, {{UninstallKind::Delete, x}}},
      {"no entry, kept source: nothing", LibrarySource::Minecraft, std::nullopt, {}, {}, std::nullopt},
      {"emulator: nothing", LibrarySource::Emulator, std::nullopt, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The folder is emptied between cases; otherwise the unins000.exe of the first case would
    // still be there and turn the later Delete case into a Folder one.
    fs::remove_all(games / "X");
    auto g = game("k", "X", c.source);
    g.external_id = c.external_id;
    for (const auto& f : c.files) write(games / "X" / f);
    EXPECT_EQ(plan(g, {g}, c.entries), c.want) << c.name;
  }
}

TEST_F(Plan, FolderUninstallerIsARegularFile) {
  auto g = game("k", "X");
  // Both lower numbers are taken by things that must not be started: a folder, and a link whose
  // target lies outside the game. The plan passes over them to unins002.exe, the first regular
  // file.
  fs::create_directories(games / "X" / "unins000.exe");  // a folder
  write(wine.root() / "elsewhere.exe");
  fs::create_symlink(wine.root() / "elsewhere.exe", games / "X" / "unins001.exe");
  write(games / "X" / "unins002.exe");
  EXPECT_EQ(plan(g, {g}, {}), (UninstallPlan{UninstallKind::Folder, (games / "X" / "unins002.exe").string()}));
}

TEST_F(Plan, DeleteRefusals) {
  auto shared = game("a", "Pack");
  auto inner = game("b", "Pack/Inner");
  auto same_key = game("c", "Solo");
  // The copy has the same key as the original but a path inside it. A nested folder blocks
  // deletion only when it belongs to a different key, so "Solo" is still offered.
  auto same_key_copy = same_key;
  same_key_copy.install_path = games / "Solo" / "Sub";
  auto profile_holder = folder_of("d", LibrarySource::Manual, std::nullopt, wine.root() / "home");
  auto in_profile = folder_of("e", LibrarySource::Manual, std::nullopt, wine.root() / "home" / "user" / "G");
  const std::vector<GameFolder> all = {shared, inner, same_key, same_key_copy};

  struct Case {
    std::string name;
    GameFolder folder;
    bool offered;
  };
  // The names "GAMES", "SteamApps/common" and "Applications" show that shared library folders are
  // recognised in any letter case. The last two cases use the Solo folder, which is offered for a
  // manual game, so there the source alone is what refuses.
  const std::vector<Case> cases = {
      {"holds another game's folder", shared, false},
      {"inside another game's folder", inner, true},
      {"only its own key inside", same_key, true},
      {"holds the profile folder", profile_holder, false},
      {"inside the profile folder", in_profile, true},
      {"the profile folder itself", folder_of("f", LibrarySource::Manual, std::nullopt, wine.root() / "home" / "user"),
       false},
      {".../games", folder_of("g", LibrarySource::Manual, std::nullopt, wine.root() / "GAMES"), false},
      {".../steamapps/common",
       folder_of("h", LibrarySource::Manual, std::nullopt, wine.root() / "SteamApps" / "common"), false},
      {".../applications", folder_of("i", LibrarySource::Manual, std::nullopt, wine.root() / "Applications"), false},
      {"too short", folder_of("j", LibrarySource::Manual, std::nullopt, "/opt"), false},
      {"the root", folder_of("k", LibrarySource::Manual, std::nullopt, "/"), false},
      {"curseforge", folder_of("l", LibrarySource::Curseforge, std::nullopt, games / "Solo"), false},
      {"hytale", folder_of("m", LibrarySource::Hytale, std::nullopt, games / "Solo"), false},
  };
  for (const auto& c : cases) {
    // With no registry entries passed and no uninstaller written into the folders, deletion is the
    // one plan left to offer or refuse.
    auto p = plan(c.folder, all, {});
    EXPECT_EQ(p.has_value(), c.offered) << c.name;
    // The kind is looked at only when there is a plan, since reading through an empty optional is
    // undefined.
    if (p) {
      EXPECT_EQ(p->kind, UninstallKind::Delete) << c.name;
    }
  }
}

// ---- deleting with kept folders ----

TEST(DeleteInstallFolder, KeepsSaveFoldersAndTheirParents) {
  TempDir dir;
  const fs::path g = dir / "Game";
  write(g / "game.exe");
  write(g / "data" / "a.pak");
  write(g / "Save" / "slot1" / "s.sav", "save one");
  // This file lies beside the kept folder, in a parent that has to stay. It must go all the same:
  // a parent is kept as a path, not with its content.
  write(g / "Save" / "other.txt");
  write(g / "deep" / "x" / "saves" / "s2.sav", "save two");
  write(g / "deep" / "x" / "cache.bin");
  // Comparison forms ignore letter case: "save/SLOT1" keeps "Save/slot1".
  EXPECT_FALSE(delete_install_folder(g, {g / "save" / "SLOT1", g / "deep" / "x" / "saves"}));
  // "Save", "deep" and "deep/x" remain only because a kept folder lies below them. The files next
  // to the kept folders are gone, and the original spelling "Save/slot1" is unchanged.
  EXPECT_EQ(tree(g), (std::set<std::string>{"Save", "Save/slot1", "Save/slot1/s.sav", "deep", "deep/x", "deep/x/saves",
                                            "deep/x/saves/s2.sav"}));
  EXPECT_EQ(read(g / "Save" / "slot1" / "s.sav"), "save one");
}

TEST(DeleteInstallFolder, MissingKeptFolderLeavesTheFolderEmpty) {
  TempDir dir;
  write(dir / "Game" / "a" / "b.txt");
  // The result is an error code, so false means success. A kept folder that does not exist is no
  // error, but a keep list that is not empty leaves the install folder itself in place. With an
  // empty list the folder goes too, as the next test shows.
  EXPECT_FALSE(delete_install_folder(dir / "Game", {dir / "Game" / "saves"}));
  EXPECT_TRUE(fs::is_directory(dir / "Game"));
  EXPECT_TRUE(fs::is_empty(dir / "Game"));
}

TEST(DeleteInstallFolder, NothingKeptRemovesAllAndNeverFollowsLinks) {
  TempDir dir;
  write(dir / "outside" / "keep.txt", "outside");
  write(dir / "Game" / "a.txt");
  fs::create_directory_symlink(dir / "outside", dir / "Game" / "link");
  EXPECT_FALSE(delete_install_folder(dir / "Game", {}));
  EXPECT_FALSE(fs::exists(dir / "Game"));
  // Had the deletion gone through the link, this file would be gone and would read as an empty
  // string.
  EXPECT_EQ(read(dir / "outside" / "keep.txt"), "outside");

  // With a keep list too: a link is removed as a link, and a link on the way
  // to a kept folder is left, never entered.
  write(dir / "Game2" / "a.txt");
  fs::create_directory_symlink(dir / "outside", dir / "Game2" / "link");
  fs::create_directory_symlink(dir / "outside", dir / "Game2" / "savelink");
  // The kept path runs through savelink, so that link stays, while the other link to the same
  // target is removed.
  EXPECT_FALSE(delete_install_folder(dir / "Game2", {dir / "Game2" / "savelink" / "slot"}));
  EXPECT_EQ(tree(dir / "Game2"), (std::set<std::string>{"savelink"}));
  EXPECT_EQ(tree(dir / "outside"), (std::set<std::string>{"keep.txt"}));
}

TEST(DeleteInstallFolder, StopsAtAPermissionError) {
  TempDir dir;
  write(dir / "Game" / "a.txt");
  write(dir / "Game" / "locked" / "f.txt");
  write(dir / "Game" / "saves" / "s.sav");
  // Declared after the temporary folder, this object is destroyed before it, while the locked
  // folder still exists.
  testing::ImmutableFolder locked(dir / "Game" / "locked");
  // Setting the flag depends on the rights of the user and on the file system, so a machine that
  // cannot do it skips the test and does not fail it.
  if (!locked.ok()) GTEST_SKIP() << "the immutable flag cannot be set here";
  // Both forms of deletion, with and without a keep list, run on the same tree, and each must
  // report the permission error and leave the locked file where it is.
  for (const std::vector<fs::path>& keep : {std::vector<fs::path>{}, std::vector<fs::path>{dir / "Game" / "saves"}}) {
    auto ec = delete_install_folder(dir / "Game", keep);
    EXPECT_TRUE(is_permission_error(ec)) << ec.message();
    EXPECT_TRUE(fs::exists(dir / "Game" / "locked" / "f.txt"));
  }
  EXPECT_TRUE(fs::exists(dir / "Game" / "saves" / "s.sav"));
}

// The process deleting a game folder is killed part way, at several moments:
// the save folders inside are whole every time.
TEST(DeleteInstallFolder, KilledPartWaySaveFoldersIntact) {
  // One round: a fresh folder, a child deleting it, killed `after` the
  // deletion began (never: left to finish). Gives what is left and how long
  // the child ran.
  auto round = [](std::optional<std::chrono::milliseconds> after) {
    TempDir dir;
    const fs::path g = dir / "Game";
    // Two thousand small files make the deletion last long enough for a kill to land inside it.
    for (int i = 0; i < 40; ++i)
      for (int j = 0; j < 50; ++j) write(g / ("d" + std::to_string(i)) / ("f" + std::to_string(j)), "data");
    // The first save folder lies among files that are deleted, the second in a folder that holds
    // nothing else. Both shapes must survive a kill.
    const std::vector<fs::path> saves = {g / "d7" / "saves", g / "zz" / "profile"};
    for (const auto& s : saves)
      for (int j = 0; j < 20; ++j) write(s / ("slot" + std::to_string(j)), "save " + std::to_string(j));
    // The full count is 2083: 40 folders with 2000 files, the two save folders, "zz", and 40 slot
    // files.
    const std::size_t whole = tree(g).size();

    int ready[2];
    // An ASSERT would not compile here, because it returns without a value and this lambda returns
    // a tuple.
    EXPECT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    // The child leaves through _exit, so it never runs the destructor of the temporary folder it
    // shares with the parent, nor the rest of the test program.
    if (child == 0) {
      ::close(ready[0]);
      (void)!::write(ready[1], "r", 1);
      auto ec = delete_install_folder(g, saves);
      ::_exit(ec ? 1 : 0);
    }
    ::close(ready[1]);
    char byte = 0;
    // This waits until the child is about to delete, so the delay is not spent on the fork. The
    // parent has closed its own write end, so a child that dies early gives 0 here and not an
    // endless wait.
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    const auto began = std::chrono::steady_clock::now();
    // A child that has already finished stays a zombie until waitpid, so its process id cannot
    // have passed to another process when the signal is sent.
    if (after) {
      std::this_thread::sleep_for(*after);
      ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    // A slot file that is missing or cut short differs from its expected text, so this loop checks
    // both existence and content.
    for (const auto& s : saves)
      for (int j = 0; j < 20; ++j) EXPECT_EQ(read(s / ("slot" + std::to_string(j))), "save " + std::to_string(j));
    const std::size_t left = tree(g).size();
    return std::tuple{left, whole, took};
  };

  const auto [kept, whole, full] = round(std::nullopt);
  // The 44 are "d7", "d7/saves", "zz", "zz/profile" and 40 slot files.
  EXPECT_EQ(kept, 44u);  // the saves and the folders on the way to them
  // A kill lands part way through only when the timing allows: the kills
  // spread over the whole deletion's time, and tried again (up to three
  // times) while none landed inside it.
  bool cut_part_way = false;
  for (int pass = 0; pass < 3 && !cut_part_way; ++pass)
    for (int k = 1; k <= 12; ++k) {
      // The delays are twelve even steps strictly inside the full time: a deletion of 130 ms is
      // killed after 10, 20 and so on up to 120 ms.
      const auto [left, all, took] = round(full * k / 13);
      // A round counts when more than the 44 kept entries and fewer than all 2083 are left. A
      // count at either end means that the kill came too early or too late.
      cut_part_way = cut_part_way || (left > kept && left < all);
    }
  EXPECT_TRUE(cut_part_way) << "no round was killed while deleting";
}

// ---- saves inside and running programs ----

TEST(SavesInside, OnlyFoldersInTheInstallFolderOnceEach) {
  GameFolder f = folder_of("k", LibrarySource::Manual, std::nullopt, "/g/Game");
  // The second entry is the first one again in other letters and with a trailing slash, and the
  // first spelling is kept. "/g/Game2" merely begins with the same text and is not inside. The
  // install folder itself does count.
  f.folders = {"/g/Game/Saves", "/g/game/saves/", "/g/Game2/Saves", "/elsewhere", "/g/Game"};
  EXPECT_EQ(saves_inside_install(f), (std::vector<fs::path>{"/g/Game/Saves", "/g/Game"}));
  EXPECT_TRUE(install_folder_is_one_of(f, saves_inside_install(f)));
  // An empty install path contains nothing, even though the save folders are still set.
  f.install_path = "";
  EXPECT_TRUE(saves_inside_install(f).empty());
}

TEST(RunningInFolders, ExecutableInsideOnly) {
  platform::FakeProcessTable table;
  // A process may have no known executable path; it is passed over and does not stop the search.
  table.processes.push_back({1, std::nullopt, {}, std::nullopt, {}});
  table.processes.push_back({2, fs::path("/g/Game2/run.exe"), {}, std::nullopt, {}});
  EXPECT_FALSE(running_in_folders(table, {"/g/Game"}));
  table.processes.push_back({3, fs::path("/G/game/bin/run.exe"), {}, std::nullopt, {}});
  EXPECT_TRUE(running_in_folders(table, {"/g/Game"}));
  // An empty folder name must match no process, or every program would seem to be the game.
  EXPECT_FALSE(running_in_folders(table, {""}));

  // Under Wine the game shows in the loader's arguments or working folder.
  const std::pair<platform::ProcessInfo, bool> wine[] = {
      {{4, fs::path("/usr/bin/wine64-preloader"), {"wine", "Z:\\g\\Game\\run.exe"}, std::nullopt, {}}, true},
      {{5, fs::path("/usr/bin/wine"), {"wine", "run.exe"}, fs::path("/g/Game/bin"), {}}, true},
      {{6, fs::path("/usr/bin/wine"), {"wine", "Z:\\g\\Other\\run.exe"}, fs::path("/g"), {}}, false},
      {{7, fs::path("/usr/bin/less"), {"less", "Z:\\g\\Game\\run.exe"}, fs::path("/g/Game"), {}}, false},
  };
  // Every process is tested in a table of its own, so one match cannot hide another's miss. Z:
  // stands for the root folder, so Z:\g\Game\run.exe is /g/Game/run.exe. The last process has that
  // argument and that working folder too, but it is not a Wine loader and does not count.
  for (const auto& [process, running] : wine) {
    platform::FakeProcessTable one;
    one.processes = {process};
    EXPECT_EQ(running_in_folders(one, {"/g/Game"}), running) << process.pid;
  }
}

// ---- starting an uninstaller and watching the folder go ----

TEST(StartUninstaller, RealProgramRemovesItsFolderAndTheWatchReportsOnce) {
  TempDir dir;
  // The blank in the name proves that a quoted path stays one argument all the way to the program.
  const fs::path g = dir / "My Game";
  write(g / "data.bin");
  // The script lies in the folder it removes, as real uninstallers do. Its second argument is that
  // folder and its third the file for the arguments, which lies outside and therefore survives.
  const fs::path script = g / "uninstall.sh";
  // Writes its arguments, one per line, then removes the folder it is given.
  write(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$3\"\nrm -rf \"$2\"\n");
  fs::permissions(script, fs::perms::owner_all);
  const auto command =
      split_uninstall_command("\"" + script.string() + "\" --folder \"" + g.string() + "\" " + (dir / "args").string());

  rt::Runtime runtime;
  // The callback runs while the watch is driven from another thread, so the counter is atomic.
  std::atomic<int> reports{0};
  // The lambda is kept in a variable because its coroutine reaches the captures through the lambda
  // object, which must live until the task has ended.
  auto watch = [&]() -> rt::Task<bool> {
    co_return co_await watch_install_removal(g, RemovalWatchTiming{50ms, 20s}, [&reports] { ++reports; });
  };
  // The future is declared after everything the watch uses. Its destructor waits for the watch, so
  // if the ASSERT below leaves the test early, nothing is destroyed while the watch still runs.
  auto watched = std::async(std::launch::async, [&] { return runtime.block_on(watch()); });
  ASSERT_TRUE(start_uninstaller(platform::WindowsEnvironment{}, command.program, command.arguments).ok());
  EXPECT_TRUE(watched.get());
  EXPECT_EQ(reports.load(), 1);
  EXPECT_FALSE(fs::exists(g));
  // The script writes this file before it removes the folder, so it is complete once the watch has
  // seen the folder go. The quotes are gone and the path with the blank is on one line.
  EXPECT_EQ(read(dir / "args"), "--folder\n" + g.string() + "\n" + (dir / "args").string() + "\n");
}

TEST(StartUninstaller, FailureText) {
  // No arguments is a valid call; the failure comes from the program that does not exist. Only the
  // start of the message is fixed, and the reason after it is left open.
  auto st = start_uninstaller(platform::WindowsEnvironment{}, "/nonexistent/uninstall", std::nullopt);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().starts_with("Failed to start the uninstaller: ")) << st.error();
}

TEST(RemovalWatch, EndsQuietlyAfterTheLimit) {
  TempDir dir;
  rt::Runtime runtime;
  int reports = 0;
  auto watch = [&]() -> rt::Task<bool> {
    // The folder stays and the limit is zero, so the watch ends with false and the callback is not
    // called.
    co_return co_await watch_install_removal(dir.path(), RemovalWatchTiming{20ms, 0s}, [&reports] { ++reports; });
  };
  EXPECT_FALSE(runtime.block_on(watch()));
  EXPECT_EQ(reports, 0);
}

TEST(DeleteFolderElevated, OnlyByHand) {
  auto st = delete_folder_elevated("/some/folder");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "This folder can only be deleted by hand.");
}

// ---- the installer's name ----

TEST(ReadInstallerName, Cases) {
  TempDir dir;
  // A missing file is a successful result without a name, so the result can be read through at
  // once. A blank file gives the same.
  EXPECT_EQ(*read_installer_name(dir.path()), std::nullopt);  // no file
  write(dir / "installer-name.txt", " \n\t ");
  EXPECT_EQ(*read_installer_name(dir.path()), std::nullopt);
  write(dir / "installer-name.txt", "\n Pylora Setup 1.2 \r\n");
  EXPECT_EQ(*read_installer_name(dir.path()), std::optional<std::string>("Pylora Setup 1.2"));
  // The blank after the escape is needed: b is a hex digit and would otherwise become part of the
  // escape.
  write(dir / "installer-name.txt", "a\xff b");
  // The byte 0xFF is never valid in UTF-8 and comes back as the replacement character U+FFFD,
  // which is the three bytes EF BF BD. The rest of the name is kept.
  EXPECT_EQ(*read_installer_name(dir.path()), std::optional<std::string>("a\xef\xbf\xbd b"));
  fs::remove(dir / "installer-name.txt");
  // A folder under this name exists but cannot be read as a file. That is an error, unlike a file
  // that is missing.
  fs::create_directory(dir / "installer-name.txt");
  EXPECT_FALSE(read_installer_name(dir.path()).ok());
}

}  // namespace
}  // namespace pq::local_storage
