// The scanners over the development service's prefix: what `scripts/run
// --demo` shows once a library scan runs.
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "fakes/dev_service.hpp"
#include "launchers/scan.hpp"
#include "save_sync/detection/templates.hpp"
#include "support/temp_dir.hpp"

namespace pq::launchers {
namespace {

namespace fs = std::filesystem;
using records::LibrarySource;

TEST(DevPrefix, TheScannersFindTheFixtureGames) {
  testing::TempDir dir;
  testing::DevService service({.state_dir = dir.path()});
  const auto env = platform::WindowsEnvironment::open(testing::dev_wine_prefix(service));
  game_folders::FolderIndexCache index{SystemClock::instance()};
  LauncherScan scan{env, index, dir.path() / "cache" / "steam-appinfo.json"};

  auto steam = scan_launcher(LibrarySource::Steam, scan, {});
  ASSERT_EQ(steam.size(), 2u);
  const auto& half = steam[0].external_id == "70" ? steam[0] : steam[1];
  EXPECT_EQ(half.title, "Half-Life");
  EXPECT_EQ(half.declared_size, 104857600u);
  ASSERT_TRUE(half.steam_cloud);
  ASSERT_EQ(half.steam_cloud->templates.size(), 3u);
  EXPECT_EQ(half.steam_cloud->templates[0].path_template, "<install>/valve/SAVE");
  const auto context = save_sync::template_context_for_install(
      save_sync::build_template_context(std::nullopt, save_sync::steam_root_folders(env)), half.install_path,
      save_sync::compat_prefix_of(env));
  const auto saves = save_sync::expand_save_template(context, "<install>/valve/SAVE");
  ASSERT_TRUE(saves);
  EXPECT_TRUE(fs::is_directory(*saves));
  EXPECT_TRUE(fs::exists(dir.path() / "cache" / "steam-appinfo.json"));

  auto itch = scan_launcher(LibrarySource::Itch, scan, {});
  ASSERT_EQ(itch.size(), 1u);
  EXPECT_EQ(itch[0].title, "Sample Quest");
  ASSERT_TRUE(itch[0].launch);
  EXPECT_EQ(itch[0].launch->kind, records::LaunchKind::Exe);

  auto epic = scan_launcher(LibrarySource::Epic, scan, {});
  ASSERT_EQ(epic.size(), 1u);
  EXPECT_EQ(epic[0].title, "Sample Game");
  EXPECT_EQ(epic[0].declared_size, 52428800u);
  EXPECT_EQ(epic[0].launch->value, "com.epicgames.launcher://apps/Sample?action=launch&silent=true");
}

}  // namespace
}  // namespace pq::launchers
