#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "core/text.hpp"
#include "game_folders/folder_index.hpp"
#include "tree.hpp"

namespace pq::game_folders {
namespace {

namespace fs = std::filesystem;
using testing::Tree;

// Monotonic time that moves by `step` at every reading, so a walk's
// readings stand for the time it spends.
class StepClock final : public Clock {
 public:
  UtcTime now_utc() const override { return {1'700'000'000, 0}; }
  std::int64_t boot_nanos() const override { return now_.fetch_add(step) + step; }
  void advance(std::int64_t nanos) { now_ += nanos; }
  std::int64_t step = 0;

 private:
  mutable std::atomic<std::int64_t> now_{1'000'000'000'000};
};

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSec = 1'000 * kMs;

std::vector<std::string> folder_names(const FolderIndex& index) {
  std::vector<std::string> out;
  for (const auto& [key, path] : index.folders) out.push_back(key);
  return out;
}

TEST(FolderIndex, ListsBreadthFirstWithKeysAndStatistics) {
  Tree t;
  t.file("root/My Game/save1.sav", 10);
  t.file("root/My Game/Sub Dir/notes.txt", 5);
  t.file("root/top.log", 3);
  t.folder("root/Other");
  t.folder("root/a/b/c/d/e/f/g");
  StepClock clock;
  FolderIndexCache cache(clock);
  auto index = cache.get(t / "root", false);
  ASSERT_TRUE(index);
  EXPECT_FALSE(index->incomplete);
  // Level by level: the three top folders before anything below them.
  auto names = folder_names(*index);
  ASSERT_GE(names.size(), 3u);
  std::vector<std::string> top(names.begin(), names.begin() + 3);
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"a", "mygame", "other"}));
  // Sub-folders are listed down to 6 levels, read down to 5.
  EXPECT_NE(std::find(names.begin(), names.end(), "f"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "g"), names.end());
  EXPECT_TRUE(index->stats.contains(t / "root/a/b/c/d"));
  EXPECT_FALSE(index->stats.contains(t / "root/a/b/c/d/e/f"));
  EXPECT_TRUE(index->stats.contains(t / "root/a/b/c/d/e"));

  const auto& game = index->stats.at(t / "root/My Game");
  EXPECT_EQ(game.files, 1u);
  EXPECT_EQ(game.save_like_files, 1u);
  EXPECT_EQ(index->stats.at(t / "root").bytes, 3u);
  EXPECT_TRUE(index->root_write_time);
}

// Wide enough that the walk reads ahead on several threads: the index must
// still be the breadth-first walk, each folder's sub-folders in the order the
// folder lists them, and the same from build to build.
TEST(FolderIndex, WideTreeKeepsBreadthFirstOrderAndContent) {
  Tree t;
  std::map<fs::path, std::uint64_t> bytes;
  for (int a = 0; a < 12; ++a)
    for (int b = 0; b < 6; ++b)
      for (int c = 0; c < 3; ++c) {
        const std::string rel = "root/A" + std::to_string(a) + "/B" + std::to_string(b) + "/C" + std::to_string(c);
        const std::size_t size = static_cast<std::size_t>(a * 100 + b * 10 + c + 1);
        t.file(rel + "/x.sav", size);
        bytes[t / rel] = size;
      }
  t.file("root/A3/notes.txt", 7);
  StepClock clock;
  FolderIndexCache cache(clock);
  auto index = cache.get(t / "root", false);
  ASSERT_TRUE(index);
  EXPECT_FALSE(index->incomplete);
  ASSERT_EQ(index->folders.size(), 12u + 72u + 216u);

  std::map<fs::path, std::ptrdiff_t> position{{t / "root", -1}};
  std::map<fs::path, std::vector<fs::path>> children;
  std::ptrdiff_t last_parent = -1;
  for (std::size_t i = 0; i < index->folders.size(); ++i) {
    const auto& [key, path] = index->folders[i];
    EXPECT_EQ(key, to_lower_ascii(path.filename().string()));
    ASSERT_TRUE(position.contains(path.parent_path())) << path;
    const std::ptrdiff_t parent = position.at(path.parent_path());
    EXPECT_GE(parent, last_parent) << path << " comes after a folder of a later parent";
    last_parent = parent;
    EXPECT_TRUE(position.emplace(path, static_cast<std::ptrdiff_t>(i)).second) << path << " twice";
    children[path.parent_path()].push_back(path);
  }
  for (const auto& [parent, listed] : children) {
    std::vector<fs::path> on_disk;
    for (const auto& entry : fs::directory_iterator(parent))
      if (entry.is_directory()) on_disk.push_back(entry.path());
    EXPECT_EQ(listed, on_disk) << parent;
  }

  ASSERT_EQ(index->stats.size(), 1u + index->folders.size());
  for (const auto& [folder, size] : bytes) {
    const auto& stats = index->stats.at(folder);
    EXPECT_EQ(stats.files, 1u) << folder;
    EXPECT_EQ(stats.bytes, size) << folder;
    EXPECT_EQ(stats.save_like_files, 1u) << folder;
  }
  EXPECT_EQ(index->stats.at(t / "root/A3").files, 1u);
  EXPECT_EQ(index->stats.at(t / "root/A4").files, 0u);

  FolderIndexCache again(clock);
  auto second = again.get(t / "root", false);
  EXPECT_EQ(second->folders, index->folders);
  EXPECT_EQ(second->stats, index->stats);
}

// The entry budget is spent in walking order: what is indexed is the
// breadth-first walk's first 20000 entries, cut inside the folder where the
// budget runs out.
TEST(FolderIndex, EntryBudgetCutsTheWalkInOrder) {
  Tree t;
  for (int d = 0; d < 30; ++d)
    for (int s = 0; s < 40; ++s) {
      const fs::path folder = t.folder("g/d" + std::to_string(d) + "/s" + std::to_string(s));
      for (int f = 0; f < 20; ++f) std::ofstream(folder / ("f" + std::to_string(f)));
    }
  StepClock clock;
  FolderIndexCache cache(clock);
  auto index = cache.get(t / "g", true);
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->incomplete);
  // 30 + 30 * 40 folders, then 20 files in each of 938 folders and 10 in
  // the next.
  ASSERT_EQ(index->folders.size(), 1230u);
  ASSERT_EQ(index->stats.size(), 1u + 30u + 939u);
  EXPECT_TRUE(index->stats.contains(t / "g"));
  std::uint64_t files = 0;
  for (std::size_t i = 0; i < 969; ++i) {
    const auto it = index->stats.find(index->folders[i].second);
    ASSERT_NE(it, index->stats.end()) << index->folders[i].second;
    files += it->second.files;
    if (i >= 30 && i < 968) {
      EXPECT_EQ(it->second.files, 20u) << it->first;
    }
  }
  EXPECT_EQ(index->stats.at(index->folders[968].second).files, 10u);
  EXPECT_EQ(files + index->folders.size(), 20000u);
}

