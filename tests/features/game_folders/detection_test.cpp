/*
 * Builds small folder trees and synthetic executables and checks how a folder is turned into a
 * game. Detection walks the folder, lets engine markers pick the executable, and takes the name
 * from its version strings, falling back to the folder name. The same images, bent or cut short,
 * then exercise the PE reader underneath, which must report damage without crashing. The last
 * tests cover the path rules that keep installers, store apps and system folders out.
 */
#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "game_folders/game_detection.hpp"
#include "game_folders/pe_reader.hpp"
#include "pe_writer.hpp"
#include "support/wine_prefix.hpp"
#include "tree.hpp"

namespace pq::game_folders {
namespace {

namespace fs = std::filesystem;
using testing::PeWriter;
using testing::Tree;

// The translation and the table carry the same language and code page pair. They have to agree,
// because strings are looked up through the translation list.
PeWriter versioned(std::vector<std::pair<std::string, std::string>> strings) {
  PeWriter w;
  w.with_version = true;
  w.translations = {{0x0409, 0x04b0}};
  w.tables = {{0x0409, 0x04b0, std::move(strings)}};
  return w;
}

// Folder C is listed but not entered, so too_deep.bin does not appear. Results are ordered by
// path, which puts A before b.txt, and the walked folder itself comes first.
TEST(FolderEntries, ThreeLevelsSortedWithoutLinks) {
  Tree t;
  t.file("g/b.txt", 3);
  t.file("g/A/x.bin", 5);
  t.file("g/A/B/y.bin");
  t.file("g/A/B/C/too_deep.bin");
  t.file("elsewhere/z.bin");
  // A link met during the walk is skipped, so neither it nor z.bin may show up in the lists. The
  // same link is followed further down, where it is the starting folder.
  t.link(t / "elsewhere", "g/link");
  auto e = collect_folder_entries(t / "g", true);
  EXPECT_EQ(e.folders, (std::vector<fs::path>{t / "g", t / "g/A", t / "g/A/B", t / "g/A/B/C"}));
  EXPECT_EQ(e.files, (std::vector<fs::path>{t / "g/A/B/y.bin", t / "g/A/x.bin", t / "g/b.txt"}));
  EXPECT_EQ(e.sizes.at(t / "g/A/x.bin"), 5u);
  EXPECT_EQ(e.sizes.at(t / "g/b.txt"), 3u);
  // Sizes are gathered only on request; the file and folder lists do not depend on the flag.
  EXPECT_TRUE(collect_folder_entries(t / "g", false).sizes.empty());
  auto through = collect_folder_entries(t / "g/link", false);  // the walked folder may be a link
  EXPECT_EQ(through.files.size(), 1u);
  EXPECT_TRUE(collect_folder_entries(t / "missing", true).folders.empty());
}

TEST(DetectGame, EngineMarkersChooseTheExecutable) {
  struct Case {
    const char* label;
    std::vector<const char*> files;
    std::optional<const char*> exe;
  } cases[] = {
      {"unity data folder", {"Game.exe", "Game_Data/x", "UnityPlayer.dll", "UnityCrashHandler64.exe"}, "Game.exe"},
      {"unity shortest name", {"a.exe", "launcher.exe", "UnityPlayer.dll"}, "a.exe"},
      {"marker without exe goes on",
       {"Plugins/UnityPlayer.dll", "Engine/Binaries/x.txt", "Bin/MyGame-Win64-Shipping.exe"},
       "Bin/MyGame-Win64-Shipping.exe"},
      {"unreal", {"Engine/x.txt", "a/b/MyGame-Win64-Shipping.exe", "x/Game.exe"}, "a/b/MyGame-Win64-Shipping.exe"},
      {"unreal needs an engine folder", {"a/b/MyGame-Win64-Shipping.exe", "x/Game.exe"}, "x/Game.exe"},
      {"godot", {"game.pck", "game.exe", "aaa.exe"}, "game.exe"},
      {"steamworks", {"bin/steam_api64.dll", "bin/Game.exe", "bin/setup.exe", "a.exe"}, "bin/Game.exe"},
      {"setup only", {"Setup.exe"}, std::nullopt},
      {"plain", {"sub/Tool.exe", "Main.exe"}, "Main.exe"},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    Tree t;
    // Created on its own so that the case without files still has a folder to walk. The trailing
    // space must vanish from the game's name but stay in the path.
    t.folder("My Game ");
    for (auto f : c.files) t.file(std::string("My Game /") + f);
    auto game = detect_game_in_folder(t / "My Game ");
    ASSERT_TRUE(game) << c.label;
    EXPECT_EQ(game->name, "My Game") << c.label;
    // A folder with no usable executable still gives a game, only without an exe.
    if (c.exe) {
      EXPECT_EQ(game->exe, t / "My Game " / *c.exe) << c.label;
    } else {
      EXPECT_FALSE(game->exe) << c.label;
    }
  }
}

// The Engine folder may be the starting folder itself, not just one found below it. A missing
// folder or a plain file gives no game at all.
TEST(DetectGame, TheWalkedFolderCountsAsEngineFolder) {
  Tree t;
  t.file("Engine/Game-Win64-Shipping.exe");
  t.file("Engine/aaa.exe");
  EXPECT_EQ(detect_game_in_folder(t / "Engine")->exe, t / "Engine/Game-Win64-Shipping.exe");
  EXPECT_FALSE(detect_game_in_folder(t / "missing"));
  EXPECT_FALSE(detect_game_in_folder(t / "Engine/aaa.exe"));
}

TEST(DetectGame, ProductNameNamesTheGame) {
  Tree t;
  // The explicit length of 19 keeps the embedded NUL and the text after it; otherwise the string
  // would end at the NUL. The name has to stop there and then lose its outer spaces.
  t.write("a/Game.exe", versioned({{"ProductName", std::string("  Star Trail\0junk  ", 19)}}).bytes());
  EXPECT_EQ(detect_game_in_folder(t / "a")->name, "Star Trail");
  // A ProductName of spaces counts as absent, so FileDescription supplies the name. The next file
  // has no version strings, which leaves the folder name.
  t.write("b/Game.exe", versioned({{"ProductName", "   "}, {"FileDescription", "Trail Game"}}).bytes());
  EXPECT_EQ(detect_game_in_folder(t / "b")->name, "Trail Game");
  t.write("c/Game.exe", PeWriter{}.bytes());
  EXPECT_EQ(detect_game_in_folder(t / "c")->name, "c");
}

// The translation list sets the order, not the position of the tables: 0x0407 is listed first but
// stored second, and still wins with "Deutsch".
TEST(ExeProductName, TranslationsInOrderAndKeysByPriority) {
  Tree t;
  PeWriter w;
  w.with_version = true;
  w.pe32_plus = false;
  w.translations = {{0x0407, 0x04b0}, {0x0409, 0x04b0}};
  w.tables = {{0x0409, 0x04b0, {{"ProductName", "English"}, {"FileDescription", "Desc"}}},
              {0x0407, 0x04b0, {{"ProductName", "Deutsch"}}}};
  EXPECT_EQ(exe_product_name(t.write("two.exe", w.bytes())), "Deutsch");
  w.tables[1].strings = {{"FileDescription", "Beschreibung"}};
  // ProductName of any translation comes before a FileDescription.
  EXPECT_EQ(exe_product_name(t.write("desc.exe", w.bytes())), "English");
  // The tables are still in the image, but with no translation pointing to them no string is
  // found.
  w.translations.clear();
  EXPECT_FALSE(exe_product_name(t.write("none.exe", w.bytes())));
  EXPECT_FALSE(exe_product_name(t.write("text.exe", "just text")));
  EXPECT_FALSE(exe_product_name(t / "missing.exe"));
  PeWriter two_dirs = versioned({{"ProductName", "X"}});
  // The resource directory is the third entry in the PE directory table, so a count of 2 leaves it
  // out and the version strings cannot be reached.
  two_dirs.data_directories = 2;
  EXPECT_FALSE(exe_product_name(t.write("short.exe", two_dirs.bytes())));
}

// Sends warnings to a log file in a temporary folder so that tests can read them back. GoogleTest
// runs TearDown before destroying the fixture, so logging is shut down while logs_ still exists.
class PeLog : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Config c;
    c.to_stdout = false;
    c.folder = logs_.root();
    c.level = log::Level::Warn;
    log::init(c);
  }
  void TearDown() override { log::shutdown(); }
  // An unreadable or missing log file gives an empty string, the same as a log with nothing in it.
  std::string logged() {
    auto r = read_file(logs_ / "pylora.log");
    return r.ok() ? *r : std::string();
  }
  Tree logs_;
};

