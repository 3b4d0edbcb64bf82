// The save-folder candidate search over a generated user profile of 100,000
// entries (six base folders of vendor and game folders with their files):
//  - the first index build of the six base folders, next to
//    `find <base folders> | wc -l` over the same folders in the same run,
//    ten alternating pairs (goal: at most 1.5 times the time of `find`);
//  - the search of 500 titles against the cached indexes (target: under
//    1 ms per title).
//
// PQ_BENCH_DIR picks the folder that holds the generated tree (default: the
// system temp folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../side_by_side.hpp"
#include "game_folders/folder_index.hpp"
#include "game_folders/save_search.hpp"

// Builds one temporary directory tree on first use and runs both benchmarks against it. The tree
// object owns the directory on disk, hands out the base folders and game titles, and deletes
// everything when it is destroyed at normal process exit. The build benchmark makes a new index
// cache for each run and pairs it with a spawned shell pipeline. The search benchmark fills one
// cache before its timed loop and then looks the titles up against it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace pq::game_folders;

// Files and folders below the base folders; the base folders themselves are not counted.
constexpr std::size_t kEntries = 100'000;
constexpr std::size_t kTitles = 500;

constexpr const char* kFirst[] = {"Crimson", "Silent", "Hollow", "Iron",  "Astral", "Lost",   "Frozen", "Golden",
                                  "Shadow",  "Broken", "Last",   "Wild",  "Sunken", "Bright", "Outer",  "Little",
                                  "Eternal", "Rusty",  "Hidden", "Final", "Neon",   "Velvet", "Paper",  "Quiet"};
constexpr const char* kSecond[] = {"Harbor", "Forge",   "Kingdom", "Frontier",  "Garden",  "Odyssey", "Tower",
                                   "Legend", "Circuit", "Voyage",  "Empire",    "Dungeon", "Orchard", "Signal",
                                   "Hollow", "Drift",   "Archive", "Rebellion", "Colony",  "Meadow",  "Engine"};

class ProfileTree {
 public:
  ProfileTree() {
    const char* base = std::getenv("PQ_BENCH_DIR");
    std::string pattern = ((base && *base) ? fs::path(base) : fs::temp_directory_path()) / "pq-bench-XXXXXX";
    // mkdtemp replaces the X's in place, so root_ can only be taken from the pattern afterwards.
    // It makes just the last path component: the folder named by PQ_BENCH_DIR has to exist.
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    roots_ = {{root_ / "Saved Games", "saved games folder"}, {root_ / "Documents/My Games", "documents folder"},
              {root_ / "Documents", "documents folder"},     {root_ / "AppData/Roaming", "roaming app data"},
              {root_ / "AppData/Local", "local app data"},   {root_ / "AppData/LocalLow", "local app data"}};
    // The whole chain of parents is made here, because the helper below creates one level at a
    // time.
    for (const auto& r : roots_) fs::create_directories(r.folder);

    // Counts a folder only when it is new. "Studio 0" in Saved Games is made for title 0 and met
    // again at title 120, which adds nothing.
    auto folder = [&](const fs::path& p) {
      if (fs::create_directory(p)) ++entries_;
    };
    // Counts every call, so each path must be new, and its parent must already exist.
    auto file = [&](const fs::path& p, std::size_t size) {
      std::ofstream(p, std::ios::binary) << std::string(size, 's');
      ++entries_;
    };
    // The games: each in one base folder, every third below a publisher.
    for (std::size_t i = 0; i < kTitles; ++i) {
      // The 24 first and 21 second words give 504 pairs, so no pair repeats within 500 titles.
      // Title 130 is "Last Odyssey 2": 130 % 24 = 10, 130 / 24 = 5, 130 / 100 + 1 = 2.
      std::string title = fmt::format("{} {} {}", kFirst[i % std::size(kFirst)],
                                      kSecond[(i / std::size(kFirst)) % std::size(kSecond)], i / 100 + 1);
      titles_.push_back(title);
      fs::path at = roots_[i % roots_.size()].folder;
      // With six base folders, multiples of three fall only in Saved Games and AppData/Roaming.
      if (i % 3 == 0) {
        at /= fmt::format("Studio {}", i % 40);
        folder(at);
      }
      at /= title;
      folder(at);
      // Each game adds eight entries: its own folder, three slot folders, three saves and the
      // settings file.
      for (int slot = 1; slot <= 3; ++slot) {
        folder(at / fmt::format("Slot{}", slot));
        file(at / fmt::format("Slot{}/save.sav", slot), 2048);
      }
      file(at / "settings.ini", 300);
    }
    // Everything else: vendors' application folders with their files.
    for (std::size_t app = 0; entries_ < kEntries; ++app) {
      // 6 and 97 share no factor, so the first 582 apps each get a new vendor folder; later ones
      // reuse them.
      const fs::path vendor = roots_[app % roots_.size()].folder / fmt::format("Vendor{}", app % 97);
      folder(vendor);
      const fs::path dir = vendor / fmt::format("App{}", app);
      folder(dir);
      // Both inner loops check the count again, so the tree stops at exactly 100,000, within the
      // last app's first part folder.
      for (int sub = 0; sub < 3 && entries_ < kEntries; ++sub) {
        folder(dir / fmt::format("part{}", sub));
        for (int f = 0; f < 8 && entries_ < kEntries; ++f) file(dir / fmt::format("part{}/f{}.dat", sub, f), 64);
      }
    }
  }
  ~ProfileTree() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const std::vector<SaveSearchRoot>& roots() const { return roots_; }
  const std::vector<std::string>& titles() const { return titles_; }
  std::size_t entries() const { return entries_; }