TEST(FolderIndex, FolderWithTooManyEntriesKeepsItsFirstFilesOnly) {
  Tree t;
  for (int i = 0; i < 2490; ++i) t.file("root/big/f" + std::to_string(i) + ".sav");
  for (int i = 0; i < 10; ++i) t.folder("root/big/sub" + std::to_string(i));
  StepClock clock;
  FolderIndexCache cache(clock);
  auto index = cache.get(t / "root", false);
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->incomplete);
  const auto& big = index->stats.at(t / "root/big");
  EXPECT_GE(big.files, 1990u);
  EXPECT_LE(big.files, 2000u);
  EXPECT_EQ(folder_names(*index), (std::vector<std::string>{"big"}));

  // An incomplete index serves for 60 s only.
  clock.advance(59 * kSec);
  EXPECT_EQ(cache.get(t / "root", false), index);
  clock.advance(2 * kSec);
  EXPECT_NE(cache.get(t / "root", false), index);
}

TEST(FolderIndex, TimeBudgetsOfFirstAndLaterBuilds) {
  Tree t;
  for (int i = 0; i < 300; ++i) t.file("root/d" + std::to_string(i) + "/x.sav");
  StepClock clock;
  clock.step = 10 * kMs;  // every reading of the clock stands for 10 ms of walking
  FolderIndexCache cache(clock);
  auto first = cache.get(t / "root", false);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->incomplete);
  t.file("root/new.txt");  // the root changes: the next call rebuilds
  auto second = cache.get(t / "root", false);
  ASSERT_NE(second, first);
  EXPECT_TRUE(second->incomplete);
  // About 1.2 s and 0.4 s of 10-ms readings, one or two per folder read.
  EXPECT_GT(first->stats.size(), 2 * second->stats.size());
  EXPECT_LT(first->stats.size(), 130u);
  EXPECT_GT(second->stats.size(), 15u);
}

