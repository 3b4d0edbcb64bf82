// The ROM scan over a generated tree of 20,000 entries (200 folders of ROMs,
// saves beside some of them and other files, two emulator folders that make
// their emulators available), beside `find <tree> -type f | wc -l` over the
// same tree in the same run, in pairs.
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
#include "core/fs.hpp"
#include "emulators/emulators.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 99;  // with the folders: 20,000 entries below the ROM folder

void write(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

struct Tree {
  fs::path root;
  fs::path roms;
  pq::emulators::ScanContext context;
  Tree() {
    root = fs::temp_directory_path() / ("pq-bench-roms-" + std::to_string(::getpid()));
    roms = root / "roms";
    for (int f = 0; f < kFolders; ++f) {
      const fs::path folder = roms / ("set " + std::to_string(f));
      for (int i = 0; i < kFilesPerFolder; ++i) {
        const std::string stem = "Game " + std::to_string(f) + "-" + std::to_string(i / 3);
        static const char* kinds[] = {".sfc", ".srm", ".gba", ".txt", ".nfo", ".sav"};
        write(folder / (stem + kinds[i % 6]), "x");
      }
    }
    const fs::path snes = root / "emu" / "snes9x", mgba = root / "emu" / "mgba";
    write(snes / "snes9x-x64.exe", "MZ");
    write(mgba / "mGBA.exe", "MZ");
    context.catalogue = pq::emulators::builtin_emulators();
    context.roots = {{"snes9x", pq::path_text(snes), std::nullopt}, {"mgba", pq::path_text(mgba), std::nullopt}};
    context.rom_folders = {{std::nullopt, pq::path_text(roms)}};
    context.state = std::make_shared<pq::emulators::EmulatorState>();
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Tree& tree() {
  static Tree made;
  return made;
}

bool run_find(const fs::path& root) {
  std::string script = "find \"$1\" -type f | wc -l", sh = "sh", name = "sh", path = root.string();
  std::vector<char*> argv{sh.data(), const_cast<char*>("-c"), script.data(), name.data(), path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "sh", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_RomScanOverFind(benchmark::State& state) {
  Tree& t = tree();
  std::size_t games = 0;
  bench::side_by_side(
      state, 1,
      [&] {
        // A fresh detection cache each round, as the first scan of a run has.
        t.context.state = std::make_shared<pq::emulators::EmulatorState>();
        std::vector<pq::emulators::DetectedGame> items;
        pq::emulators::scan_rom_folders(items, t.context);
        games = items.size();
      },
      [&] {
        if (!run_find(t.roms)) state.SkipWithError("find did not run");
      });
  state.counters["games_found"] = static_cast<double>(games);
}
BENCHMARK(BM_RomScanOverFind)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::kMinPairs);

}  // namespace

BENCHMARK_MAIN();