 private:
  fs::path root_;
  std::vector<SaveSearchRoot> roots_;
  std::vector<std::string> titles_;
  std::size_t entries_ = 0;
};

// Built on the first call and shared by both benchmarks, which call it before their timed work.
ProfileTree& tree() {
  static ProfileTree made;
  return made;
}

bool run_find(const std::vector<SaveSearchRoot>& roots) {
  std::string command = "find";
  // The quotes keep "Saved Games" one argument. "My Games" lies inside "Documents", so find walks
  // it twice.
  for (const auto& r : roots) command += " '" + r.folder.string() + "'";
  command += " | wc -l";
  std::vector<char*> argv;
  std::string sh = "sh", dash_c = "-c";
  // argv points into the local strings, which must outlive the spawn call.
  argv = {sh.data(), dash_c.data(), command.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "sh", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // waitpid is reached only after a successful spawn, since pid is not valid otherwise.
  return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_FirstIndexBuild(benchmark::State& state) {
  ProfileTree& t = tree();
  std::size_t folders = 0;
  bool complete = true;
  bench::side_by_side(
      state, 1,
      [&] {
        FolderIndexCache cache(pq::SystemClock::instance());  // fresh: every base folder's first build
        // Reset so that the counter shows one run's folders, not the sum; complete is kept across
        // runs, so one incomplete index leaves it at 0.
        folders = 0;
        for (const auto& r : t.roots()) {
          auto index = cache.get(r.folder, false);
          folders += index->folders.size();
          complete = complete && !index->incomplete;
        }
      },
      [&] {
        if (!run_find(t.roots())) state.SkipWithError("find did not run");
      });
  state.counters["entries"] = static_cast<double>(t.entries());
  state.counters["folders_indexed"] = static_cast<double>(folders);
  state.counters["complete"] = complete ? 1 : 0;
}

void BM_CachedSearch(benchmark::State& state) {
  ProfileTree& t = tree();
  FolderIndexCache cache(pq::SystemClock::instance());
  // Fills the cache outside the timed loop, so the first builds are not part of the search time.
  for (const auto& r : t.roots()) cache.get(r.folder, false);
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const auto& title : t.titles())
      found += find_save_folder_candidates(title, std::nullopt, t.roots(), cache).size();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * t.titles().size()));
  // A rate inverted is time over titles: 1,000 titles in 0.5 s give 0.0005, or 0.5 ms per title.
  state.counters["seconds_per_title"] = benchmark::Counter(static_cast<double>(state.iterations() * t.titles().size()),
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // found is reset in each iteration, so this is the last pass's total over the titles.
  state.counters["candidates_per_title"] = static_cast<double>(found) / static_cast<double>(t.titles().size());
}

}  // namespace

BENCHMARK(BM_FirstIndexBuild)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(bench::kMinPairs);
BENCHMARK(BM_CachedSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
