// The ROM scan over a generated tree of 20,000 entries (200 folders of ROMs,
// saves beside some of them and other files, two emulator folders that make
// their emulators available), beside `find <tree> -type f | wc -l` over the
// same tree in the same run, in pairs.
//
// The scan's floor, for the goal's parts: the system calls the scan cannot do
// without, in a plain loop. Each folder of the tree opened and read with
// getdents64 into one buffer, the names kept; then each folder that holds
// games opened again and each of its files looked at once with fstatat
// relative to it, for the newest file time the scan's evidence gives. No game
// is made. BM_RomScanFloorOverFind holds it against `find`, and
// BM_RomScanOverFloor the scan against it.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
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

// One folder's entries read with getdents64 into `buffer`: the names of the
// files (or entries of unknown type) into `files`, of the folders into
// `folders`. False when the folder cannot be read.
bool list_folder(int fd, std::vector<char>& buffer, std::vector<std::string>& files,
                 std::vector<std::string>& folders) {
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      (entry->d_type == DT_DIR ? folders : files).emplace_back(name);
    }
  }
}

// The floor's walk of the tree below `root`: the number of files looked at,
// and the newest file time seen, so that nothing is left out.
struct FloorWalk {
  std::size_t looked_at = 0;
  std::int64_t newest = 0;
};

bool floor_walk(const fs::path& root, FloorWalk& out) {
  out = {};
  std::vector<char> buffer(32 << 10);
  struct Folder {
    std::string path;
    std::vector<std::string> files;
  };
  std::vector<Folder> listed;
  std::vector<std::string> pending{root.string()};
  while (!pending.empty()) {
    Folder folder{std::move(pending.back()), {}};
    pending.pop_back();
    const int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<std::string> below;
    const bool read = list_folder(fd, buffer, folder.files, below);
    ::close(fd);
    if (!read) return false;
    for (auto& name : below) pending.push_back(folder.path + "/" + name);
    if (!folder.files.empty()) listed.push_back(std::move(folder));
  }
  for (const Folder& folder : listed) {
    const int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    for (const std::string& name : folder.files) {
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      ++out.looked_at;
      out.newest = std::max<std::int64_t>(out.newest, st.st_mtim.tv_sec);
    }
    ::close(fd);
  }
  return true;
}

// One scan of the tree with a fresh detection cache, as the first scan of a
// run has: the games it found.
std::size_t scan_once(Tree& t) {
  t.context.state = std::make_shared<pq::emulators::EmulatorState>();
  std::vector<pq::emulators::DetectedGame> items;
  pq::emulators::scan_rom_folders(items, t.context);
  return items.size();
}

void BM_RomScanFloorOverFind(benchmark::State& state) {
  Tree& t = tree();
  FloorWalk walk;
  bench::side_by_side(
      state, 1,
      [&] {
        if (!floor_walk(t.roms, walk)) state.SkipWithError("the floor's walk failed");
      },
      [&] {
        if (!run_find(t.roms)) state.SkipWithError("find did not run");
      });
  state.counters["files_looked_at"] = static_cast<double>(walk.looked_at);
}
BENCHMARK(BM_RomScanFloorOverFind)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::kMinPairs);

void BM_RomScanOverFloor(benchmark::State& state) {
  Tree& t = tree();
  std::size_t games = 0;
  FloorWalk walk;
  bench::side_by_side(
      state, 1, [&] { games = scan_once(t); },
      [&] {
        if (!floor_walk(t.roms, walk)) state.SkipWithError("the floor's walk failed");
      });
  state.counters["games_found"] = static_cast<double>(games);
  state.counters["files_looked_at"] = static_cast<double>(walk.looked_at);
}
BENCHMARK(BM_RomScanOverFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::kMinPairs);

void BM_RomScanOverFind(benchmark::State& state) {
  Tree& t = tree();
  std::size_t games = 0;
  bench::side_by_side(
      state, 1, [&] { games = scan_once(t); },
      [&] {
        if (!run_find(t.roms)) state.SkipWithError("find did not run");
      });
  state.counters["games_found"] = static_cast<double>(games);
}
BENCHMARK(BM_RomScanOverFind)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(bench::kMinPairs);

}  // namespace

BENCHMARK_MAIN();