TEST_F(PeLog, MalformedImagesAreContainedAndLoggedOnce) {
  Tree t;
  PeWriter loop = versioned({{"ProductName", "X"}});
  // The resource tree points back to itself, so a reader that simply followed it would never
  // finish.
  loop.self_referencing_resources = true;
  const auto looping = t.write("Loop.exe", loop.bytes());
  EXPECT_FALSE(exe_product_name(looping));

  std::string cut = versioned({{"ProductName", "X"}}).bytes();
  cut.resize(cut.size() - 40);  // the resource directory runs past the end
  EXPECT_FALSE(exe_product_name(t.write("Cut.exe", cut)));

  const std::string text = logged();
  EXPECT_NE(text.find("[WARN][discovery] pe unreadable exe=Loop.exe#"), std::string::npos) << text;
  EXPECT_NE(text.find("pe unreadable exe=Cut.exe#"), std::string::npos) << text;
  // First and last position being equal means a single occurrence, since the check above has
  // already found one.
  EXPECT_EQ(text.find("Loop.exe#"), text.rfind("Loop.exe#"));
  EXPECT_EQ(text.find(looping.string()), std::string::npos);  // the path itself stays out of the log

  // The MZ letters alone do not make a damaged image: such a file is passed over without a
  // warning.
  EXPECT_FALSE(exe_product_name(t.write("Plain.exe", "MZ but nothing else")));
  EXPECT_EQ(logged().find("Plain.exe"), std::string::npos);
}

