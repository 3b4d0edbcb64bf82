/*
 * Checks what is learned from a game's folder and program, and how a folder the user picks becomes
 * a library entry. One walk collects engine, middleware, developer markers, store ids and sizes,
 * while the program file given beside it supplies the graphics imports. Evidence is filled in as
 * far as it can be read, so a missing folder or a damaged program leaves fields empty rather than
 * failing. The last tests pass a folder through inspect_game_folder, which refuses what cannot be
 * a game and looks for its save folders through a shared index cache.
 */
#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "game_folders/folder_evidence.hpp"
#include "game_folders/path_keys.hpp"
#include "pe_writer.hpp"
#include "support/wine_prefix.hpp"
#include "tree.hpp"

namespace pq::game_folders {
namespace {

namespace fs = std::filesystem;
using testing::PeWriter;
using testing::Tree;

using Strings = std::vector<std::string>;

TEST(FolderEvidence, EnginePriorityAndMarkersInTableOrder) {
  Tree t;
  t.file("g/data.win");
  t.file("g/UnityPlayer.dll");
  t.file("g/Content/Paks/x.pak");
  t.file("g/game/archive.RPA");
  t.file("g/Content/a.xnb");
  t.file("g/base.pk3");
  // The program named here does not exist, and the folder's evidence is collected all the same.
  auto ev = collect_folder_evidence(t / "g", t / "g/none.exe");
  // Signs of several engines are present. Only one engine is reported, by priority and not by the
  // order the files were made, while markers keeps every match.
  EXPECT_EQ(ev.engine, "unity");
  EXPECT_EQ(ev.markers,
            (Strings{"unityplayer.dll", "content/paks", "data.win", "game/*.rpa", ".pk3", "content/*.xnb"}));

  Tree r;
  r.file("Renpy/x.txt");
  EXPECT_EQ(collect_folder_evidence(r / "Renpy", "").engine, "renpy");  // the walked folder counts

  Tree empty;
  empty.folder("e");
  auto none = collect_folder_evidence(empty / "e", "");
  EXPECT_FALSE(none.engine);
  EXPECT_TRUE(none.markers.empty());
  EXPECT_FALSE(none.installer_only);
  EXPECT_EQ(none.file_count, 0u);
  EXPECT_EQ(none.total_mb, 0u);
  auto missing = collect_folder_evidence(empty / "missing", "");
  EXPECT_EQ(missing.file_count, 0u);
}

TEST(FolderEvidence, MiddlewareDevMarkersAndStoreIds) {
  Tree t;
  // The lists hold lower-case names without repeats: steam_api64.dll lies in two folders and
  // appears once. physxloader counts without an extension, while fmodstudio.txt is not taken for
  // middleware.
  for (auto f : {"g/steam_api64.dll", "g/bin/PhysX3_x64.dll", "g/SDL2.dll", "g/fmodstudio.txt", "g/physxloader",
                 "g/x/steam_api64.dll", "g/Cargo.toml", "g/package.json", "g/proj.SLN", "g/.itch.toml",
                 "g/goggame-.info", "g/goggame-abc.info", "g/goggame-42.info", "g/goggame-43.info"})
    t.file(f);
  t.folder("g/www");
  t.folder("g/.git");
  t.folder("g/Assets");
  // This file is nearer the root than the one with 480, so it is met first. The usable id one
  // level further down must not stand in for it.
  t.write("g/a/steam_appid.txt", std::string(2000, ' '));
  t.write("g/b/c/steam_appid.txt", "480\n");
  auto ev = collect_folder_evidence(t / "g", "");
  EXPECT_EQ(ev.middleware, (Strings{"sdl2.dll", "physx3_x64.dll", "physxloader", "steam_api64.dll"}));
  EXPECT_EQ(ev.dev_markers, (Strings{"cargo.toml", ".sln", ".git"}));  // no projectsettings, www hides package.json
  EXPECT_EQ(ev.engine, "rpgmaker");
  EXPECT_FALSE(ev.store_ids.steam_appid);  // only the first, too large, file is consulted
  // The names with nothing or with letters after the hyphen give no id, and of the two numeric
  // ones just one is reported.
  EXPECT_EQ(ev.store_ids.gog_id, "42");
  EXPECT_TRUE(ev.store_ids.itch);

  Tree s;
  s.write("g/steam_appid.txt", "  480 more words");
  s.folder("g/ProjectSettings");
  // Assets alone gave no marker in the tree above. Here ProjectSettings does, with Assets only in
  // a sub-folder.
  s.folder("g/sub/Assets");
  auto small = collect_folder_evidence(s / "g", "");
  EXPECT_EQ(small.store_ids.steam_appid, "480");
  EXPECT_EQ(small.dev_markers, (Strings{"projectsettings"}));
}

TEST(FolderEvidence, InstallerOnlyAndSizes) {
  // At least one installer is needed, so a lone readme is not enough. A single ordinary program
  // such as Game.exe turns the answer to false, while redistributables and text files beside the
  // setup do not.
  struct Case {
    std::vector<std::pair<const char*, std::size_t>> files;
    bool installer_only;
  } cases[] = {
      {{{"Setup.exe", 1}}, true},
      {{{"game.msi", 1}}, true},
      {{{"readme.txt", 1}}, false},
      {{{"Setup.exe", 1}, {"Game.exe", 1}}, false},
      {{{"setup.exe", 1}, {"vcredist_x64.exe", 1}, {"notes.txt", 1}}, true},
  };
  for (const auto& c : cases) {
    // A new tree for every case, as files left from the previous one would change the answer.
    Tree t;
    for (const auto& [name, size] : c.files) t.file(std::string("g/") + name, size);
    EXPECT_EQ(collect_folder_evidence(t / "g", "").installer_only, c.installer_only) << c.files[0].first;
  }

  Tree big;
  big.folder("g");
  for (auto [name, size] : {std::pair{"big.pak", 150'000'000}, std::pair{"almost.pak", 99'999'999}}) {
    // Sets the size without writing the content, which keeps a test on 250 MB of files quick.
    std::filesystem::resize_file(big.file(std::string("g/") + name), size);
  }
  big.file("g/a.exe");
  auto ev = collect_folder_evidence(big / "g", "");
  // Megabytes are decimal and rounded down: 150,000,000 and 99,999,999 bytes give 249. The second
  // file is one byte short of 100 MB and stays out of big_asset_mb.
  EXPECT_EQ(ev.total_mb, 249u);
  EXPECT_EQ(ev.big_asset_mb, 150u);
  EXPECT_EQ(ev.file_count, 3u);
  EXPECT_EQ(ev.exe_count, 1u);
}

TEST(FolderEvidence, GraphicsImportsInOrderWithoutDuplicates) {
  Tree t;
  PeWriter w;
  // Two XInput versions fold into one entry, placed where the first was seen. Case does not
  // matter, and KERNEL32.dll says nothing about graphics.
  w.imports = {"XINPUT1_4.dll", "d3d11.dll", "XInput9_1_0.dll", "KERNEL32.dll", "xinput", "VULKAN-1.DLL"};
  auto ev = collect_folder_evidence(t.root(), t.write("game.exe", w.bytes()));
  EXPECT_EQ(ev.graphics_imports, (Strings{"xinput", "d3d11", "vulkan"}));
  // The 32-bit header puts its data directories at another offset than the 64-bit one, so both
  // layouts need a reading.
  w.pe32_plus = false;
  w.imports = {"opengl32.dll", "d3d9.dll"};
  EXPECT_EQ(collect_folder_evidence(t.root(), t.write("old.exe", w.bytes())).graphics_imports,
            (Strings{"opengl", "d3d9"}));
  // The import table is the second data directory. A header that declares only one has none, even
  // if import data is in the file.
  w.data_directories = 1;
  EXPECT_TRUE(collect_folder_evidence(t.root(), t.write("short.exe", w.bytes())).graphics_imports.empty());
}

TEST(FolderEvidence, UnreadableExecutablesLeaveTheRestFilled) {
  Tree logs;
  log::Config c;
  c.to_stdout = false;
  c.folder = logs.root();
  // Logging must be running before the evidence is collected, since the test ends by looking for
  // what was logged. The log has its own tree, apart from the folder under examination.
  log::init(c);
  Tree t;
  t.file("g/UnityPlayer.dll");
  // Plain text is simply no executable: the imports stay empty and no log line is expected. The
  // broken file further down does start as one, so it is reported.
  auto text = collect_folder_evidence(t / "g", t.write("g/notes.exe", "plain text"));
  EXPECT_TRUE(text.graphics_imports.empty());
  PeWriter w;
  w.imports = {"d3d11.dll"};
  w.import_size_extra = 1 << 20;
  auto broken = collect_folder_evidence(t / "g", t.write("g/broken.exe", w.bytes()));
  EXPECT_TRUE(broken.graphics_imports.empty());
  EXPECT_EQ(broken.engine, "unity");
  log::shutdown();
  // If the log file cannot be read the text is empty, and the search for broken.exe below fails
  // the test.
  const std::string logged = read_file(logs / "pylora.log").value_or("");
  EXPECT_EQ(logged.find("notes.exe"), std::string::npos);
  // The file name follows exe= directly, so the folder it lies in is not part of the entry.
  EXPECT_NE(logged.find("pe unreadable exe=broken.exe#"), std::string::npos) << logged;
}

// The first word must consist of digits alone, and later words are ignored. E3 80 80 is the
// ideographic space, so leading white space is not limited to ASCII. Ids stay text: twenty digits
// are accepted, twenty-one are not. The literal before 42 is split because 4 would otherwise
// continue the hex escape.
TEST(ParseStoreId, FirstWordOfDigits) {
  struct Case {
    const char* text;
    std::optional<std::string> id;
  } cases[] = {
      {"480\n", "480"},
      {"480 more words", "480"},
      {"app480", std::nullopt},
      {"", std::nullopt},
      {"  \t ", std::nullopt},
      {"\xE3\x80\x80"
       "42",
       "42"},
      {"123456789012345678901", std::nullopt},
      {"12345678901234567890", "12345678901234567890"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_store_id(c.text), c.id) << c.text;
}

TEST(InspectGameFolder, ManualGameWithItsOwnFolderAsFallback) {
  Tree t;
  t.file("Games/Star Trail/StarTrail.exe");
  t.file("Games/Star Trail/readme.txt");
  FolderIndexCache cache(SystemClock::instance());
  const std::vector<SaveSearchRoot> roots{{t / "Saved Games", "saved games folder"}};
  auto game = inspect_game_folder(t / "Games/Star Trail", roots, cache);
  ASSERT_TRUE(game);
  EXPECT_EQ(game->source, records::LibrarySource::Manual);
  EXPECT_EQ(game->title, "Star Trail");
  EXPECT_EQ(game->external_id, path_sha256(t / "Games/Star Trail"));
  // A trailing slash must not change the id, or the same folder picked twice would give two
  // different games.
  EXPECT_EQ(game->external_id, path_sha256((t / "Games/Star Trail/").string()));
  ASSERT_TRUE(game->launch);
  EXPECT_EQ(game->launch->kind, records::LaunchKind::Exe);
  EXPECT_EQ(game->launch->value, (t / "Games/Star Trail/StarTrail.exe").string());
  EXPECT_TRUE(game->launch->args.empty());
  // No save folder exists yet, so the picked folder itself is offered, with the program and the
  // readme as its 2 files.
  ASSERT_EQ(game->save_candidates.size(), 1u);
  EXPECT_EQ(game->save_candidates[0].reason, "the folder you picked");
  EXPECT_EQ(game->save_candidates[0].files, 2u);

  // The cache is the one from the first call, so the second must notice a folder made in between.
  // Once a real match exists, the fallback is no longer offered.
  t.file("Saved Games/Star Trail/slot.sav");
  game = inspect_game_folder(t / "Games/Star Trail", roots, cache);
  ASSERT_EQ(game->save_candidates.size(), 1u);
  EXPECT_EQ(game->save_candidates[0].reason, "saved games folder");

  EXPECT_FALSE(inspect_game_folder(t / "Games/Star Trail/StarTrail.exe", roots, cache));
  EXPECT_FALSE(inspect_game_folder(t / "missing", roots, cache));
  t.folder("Games/   ");
  EXPECT_FALSE(inspect_game_folder(t / "Games/   ", roots, cache));  // a blank name
  // Here the telling name belongs to the parent, not to the picked folder x.
  t.folder("Games/node_modules/x");
  EXPECT_FALSE(inspect_game_folder(t / "Games/node_modules/x", roots, cache));
}

// A folder inside the Wine prefix is judged in its Windows form: the
// system folders are no game, a folder under "C:\\Games" is.
TEST(InspectGameFolder, InsideThePrefixInItsWindowsForm) {
  pq::testing::WinePrefixFixture wine;
  // Both folders hold a program, so the refusal of system32 comes from where it lies and not from
  // a lack of anything to start.
  wine.file("drive_c/windows/system32/Game.exe").file("drive_c/Games/Good/Good.exe");
  auto env = wine.open();
  FolderIndexCache cache(SystemClock::instance());
  EXPECT_FALSE(inspect_game_folder(wine.prefix() / "drive_c/windows/system32", env, cache));
  auto good = inspect_game_folder(wine.prefix() / "drive_c/Games/Good", env, cache);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->title, "Good");
}

}  // namespace
}  // namespace pq::game_folders
