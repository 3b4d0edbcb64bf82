/*
 * Checks the emulator code from its stores up to whole library scans, with real files in temporary
 * folders. Store tests go through an `EmulatorHost` whose opener places each file in the test's
 * own folder; scan tests build a `ScanContext` from such a host or fill one by hand, run the scan,
 * and compare short texts made from the detected games. The system lists folders in no fixed
 * order, so results are sorted first where order is no part of the rule. Small shell scripts named
 * `flatpak` take the place of the real program.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "core/fs.hpp"
#include "emulators/classify.hpp"
#include "emulators/emulators.hpp"
#include "game_folders/save_evidence.hpp"
#include "json/reader.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"

namespace pq::emulators {
namespace {

namespace fs = std::filesystem;

// The surroundings of one store test. Hosts made from it share one `EmulatorState`, and their
// opener captures `this`, so a host must not be used after its `Files` is gone. The folder and the
// runtime are declared first because the opener needs both.
struct Files {
  testing::TempDir dir;
  rt::Runtime runtime;
  std::shared_ptr<EmulatorState> state = std::make_shared<EmulatorState>();
  EmulatorHost host() {
    EmulatorHost h;
    h.files.state = state;
    // Each store file lands directly in the temporary folder under its own name, which lets a test
    // write or read the file behind the store's back.
    h.files.open = [this](std::string_view file) -> Result<std::shared_ptr<fw::Store>> {
      return fw::Store::open(dir.path() / std::string(file), runtime);
    };
    return h;
  }
};

// Makes the parent folders as needed and replaces a file that is already there. The stream is a
// temporary that closes at the end of the statement, so the text is written out before the caller
// goes on.
void touch(const fs::path& p, std::string_view text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// The catalogue is layered: the built-in emulators first, then those the backend's profiles name,
// then those known only by a registered root. A later layer adds what is missing and does not
// repeat a slug.
TEST(EmulatorCatalog, BuiltinsAndLayers) {
  Files f;
  auto host = f.host();
  auto list = emulator_catalog(host.files);
  // The loop at the end of the test starts at index 50 to skip the built-in part, so the number
  // there has to change together with this one.
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.front().slug, "retroarch");
  EXPECT_EQ(list.back().slug, "stella");
  EXPECT_EQ(all_rom_extensions().size(), 92u);
  EXPECT_EQ(all_rom_extensions().front(), "32x");
  EXPECT_EQ(all_rom_extensions().back(), "zso");

  save_sync::SaveProfilesResponse response;
  for (auto [slug, version] : std::vector<std::pair<std::string, std::optional<std::string>>>{{"a-new", "0.2"},
                                                                                              {"b-new", "1.0.0"},
                                                                                              {"c-new", "0.1.1"},
                                                                                              {"d-ok", "0.1.0"},
                                                                                              {"e-ok", "  "},
                                                                                              {"f-ok", std::nullopt},
                                                                                              {"dolphin", std::nullopt},
                                                                                              {"d-ok", std::nullopt}})
    response.emulators.push_back({slug, "L " + slug, version, {}});
  // Of the eight entries three survive. "0.2", "1.0.0" and "0.1.1" are too new, while "0.1.0", a
  // blank version and no version are accepted; "dolphin" is built in already, and the second
  // "d-ok" repeats a slug.
  store_save_profiles(host.files, response);
  // Nothing but this root knows "my-emu", so its label is made from the slug: "My Emu".
  ASSERT_TRUE(register_emulator_root(host, "my-emu", f.dir / "emu", std::nullopt).ok());
  list = emulator_catalog(host.files);
  std::vector<std::string> extra;
  for (std::size_t i = 50; i < list.size(); ++i) extra.push_back(list[i].slug + "=" + list[i].label);
  EXPECT_EQ(extra, (std::vector<std::string>{"d-ok=L d-ok", "e-ok=L e-ok", "f-ok=L f-ok", "my-emu=My Emu"}));
}

TEST(EmulatorCatalog, LabelsAndVersions) {
  EXPECT_EQ(label_from_slug("kega-fusion"), "Kega Fusion");
  EXPECT_EQ(label_from_slug("my_emu.x"), "My Emu X");
  // A slug of nothing but separators has no words; it is kept as it is, so that the label does not
  // come out empty.
  EXPECT_EQ(label_from_slug("--"), "--");
  // Words split at blanks and separators; the first letter of each raised
  // (ASCII, Latin-1, Greek, Cyrillic), every other character kept.
  const std::pair<std::string_view, std::string_view> labels[] = {
      {"  a \t b_", "A B"}, {"élan-x", "Élan X"}, {"Zed 9lives", "Zed 9lives"}, {"ω.мир", "Ω Мир"}, {"中-x", "中 X"}};
  for (const auto& [slug, label] : labels) EXPECT_EQ(label_from_slug(slug), label) << slug;
  // What follows the digits of a part is ignored, and parts that are missing count as zero: "1"
  // reads as 1.0.0.
  EXPECT_EQ(parse_version_triple("0.1.0-beta"), std::make_tuple(0u, 1u, 0u));
  EXPECT_EQ(parse_version_triple("1"), std::make_tuple(1u, 0u, 0u));
}

// A name gives a state slot, "battery", or nothing. The slot number is read as a number, so
// ".st03" gives "state-3", and a state without one is slot 0. ".ss" without a digit is no state,
// and ".srm" has no stem and so belongs to no game.
TEST(EmulatorClassify, FileNames) {
  const Emulator& other = other_emulator();
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"Game.state", "state-0"},  {"Game.state7", "state-7"}, {"Game.st03", "state-3"},  {"Game_4.state", "state-4"},
      {"Game.srm", "battery"},    {"Game.SRM", "battery"},    {"Game.ss", std::nullopt}, {"Game.123", "state-123"},
      {"Game.sfc", std::nullopt}, {".srm", std::nullopt}};
  for (const auto& [name, want] : cases) EXPECT_EQ(classify_emulator_file(other, name), want) << name;
  EXPECT_EQ(rom_exclusion_globs("pcsx2"),
            (std::vector<std::string>{"*.iso", "*.chd", "*.cso", "*.zso", "*.gz", "*.cue", "*.elf"}));
  EXPECT_EQ(rom_exclusion_globs("mame"), (std::vector<std::string>{"*.zip", "*.7z", "*.chd"}));
  EXPECT_TRUE(is_state_file("pcsx2", "SLUS-20312.00.p2s"));
  // A memory card is a save of pcsx2 but not a state, so a restore must not treat it as one.
  EXPECT_FALSE(is_state_file("pcsx2", "Mcd001.ps2"));
}

// The program is found although its extension is in capitals, and the evidence repeats names as
// they are on disk. It is listed in a fixed order: program, data folder, then the folder's own
// name.
TEST(EmulatorIdentify, ProgramAndDataFolder) {
  testing::TempDir dir;
  touch(dir / "Dolphin-x64/Dolphin.EXE");
  fs::create_directories(dir / "Dolphin-x64/GC");
  auto matches = identify_folder(dir / "Dolphin-x64", {*builtin_emulator("dolphin")});
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].confidence, "high");
  EXPECT_EQ(matches[0].evidence,
            (std::vector<std::string>{"Found Dolphin.EXE", "Found a GC folder", "The folder is named Dolphin-x64"}));
}

// Eight threads adding at once: every entry stays.
TEST(EmulatorStores, ConcurrentChangesKeepEveryEntry) {
  Files f;
  auto host = f.host();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        // No two additions name the same folder, so 8 threads with 5 rounds must leave 8 × 5 = 40
        // entries in each list. A read and write that another thread could slip between would lose
        // some of them.
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(register_emulator_root(host, "retroarch", f.dir / name, std::nullopt).ok());
        EXPECT_TRUE(add_rom_folder_entry(host.files, std::nullopt, name).ok());
      }
    });
  // The threads use `host` and `f` by reference, so they have to end before the lists are read and
  // before either goes out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_emulator_roots(host.files).size(), 40u);
  EXPECT_EQ(load_rom_folders(host.files).size(), 40u);
}

// One bad element reads as an empty list; the next write keeps the old file
// beside itself instead of losing the other entries.
TEST(EmulatorStores, UndecodableListIsKeptAsideBeforeTheWrite) {
  Files f;
  // The second folder has no path. That one element makes the whole list undecodable, the good
  // "/a" included.
  touch(f.dir / "emulator-roms.json", R"({"folders":[{"path":"/a"},{"slug":"x"}]})");
  auto host = f.host();
  EXPECT_TRUE(load_rom_folders(host.files).empty());
  ASSERT_TRUE(add_rom_folder_entry(host.files, std::nullopt, "/b").ok());
  bool kept = false;
  // Only the beginning of the kept file's name is known, so the folder is searched for it. Finding
  // "/a" inside shows that it is the old content and not the newly written list.
  for (const auto& e : fs::directory_iterator(f.dir.path()))
    if (e.path().filename().string().starts_with("emulator-roms.json.unreadable-")) {
      auto text = read_file(e.path());
      kept = text.ok() && text->find("\"/a\"") != std::string::npos;
    }
  EXPECT_TRUE(kept);
}

// Forgetting moves an emulator's root and its own ROM folders out of the live lists and into one
// forgotten entry; restoring puts them back. A shared ROM folder belongs to no emulator and is
// left alone by both.
TEST(EmulatorRoots, ForgetAndRestore) {
  Files f;
  auto host = f.host();
  ASSERT_TRUE(register_emulator_root(host, "mgba", f.dir / "r1", std::nullopt).ok());
  ASSERT_TRUE(add_rom_folder_entry(host.files, std::string("mgba"), "/roms/gba").ok());
  ASSERT_TRUE(add_rom_folder_entry(host.files, std::nullopt, "/roms/shared").ok());
  ASSERT_TRUE(set_emulator_executable(host.files, "mgba", "/old/mgba").ok());
  ASSERT_TRUE(forget_emulator_settings(host, "mgba").ok());
  auto forgotten = load_forgotten_emulators(host.files);
  ASSERT_EQ(forgotten.size(), 1u);
  EXPECT_EQ(forgotten[0].rom_folders, std::vector<std::string>{"/roms/gba"});
  // Two folders were added. "/roms/gba" went with its emulator, and "/roms/shared" is the one that
  // remains.
  EXPECT_EQ(load_rom_folders(host.files).size(), 1u);
  EXPECT_TRUE(load_emulator_roots(host.files).empty());
  // A program is chosen while the emulator is forgotten. The restore must keep this newer choice
  // and not bring "/old/mgba" back over it.
  ASSERT_TRUE(set_emulator_executable(host.files, "mgba", "/new/mgba").ok());
  ASSERT_TRUE(restore_forgotten_emulator(host, "mgba").ok());
  EXPECT_TRUE(load_forgotten_emulators(host.files).empty());
  EXPECT_EQ(load_emulator_roots(host.files).size(), 1u);
  EXPECT_EQ(load_emulator_executables(host.files).at(0).path, "/new/mgba");
  // Restoring an emulator that is not forgotten is a success that changes nothing, so the call may
  // be repeated.
  EXPECT_TRUE(restore_forgotten_emulator(host, "mgba").ok());
}

// A restore whose ROM folder cannot be written back keeps the emulator in
// the forgotten list with everything it held.
TEST(EmulatorRoots, AFailedRestoreKeepsTheForgottenEntry) {
  Files f;
  auto host = f.host();
  ASSERT_TRUE(register_emulator_root(host, "mgba", f.dir / "r1", std::nullopt).ok());
  ASSERT_TRUE(add_rom_folder_entry(host.files, std::string("mgba"), "/roms/gba").ok());
  ASSERT_TRUE(forget_emulator_settings(host, "mgba").ok());
  // A copy of the host with the same state but another opener, which fails for the ROM list alone.
  // The working opener is captured by value, so `host` itself is unchanged and can still show what
  // is on disk.
  auto failing = host;
  failing.files.open = [open = host.files.open](std::string_view file) -> Result<std::shared_ptr<fw::Store>> {
    if (file == kRomsFile) return err("disk full");
    return open(file);
  };
  EXPECT_FALSE(restore_forgotten_emulator(failing, "mgba").ok());
  auto forgotten = load_forgotten_emulators(host.files);
  ASSERT_EQ(forgotten.size(), 1u);
  // Both the ROM folder and the root must still be in the entry: a restore that got half way may
  // not take out what it already wrote back.
  EXPECT_EQ(forgotten[0].rom_folders, std::vector<std::string>{"/roms/gba"});
  EXPECT_EQ(forgotten[0].roots.size(), 1u);
  // With the working host the same restore goes through, so the failure left nothing behind that
  // blocks a second try.
  ASSERT_TRUE(restore_forgotten_emulator(host, "mgba").ok());
  EXPECT_EQ(load_rom_folders(host.files).size(), 1u);
  EXPECT_TRUE(load_forgotten_emulators(host.files).empty());
}

TEST(EmulatorRoms, ScanMergesAndRanks) {
  Files f;
  auto host = f.host();
  const fs::path roms = f.dir / "roms";
  touch(roms / "Game (USA).sfc");
  touch(roms / "Game (Europe).sfc");
  touch(roms / "disc.CUE");
  touch(roms / "disc.bin");
  touch(roms / "Saves/hidden.sfc");
  // The ROM folder itself is level 1, so `d` is level 5 and still read, while `e` is level 6 and
  // passed over.
  touch(roms / "a/b/c/d/e/deep.sfc");
  touch(roms / "a/b/c/d/shallow.sfc");
  // The same folder is given to two emulators, and each takes only the files with its own
  // extensions: the .sfc files go to snes9x and the disc to duckstation.
  ASSERT_TRUE(add_rom_folder_entry(host.files, std::string("snes9x"), path_text(roms)).ok());
  ASSERT_TRUE(add_rom_folder_entry(host.files, std::string("duckstation"), path_text(roms)).ok());
  auto context = build_emulator_scan_context(host, {});
  std::vector<DetectedGame> items;
  scan_rom_folders(items, context);
  std::vector<std::string> files;
  for (const auto& g : items) files.push_back(*g.emulator_kind + ":" + *g.rom_file);
  std::sort(files.begin(), files.end());
  // The two regions of one game fold into one (the later listed file wins);
  // the cue sheet outranks its bin; Saves and depth 6 are not seen.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], "duckstation:disc.CUE");
  // Which region is listed later depends on the file system, so either one is right.
  EXPECT_TRUE(files[1] == "snes9x:Game (Europe).sfc" || files[1] == "snes9x:Game (USA).sfc") << files[1];
  EXPECT_EQ(files[2], "snes9x:shallow.sfc");
  // One bracket depth for both kinds; separators and white space become one
  // blank; lower case by Unicode, ASCII names and others alike.
  const std::pair<std::string_view, std::string_view> titles[] = {{"Super_Mario-World (USA) [!]", "super mario world"},
                                                                  {"  A\t\tB..C  ", "a b c"},
                                                                  {"(x]y)Z", "yz"},
                                                                  {"Kart_II (USA)", "kart ii"},
                                                                  {"Élan [v1] Ω", "élan ω"},
                                                                  {"(all)", ""}};
  // In "(x]y)Z" the square bracket closes the round one, since both kinds share one depth. So "x"
  // is dropped, "y" is outside again, the stray closing bracket disappears, and "yz" is left. A
  // title that is all in brackets becomes empty.
  for (const auto& [text, title] : titles) EXPECT_EQ(normalize_title(text), title) << text;
  EXPECT_EQ(expand_launch_args({"--dir={rom_dir}", "{rom_stem}"}, "/a b/x.zip", "/a b", "x"),
            (std::vector<std::string>{"--dir=/a b", "x"}));
  // Each replacement reads what the one before it left; a template without
  // a placeholder stays as it is.
  EXPECT_EQ(expand_launch_args({"{rom_dir}|{rom_stem}", "-f", "{rom}{rom}"}, "/r.sfc", "/d{rom_stem}{rom}", "s"),
            (std::vector<std::string>{"/ds/r.sfc|s", "-f", "/r.sfc/r.sfc"}));
}

// Every folder level down to five is walked whole, the files listed after a
// folder included (each level is read while the levels below it are), and
// a listing longer than one read of the system is read to its end.
TEST(EmulatorRoms, TheWalkSeesEveryFileOfEveryLevel) {
  testing::TempDir dir;
  const fs::path roms = dir / "roms";
  fs::path level = roms;
  std::vector<std::string> expected;
  // Each round fills one folder and then goes a level deeper. Level 6 gets files as well, but they
  // are not expected: 900 + 4 × 30 = 1020 ROMs must be found.
  for (int depth = 1; depth <= 6; ++depth) {
    // Long names, so that the top folder's listing takes several reads.
    const int count = depth == 1 ? 900 : 30;
    for (int i = 0; i < count; ++i) {
      // Level and number make each title different. Otherwise the scan would fold files into one
      // game, and the count would say nothing about the walk.
      const std::string stem = "level " + std::to_string(depth) + " game " + std::to_string(i) + std::string(40, 'x');
      touch(level / (stem + ".sfc"));
      if (depth <= 5) expected.push_back(stem + ".sfc");
    }
    level /= "folder " + std::to_string(depth);
  }
  ScanContext c;
  c.catalogue = {*builtin_emulator("snes9x")};
  c.rom_folders = {{std::string("snes9x"), path_text(roms)}};
  std::vector<DetectedGame> items;
  // The scan returns the folders in which it had to stop early; empty means that the whole tree
  // was read.
  EXPECT_TRUE(scan_rom_folders(items, c).empty());
  std::vector<std::string> found;
  for (const auto& g : items) found.push_back(*g.rom_file);
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

// A hung "flatpak" is given up on and lists nothing.
TEST(EmulatorSearch, HungFlatpakListsNothing) {
  testing::TempDir dir;
  // Sleeps far longer than the 300 ms allowed below, so a result can come only from giving up on
  // it.
  touch(dir / "flatpak", "#!/bin/sh\nsleep 30\n");
  // Without the right to execute, the script could not be started at all, and the empty list would
  // prove nothing about the time limit.
  fs::permissions(dir / "flatpak", fs::perms::owner_all);
  touch(dir / "ok/flatpak", "#!/bin/sh\necho org.libretro.RetroArch\necho\n");
  fs::permissions(dir / "ok/flatpak", fs::perms::owner_all);
  EXPECT_TRUE(list_flatpak_apps(path_text(dir.path()), std::chrono::milliseconds(300)).empty());
  // The script also prints an empty line, which must not become an application. The limit is wide,
  // so a slow machine does not fail the test.
  EXPECT_EQ(list_flatpak_apps(path_text(dir / "ok"), std::chrono::milliseconds(5000)),
            std::vector<std::string>{"org.libretro.RetroArch"});
}

}  // namespace
}  // namespace pq::emulators

namespace pq::emulators {
namespace {

namespace fs = std::filesystem;

save_sync::SaveProfile profile(std::string slug, std::string kind, const fs::path& folder, bool glob = false) {
  return local_save_profile(slug, kind, template_path_text(folder), glob);
}

// Looks up each slug in the built-in catalogue and dereferences the result, so only built-in slugs
// may be given. ROM folders and roots stay empty, which leaves the profiles as the only source of
// games.
ScanContext context_of(std::vector<std::string> slugs, std::vector<save_sync::SaveProfile> profiles) {
  ScanContext c;
  for (const auto& s : slugs) c.catalogue.push_back(*builtin_emulator(s));
  c.save_profiles = std::move(profiles);
  return c;
}

// One line per game: key, title, system. A missing key shows as "?" and a missing system as "-",
// so an absent value is told apart from an empty one.
std::vector<std::string> keys_of(const std::vector<DetectedGame>& games) {
  std::vector<std::string> out;
  for (const auto& g : games)
    out.push_back(g.emulator_key.value_or("?") + "|" + g.title + "|" + g.system.value_or("-"));
  return out;
}

// One scan over six emulators, each with its own way of naming games: by the id or serial in a
// file name, by folder, by stem, or one shared entry for the whole save folder.
TEST(EmulatorDetection, EntriesByEmulator) {
  testing::TempDir dir;
  const fs::path d = dir.path();
  touch(d / "citra/sdmc/file.bin");
  touch(d / "flycast/data/vmu.bin");
  // Two slots of one serial. The slot number is cut off, so both files make the single entry
  // "ps2/SLUS-20312 (ABCD1234)".
  touch(d / "pcsx2/sstates/SLUS-20312 (ABCD1234).00.p2s");
  touch(d / "pcsx2/sstates/SLUS-20312 (ABCD1234).01.p2s");
  touch(d / "pcsx2/sstates/notes.xyz");
  touch(d / "pcsx2/memcards/Mcd001.ps2");
  touch(d / "dolphin/StateSaves/GALE01.s01");
  touch(d / "dolphin/StateSaves/RMGE01.s02");
  touch(d / "dolphin/GC/USA/card.raw");
  // The lower-case twin of the folder above. Only the exact "GC" counts as GameCube, so this card
  // comes out under "wii/memcard/EUR". The two are separate folders, so the test needs a file
  // system that tells case apart.
  touch(d / "dolphin/gc/EUR/card.raw");
  touch(d / "dolphin/Wii/title/00010000/data.bin");
  // The two folders differ only after the game's id, "ULUS10041", and so become one PSP game.
  touch(d / "ppsspp/SAVEDATA/ULUS10041DATA00/PARAM.SFO");
  touch(d / "ppsspp/SAVEDATA/ULUS10041DATA01/PARAM.SFO");
  touch(d / "mgba/saves/Zelda.sav");
  touch(d / "mgba/states/Mario.ss1");
  auto c =
      context_of({"dolphin", "pcsx2", "ppsspp", "mgba", "citra", "flycast"},
                 {profile("citra", "save", d / "citra/sdmc"), profile("flycast", "save", d / "flycast/data"),
                  profile("pcsx2", "state", d / "pcsx2/sstates"), profile("pcsx2", "save", d / "pcsx2/memcards"),
                  profile("dolphin", "state", d / "dolphin/StateSaves"),
                  profile("dolphin", "save", d / "dolphin/GC/USA"), profile("dolphin", "save", d / "dolphin/gc/EUR"),
                  profile("dolphin", "save", d / "dolphin/Wii/title"), profile("ppsspp", "save", d / "ppsspp/SAVEDATA"),
                  profile("mgba", "save", d / "mgba/saves"), profile("mgba", "state", d / "mgba/states")});
  const auto games = detect_emulator_games(c);
  // The order is compared here and not sorted away: the games follow the order of the emulators in
  // the context.
  EXPECT_EQ(keys_of(games), (std::vector<std::string>{
                                "gamecube/GALE01|GALE01|GameCube",
                                "wii/RMGE01|RMGE01|Wii",
                                "gamecube/memcard/USA|Dolphin · GC USA memory card|GameCube",
                                "wii/memcard/EUR|Dolphin · gc EUR memory card|Wii",
                                "wii/saves|Dolphin · Wii save data|Wii",
                                "ps2/SLUS-20312 (ABCD1234)|SLUS 20312 (ABCD1234)|PlayStation 2",
                                "ps2/memcard|PCSX2 · memory cards|PlayStation 2",
                                "psp/ULUS10041|ULUS10041|PSP",
                                "mgba/rom/Mario|Mario|-",
                                "mgba/rom/Zelda|Zelda|-",
                                "citra/shared/save|Citra · save data|Nintendo 3DS",
                                "flycast/shared/save|Flycast · save data|-",
                            }));
  for (const auto& g : games) {
    if (g.emulator_key == "psp/ULUS10041") {
      // Two save folders matched, but the candidate is the folder that holds them, and it is
      // listed once.
      ASSERT_EQ(g.candidates.size(), 1u);
      EXPECT_EQ(g.candidates[0].path, d / "ppsspp/SAVEDATA");
    }
    // By stem: a stem without files of one kind takes every folder of that kind.
    if (g.emulator_key == "mgba/rom/Zelda" || g.emulator_key == "mgba/rom/Mario") {
      // Zelda has only a save and Mario only a state. Each gets its own folder for the kind it has
      // and the whole folder for the kind it lacks, which makes two.
      EXPECT_EQ(g.candidates.size(), 2u) << *g.emulator_key;
    }
    if (g.emulator_key == "citra/shared/save") {
      // The id is made from the slug and the rest of the key, "shared/save", without the slug a
      // second time.
      EXPECT_EQ(g.external_id, emulator_external_id("citra", "shared/save"));
    }
  }
}

// Registered roots are turned into save profiles in two ways: an emulator the catalogue does not
// have is searched for save and state files, and a known one gives the folders it is known to use.
// Whatever belongs to a forgotten emulator must not get into the context.
TEST(EmulatorContext, LocalProfilesFromRoots) {
  Files f;
  auto host = f.host();
  const fs::path custom = f.dir / "custom";
  touch(custom / "data/Game.srm");
  touch(custom / "data/Game.state1");
  touch(custom / "other/Game.st12");
  // ".st" without a number is no state. The folder is listed because of "Game.st12" beside it.
  touch(custom / "other/Game.st");
  // Cache folders and, below, a "CORES" folder in capitals are skipped. The saves in them must not
  // give a profile.
  touch(custom / "Cache/Game.srm");
  touch(custom / "x/CORES/Game.srm");
  const fs::path pcsx2 = f.dir / "PCSX2";
  // These two folders stay empty. For a known emulator the folder's name is enough to make a
  // profile.
  fs::create_directories(pcsx2 / "memcards");
  fs::create_directories(pcsx2 / "sstates");
  ASSERT_TRUE(register_emulator_root(host, "my-emu", custom, std::nullopt).ok());
  ASSERT_TRUE(register_emulator_root(host, "pcsx2", pcsx2, std::nullopt).ok());
  ASSERT_TRUE(register_emulator_root(host, "mame", f.dir / "mame", std::nullopt).ok());
  ASSERT_TRUE(add_rom_folder_entry(host.files, std::string("mame"), "/roms/mame").ok());
  ASSERT_TRUE(add_rom_folder_entry(host.files, std::nullopt, "/roms/all").ok());
  ASSERT_TRUE(forget_emulator_settings(host, "mame").ok());
  auto c = build_emulator_scan_context(host, {});
  std::vector<std::string> got;
  for (const auto& p : c.save_profiles) got.push_back(*p.emulator_slug + " " + p.kind + " " + p.path_template);
  const std::string base = template_path_text(f.dir.path());
  // "data" holds a save and a state and so appears twice, once for each kind; "other" has a state
  // only.
  EXPECT_EQ(
      got, (std::vector<std::string>{"my-emu save " + base + "/custom/data", "my-emu state " + base + "/custom/data",
                                     "my-emu state " + base + "/custom/other", "pcsx2 state " + base + "/PCSX2/sstates",
                                     "pcsx2 save " + base + "/PCSX2/memcards"}));
  EXPECT_TRUE(std::none_of(c.catalogue.begin(), c.catalogue.end(), [](const Emulator& e) { return e.slug == "mame"; }));
  // The folder tied to mame went away with it, which leaves the shared one.
  ASSERT_EQ(c.rom_folders.size(), 1u);
  EXPECT_EQ(c.rom_folders[0].path, "/roms/all");
}

// Walks through the places a program may be found in: a root, the user's choice, PATH and the
// program folders. Each part gives the search only the place it tests and uses a cache of its own,
// since a hit kept from an earlier part would answer in its stead.
TEST(EmulatorSearch, FindsProgramsInOrder) {
  testing::TempDir dir;
  ExecutableCache cache;
  const Emulator& ra = *builtin_emulator("retroarch");
  touch(dir / "root/a/RetroArch.EXE", "MZ");
  touch(dir / "deep/a/b/retroarch.exe", "MZ");
  touch(dir / "chosen/ra.bin", "MZ");
  SearchPlaces none;
  // Depth 2 is found, depth 3 is not.
  auto hit = find_emulator_executable(cache, none, ra, {dir / "root"}, {});
  ASSERT_TRUE(hit);
  EXPECT_EQ(std::get<fs::path>(*hit), dir / "root/a/RetroArch.EXE");
  ExecutableCache fresh;
  // The file lies one folder deeper than in the case above, which is too deep.
  EXPECT_FALSE(find_emulator_executable(fresh, none, ra, {dir / "deep"}, {}));
  // A chosen program wins and is not cached.
  ExecutableCache chosen_cache;
  // The root still holds a fitting program, and "ra.bin" does not even look like one, yet the
  // user's choice is what counts.
  hit = find_emulator_executable(chosen_cache, none, ra, {dir / "root"},
                                 {{"retroarch", path_text(dir / "chosen/ra.bin")}});
  ASSERT_TRUE(hit);
  EXPECT_EQ(std::get<fs::path>(*hit), dir / "chosen/ra.bin");
  // Were the choice cached, it would go on being used after the user has picked another program.
  EXPECT_FALSE(chosen_cache.lookup("retroarch"));
  // PATH: plain names only.
  touch(dir / "bin/retroarch", "#!/bin/sh\n");
  touch(dir / "bin2/retroarch.exe", "MZ");
  SearchPlaces path;
  // The folder with "retroarch.exe" comes first on purpose. It has to be passed over, as only the
  // plain name counts on PATH.
  path.path_variable = path_text(dir / "bin2") + ":" + path_text(dir / "bin");
  ExecutableCache on_path;
  hit = find_emulator_executable(on_path, path, ra, {}, {});
  ASSERT_TRUE(hit);
  EXPECT_EQ(std::get<fs::path>(*hit), dir / "bin/retroarch");
  // A program folder named after the emulator is searched.
  SearchPlaces programs;
  programs.program_folders = {dir / "Program Files"};
  touch(dir / "Program Files/RetroArch-Win64/retroarch.exe", "MZ");
  ExecutableCache in_programs;
  hit = find_emulator_executable(in_programs, programs, ra, {}, {});
  ASSERT_TRUE(hit);
  EXPECT_EQ(std::get<fs::path>(*hit), dir / "Program Files/RetroArch-Win64/retroarch.exe");
  // A cached file that is gone is dropped.
  fs::remove(dir / "Program Files/RetroArch-Win64/retroarch.exe");
  // The lookup checks that the file still exists, so a program that has been removed is searched
  // for again rather than started.
  EXPECT_FALSE(in_programs.lookup("retroarch"));
  EXPECT_TRUE(matches_program_pattern("pcsx2*.exe", "PCSX2.exe"));
  EXPECT_TRUE(matches_program_pattern("pcsx2*.exe", "pcsx2-qt.exe"));
  // The pattern has to cover the whole name. The star may stand for nothing, as in "PCSX2.exe",
  // but text after ".exe" is no match.
  EXPECT_FALSE(matches_program_pattern("pcsx2*.exe", "pcsx2.exe.bak"));
}

TEST(EmulatorRoms, SharedFoldersChooseAnAvailableEmulator) {
  testing::TempDir dir;
  touch(dir / "roms/a.nds");
  touch(dir / "roms/b.gba");
  touch(dir / "roms/c.txt");
  touch(dir / "roms/mario.nds");
  touch(dir / "roms/mario.dsv");  // DeSmuME's own save extension
  touch(dir / "flat/flatpak", "#!/bin/sh\necho org.libretro.RetroArch\n");
  fs::permissions(dir / "flat/flatpak", fs::perms::owner_all);
  ScanContext c;
  c.catalogue = builtin_emulators();
  c.state = std::make_shared<EmulatorState>();
  c.places.path_variable = path_text(dir / "flat");
  // Neither folder is made on disk: the expected results hold with the root entries alone.
  c.roots = {{"desmume", path_text(dir / "desmume"), std::nullopt}, {"mgba", path_text(dir / "mgba"), std::nullopt}};
  c.rom_folders = {{std::string("desmume"), path_text(dir / "roms")}};
  std::vector<DetectedGame> items;
  scan_rom_folders(items, c);
  std::vector<std::string> got;
  for (const auto& g : items) got.push_back(*g.emulator_kind + ":" + *g.rom_file);
  std::sort(got.begin(), got.end());
  // desmume does not take "b.gba", "c.txt" is no ROM, and "mario.dsv" is a save, so two of the
  // five files become games.
  EXPECT_EQ(got, (std::vector<std::string>{"desmume:a.nds", "desmume:mario.nds"}));
  for (const auto& g : items)
    if (g.rom_file == "mario.nds") {
      ASSERT_EQ(g.candidates.size(), 1u);
      EXPECT_EQ(g.candidates[0].reason, "save next to the ROM");
    }

  // Without a slug: gba goes to the first available emulator with that system.
  c.rom_folders = {{std::nullopt, path_text(dir / "roms")}};
  // A scan adds to the list it is given and respects the games in it, so the ones from the first
  // scan have to go first.
  items.clear();
  scan_rom_folders(items, c);
  got.clear();
  for (const auto& g : items) got.push_back(*g.emulator_kind + ":" + *g.rom_file + ":" + g.system.value_or("-"));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"desmume:a.nds:Nintendo DS", "desmume:mario.nds:Nintendo DS",
                                           "mgba:b.gba:Game Boy Advance"}));
}

// The candidate of the saves beside a ROM is the inspection of the ROM's
// folder: every file down to four levels below it counted (the folders the
// ROM walk passes over included, links left out) and the newest time among
// them, wherever that file lies.
TEST(EmulatorRoms, SaveBesideTheRomIsTheFolderInspection) {
  // Turns a small offset into a file time. The cases can then use short numbers, and the check
  // below adds the same base of 1,600,000,000 seconds.
  const auto at = [](int seconds) {
    return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1'600'000'000 + seconds)));
  };
  struct File {
    std::string_view path;
    int time;
  };
  struct Case {
    std::string_view name;
    std::vector<File> files;
    std::vector<std::pair<std::string_view, std::string_view>> links;  // path, target (relative to the case)
    // When this is false no candidate is expected at all, and the two numbers after it are not
    // looked at.
    bool save_beside;
    std::uint32_t files_counted;
    int newest;
  };
  // In the first case the ROM, its save, the save in "Saves" and "four.txt" make 4 files, and the
  // newest time is 50. "five.txt" has time 90 but lies a level too deep to count. In the case with
  // links the inspection sees the ROM alone, so it counts 1 with time 10, although the linked save
  // is what brings the candidate about.
  const Case cases[] = {
      {"the newest save in a folder the walk skips",
       {{"roms/mario.nds", 10},
        {"roms/mario.dsv", 20},
        {"roms/Saves/mario.dsv", 50},
        {"roms/a/b/c/four.txt", 30},
        {"roms/a/b/c/d/five.txt", 90}},
       {},
       true,
       4,
       50},
      {"the newest file four levels down",
       {{"roms/mario.nds", 10}, {"roms/MARIO.ds1", 20}, {"roms/a/b/c/four.txt", 70}},
       {},
       true,
       3,
       70},
      {"a linked save counts beside the ROM, not in the inspection",
       {{"roms/mario.nds", 10}, {"elsewhere/real.dsv", 80}, {"elsewhere/sub/new.txt", 95}},
       {{"roms/mario.dsv", "../elsewhere/real.dsv"}, {"roms/more", "../elsewhere/sub"}},
       true,
       1,
       10},
      {"a ROM extension is no save", {{"roms/mario.nds", 10}, {"roms/mario.srl", 20}}, {}, false, 0, 0},
      {"the save among other files of the stem",
       {{"roms/mario.nds", 10},
        {"roms/mario.txt", 20},
        {"roms/Mario.nfo", 30},
        {"roms/MARIO.dsv", 40},
        {"roms/mario.png", 50},
        {"roms/luigi.txt", 60}},
       {},
       true,
       6,
       60},
      {"a save of another stem",
       {{"roms/mario.nds", 10}, {"roms/luigi.dsv", 20}, {"roms/mario2.dsv", 30}},
       {},
       false,
       0,
       0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    testing::TempDir dir;
    for (const auto& f : k.files) {
      touch(dir.path() / f.path);
      // Set after the file is written, as writing gives it the current time.
      fs::last_write_time(dir.path() / f.path, at(f.time));
    }
    // A link's target is resolved from the folder the link is in. From "roms",
    // "../elsewhere/real.dsv" leads to the file beside that folder.
    for (const auto& [path, target] : k.links) fs::create_symlink(target, dir.path() / path);
    // Given with a final separator: the folder is still its files' parent.
    for (const std::string& roms : {path_text(dir / "roms"), path_text(dir / "roms") + "/"}) {
      ScanContext c;
      c.catalogue = builtin_emulators();
      c.rom_folders = {{std::string("desmume"), roms}};
      std::vector<DetectedGame> items;
      scan_rom_folders(items, c);
      const auto game =
          std::find_if(items.begin(), items.end(), [](const auto& g) { return g.rom_file == "mario.nds"; });
      // The iterator is dereferenced below, so the test stops here if the ROM was not found.
      ASSERT_NE(game, items.end());
      EXPECT_EQ(game->install_path, dir / "roms");
      if (!k.save_beside) {
        EXPECT_TRUE(game->candidates.empty());
        continue;
      }
      ASSERT_EQ(game->candidates.size(), 1u);
      const auto& got = game->candidates[0];
      EXPECT_EQ(got.path, dir / "roms");
      EXPECT_EQ(got.files, k.files_counted);
      ASSERT_TRUE(got.newest_at);
      EXPECT_EQ(got.newest_at->secs, 1'600'000'000 + k.newest);
      // Compares the whole candidate with a direct inspection, so the scan cannot drift from
      // `inspect_save_folder` in a field that is not checked above.
      EXPECT_EQ(got, game_folders::inspect_save_folder(dir / "roms", "save next to the ROM"));
    }
  }
}

// Two ROM folders naming the same files for two emulators: each file is
// taken once, by the first folder that accepts it; a file only the second
// accepts is still its.
TEST(EmulatorRoms, AFileSeenThroughTwoFoldersIsTakenOnce) {
  testing::TempDir dir;
  touch(dir / "roms/a.nds");
  touch(dir / "roms/b.gba");
  ScanContext c;
  c.catalogue = builtin_emulators();
  // desmume comes first and takes "a.nds", which leaves melonds nothing. The third entry names the
  // same folder with a final separator, and its files must still be known as the same: mgba gets
  // only "b.gba".
  c.rom_folders = {{std::string("desmume"), path_text(dir / "roms")},
                   {std::string("melonds"), path_text(dir / "roms")},
                   {std::string("mgba"), path_text(dir / "roms") + "/"}};
  std::vector<DetectedGame> items;
  scan_rom_folders(items, c);
  std::vector<std::string> got;
  for (const auto& g : items) got.push_back(*g.emulator_kind + ":" + *g.rom_file);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"desmume:a.nds", "mgba:b.gba"}));
}

// Hundreds of ROMs: the regions of one title fold into one game, a given
// game of that title takes its ROM instead of a new game, and a ROM whose id
// a given game already has adds none. The id is the hash of "slug/stem".
TEST(EmulatorRoms, ManyRomsFoldByTitleAndKeepTheGivenGames) {
  // Pins the id to a fixed value. Games are recognised by it, so a change of the hash or of the
  // text that goes into it has to show up here.
  EXPECT_EQ(emulator_external_id("snes9x", "Super Mario World"),
            "84f842f73b40a5e0df38069d64bf1589e63603ce4306cf46a1ab683dc5913d1c");
  testing::TempDir dir;
  constexpr int kTitles = 200, kSolos = 100;
  for (int i = 0; i < kTitles; ++i) {
    touch(dir / "roms" / ("Title " + std::to_string(i) + " (USA).sfc"));
    touch(dir / "roms" / ("Title " + std::to_string(i) + " (Europe).sfc"));
  }
  for (int i = 0; i < kSolos; ++i) touch(dir / "roms" / ("Solo " + std::to_string(i) + ".sfc"));
  ScanContext c;
  c.catalogue = {*builtin_emulator("snes9x")};
  c.rom_folders = {{std::string("snes9x"), path_text(dir / "roms")}};
  std::vector<DetectedGame> items(2);
  items[0].external_id = "given";
  items[0].emulator_kind = "snes9x";
  // Has another region than either file on disk. The title without its brackets is "title 7" for
  // all three, and that is what joins the ROM to this game.
  items[0].file_prefix = "Title 7 (Japan)";
  // Has nothing but the id that "Solo 3.sfc" would get, which is enough to keep the scan from
  // adding that ROM again.
  items[1].external_id = emulator_external_id("snes9x", "Solo 3");
  scan_rom_folders(items, c);
  // 2 given games, 199 titles without "Title 7" and 99 solos without "Solo 3" make 300.
  ASSERT_EQ(items.size(), std::size_t{2 + (kTitles - 1) + (kSolos - 1)});
  ASSERT_TRUE(items[0].rom_file);
  EXPECT_TRUE(*items[0].rom_file == "Title 7 (USA).sfc" || *items[0].rom_file == "Title 7 (Europe).sfc");
  // The match by id only prevents a second game; it does not fill in the ROM of the given one.
  EXPECT_FALSE(items[1].rom_file);
  std::vector<std::string> ids, titles;
  // The given games stay at the front, so the new ones start at index 2.
  for (std::size_t i = 2; i < items.size(); ++i) {
    ids.push_back(items[i].external_id);
    titles.push_back(normalize_title(*items[i].file_prefix));
    EXPECT_EQ(items[i].external_id, emulator_external_id("snes9x", *items[i].file_prefix));
  }
  std::sort(ids.begin(), ids.end());
  std::sort(titles.begin(), titles.end());
  // In a sorted list equal values stand side by side, so finding no equal neighbours means that
  // there are no duplicates.
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(std::adjacent_find(titles.begin(), titles.end()), titles.end());
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "title 7"), 0);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "solo 3"), 0);
}

}  // namespace
}  // namespace pq::emulators

namespace pq::emulators {
namespace {

namespace fs = std::filesystem;

// The Flatpak list is read once and again after an invalidation, and an
// emulator found only as a Flatpak application starts through "flatpak run".
TEST(EmulatorSearch, FlatpakListIsCachedUntilInvalidated) {
  testing::TempDir dir;
  const fs::path counter = dir / "runs";
  // The script adds a line to a file each time it runs, so the number of lines is the number of
  // times the program was really started.
  touch(dir / "bin/flatpak", "#!/bin/sh\necho x >> '" + counter.string() + "'\necho org.libretro.RetroArch\n");
  fs::permissions(dir / "bin/flatpak", fs::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  // Copied at once, because the pointer from `getenv` may no longer be valid after `setenv`
  // changes the variable.
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (path_text(dir / "bin") + ":/usr/bin:/bin").c_str(), 1);
  // If the script has not run yet there is no file to read, and the count is 0.
  auto runs = [&] {
    auto text = read_file(counter);
    return text.ok() ? std::count(text->begin(), text->end(), '\n') : 0;
  };
  ExecutableCache cache;
  EXPECT_EQ(cache.flatpak_apps(), std::vector<std::string>{"org.libretro.RetroArch"});
  EXPECT_EQ(cache.flatpak_apps(), std::vector<std::string>{"org.libretro.RetroArch"});
  EXPECT_EQ(runs(), 1);
  // The slug given here has nothing to do with RetroArch: invalidating any emulator drops the
  // Flatpak list as well.
  cache.invalidate("anything");
  (void)cache.flatpak_apps();
  EXPECT_EQ(runs(), 2);

  touch(dir / "roms/Star Courier.sfc");
  ScanContext c;
  c.catalogue = {*builtin_emulator("retroarch")};
  // Replaces the catalogue's own arguments, so the expected command line does not depend on them.
  c.catalogue[0].launch_args = {"--dir={rom_dir}", "{rom}"};
  c.state = std::make_shared<EmulatorState>();
  c.rom_folders = {{std::string("retroarch"), path_text(dir / "roms")}};
  std::vector<DetectedGame> items;
  scan_rom_folders(items, c);
  ::setenv("PATH", saved.c_str(), 1);
  // PATH is put back before the first assertion that can end the test, so a failure here does not
  // leave the changed value to the tests after it.
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(items[0].launch);
  EXPECT_EQ(items[0].launch->value, "flatpak");
  // "run" and the application's id come first, then the emulator's own arguments with their
  // placeholders filled in.
  EXPECT_EQ(items[0].launch->args,
            (std::vector<std::string>{"run", "org.libretro.RetroArch", "--dir=" + path_text(dir / "roms"),
                                      path_text(dir / "roms/Star Courier.sfc")}));
  EXPECT_EQ(items[0].emulator_key, std::optional<std::string>("retroarch/rom/Star Courier"));
}

}  // namespace
}  // namespace pq::emulators

namespace pq::emulators {
namespace {

namespace fs = std::filesystem;

// A program killed in the middle of its store writes leaves a file that
// still reads whole: the write lands by rename.
TEST(EmulatorStores, AKilledWriterLeavesAReadableFile) {
  testing::TempDir dir;
  // The rounds kill the writer after 30, 45, 60 and 75 ms to catch it at different points. They
  // share one folder, so a later child starts from the file that the one before it left.
  for (int round = 0; round < 4; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Made in the child, after the fork, as a forked process does not take over the other
      // threads of its parent.
      rt::Runtime runtime;
      EmulatorFiles files;
      files.open = [&](std::string_view file) -> Result<std::shared_ptr<fw::Store>> {
        return fw::Store::open(dir.path() / std::string(file), runtime);
      };
      // Has no end, so the child never returns into the test framework and stops only when it is
      // killed. The long, ever new names make the file grow, and with it the time each write
      // takes.
      for (int i = 0;; ++i) (void)add_rom_folder_entry(files, std::nullopt, std::string(200, 'a') + std::to_string(i));
    }
    ::usleep(30'000 + round * 15'000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Read only after `waitpid` has returned, when the child can no longer write.
    auto text = read_file(dir / "emulator-roms.json");
    if (!text.ok()) continue;  // killed before the first write
    auto parsed = json::parse(*text);
    ASSERT_TRUE(parsed.ok()) << round;
    const json::Value* folders = parsed->find("folders");
    ASSERT_TRUE(folders);
    // Decoding every entry goes further than parsing: the list must hold whole folders, not just
    // be correct JSON.
    EXPECT_TRUE(json::from_value<std::vector<RomFolder>>(*folders).ok()) << round;
  }
}

}  // namespace
}  // namespace pq::emulators

namespace pq::emulators {
namespace {

namespace fs = std::filesystem;

TEST(EmulatorIdentify, Cases) {
  testing::TempDir dir;
  const fs::path d = dir.path();
  touch(d / "p2/pcsx2-qtx64-avx2.exe", "MZ");
  fs::create_directories(d / "bundle/PCSX2.app");
  // A plain file named like the bundle above; it counts as evidence just the same.
  touch(d / "file/PCSX2.app", "x");
  // The settings lie one folder down, but the root reported is still "port", the folder that was
  // asked about.
  touch(d / "port/portable/PCSX2.ini");
  fs::create_directories(d / "duckstation-windows");
  // The search starts in "emu-a" and looks at the folder above as well, so it finds two emulators
  // with different roots: retroarch in "emu-a" and mgba in "EmuB".
  touch(d / "EmuB/emu-a/retroarch.exe", "MZ");
  touch(d / "EmuB/mgba.exe", "MZ");
  touch(d / "EmuB/config.ini");
  const std::vector<Emulator> pcsx2{*builtin_emulator("pcsx2")};
  struct Case {
    fs::path folder;
    std::vector<Emulator> emulators;
    std::vector<std::string> want;  // slug confidence root-name evidence...
  };
  // Reduces the root to its last part, so the expected texts do not depend on where the temporary
  // folder is.
  auto summary = [](const std::vector<EmulatorMatch>& matches) {
    std::vector<std::string> out;
    for (const auto& m : matches) {
      std::string line = m.slug + " " + m.confidence + " " + fs::path(m.root).filename().string();
      for (const auto& e : m.evidence) line += " | " + e;
      out.push_back(line);
    }
    return out;
  };
  const std::vector<Case> cases{
      {d / "p2", pcsx2, {"pcsx2 high p2 | Found pcsx2-qtx64-avx2.exe"}},
      {d / "bundle", pcsx2, {"pcsx2 high bundle | Found PCSX2.app"}},
      {d / "file", pcsx2, {"pcsx2 high file | Found PCSX2.app"}},
      {d / "port", pcsx2, {"pcsx2 high port | Found PCSX2.ini"}},
      {d / "duckstation-windows",
       {*builtin_emulator("duckstation")},
       {"duckstation low duckstation-windows | The folder is named duckstation-windows"}},
      {d / "EmuB/emu-a",
       {*builtin_emulator("retroarch"), *builtin_emulator("mgba")},
       {"mgba high EmuB | Found mgba.exe | Found config.ini", "retroarch high emu-a | Found retroarch.exe"}},
      {fs::path("/"), pcsx2, {}},
  };
  // A fitting folder name alone gives "low", while a program or settings file gives "high". The
  // file system's root has no name to judge by and must give no match.
  for (const auto& c : cases) EXPECT_EQ(summary(identify_folder(c.folder, c.emulators)), c.want) << c.folder;
}

TEST(EmulatorCatalog, ProfilesThatAreNoObjectReadAsNone) {
  Files f;
  auto host = f.host();
  // Writes through the store itself, so the file is sound and only the type of "profiles" is
  // wrong.
  auto store = host.files.open(kSaveProfilesFile);
  ASSERT_TRUE(store.ok());
  (*store)->set("profiles", json::Value(json::Array{}));
  ASSERT_TRUE((*store)->save().ok());
  EXPECT_FALSE(load_stored_save_profiles(host.files));
  // The catalogue falls back to its built-in part instead of failing.
  EXPECT_EQ(emulator_catalog(host.files).size(), 50u);
}

}  // namespace
}  // namespace pq::emulators

namespace pq::emulators {
namespace {

// The walk counts the folder itself: of 20,000 ROMs directly in it, the
// last one listed is not seen, and the scan names the folder it stopped in;
// one ROM fewer is seen whole.
TEST(EmulatorRoms, TheWalkStopsAfterTwentyThousandEntriesAndSaysWhere) {
  testing::TempDir dir;
  const std::filesystem::path roms = dir / "roms";
  std::filesystem::create_directories(roms);
  // Each number is a title of its own, so no two files fold into one game, and the games found
  // equal the ROMs seen.
  for (int i = 0; i < 20'000; ++i) std::ofstream(roms / ("g" + std::to_string(i) + ".sfc")) << "x";
  ScanContext c;
  c.catalogue = {*builtin_emulator("snes9x")};
  c.rom_folders = {{std::string("snes9x"), path_text(roms)}};
  std::vector<DetectedGame> items;
  EXPECT_EQ(scan_rom_folders(items, c), std::vector<std::filesystem::path>{roms});
  // The limit of 20,000 includes the folder, which leaves room for 19,999 files.
  EXPECT_EQ(items.size(), 19'999u);

  // One file fewer makes 19,999 and the folder, exactly the limit, so nothing is cut off.
  std::filesystem::remove(roms / "g0.sfc");
  std::vector<DetectedGame> all;
  // Filled beforehand, so that finding it empty below shows that the call clears the list and does
  // not merely leave it alone.
  std::vector<std::filesystem::path> cut{"x"};
  all = detect_emulator_games(c, &cut);
  EXPECT_EQ(all.size(), 19'999u);
  EXPECT_TRUE(cut.empty());
}

// A save-folder wildcard matches names in any case, Greek sigma included: a
// lone capital sigma is the small sigma, not the final one.
TEST(EmulatorSaveFolders, WildcardsIgnoreCaseSigmaIncluded) {
  EXPECT_TRUE(matches_wildcard("\xce\xa3*", "\xcf\x83 saves"));                    // Σ* and "σ saves"
  EXPECT_TRUE(matches_wildcard("slot \xce\xa3", "SLOT \xcf\x83"));                 // "slot Σ" and "SLOT σ"
  // At the end of a word the capital sigma also matches the final small form.
  EXPECT_TRUE(matches_wildcard("\xce\x9f\xce\xa3*", "\xce\xbf\xcf\x82"));          // ΟΣ* and ος
  // The letter after the sigma is taken by the star, so in this name the sigma is not the last
  // letter. The pattern has to match all the same.
  EXPECT_TRUE(matches_wildcard("\xce\x9f\xce\xa3*", "\xce\x9f\xce\xa3\xce\x91"));  // ΟΣ* and ΟΣΑ
  // The question mark needs one more character, and the sigma, though two bytes long, is a single
  // one.
  EXPECT_FALSE(matches_wildcard("\xce\xa3?", "\xcf\x83"));
}

}  // namespace
}  // namespace pq::emulators