// An import list without its terminator counts as Absent and yields no names, not even the ones
// before the missing end. A directory size that runs past its data is Malformed.
TEST(PeReader, ImportNamesStayInsideTheirDirectory) {
  PeWriter w;
  w.imports = {"KERNEL32.dll", "XINPUT1_4.dll"};
  std::string bytes = w.bytes();
  auto span = pe::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  auto image = pe::read_headers(span);
  ASSERT_TRUE(image);
  std::vector<std::string> names;
  EXPECT_EQ(pe::read_import_names(*image, names), pe::Read::Ok);
  EXPECT_EQ(names, (std::vector<std::string>{"KERNEL32.dll", "XINPUT1_4.dll"}));

  w.import_terminator = false;
  bytes = w.bytes();
  // Assigning bytes may move its storage, so the span has to be rebuilt from the new pointer and
  // size before reading again.
  span = pe::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  names.clear();
  EXPECT_EQ(pe::read_import_names(*pe::read_headers(span), names), pe::Read::Absent);
  EXPECT_TRUE(names.empty());

  w.import_terminator = true;
  w.import_size_extra = 4096;
  bytes = w.bytes();
  span = pe::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  EXPECT_EQ(pe::read_import_names(*pe::read_headers(span), names), pe::Read::Malformed);
}

TEST(PeReader, EveryTruncationIsRefusedOrRead) {
  // Cutting a valid image anywhere never reads outside the bytes.
  PeWriter w = versioned({{"ProductName", "Cut Short"}});
  w.imports = {"d3d11.dll"};
  const std::string whole = w.bytes();
  for (std::size_t n = 0; n <= whole.size(); n += 7) {
    // A vector of exactly n bytes leaves nothing valid behind the cut. The read results are
    // ignored because a shortened image may give any of them; it is enough that the calls return.
    std::vector<std::uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    auto image = pe::read_headers(part);
    if (!image) continue;
    pe::VersionStrings strings;
    std::vector<std::string> names;
    pe::read_version_strings(*image, strings);
    pe::read_import_names(*image, names);
  }
  auto image = pe::read_headers(std::vector<std::uint8_t>(whole.begin(), whole.end()));
  ASSERT_TRUE(image);
}

