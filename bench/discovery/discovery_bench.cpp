// Game discovery over many game folders: the classification of 300 generated
// games plus the folder evidence of every root option the ranking request
// carries, beside `find <folders> -maxdepth 3 -printf '%s\n'` over the same
// folders in the same run ("ours_over_reference").
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../side_by_side.hpp"
#include "discovery/classify.hpp"
#include "discovery/verdicts.hpp"
#include "platform/windows_env.hpp"

// Builds a throwaway Wine prefix on disk once, then times two callables over it through
// `side_by_side`. Our side classifies the entries and resolves the candidates in-process, while
// the reference spawns a child process and waits for it. Both read the same `Games` object, made
// on first use and deleted at exit, so neither side may change the tree.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace pq;

constexpr int kGames = 300;

// The file ends up two bytes longer than `bytes`, for the "MZ" in front: 4096 gives 4098.
void write(const fs::path& file, std::size_t bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << "MZ" << std::string(bytes, '\0');
}

// A prefix whose C:\Games holds 300 games of a few files each, some in an
// Unreal layout, each with data folders.
struct Games {
  fs::path root = fs::temp_directory_path() / ("pq-bench-discovery-" + std::to_string(::getpid()));
  fs::path prefix = root / "prefix";
  std::vector<game_folders::DiscoveryEntry> entries;
  std::vector<fs::path> folders;
  Games() {
    fs::create_directories(prefix / "drive_c" / "users");
    fs::create_directories(prefix / "dosdevices");
    // The relative target resolves from `dosdevices`, so `c:` leads to this prefix's own
    // `drive_c`.
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    std::ofstream(prefix / "system.reg") << "WINE REGISTRY Version 2\n\n";
    std::ofstream(prefix / "user.reg") << "WINE REGISTRY Version 2\n\n";
    for (int i = 0; i < kGames; ++i) {
      const fs::path game = prefix / "drive_c" / "Games" / ("Game " + std::to_string(i));
      // Game 3 gets `Game 3/Game3/Binaries/Win64/Game-Win64-Shipping.exe`, game 4 just `Game
      // 4/Game4.exe`. The nested executable lies four levels down, past find's `-maxdepth 3`.
      const fs::path exe = i % 3 == 0
                               ? game / ("Game" + std::to_string(i)) / "Binaries" / "Win64" / "Game-Win64-Shipping.exe"
                               : game / ("Game" + std::to_string(i) + ".exe");
      write(exe, 4096);
      for (int f = 0; f < 12; ++f) write(game / "Data" / ("pack" + std::to_string(f) + ".pak"), 1024);
      write(game / "Data" / "Maps" / "level.map", 512);
      write(game / "unins000.exe", 128);
      entries.push_back({exe, std::nullopt, std::nullopt, false});
      folders.push_back(game);
    }
  }
  // The `error_code` overload keeps a failed removal from throwing out of the destructor.
  ~Games() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Games& games() {
  static Games made;
  return made;
}

bool run_find(const std::vector<fs::path>& folders) {
  std::vector<std::string> args{"find"};
  for (const auto& f : folders) args.push_back(f.string());
  for (const char* a : {"-maxdepth", "3", "-printf", "%s\n"}) args.emplace_back(a);
  // Taken only once `args` is complete: a later push_back could move the strings and leave these
  // pointers dangling.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // `waitpid` runs only after a successful spawn, since `pid` names no child otherwise.
  return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_ClassifyAndEvidence(benchmark::State& state) {
  Games& g = games();
  // Opened once, outside both callables, so the rounds share one context.
  const auto env = platform::WindowsEnvironment::open(g.prefix);
  const auto context = discovery::classify_context(env);
  std::size_t pending = 0;
  bool find_ok = true;
  bench::side_by_side(
      state, 1,
      [&] {
        auto candidates = discovery::classify_discovery_entries(g.entries, {}, {}, context);
        auto resolved = discovery::resolve_candidate_verdicts(candidates, {}, UtcTime{1'700'000'000, 0}, context);
        pending = resolved.pending.size();
        benchmark::DoNotOptimize(resolved);
      },
      [&] { find_ok = find_ok && run_find(g.folders); });
  if (!find_ok) state.SkipWithError("find did not run");
  state.counters["games"] = static_cast<double>(pending);
}
BENCHMARK(BM_ClassifyAndEvidence)->UseManualTime()->Iterations(bench::kMinPairs)->Unit(benchmark::kMillisecond);

}  // namespace
