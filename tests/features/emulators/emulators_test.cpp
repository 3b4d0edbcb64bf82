#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/fs.hpp"
#include "emulators/classify.hpp"
#include "emulators/emulators.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"

namespace pq::emulators {
namespace {

namespace fs = std::filesystem;

struct Files {
  testing::TempDir dir;
  rt::Runtime runtime;
  std::shared_ptr<EmulatorState> state = std::make_shared<EmulatorState>();
  EmulatorHost host() {
    EmulatorHost h;
    h.files.state = state;
    h.files.open = [this](std::string_view file) -> Result<std::shared_ptr<fw::Store>> {
      return fw::Store::open(dir.path() / std::string(file), runtime);
    };
    return h;
  }
};

void touch(const fs::path& p, std::string_view text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(EmulatorCatalog, BuiltinsAndLayers) {
  Files f;
  auto host = f.host();
  auto list = emulator_catalog(host.files);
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
  store_save_profiles(host.files, response);
  ASSERT_TRUE(register_emulator_root(host, "my-emu", f.dir / "emu", std::nullopt).ok());
  list = emulator_catalog(host.files);
  std::vector<std::string> extra;
  for (std::size_t i = 50; i < list.size(); ++i) extra.push_back(list[i].slug + "=" + list[i].label);
  EXPECT_EQ(extra, (std::vector<std::string>{"d-ok=L d-ok", "e-ok=L e-ok", "f-ok=L f-ok", "my-emu=My Emu"}));
}

TEST(EmulatorCatalog, LabelsAndVersions) {
  EXPECT_EQ(label_from_slug("kega-fusion"), "Kega Fusion");
  EXPECT_EQ(label_from_slug("my_emu.x"), "My Emu X");
  EXPECT_EQ(label_from_slug("--"), "--");
  EXPECT_EQ(parse_version_triple("0.1.0-beta"), std::make_tuple(0u, 1u, 0u));
  EXPECT_EQ(parse_version_triple("1"), std::make_tuple(1u, 0u, 0u));
}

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
  EXPECT_FALSE(is_state_file("pcsx2", "Mcd001.ps2"));
}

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
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(register_emulator_root(host, "retroarch", f.dir / name, std::nullopt).ok());
        EXPECT_TRUE(add_rom_folder_entry(host.files, std::nullopt, name).ok());
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_emulator_roots(host.files).size(), 40u);
  EXPECT_EQ(load_rom_folders(host.files).size(), 40u);
}

// One bad element reads as an empty list; the next write keeps the old file
// beside itself instead of losing the other entries.
TEST(EmulatorStores, UndecodableListIsKeptAsideBeforeTheWrite) {
  Files f;
  touch(f.dir / "emulator-roms.json", R"({"folders":[{"path":"/a"},{"slug":"x"}]})");
  auto host = f.host();
  EXPECT_TRUE(load_rom_folders(host.files).empty());
  ASSERT_TRUE(add_rom_folder_entry(host.files, std::nullopt, "/b").ok());
  bool kept = false;
  for (const auto& e : fs::directory_iterator(f.dir.path()))
    if (e.path().filename().string().starts_with("emulator-roms.json.unreadable-")) {
      auto text = read_file(e.path());
      kept = text.ok() && text->find("\"/a\"") != std::string::npos;
    }
  EXPECT_TRUE(kept);
}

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
  EXPECT_EQ(load_rom_folders(host.files).size(), 1u);
  EXPECT_TRUE(load_emulator_roots(host.files).empty());
  ASSERT_TRUE(set_emulator_executable(host.files, "mgba", "/new/mgba").ok());
  ASSERT_TRUE(restore_forgotten_emulator(host, "mgba").ok());
  EXPECT_TRUE(load_forgotten_emulators(host.files).empty());
  EXPECT_EQ(load_emulator_roots(host.files).size(), 1u);
  EXPECT_EQ(load_emulator_executables(host.files).at(0).path, "/new/mgba");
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
  auto failing = host;
  failing.files.open = [open = host.files.open](std::string_view file) -> Result<std::shared_ptr<fw::Store>> {
    if (file == kRomsFile) return err("disk full");
    return open(file);
  };
  EXPECT_FALSE(restore_forgotten_emulator(failing, "mgba").ok());
  auto forgotten = load_forgotten_emulators(host.files);
  ASSERT_EQ(forgotten.size(), 1u);
  EXPECT_EQ(forgotten[0].rom_folders, std::vector<std::string>{"/roms/gba"});
  EXPECT_EQ(forgotten[0].roots.size(), 1u);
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
  touch(roms / "a/b/c/d/e/deep.sfc");
  touch(roms / "a/b/c/d/shallow.sfc");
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
  EXPECT_TRUE(files[1] == "snes9x:Game (Europe).sfc" || files[1] == "snes9x:Game (USA).sfc") << files[1];
  EXPECT_EQ(files[2], "snes9x:shallow.sfc");
  EXPECT_EQ(normalize_title("Super_Mario-World (USA) [!]"), "super mario world");
  EXPECT_EQ(expand_launch_args({"--dir={rom_dir}", "{rom_stem}"}, "/a b/x.zip", "/a b", "x"),
            (std::vector<std::string>{"--dir=/a b", "x"}));
}

// A hung "flatpak" is given up on and lists nothing.
TEST(EmulatorSearch, HungFlatpakListsNothing) {
  testing::TempDir dir;
  touch(dir / "flatpak", "#!/bin/sh\nsleep 30\n");
  fs::permissions(dir / "flatpak", fs::perms::owner_all);
  touch(dir / "ok/flatpak", "#!/bin/sh\necho org.libretro.RetroArch\necho\n");
  fs::permissions(dir / "ok/flatpak", fs::perms::owner_all);
  EXPECT_TRUE(list_flatpak_apps(path_text(dir.path()), std::chrono::milliseconds(300)).empty());
  EXPECT_EQ(list_flatpak_apps(path_text(dir / "ok"), std::chrono::milliseconds(5000)),
            std::vector<std::string>{"org.libretro.RetroArch"});
}

}  // namespace
}  // namespace pq::emulators
