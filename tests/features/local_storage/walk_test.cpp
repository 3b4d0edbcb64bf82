// The size walk, the comparison form of paths, the save-folder fingerprint and
// the walking thread's background mode, on real folders.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "features/game_folders/tree.hpp"
#include "local_storage/walk.hpp"

namespace pq::local_storage {
namespace {

using testing::Tree;

// Runs the walk code on real folders built by a Tree and compares plain results: a byte total, a
// pause, a fingerprint; the path keys are compared as text alone. Most walks here use the zero
// pacing below, which drops the sleep and the minimum time between pause checks. Only the entry
// count then decides when a check is due, so the expected call counts do not depend on the
// machine's speed. The last test reads the thread's scheduler and I/O priority before, inside and
// after background mode.
WalkPacing no_sleep() { return WalkPacing{std::chrono::milliseconds(0), std::chrono::seconds(0)}; }

TEST(PathKey, ComparisonFormsAndContainment) {
  EXPECT_EQ(normalize_path_key(std::string_view("C:\\Games\\X\\")), normalize_path_key(std::string_view("c:/games/x")));
  // Lowercasing must reach beyond ASCII (Ä becomes ä), and a run of trailing slashes goes as a
  // whole, not just the last one.
  EXPECT_EQ(normalize_path_key(std::string_view("/Spiele/ÄRGER//")), "/spiele/ärger");
  // Containment works on whole path parts, not on text prefixes: "c:/games/x2" begins with
  // "c:/games/x" but is a sibling, so it lies outside. A folder lies in itself, but a parent does
  // not lie in its child.
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  } cases[] = {
      {"c:/games/x", "c:/games/x", true},   {"c:/games/x/a.exe", "c:/games/x", true},
      {"c:/games/x2", "c:/games/x", false}, {"c:/games", "c:/games/x", false},
      {"c:/games/x/b", "", false},          {"/a/b", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(key_lies_in(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(SizeWalk, CountsListedFileSizesAndSkipsLinksAndLauncherFiles) {
  Tree tree;
  // The counted sizes fill one decimal digit each, 100 + 20 + 3 = 123, so a wrong total shows
  // which file was missed. The skipped files are far larger and would stand out at once.
  tree.file("game/a.bin", 100);
  tree.file("game/sub/b.bin", 20);
  tree.file("game/sub/deeper/c.bin", 3);
  tree.file("game/.pylora-install-state.json", 5000);
  tree.file("game/sub/.pylora-launch.json", 5000);
  tree.file("game/.pylora-launch.json/inside.bin", 7000);  // a folder with the name is skipped too
  tree.file("elsewhere/big.bin", 100000);
  tree.link(tree / "elsewhere", "game/link-to-big");
  std::filesystem::create_symlink(tree / "elsewhere/big.bin", tree / "game/file-link");
  tree.link(tree / "game", "game/sub/loop");  // a link back to the root neither loops nor counts
  EXPECT_EQ(measure_folder_bytes(tree / "game", no_sleep()), 123u);

  // Zero stands for several situations: nothing countable inside, no such folder, or a path that
  // is a file. The result alone does not tell them apart.
  tree.file("only/.pylora-install-state.json", 900);
  tree.link(tree / "elsewhere", "only/link");
  EXPECT_EQ(measure_folder_bytes(tree / "only", no_sleep()), 0u);
  EXPECT_EQ(measure_folder_bytes(tree / "missing", no_sleep()), 0u);
  EXPECT_EQ(measure_folder_bytes(tree / "game/a.bin", no_sleep()), 0u);  // a file is no folder
  // The folder itself is read even when it is a link.
  tree.link(tree / "game", "via-link");
  EXPECT_EQ(measure_folder_bytes(tree / "via-link", no_sleep()), 123u);
}

// The check is due when the entry count reaches a multiple of 512. So 511 files never ask, 512 ask
// once and 1100 ask twice, at 512 and 1024; a pause on the first call ends the walk there, which
// keeps the count at 1.
TEST(SizeWalk, AsksThePauseCheckOnlyAtEvery512thEntry) {
  struct Case {
    int entries;
    int pause_on_call;  // 0: never pause
    int expected_calls;
    bool paused;
  } cases[] = {
      {511, 1, 0, false}, {512, 0, 1, false}, {1100, 0, 2, false}, {1100, 1, 1, true}, {1100, 2, 2, true},
  };
  for (const auto& c : cases) {
    Tree tree;
    for (int i = 0; i < c.entries; ++i) tree.file("g/f" + std::to_string(i), 1);
    int calls = 0;
    PauseCheck check = [&]() -> std::optional<WalkPause> {
      ++calls;
      if (calls == c.pause_on_call) return WalkPause{PauseReason::GameRunning, "Other Game"};
      return std::nullopt;
    };
    auto result = measure_folder_pausable(tree / "g", check, no_sleep());
    EXPECT_EQ(calls, c.expected_calls) << c.entries;
    if (c.paused) {
      ASSERT_TRUE(std::holds_alternative<WalkPause>(result)) << c.entries;
      // A paused walk hands back the check's own answer, reason and title, and no partial total.
      EXPECT_EQ(std::get<WalkPause>(result), (WalkPause{PauseReason::GameRunning, "Other Game"}));
    } else {
      ASSERT_TRUE(std::holds_alternative<std::uint64_t>(result));
      // Each file holds one byte, so the total equals the entry count and shows that no entry is
      // lost around a check.
      EXPECT_EQ(std::get<std::uint64_t>(result), static_cast<std::uint64_t>(c.entries));
    }
  }
}

TEST(SizeWalk, WaitsTheCheckIntervalBetweenChecks) {
  Tree tree;
  for (int i = 0; i < 2048; ++i) tree.file("g/f" + std::to_string(i), 1);
  // 2048 entries pass four multiples of 512, yet the check is not asked, because the time interval
  // must have run out as well. This check would pause at once, so a single call would also leave
  // no byte total to read below.
  int calls = 0;
  PauseCheck check = [&]() -> std::optional<WalkPause> {
    ++calls;
    return WalkPause{PauseReason::CpuBusy, std::nullopt};
  };
  // With the product's 30 s interval a short walk never checks.
  auto result = measure_folder_pausable(tree / "g", check, WalkPacing{std::chrono::milliseconds(0)});
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(std::get<std::uint64_t>(result), 2048u);
}

TEST(Fingerprint, FollowsNamesSizesAndModificationSeconds) {
  Tree tree;
  tree.folder("empty");
  EXPECT_EQ(folder_fingerprint(tree / "empty"), std::nullopt);
  EXPECT_EQ(folder_fingerprint(tree / "missing"), std::nullopt);
  tree.file("file-not-folder", 3);
  EXPECT_EQ(folder_fingerprint(tree / "file-not-folder"), std::nullopt);

  tree.write("save/slot1.sav", "aaaa");
  tree.touch("save/slot1.sav", 1'700'000'000);
  auto base = folder_fingerprint(tree / "save");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(folder_fingerprint(tree / "save"), base);

  // Same size, same second, other bytes: unchanged.
  tree.write("save/slot1.sav", "bbbb");
  // Writing moved the modification time to the present; setting the second back leaves the bytes
  // as the only difference.
  tree.touch("save/slot1.sav", 1'700'000'000);
  EXPECT_EQ(folder_fingerprint(tree / "save"), base);

  tree.touch("save/slot1.sav", 1'700'000'001);
  auto touched = folder_fingerprint(tree / "save");
  EXPECT_NE(touched, base);

  // One byte more at the same second, so size alone must change the fingerprint.
  tree.write("save/slot1.sav", "bbbbb");
  tree.touch("save/slot1.sav", 1'700'000'001);
  EXPECT_NE(folder_fingerprint(tree / "save"), touched);

  // Links are not followed, and files deeper than 6 levels do not count.
  auto before = folder_fingerprint(tree / "save");
  tree.file("other/x.bin", 10);
  tree.link(tree / "other", "save/link");
  // This file lies below six nested folders, on the seventh level, and the new folders themselves
  // do not count either. level6.bin below sits one level higher, the last one that counts.
  tree.file("save/1/2/3/4/5/6/deep.bin", 4);
  EXPECT_EQ(folder_fingerprint(tree / "save"), before);
  tree.file("save/1/2/3/4/5/level6.bin", 4);
  EXPECT_NE(folder_fingerprint(tree / "save"), before);
}

TEST(BackgroundMode, HoldsOnlyOnTheWalkingThread) {
  const int caller_policy = sched_getscheduler(0);
  const long caller_io = syscall(SYS_ioprio_get, 1, 0);
  auto inside = run_in_background_thread([] {
    // Zero means the calling thread in both calls, so they must run inside the lambda to describe
    // the walking thread.
    return std::pair<int, long>{sched_getscheduler(0), syscall(SYS_ioprio_get, 1, 0)};
  });
  EXPECT_EQ(inside.first, SCHED_IDLE);
  EXPECT_EQ(inside.second >> 13, 3);  // the idle class
  EXPECT_EQ(sched_getscheduler(0), caller_policy);
  EXPECT_EQ(syscall(SYS_ioprio_get, 1, 0), caller_io);

  // On the caller's own thread the previous mode comes back when it ends.
  {
    // The mode lasts as long as this object. The inner block ends it before the readings that
    // expect the old values.
    BackgroundThreadMode mode;
    EXPECT_EQ(sched_getscheduler(0), SCHED_IDLE);
  }
  EXPECT_EQ(sched_getscheduler(0), caller_policy);
  EXPECT_EQ(syscall(SYS_ioprio_get, 1, 0), caller_io);
}

}  // namespace
}  // namespace pq::local_storage
