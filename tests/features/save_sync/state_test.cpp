// The shared cloud-save state: sync registration and cancel flags, the
// folder lookups of the watch, re-queued folders, and the switch's file.
#include <gtest/gtest.h>

#include <fstream>

#include "core/fs.hpp"
#include "framework/store.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/state.hpp"
#include "support/temp_dir.hpp"

namespace pq::save_sync {
namespace {

using std::filesystem::path;

TEST(SaveSyncState, OneSyncPerSubjectWithItsOwnCancelFlag) {
  SaveSyncState s;
  EXPECT_FALSE(s.syncs.cancel("pylora:a"));
  EXPECT_FALSE(s.syncs.is_syncing("pylora:a"));  // cancelling registered nothing
  // Each successful begin hands out a flag object that tests true. The calls below depend on that
  // object staying usable after its subject has been ended.
  auto first = s.syncs.begin("pylora:a");
  ASSERT_TRUE(first);
  // A subject that is still registered gets an empty flag, so two syncs cannot run for it at once.
  // Another subject is not held up.
  EXPECT_FALSE(s.syncs.begin("pylora:a"));
  EXPECT_TRUE(s.syncs.begin("pylora:b"));
  EXPECT_TRUE(s.syncs.cancel("pylora:a"));
  EXPECT_TRUE(first.raised());
  s.syncs.end("pylora:a");
  s.syncs.end("pylora:never-registered");
  auto again = s.syncs.begin("pylora:a");
  ASSERT_TRUE(again);
  // The second registration starts with a lowered flag: the earlier cancel belonged to the first
  // sync and does not carry over.
  EXPECT_FALSE(again.raised());
  EXPECT_TRUE(first.raised());  // the old holder still sees its own flag
}

TEST(SaveSyncState, FolderLookupsTakeTheDeepestContainingFolder) {
  SaveSyncState s;
  // The first list holds the watched folders and the second the polled ones. The subject g1 stands
  // in both, yet the expected lists name it once.
  s.replace_watch({{"/saves", "pylora:top"}, {"/saves/Game", "pylora:g1"}},
                  {{"/saves/Game", "pylora:g1"}, {"/saves/Game/", "external:g2"}, {"/other", "pylora:o"}}, nullptr);
  struct Case {
    path probe;
    std::optional<path> folder;
    std::vector<std::string> subjects;
  };
  const Case cases[] = {
      // At equal depth the later entry (polled after watched) names the folder.
      {"/saves/Game/save1.sav", path("/saves/Game/"), {"pylora:g1", "external:g2"}},
      {"/saves/Game", path("/saves/Game/"), {"pylora:g1", "external:g2"}},
      {"/saves/GameTwo/x", path("/saves"), {"pylora:top"}},
      {"/saves", path("/saves"), {"pylora:top"}},
      {"/Saves/Game/x", std::nullopt, {}},  // letter case counts
      {"/elsewhere/x", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // Path equality tells "/saves/Game/" from "/saves/Game", so this check also fixes which
    // entry's spelling is returned. Containment goes by whole path components: /saves/GameTwo is
    // not inside /saves/Game and falls back to /saves.
    EXPECT_EQ(s.folders.folder_for_path(c.probe), c.folder) << c.probe;
    EXPECT_EQ(s.folders.subjects_for(c.probe), c.subjects) << c.probe;
  }
}

TEST(SaveSyncState, PendingFoldersArePolledOnceAndAlwaysMarked) {
  SaveSyncState s;
  s.replace_watch({{"/saves", "pylora:top"}}, {}, nullptr);
  // The folder lies below the watched /saves, so it gets a change mark but no entry in the polled
  // list.
  s.queue_pending_once("/saves/inner", "pylora:x");
  EXPECT_TRUE(s.folders.polled().empty());
  EXPECT_TRUE(s.changed.snapshot().contains("/saves/inner"));

  s.queue_pending_once("/games/A", "pylora:a");
  auto first_mark = s.changed.snapshot().at("/games/A");
  // The folder is now polled, so a second subject adds nothing but a later mark.
  s.queue_pending_once("/games/A/", "pylora:b");
  // The entry keeps the spelling and the subject of the first call; the trailing slash of the
  // second does not make it a new folder.
  EXPECT_EQ(s.folders.polled(), (std::vector<WatchedFolder>{{"/games/A", "pylora:a"}}));
  EXPECT_GE(s.changed.snapshot().at("/games/A"), first_mark);
}

TEST(SaveSyncState, ReplacingTheWatchKeepsOnlyStampsOfPolledFolders) {
  SaveSyncState s;
  // Both stamps are set before the watch is replaced. Afterwards /a is a watched folder and loses
  // its stamp, while /b is polled and keeps 2.
  s.folders.set_stamp("/a", 1);
  s.folders.set_stamp("/b", 2);
  s.replace_watch({{"/a", "x"}}, {{"/b", "y"}}, nullptr);
  EXPECT_EQ(s.folders.stamp("/a"), std::nullopt);
  EXPECT_EQ(s.folders.stamp("/b"), 2u);
  EXPECT_FALSE(s.watcher.active());
}

TEST(SaveSyncState, LaunchWatchesRegisterOnce) {
  SaveSyncState s;
  EXPECT_TRUE(s.launches.add("g"));
  EXPECT_FALSE(s.launches.add("g"));
  s.launches.remove("g");
  EXPECT_TRUE(s.launches.add("g"));
}

TEST(SaveSyncPrefs, TheSwitchIsReadAndWrittenAsABoolean) {
  pq::testing::TempDir dir;
  rt::Runtime runtime;
  struct Case {
    const char* file;  // nullptr: no file
    bool loaded;
    bool set;
    const char* after;  // the file after setting `set`; nullptr: left as it was
  };
  const Case cases[] = {
      {nullptr, false, true, R"({"cloud_saves":true})"},
      {"{ \"cloud_saves\" : true }", true, true, nullptr},  // same value: nothing written
      {"{ \"cloud_saves\" : false, \"x\": 1 }", false, false, nullptr},
      {R"({"cloud_saves":"true"})", false, false, R"({"cloud_saves":false})"},  // rewritten as a boolean
      {R"({"cloud_saves":1})", false, true, R"({"cloud_saves":true})"},
      {R"({"other":true})", false, true, R"({"cloud_saves":true,"other":true})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto file = dir / ("prefs" + std::to_string(n++) + ".json");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the store opens it.
    if (c.file) std::ofstream(file) << c.file;
    auto store = fw::Store::open(file, runtime);
    EXPECT_EQ(load_cloud_saves_flag(store.get()), c.loaded) << file;
    SaveSyncState s;
    // Starting from the opposite value means the check after the save cannot pass unless the save
    // really moved the switch.
    s.cloud_saves.set(!c.set);
    save_cloud_saves_flag(s, store, c.set);
    EXPECT_EQ(s.cloud_saves.on(), c.set);
    auto content = read_file(file);
    if (c.after) {
      ASSERT_TRUE(content.ok()) << file;
      EXPECT_EQ(*content, c.after);
    } else {
      // The text is compared byte for byte, spaces included, so a rewrite with the same values
      // would fail here too.
      EXPECT_EQ(*content, c.file);
    }
  }
  EXPECT_FALSE(load_cloud_saves_flag(static_cast<const fw::Store*>(nullptr)));
  SaveSyncState s;
  save_cloud_saves_flag(s, std::shared_ptr<fw::Store>{}, true);  // no file: the switch still changes
  EXPECT_TRUE(s.cloud_saves.on());
}

TEST(SaveSyncState, SmallHelpers) {
  EXPECT_EQ(path_to_string_opt(std::nullopt), std::nullopt);
  // The lone byte 0xFF is not valid UTF-8 and comes out as U+FFFD, the three bytes EF BF BD. The
  // space behind each escape also ends it; without it the b would be read as another hex digit.
  EXPECT_EQ(path_to_string_opt(path("/a/\xff b")), "/a/\xEF\xBF\xBD b");
  EXPECT_TRUE(opt_string_equals(std::pair<std::string, std::string>{"v1", "abc"}, "abc"));
  // Only the second member of the pair is compared: "abc" in first place does not count as a
  // match.
  EXPECT_FALSE(opt_string_equals(std::pair<std::string, std::string>{"abc", "def"}, "abc"));
  EXPECT_FALSE(opt_string_equals(std::nullopt, ""));
}

}  // namespace
}  // namespace pq::save_sync
