// The library scan's launcher pass: Steam and Epic over a Wine prefix with
// 2,000 installs (1,000 Steam app manifests, 1,000 Epic manifests, each with
// its install folder and program), beside `find <prefix> -name '*.acf' -o
// -name '*.item' | wc -l` over the same prefix in the same run.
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
#include "core/clock.hpp"
#include "game_folders/folder_index.hpp"
#include "launchers/scan.hpp"
#include "platform/windows_env.hpp"

// Times two in-process launcher scans against a spawned shell pipeline that reads the same folder
// tree. The tree is built on the first call to `prefix()`, before the timed callbacks run, and
// lives until the process exits. `side_by_side` gets one callback per side. The scan side leaves
// its game count in a variable that becomes a counter afterwards, and the shell side marks the
// benchmark as failed when its child process does.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kPerLauncher = 1000;

void write(const fs::path& file, const std::string& content) {
  // An output stream does not create missing folders, so the parents must exist before the file is
  // opened.
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

struct Prefix {
  fs::path root;
  Prefix() {
    // The process id in the name keeps benchmark processes running at the same time out of each
    // other's trees.
    root = fs::temp_directory_path() / ("pq-bench-scan-" + std::to_string(::getpid()));
    const fs::path c = root / "drive_c";
    fs::create_directories(c / "users" / "bench" / "AppData" / "Roaming");
    fs::create_directories(root / "dosdevices");
    // The relative target resolves from the link's own folder, so `dosdevices/c:` leads to
    // `root/drive_c`.
    fs::create_directory_symlink("../drive_c", root / "dosdevices" / "c:");
    write(root / "user.reg",
          "WINE REGISTRY Version 2\n\n[Software\\\\Valve\\\\Steam]\n\"SteamPath\"=\"c:/program files (x86)/steam\"\n");
    write(root / "system.reg", "WINE REGISTRY Version 2\n\n");
    const fs::path steam = c / "Program Files (x86)" / "Steam" / "steamapps";
    const fs::path epic = c / "ProgramData" / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests";
    for (int i = 1; i <= kPerLauncher; ++i) {
      const std::string id = std::to_string(1000 + i), name = "Game " + std::to_string(i);
      write(steam / ("appmanifest_" + id + ".acf"), "\"AppState\"\n{\n\t\"appid\"\t\t\"" + id + "\"\n\t\"name\"\t\t\"" +
                                                        name + "\"\n\t\"installdir\"\t\t\"" + name + "\"\n}\n");
      write(steam / "common" / name / "game.exe", "MZ");
      // Left-pads the id with zeros to 32 characters: for i = 1 the id is "1001", so 28 zeros
      // precede it.
      const std::string catalog = std::string(32 - id.size(), '0') + id;
      write(epic / (catalog + ".item"), R"({"CatalogItemId":")" + catalog + R"(","DisplayName":"Epic )" + name +
                                            R"(","AppName":"E)" + id + R"(","InstallLocation":"C:\\Epic Games\\E)" +
                                            id + R"("})");
      write(c / "Epic Games" / ("E" + id) / "game.exe", "MZ");
    }
  }
  ~Prefix() {
    std::error_code ec;
    // The `error_code` overload reports a failed removal without throwing, which matters because
    // an exception leaving a destructor ends the process.
    fs::remove_all(root, ec);
  }
};

Prefix& prefix() {
  static Prefix made;
  return made;
}

bool run_find(const fs::path& root) {
  std::string script = "find \"$1\" -name '*.acf' -o -name '*.item' | wc -l", sh = "sh", name = "sh",
              path = root.string();
  // With `sh -c`, the first argument after the script becomes `$0` and the next `$1`, so `name`
  // must stay ahead of `path`. The pointers refer to the local strings, which have to outlive the
  // spawn call.
  std::vector<char*> argv{sh.data(), const_cast<char*>("-c"), script.data(), name.data(), path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "sh", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // `pid` is only meaningful when the spawn returned 0, so that test comes before the wait.
  return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_LauncherScan(benchmark::State& state) {
  Prefix& p = prefix();
  const auto env = pq::platform::WindowsEnvironment::open(p.root);
  std::size_t found = 0;
  bench::side_by_side(
      state, 1,
      [&] {
        // A fresh index each round, as a first scan of the run has.
        pq::game_folders::FolderIndexCache index(pq::SystemClock::instance());
        const pq::launchers::LauncherScan scan{env, index, std::nullopt};
        found = pq::launchers::scan_launcher(pq::records::LibrarySource::Steam, scan, {}).size() +
                pq::launchers::scan_launcher(pq::records::LibrarySource::Epic, scan, {}).size();
      },
      [&] {
        if (!run_find(p.root)) state.SkipWithError("find did not run");
      });
  state.counters["games_found"] = static_cast<double>(found);
}
BENCHMARK(BM_LauncherScan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
