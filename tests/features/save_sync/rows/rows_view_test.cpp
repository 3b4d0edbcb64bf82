// The library's view of a save row and the folder actions on real folders.
#include <gtest/gtest.h>

#include "cache_db/db.hpp"
#include "save_sync/rows/rows_view.hpp"
#include "support/recording_events.hpp"
#include "support/temp_dir.hpp"

namespace pq::save_sync {
namespace {

// Exercises two sides of a save row: a pure conversion into the library's view, and two folder
// actions that read and change a row kept in a local cache. The conversion needs no files, so its
// test keeps altering one row and one game and converts them again after each change. The folder
// tests share a fixture that makes real directories and stores one row first, because the actions
// look the row up by subject and compare or walk its paths on the disk.
TEST(LibraryCloudView, ExcludedCandidatesMultiSaveAndStoreCloud) {
  SaveState row;
  row.subject = "external:e1";
  row.state = "candidate";
  row.message = "confirm the folder";
  row.detection = "candidate";
  row.candidate_path = "/c";
  // Both numbers are out of range on purpose: the view caps progress at 100 and the path level at
  // 255, so 140 becomes 100 and 300 becomes 255.
  row.progress = 140;
  row.path_level = 300;
  row.multi_save_default = true;
  row.state_path = "/states";
  // Not a readable list: the view then shows no exclusions instead of failing.
  row.save_exclude = "[bad";
  ExternalGame game;
  game.source = records::LibrarySource::Steam;
  game.cloud_save_excluded = true;
  game.store_cloud.steam = true;
  auto v = library_cloud_view(row, std::nullopt, game);
  EXPECT_EQ(v.state, SyncState::Never);
  EXPECT_EQ(v.message, "excluded from cloud saves");
  EXPECT_EQ(v.detection, "observing");
  EXPECT_EQ(v.candidate_path, std::nullopt);
  EXPECT_EQ(v.progress, 100u);
  EXPECT_EQ(v.path_level, 255);
  EXPECT_FALSE(v.multi_save_available);
  EXPECT_FALSE(v.multi_save);
  EXPECT_TRUE(v.save_exclude.empty());
  EXPECT_EQ(v.store_cloud, "steam");
  EXPECT_EQ(v.portability, "unknown");

  game.cloud_save_override = true;  // the user's own choice hides the store's cloud
  EXPECT_EQ(library_cloud_view(row, std::nullopt, game).store_cloud, std::nullopt);
  game.cloud_save_override.reset();
  game.source = records::LibrarySource::Gog;  // steam's flag says nothing of a GOG game
  EXPECT_EQ(library_cloud_view(row, std::nullopt, game).store_cloud, std::nullopt);
  // Once the report flag is set, the store is named after the game's source, although the steam
  // flag is still on.
  game.store_cloud_reported = true;
  EXPECT_EQ(library_cloud_view(row, std::nullopt, game).store_cloud, "gog");

  row.state = "error";  // excluded in another state keeps it
  game.cloud_save_excluded = true;
  EXPECT_EQ(library_cloud_view(row, std::nullopt, game).message, "confirm the folder");
  row.state_path.reset();
  EXPECT_TRUE(library_cloud_view(row, std::nullopt, std::nullopt).multi_save);
}

// gtest builds a fresh fixture for each test, so folders removed or rows changed in one test don't
// reach the next.
struct FolderActions : ::testing::Test {
  void SetUp() override {
    auto c = cache_db::prepare_local_cache(dir.path(), "acc");
    // A failure here leaves SetUp and gtest skips the test body, so the result is not unwrapped
    // when it holds an error.
    ASSERT_TRUE(c.ok());
    rows.cache = *c;
    rows.events = &events;
    for (const char* f : {"emu/battery/inner", "emu/states"}) std::filesystem::create_directories(dir / f);
    SaveState row =
        prepare_save_row(std::nullopt, "external:emu", (dir / "emu/battery").string(), std::nullopt, std::nullopt);
    // Set only so that a test can see it cleared once a state folder is accepted.
    row.local_sha256 = "d";
    ASSERT_TRUE(cache_db::store_save_state(rows.cache, row).ok());
  }
  pq::testing::TempDir dir;
  // Declared before the rows that point to it, so it is destroyed after them.
  pq::testing::RecordingEvents events;
  SaveRows rows;
};

TEST_F(FolderActions, SaveStateFolder) {
  const std::string overlap =
      "That folder is the battery save folder or overlaps it. Pick the folder the emulator keeps its save states in.";
  struct Case {
    std::string subject;
    std::string folder;
    std::string error;  // empty: accepted
  };
  // The first case has both a missing folder and an unknown subject, and the folder's error wins.
  // Overlap is refused for the battery folder itself, its parent and its child, while a sibling is
  // accepted.
  const Case cases[] = {
      {"external:none", (dir / "gone").string(), (dir / "gone").string() + " is not a folder on this device."},
      {"external:none", (dir / "emu/states").string(), "This title is not set up for cloud saves yet."},
      {"external:emu", (dir / "emu/battery").string(), overlap},
      {"external:emu", (dir / "emu").string(), overlap},
      {"external:emu", (dir / "emu/battery/inner").string(), overlap},
      {"external:emu", (dir / "emu/states").string(), ""},
  };
  for (const auto& c : cases) {
    auto r = set_save_state_folder(rows, c.subject, c.folder);
    EXPECT_EQ(r.ok() ? std::string() : r.error(), c.error) << c.folder;
  }
  auto row = **cache_db::load_save_state(rows.cache, "external:emu");
  EXPECT_EQ(row.state_path, (dir / "emu/states").string());
  EXPECT_EQ(row.local_sha256, std::nullopt);
  // Six calls, one event: the five refusals announce nothing.
  EXPECT_EQ(events.take().size(), 1u);
}

TEST_F(FolderActions, RevealTarget) {
  auto text = [&](const std::optional<std::string>& folder) {
    auto r = reveal_folder_target(rows.cache, "external:emu", folder);
    return r.ok() ? r->string() : r.error();
  };
  EXPECT_EQ(text(std::nullopt), (dir / "emu/battery").string());
  // Differs from the stored path only in letter case, which is enough to be refused.
  EXPECT_EQ(text((dir / "EMU/battery").string()), "That folder is not this game's save folder.");
  std::filesystem::remove_all(dir / "emu/battery");
  EXPECT_EQ(text(std::nullopt), (dir / "emu").string());  // the nearest existing parent
  // A relative path is refused with its stored text; no parent is looked for.
  SaveState relative = prepare_save_row(std::nullopt, "external:rel", "saves/x", std::nullopt, std::nullopt);
  ASSERT_TRUE(cache_db::store_save_state(rows.cache, relative).ok());
  EXPECT_EQ(reveal_folder_target(rows.cache, "external:rel", std::nullopt).error(),
            "saves/x is not a folder on this device.");
  EXPECT_EQ(reveal_folder_target(rows.cache, "external:none", std::nullopt).error(),
            "This title is not set up for cloud saves yet.");
}

}  // namespace
}  // namespace pq::save_sync