TEST(PeReader, AFileCutWhileItIsReadReadsAsTruncated) {
  // Another program (an updater, a download) shortens the executable after
  // the reader opened it: the reads come back short instead of faulting.
  PeWriter w = versioned({{"ProductName", "Cut Short"}});
  w.imports = {"d3d11.dll"};
  const std::string whole = w.bytes();
  Tree t;
  const fs::path exe = t.write("Cut.exe", whole);

  auto before_headers = pe::FileSource::open(exe);
  ASSERT_TRUE(before_headers);
  // 70 bytes still hold the 64-byte DOS header but not the PE signature and file header behind it.
  // The source must be opened before the cut, or the case would test a file that was short from
  // the start.
  fs::resize_file(exe, 70);
  EXPECT_FALSE(pe::read_headers(before_headers));

  t.write("Cut.exe", whole);
  auto file = pe::FileSource::open(exe);
  ASSERT_TRUE(file);
  // The headers are read while the file is whole. The version and import data are fetched only by
  // the later calls, which is why the second cut can still affect them.
  auto image = pe::read_headers(file);
  ASSERT_TRUE(image);
  fs::resize_file(exe, 0x400);  // the headers stay, the section with both directories goes
  pe::VersionStrings strings;
  std::vector<std::string> names;
  EXPECT_EQ(pe::read_version_strings(*image, strings), pe::Read::Malformed);
  EXPECT_EQ(pe::read_import_names(*image, names), pe::Read::Malformed);
  // A malformed read leaves both outputs empty, so they can be reused for the full read below.
  EXPECT_TRUE(strings.strings.empty());
  EXPECT_TRUE(names.empty());

  // Read whole, the same file gives its name and imports.
  t.write("Cut.exe", whole);
  auto again = pe::read_headers(pe::FileSource::open(exe));
  ASSERT_TRUE(again);
  EXPECT_EQ(pe::read_version_strings(*again, strings), pe::Read::Ok);
  EXPECT_EQ(pe::product_name(strings), "Cut Short");
  EXPECT_EQ(pe::read_import_names(*again, names), pe::Read::Ok);
  EXPECT_EQ(names, (std::vector<std::string>{"d3d11.dll"}));
}

// The installer word must begin the file name and be complete: "MySetup" and "unin" do not count,
// "unins000" does, and an extension is not needed.
TEST(PathTests, InstallersStoreAppsAndExcludedPaths) {
  struct Installer {
    const char* path;
    bool installer;
  } installers[] = {{"C:\\G\\Setup_x64.exe", true},
                    {"/g/UnityCrashHandler64.exe", true},
                    {"/g/MySetup.exe", false},
                    {"/g/unins000.exe", true},
                    {"/g/setup", true},
                    {"/g/unin", false},
                    {"/g/vcredist_x86.exe", true},
                    {"/g/Game.exe", false}};
  for (const auto& c : installers) EXPECT_EQ(is_installer_executable(c.path), c.installer) << c.path;

  // System folders count only directly under a root or drive, so "windows\game" passes while
  // "C:Windows\x" does not. Names are compared as whole components, which spares "Windows Game".
  // The two store paths are excluded from scanning as well.
  struct Excluded {
    const char* path;
    bool store;
    bool excluded;
  } paths[] = {
      {"C:\\Windows\\Temp\\game", false, true},
      {"D:\\projects\\node_modules\\app", false, true},
      {"windows\\game", false, false},
      {"D:\\Games\\Windows Game", false, false},
      {"C:\\Program Files\\WindowsApps\\x", true, true},
      {"E:\\XboxGames\\Halo", true, true},
      {"D:\\usr\\games", false, true},
      {"C:Windows\\x", false, true},
      {"/usr/share/games/x", false, true},
      {"/home/p/Games/x", false, false},
  };
  for (const auto& c : paths) {
    EXPECT_EQ(is_store_app_path(c.path), c.store) << c.path;
    EXPECT_EQ(is_excluded_scan_path(c.path), c.excluded) << c.path;
  }
}

// As a host path, the system32 folder lies deep below the prefix and matches no rule. With the
// environment given it is judged as a folder under C:\windows, so detection refuses it although it
// holds a Game.exe. Games/Good shows that the prefix itself is not what gets excluded.
TEST(PathTests, HostPathsInsideAPrefixAreJudgedInTheirWindowsForm) {
  testing::WinePrefixFixture wine;
  wine.file("drive_c/windows/system32/Game.exe").file("drive_c/Games/Good/Game.exe");
  auto env = wine.open();
  const fs::path system = wine.prefix() / "drive_c/windows/system32";
  EXPECT_FALSE(is_excluded_scan_path(system));
  EXPECT_TRUE(is_excluded_scan_path(system, env));
  EXPECT_FALSE(detect_game_in_folder(system, &env));
  EXPECT_TRUE(detect_game_in_folder(wine.prefix() / "drive_c/Games/Good", &env));
}

}  // namespace
}  // namespace pq::game_folders