TEST(FolderIndex, TenSecondsOfBuildingPerMinute) {
  Tree t;
  for (int i = 0; i < 100; ++i) t.folder("game/d" + std::to_string(i));
  t.folder("base");
  StepClock clock;
  clock.step = 10 * kMs;
  FolderIndexCache cache(clock);
  std::shared_ptr<const FolderIndex> last;
  int builds = 0;
  bool refused = false;
  for (int i = 0; i < 60 && !refused; ++i) {
    t.touch("game", 1'600'000'000 + i);  // a new write time: the cached index is stale
    auto index = cache.get(t / "game", true);
    ASSERT_TRUE(index);
    if (index == last) {
      refused = true;  // the previous index comes back as the fallback
    } else {
      ++builds;
      last = index;
    }
  }
  ASSERT_TRUE(refused);
  EXPECT_GE(builds, 10);
  EXPECT_LE(builds, 30);
  // A base folder's first build does not ask the window.
  EXPECT_TRUE(cache.get(t / "base", false));
  // Once the window is over, building resumes.
  clock.advance(61 * kSec);
  t.touch("game", 1'500'000'000);
  EXPECT_NE(cache.get(t / "game", true), last);
}

TEST(FolderIndex, RefusedBuildWithoutUsableIndexGivesNone) {
  Tree t;
  for (int i = 0; i < 100; ++i) t.folder("a/d" + std::to_string(i));
  t.folder("b");
  StepClock clock;
  clock.step = 50 * kMs;
  FolderIndexCache cache(clock);
  for (int i = 0; i < 40; ++i) {
    t.touch("a", 1'600'000'000 + i);
    cache.get(t / "a", true);
  }
  // The window is spent; a key never built has nothing to fall back on.
  EXPECT_FALSE(cache.get(t / "b", true));
  // A known base folder's second build is refused too: its index, when
  // younger than 600 s, comes back.
  auto base = cache.get(t / "b", false);  // first build of a base folder
  ASSERT_TRUE(base);
  t.file("b/new.txt");
  EXPECT_EQ(cache.get(t / "b", false), base);
}

TEST(FolderIndex, FreshWhileTheRootIsUnchanged) {
  Tree t;
  t.file("root/a/b/old.sav");
  StepClock clock;
  FolderIndexCache cache(clock);
  auto first = cache.get(t / "root", false);
  t.file("root/a/b/new.sav");  // two levels down: the root's write time stays
  EXPECT_EQ(cache.get(t / "root", false), first);
  clock.advance(599 * kSec);
  EXPECT_EQ(cache.get(t / "root", false), first);
  clock.advance(2 * kSec);
  auto aged = cache.get(t / "root", false);
  EXPECT_NE(aged, first);
  EXPECT_EQ(aged->stats.at(t / "root/a/b").files, 2u);
  t.file("root/direct.sav");
  auto changed = cache.get(t / "root", false);
  EXPECT_NE(changed, aged);
  EXPECT_EQ(cache.cached({t / "root", false}), changed);
  EXPECT_FALSE(cache.cached({t / "root", true}));
}

TEST(FolderIndex, UnreadableRootStaysFreshForItsLifetime) {
  Tree t;
  StepClock clock;
  FolderIndexCache cache(clock);
  auto index = cache.get(t / "missing", false);
  ASSERT_TRUE(index);
  EXPECT_FALSE(index->root_write_time);
  EXPECT_TRUE(index->stats.empty());
  clock.advance(300 * kSec);
  EXPECT_EQ(cache.get(t / "missing", false), index);
}

TEST(FolderIndex, LinksAreNotWalkedButALinkedRootIsRead) {
  Tree t;
  t.file("outside/Game/x.sav");
  t.file("root/own/y.sav");
  t.link(t / "outside", "root/junction");
  t.link(t / "root", "alias");
  StepClock clock;
  FolderIndexCache cache(clock);
  auto index = cache.get(t / "root", false);
  EXPECT_EQ(folder_names(*index), (std::vector<std::string>{"own"}));
  EXPECT_EQ(index->stats.at(t / "root").files, 0u);  // the link is no file either
  auto through = cache.get(t / "alias", false);
  EXPECT_EQ(folder_names(*through), (std::vector<std::string>{"own"}));
}

TEST(FolderIndex, NoisyInstallFoldersAreReadButNotDescended) {
  Tree t;
  for (auto noisy : {"Content", "StreamingAssets", "CONTENT2"}) t.file(std::string("g/") + noisy + "/inner/x.sav");
  t.file("g/Node Modules/inner/x.sav");
  StepClock clock;
  FolderIndexCache cache(clock);
  auto install = cache.get(t / "g", true);
  EXPECT_TRUE(install->stats.contains(t / "g/Content"));
  EXPECT_TRUE(install->stats.contains(t / "g/StreamingAssets"));
  EXPECT_FALSE(install->stats.contains(t / "g/Content/inner"));
  EXPECT_FALSE(install->stats.contains(t / "g/StreamingAssets/inner"));
  EXPECT_TRUE(install->stats.contains(t / "g/CONTENT2/inner"));
  EXPECT_TRUE(install->stats.contains(t / "g/Node Modules/inner"));
  auto base = cache.get(t / "g", false);
  EXPECT_NE(base, install);
  EXPECT_TRUE(base->stats.contains(t / "g/Content/inner"));
  EXPECT_TRUE(base->stats.contains(t / "g/StreamingAssets/inner"));
}

TEST(FolderIndex, SixtyFifthKeyEvictsTheOldest) {
  Tree t;
  StepClock clock;
  FolderIndexCache cache(clock);
  for (int i = 0; i < 65; ++i) {
    t.folder("k" + std::to_string(i));
    clock.advance(kMs);
    ASSERT_TRUE(cache.get(t / ("k" + std::to_string(i)), true));
  }
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_FALSE(cache.cached({t / "k0", true}));
  EXPECT_TRUE(cache.cached({t / "k1", true}));
  EXPECT_TRUE(cache.cached({t / "k64", true}));
}

TEST(FolderIndex, ConcurrentCallersShareOneBuild) {
  Tree t;
  for (int i = 0; i < 50; ++i) t.file("root/d" + std::to_string(i) + "/x.sav");
  StepClock clock;
  FolderIndexCache cache(clock);
  std::vector<std::shared_ptr<const FolderIndex>> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = cache.get(t / "root", false); });
  for (auto& th : threads) th.join();
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
}

}  // namespace
}  // namespace pq::game_folders
