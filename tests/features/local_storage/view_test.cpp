// The storage view: which size row shows, the order of the games, which disk
// holds each install and the disks' figures.
#include <gtest/gtest.h>

#include "local_storage/view.hpp"

namespace pq::local_storage {
namespace {

namespace fs = std::filesystem;
using cache_db::InstallSizeRow;

// These seconds are 2026-01-02 03:04:05 UTC, the text expected for measured_at below. The second
// value is the fraction in nanoseconds.
constexpr UtcTime kAt{1'767'323'045, 0};

GameFolder view_folder(std::string key, std::string path, std::string title,
                       records::LibrarySource source = records::LibrarySource::Steam) {
  GameFolder f;
  // The size key differs from the key on purpose: size rows are found by the one and the folder
  // being measured by the other, so mixing them up makes a test fail.
  f.size_key = "size:" + key;
  f.key = key;
  f.title = std::move(title);
  f.install_path = std::move(path);
  f.source = source;
  return f;
}

// The defaults describe a quiet Linux machine: nothing being measured, no library folder, "/" as
// the system disk and no recorded use. A test passes just what it is about.
StorageView view_of(const std::vector<GameFolder>& folders, const std::vector<InstallSizeRow>& rows,
                    std::vector<DiskInfo> disks, std::optional<std::string> current = {},
                    std::optional<fs::path> library = {}, std::string system = "/",
                    std::vector<game_folders::DiscoveryEntry> used = {}) {
  ViewInputs inputs{folders,           rows,           std::move(current), std::move(library), std::move(disks),
                    std::move(system), std::move(used)};
  // The planner is handed in as a function. This one gives a plan to the app's own installs and
  // none to the Steam game used below, so no registry or disk is needed.
  return build_local_storage_view(inputs, &own_install_plan);
}

TEST(StorageView, ShowsOnlyTheRowOfTheCurrentPathAndSortsBySizeThenTitle) {
  std::vector<GameFolder> folders = {
      view_folder("a", "/games/a", "beta"),    view_folder("b", "/games/b", "Alpha"),
      view_folder("c", "/games/c", "gamma"),   view_folder("d", "/games/d", "Delta"),
      view_folder("e", "/games/e", "epsilon"),
  };
  // Three games end up weighing nothing for different reasons: "c" has a row for another path, "d"
  // was measured as 0 and "e" has no row. Among them the title decides.
  std::vector<InstallSizeRow> rows = {
      {"size:a", "/games/a", 500, "walk", kAt},
      {"size:b", "/games/b", 500, "manifest", kAt},
      {"size:c", "/games/old-c", 900, "walk", kAt},  // written for another path: hidden
      {"size:d", "/games/d", 0, "walk", kAt},
  };
  auto view = view_of(folders, rows, {{"/", "root", 10'000, 5'000}}, "e");
  std::vector<std::string> order;
  for (const auto& g : view.games) order.push_back(g.title);
  // Equal sizes by lower-cased title; no size counts as 0, after a title-equal measured 0.
  EXPECT_EQ(order, (std::vector<std::string>{"Alpha", "beta", "Delta", "epsilon", "gamma"}));
  const LocalGame& alpha = view.games[0];
  EXPECT_EQ(alpha.size_bytes, 500u);
  EXPECT_EQ(alpha.size_source, "manifest");
  EXPECT_EQ(alpha.measured_at, "2026-01-02T03:04:05+00:00");
  const LocalGame& gamma = view.games[4];
  // A hidden row must give nothing at all. A source or a date without its size would describe a
  // measurement of another folder.
  EXPECT_EQ(gamma.size_bytes, std::nullopt);
  EXPECT_EQ(gamma.size_source, std::nullopt);
  EXPECT_EQ(gamma.measured_at, std::nullopt);
  EXPECT_TRUE(view.games[3].measuring);  // epsilon is the worker's current key
  EXPECT_FALSE(gamma.measuring);
  ASSERT_EQ(view.disks.size(), 1u);
  // The sum is the 500 of "a" and the 500 of "b". The 900 in the row for the old path of "c" must
  // not be counted.
  EXPECT_EQ(view.disks[0].games_bytes, 1000u);
}

TEST(StorageView, PlacesInstallsOnTheDeepestMountAndListsDisksSystemFirst) {
  struct Case {
    const char* name;
    std::vector<DiskInfo> disks;
    std::string system;
    std::vector<std::pair<std::string, std::uint64_t>> games;  // path, size
    std::optional<fs::path> library;
    std::vector<std::optional<std::string>> expected_mounts;  // per game, in input order of equal-size games
    std::vector<std::pair<std::string, std::uint64_t>> expected_disks;
  } cases[] = {
      {"nested mount",
       {{"C:\\", "", 100, 50}, {"D:\\", "Data", 100, 50}, {"D:\\Games\\Mount", "Mnt", 100, 50}},
       "C:\\",
       {{"D:\\Games\\Mount\\X", 30}, {"D:\\Games\\Y", 20}},
       std::nullopt,
       {"D:\\Games\\Mount", "D:\\"},
       {{"D:\\", 20}, {"D:\\Games\\Mount", 30}}},
      {"no disk holds the install",
       {{"D:\\", "", 100, 50}},
       "C:\\",
       {{"E:\\Games\\Z", 40}},
       std::nullopt,
       {std::nullopt},
       {}},
      {"system disk first; the library's disk listed without games",
       {{"/mnt/fast", "", 100, 50}, {"/", "", 100, 50}, {"/mnt/a", "", 100, 50}},
       "/",
       {{"/mnt/fast/g", 10}, {"/home/u/g", 5}},
       fs::path("/mnt/a/library"),
       {"/mnt/fast", "/"},
       {{"/", 5}, {"/mnt/a", 0}, {"/mnt/fast", 10}}},
      {"equally long mounts: the later one",
       {{"/data", "first", 100, 50}, {"/DATA", "second", 100, 50}},
       "/",
       {{"/data/g", 7}},
       std::nullopt,
       {"/DATA"},
       {{"/DATA", 7}}},
  };
  for (const auto& c : cases) {
    std::vector<GameFolder> folders;
    std::vector<InstallSizeRow> rows;
    // The sizes in every case fall from the first game to the last, so the view, sorted by size,
    // keeps the input order and the index also fits the expected mounts.
    for (std::size_t i = 0; i < c.games.size(); ++i) {
      folders.push_back(view_folder(std::to_string(i), c.games[i].first, "t" + std::to_string(i)));
      rows.push_back({"size:" + std::to_string(i), c.games[i].first, c.games[i].second, "walk", kAt});
    }
    auto view = view_of(folders, rows, c.disks, {}, c.library, c.system);
    // The counts must agree before the loop uses the same index for both lists, so a mismatch ends
    // the test here.
    ASSERT_EQ(view.games.size(), c.expected_mounts.size()) << c.name;
    for (std::size_t i = 0; i < view.games.size(); ++i)
      EXPECT_EQ(view.games[i].disk_mount, c.expected_mounts[i]) << c.name;
    std::vector<std::pair<std::string, std::uint64_t>> disks;
    for (const auto& d : view.disks) disks.emplace_back(d.mount, d.games_bytes);
    EXPECT_EQ(disks, c.expected_disks) << c.name;
  }
}

TEST(StorageView, AlmostFullBelowATenthFree) {
  struct Case {
    std::uint64_t total, free;
    // The limit itself is not almost full: of 1000 bytes, 99 free is below a tenth and 100 is not.
    // A disk with a total of 0 has no meaningful share and is not marked.
    bool almost_full;
  } cases[] = {{1000, 99, true}, {1000, 100, false}, {0, 0, false}};
  for (const auto& c : cases) {
    // One game without a size is enough to get the disk listed, since a disk with neither a game
    // nor the library is left out.
    std::vector<LocalGame> games(1);
    games[0].install_path = "/g";
    auto disks = disk_usage(games, std::nullopt, {{"/", "n", c.total, c.free}}, "/");
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0].almost_full, c.almost_full) << c.total << " " << c.free;
    EXPECT_TRUE(disks[0].is_system);
    EXPECT_EQ(disks[0].name, "n");
    EXPECT_EQ(disks[0].total_bytes, c.total);
    EXPECT_EQ(disks[0].free_bytes, c.free);
  }
}

TEST(StorageView, CopiesTheFolderAndFindsSavesInsideAndTheLastUse) {
  GameFolder own = view_folder("pylora:1", "/lib/1", "Own", records::LibrarySource::Pylora);
  own.game_id = "g1";
  own.owned_game_id = "1";
  own.cover_url = "cover.png";
  GameFolder ext = view_folder("external:x", "/games/X", "Ext");
  // The first folder is inside when letter case is ignored, the second only shares the beginning
  // of its name with the install folder, and the third is elsewhere. One folder inside is enough
  // for saves_inside.
  ext.folders = {"/games/x/Saves", "/games/X2/saves", "/home/u/saves"};
  ext.last_played = "2026-01-01T00:00:00Z";
  GameFolder emu = view_folder("external:e", "/roms/e", "Emu", records::LibrarySource::Emulator);
  emu.last_played = "2020-01-01T00:00:00Z";
  // These are programs last seen in use. Each path lies in the install folder of a game, which is
  // how the time finds its game. Both times are later than the last_played set above.
  std::vector<game_folders::DiscoveryEntry> used = {
      {"/games/X/bin/x.exe", std::nullopt, UtcTime{1'767'323'045, 500'000'000}, true},
      {"/roms/e/e.exe", std::nullopt, UtcTime{1'767'323'045, 0}, true},
  };
  // Without rows and disks, the games are ordered by title alone and none has a disk.
  auto view = view_of({own, ext, emu}, {}, {}, {}, {}, "/", used);
  ASSERT_EQ(view.games.size(), 3u);
  const LocalGame& g0 = view.games[1];  // "Ext" sorts after "Emu", before "Own"
  EXPECT_EQ(view.games[0].title, "Emu");
  EXPECT_EQ(view.games[0].last_played, "2020-01-01T00:00:00Z");  // emulators keep their own time
  EXPECT_EQ(g0.key, "external:x");
  EXPECT_TRUE(g0.saves_inside);  // letter case aside, "Saves" lies in the install folder
  EXPECT_EQ(g0.uninstall, std::nullopt);
  // The recorded use is later than the game's own 2026-01-01 and replaces it. The half second is
  // written as three digits.
  EXPECT_EQ(g0.last_played, "2026-01-02T03:04:05.500Z");
  EXPECT_EQ(g0.disk_mount, std::nullopt);
  const LocalGame& g2 = view.games[2];
  EXPECT_EQ(g2.uninstall, UninstallKind::Pylora);
  EXPECT_EQ(g2.uninstall_target, "/lib/1");
  EXPECT_EQ(g2.game_id, "g1");
  EXPECT_EQ(g2.owned_game_id, "1");
  EXPECT_EQ(g2.cover_url, "cover.png");
  EXPECT_EQ(g2.source, records::LibrarySource::Pylora);
  EXPECT_FALSE(g2.saves_inside);

  // Each save folder once by comparison form, only those in the install folder.
  ext.folders = {"/games/X/saves", "/GAMES/x/SAVES/", "/games/X", "/games/X2"};
  // The second entry repeats the first in other letters with a trailing slash, and "/games/X2" is
  // a neighbour. The order of the input is kept, and so is the spelling seen first.
  EXPECT_EQ(saves_inside_install(ext), (std::vector<fs::path>{"/games/X/saves", "/games/X"}));
}

}  // namespace
}  // namespace pq::local_storage
