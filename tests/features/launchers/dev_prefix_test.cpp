// The scanners over the development service's prefix: what `scripts/run
// --demo` shows once a library scan runs.
#include <gtest/gtest.h>

#include <map>

#include "core/clock.hpp"
#include "fakes/dev_service.hpp"
#include "launchers/machine_scan.hpp"
#include "launchers/scan.hpp"
#include "save_sync/detection/templates.hpp"
#include "support/temp_dir.hpp"

namespace pq::launchers {
namespace {

namespace fs = std::filesystem;
using records::LibrarySource;

TEST(DevPrefix, TheScannersFindTheFixtureGames) {
  // Declared first, so it is destroyed last: the folder outlives the service and the scan that use
  // it.
  testing::TempDir dir;
  testing::DevService service({.state_dir = dir.path()});
  const auto env = platform::WindowsEnvironment::open(testing::dev_wine_prefix(service));
  game_folders::FolderIndexCache index{SystemClock::instance()};
  LauncherScan scan{env, index, dir.path() / "cache" / "steam-appinfo.json"};

  auto steam = scan_launcher(LibrarySource::Steam, scan, {});
  ASSERT_EQ(steam.size(), 2u);
  // The order of the two games is not relied on. If neither had the id 70, the second would be
  // taken and the title check would fail.
  const auto& half = steam[0].external_id == "70" ? steam[0] : steam[1];
  EXPECT_EQ(half.title, "Half-Life");
  // 104857600 bytes is 100 MiB.
  EXPECT_EQ(half.declared_size, 104857600u);
  ASSERT_TRUE(half.steam_cloud);
  ASSERT_EQ(half.steam_cloud->templates.size(), 3u);
  EXPECT_EQ(half.steam_cloud->templates[0].path_template, "<install>/valve/SAVE");
  // The context is built in two steps: first from the Steam roots of this prefix, then narrowed to
  // the game's install folder, which is what <install> stands for when the template is expanded.
  const auto context = save_sync::template_context_for_install(
      save_sync::build_template_context(std::nullopt, save_sync::steam_root_folders(env)), half.install_path,
      save_sync::compat_prefix_of(env));
  const auto saves = save_sync::expand_save_template(context, "<install>/valve/SAVE");
  ASSERT_TRUE(saves);
  EXPECT_TRUE(fs::is_directory(*saves));
  // The cache path was handed to the scan above, so the file's presence shows that the Steam scan
  // wrote it.
  EXPECT_TRUE(fs::exists(dir.path() / "cache" / "steam-appinfo.json"));

  // Sample Quest, and Orbital Garden's Windows build, a second copy of this
  // machine's own Steam game.
  auto itch = scan_launcher(LibrarySource::Itch, scan, {});
  ASSERT_EQ(itch.size(), 2u);
  // Holds pointers into itch, so that vector must not change while the map is used.
  std::map<std::string, const LauncherGame*> itch_by_id;
  for (const auto& g : itch) itch_by_id[g.external_id] = &g;
  // Checked before the lookups because operator[] would add a null pointer for a missing id, which
  // the lines below would dereference.
  ASSERT_TRUE(itch_by_id.contains("41") && itch_by_id.contains("42"));
  EXPECT_EQ(itch_by_id["41"]->title, "Sample Quest");
  EXPECT_EQ(itch_by_id["42"]->title, "Orbital Garden");
  for (const auto* g : {itch_by_id["41"], itch_by_id["42"]}) {
    ASSERT_TRUE(g->launch);
    EXPECT_EQ(g->launch->kind, records::LaunchKind::Exe);
  }

  auto epic = scan_launcher(LibrarySource::Epic, scan, {});
  ASSERT_EQ(epic.size(), 1u);
  EXPECT_EQ(epic[0].title, "Sample Game");
  EXPECT_EQ(epic[0].declared_size, 52428800u);
  EXPECT_EQ(epic[0].launch->value, "com.epicgames.launcher://apps/Sample?action=launch&silent=true");
}

// The demonstration's own Steam beside the prefix's: its Linux game and its
// Proton game (with the save in its own prefix) join the prefix's two, and
// the runtime is left out.
TEST(DevPrefix, TheNativeSteamOfTheDataFolderJoinsThePrefixs) {
  testing::TempDir dir;
  testing::DevService service({.state_dir = dir.path()});
  // The home is placed below the temporary folder and its data folder replaced by the service's,
  // so the test does not depend on the games installed on the machine running it.
  auto home = LinuxHome::below(dir.path() / "home");
  home.data = testing::dev_data_home(service);
  game_folders::FolderIndexCache index{SystemClock::instance()};
  MachineScan machine{home, open_prefixes({testing::dev_wine_prefix(service)}), index, std::nullopt};
  const auto games = scan_machine(LibrarySource::Steam, machine, {});
  std::map<std::string, const LauncherGame*> by_id;
  for (const auto& g : games) by_id[g.external_id] = &g;
  // Two games from each Steam make four; the runtime would be a fifth.
  ASSERT_EQ(by_id.size(), 4u);
  ASSERT_TRUE(by_id.contains("400") && by_id.contains("620") && by_id.contains("70") && by_id.contains("220"));
  EXPECT_EQ(by_id["400"]->title, "Orbital Garden");
  EXPECT_EQ(by_id["400"]->launch->value, "steam://rungameid/400");
  EXPECT_EQ(by_id["400"]->prefix, std::nullopt);
  const fs::path pfx = dir.path() / "steam-library" / "steamapps" / "compatdata" / "620" / "pfx";
  // The Proton game must carry its own compatdata prefix, while game 70 below carries the shared
  // Wine prefix it was found in. The native game 400 has none.
  EXPECT_EQ(by_id["620"]->prefix, pfx);
  // front() on an empty list is undefined, so this has to stop the test first.
  ASSERT_FALSE(by_id["620"]->candidates.empty());
  EXPECT_EQ(by_id["620"]->candidates.front().path,
            pfx / "drive_c" / "users" / "steamuser" / "Documents" / "My Games" / "Lantern Road");
  EXPECT_EQ(by_id["70"]->prefix, testing::dev_wine_prefix(service));
}

}  // namespace
}  // namespace pq::launchers
