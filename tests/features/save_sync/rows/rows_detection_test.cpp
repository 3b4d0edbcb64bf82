// Detection states on a real cache: observing, proposals, rejected folders
// compared as paths, and the emulator folder picks on real folders.
#include <gtest/gtest.h>

#include "cache_db/db.hpp"
#include "save_sync/rows/rows_detection.hpp"
#include "support/recording_events.hpp"
#include "support/temp_dir.hpp"

namespace pq::save_sync {
namespace {

// Fixture that gives each test its own cache in a temporary directory. SaveRows keeps the address
// of the events member, so a test can check both halves of a change: the row in the cache and the
// events sent for it.
struct DetectionTest : ::testing::Test {
  void SetUp() override {
    auto c = cache_db::prepare_local_cache(dir.path(), "acc");
    ASSERT_TRUE(c.ok()) << c.error();
    rows.cache = *c;
    rows.events = &events;
  }
  // Builds a row without a save path and then sets detection and the rejected list by hand. It
  // writes through cache_db directly, so the setup adds nothing to the recorded events.
  void store(const std::string& subject, const std::string& detection,
             std::optional<std::string> rejected = std::nullopt) {
    SaveState row = prepare_save_row(std::nullopt, subject, std::nullopt, std::nullopt, std::nullopt);
    row.detection = detection;
    row.rejected_paths = std::move(rejected);
    ASSERT_TRUE(cache_db::store_save_state(rows.cache, row).ok());
  }
  // The two dereferences unwrap the load result and then the optional row, so the subject must
  // have been stored before.
  SaveState stored(const std::string& subject) { return **cache_db::load_save_state(rows.cache, subject); }

  pq::testing::TempDir dir;
  pq::testing::RecordingEvents events;
  SaveRows rows;
};

TEST_F(DetectionTest, ObservingThenProposedThenLeftAloneOnceConfirmed) {
  store("pylora:a", "");
  ASSERT_TRUE(start_observing_subject(rows, "pylora:a").ok());
  EXPECT_EQ(stored("pylora:a").detection, "observing");
  EXPECT_EQ(stored("pylora:a").state, "observing");
  ASSERT_EQ(events.take().size(), 1u);

  // take() emptied the list above, so the single event counted after this call belongs to the
  // proposal alone. The 4 passed here ends up in path_level.
  ASSERT_TRUE(propose_observed_folder(rows, "pylora:a", "/games/a/saves", 4).ok());
  SaveState row = stored("pylora:a");
  EXPECT_EQ(row.detection, "candidate");
  EXPECT_EQ(row.candidate_path, "/games/a/saves");
  EXPECT_EQ(row.path_level, 4);
  EXPECT_EQ(row.state, "candidate");
  ASSERT_EQ(events.take().size(), 1u);

  // A candidate row does not go back to observing.
  ASSERT_TRUE(start_observing_subject(rows, "pylora:a").ok());
  EXPECT_EQ(stored("pylora:a").detection, "candidate");

  store("pylora:c", "confirmed");
  // Drops whatever the setup left behind, so the empty list below speaks only for the proposal on
  // the confirmed row. That call still returns ok: being refused is not an error.
  events.clear();
  ASSERT_TRUE(propose_observed_folder(rows, "pylora:c", "/x", 4).ok());
  EXPECT_EQ(stored("pylora:c").candidate_path, std::nullopt);
  EXPECT_TRUE(events.take().empty());
  // No row: nothing to do.
  EXPECT_TRUE(start_observing_subject(rows, "pylora:none").ok());
  EXPECT_TRUE(propose_observed_folder(rows, "pylora:none", "/x", 4).ok());
}

TEST_F(DetectionTest, RejectedFoldersAreComparedAsPaths) {
  // The rejected entry ends in a slash and the proposal does not. A plain string comparison would
  // miss the match and offer the refused folder again.
  store("pylora:r", "observing", R"(["/games/r/saves/"])");
  ASSERT_TRUE(propose_observed_folder(rows, "pylora:r", "/games/r/saves", 4).ok());
  EXPECT_EQ(stored("pylora:r").detection, "observing");
  EXPECT_TRUE(events.take().empty());
  // A rejected list that cannot be parsed counts as empty: the proposal goes through instead of
  // failing.
  store("pylora:u", "observing", "{unreadable");
  ASSERT_TRUE(propose_observed_folder(rows, "pylora:u", "/games/r/saves", 4).ok());
  EXPECT_EQ(stored("pylora:u").detection, "candidate");
}

TEST(Detection, ApplyingACandidate) {
  SaveState row;
  row.detection = "observing";
  // A result without a best folder must leave the row untouched.
  apply_detected_candidate(row, {});
  EXPECT_EQ(row.detection, "observing");
  // No level is given, so path_level stays unset, while restore_safe is copied even when it is
  // false.
  apply_detected_candidate(row, {.best = "/s", .restore_safe = false});
  EXPECT_EQ(row.detection, "candidate");
  EXPECT_EQ(row.path_level, std::nullopt);
  EXPECT_EQ(row.restore_safe, false);
  row.detection = "confirmed";
  // A confirmed row ignores the new result, so candidate_path still holds "/s" from the earlier
  // call.
  apply_detected_candidate(row, {.best = "/t", .level = 2});
  EXPECT_EQ(row.candidate_path, "/s");
}

TEST(Detection, EmulatorFolderPicks) {
  pq::testing::TempDir dir;
  // "missing" is left out on purpose: it is listed as a candidate below but has no folder on disk.
  for (const char* name : {"battery", "rom", "states", "rejected"}) std::filesystem::create_directories(dir / name);
  auto candidate = [&](const char* name, const char* reason) {
    records::SavePathCandidate c;
    c.path = dir / name;
    c.reason = reason;
    return c;
  };
  // The order matters. The first two entries must be skipped, one for having no folder and one for
  // being rejected, before "battery" can be picked.
  const std::vector<records::SavePathCandidate> candidates = {
      candidate("missing", "emulator battery saves"), candidate("rejected", "emulator battery saves"),
      candidate("battery", "emulator battery saves"), candidate("rom", "save next to the ROM"),
      candidate("states", "emulator save states"),    candidate("battery", "declared by the launcher")};
  const std::vector<std::filesystem::path> rejected = {dir / "rejected/"};
  EXPECT_EQ(pick_emulator_battery_folder(candidates, rejected, std::nullopt), (dir / "battery").string());
  // Passing the battery folder as the third argument rules it out, and the pick moves on to "rom".
  // The last candidate names the same battery folder again and must not bring it back.
  EXPECT_EQ(pick_emulator_battery_folder(candidates, rejected, dir / "battery"), (dir / "rom").string());
  EXPECT_EQ(pick_emulator_state_folder(candidates, rejected, std::nullopt), (dir / "states").string());
  // With the only save-state folder ruled out the answer is empty; battery folders are no fallback
  // for states.
  EXPECT_EQ(pick_emulator_state_folder(candidates, rejected, dir / "states"), std::nullopt);
}

}  // namespace
}  // namespace pq::save_sync
