// Backing up a save folder: listing, cutting into blocks and hashing a folder
// of mixed files (1 GiB by default), next to `sha256sum` over the same files in
// the same run. The floor is one SHA-256 pass per byte; the whole pipeline
// should stay within twice the time of `sha256sum`.
//
// PQ_BENCH_DIR picks the folder that holds the generated files (default: the
// system temp folder); PQ_BENCH_MIB sets the folder's size in MiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "save_blocks/fastcdc.hpp"
#include "save_blocks/file_blocks.hpp"
#include "save_blocks/save_folder.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace pq::save_blocks;

void fill_random(std::string& s, std::uint64_t seed) {
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(s.data() + i, &x, 8);
  }
  for (; i < s.size(); ++i) s[i] = static_cast<char>(i);
}

// A save folder of mixed files: many small ones, some of a few MiB, and a few
// large ones, in nested folders.
class MixedFolder {
 public:
  MixedFolder() {
    const char* base = std::getenv("PQ_BENCH_DIR");
    std::string pattern = ((base && *base) ? fs::path(base) : fs::temp_directory_path()) / "pq-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    const char* mib_env = std::getenv("PQ_BENCH_MIB");
    const std::uint64_t target = (mib_env ? std::strtoull(mib_env, nullptr, 10) : 1024) << 20;

    std::uint64_t seed = 1;
    auto add = [&](const fs::path& relative, std::size_t size) {
      std::string data(size, '\0');
      fill_random(data, seed++);
      fs::create_directories((root_ / relative).parent_path());
      std::ofstream(root_ / relative, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
      files_.push_back((root_ / relative).string());
      bytes_ += size;
    };
    // 12.5 % in 1,500 small files, 37.5 % in files of 0.5 to 6 MiB, the rest in large files.
    for (int i = 0; i < 1500 && bytes_ < target / 8; ++i)
      add(fmt::format("small/{}/s{}.sav", i % 30, i),
          static_cast<std::size_t>(target / 8 / 1500 * (i % 2 ? 1.5 : 0.5)));
    for (int i = 0; bytes_ < target / 2; ++i) add(fmt::format("medium/m{}.dat", i), ((i % 12) + 1) << 19);
    for (int i = 0; bytes_ < target; ++i) add(fmt::format("large/l{}.pak", i), 48u << 20);
  }
  ~MixedFolder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  const std::vector<std::string>& files() const { return files_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  fs::path root_;
  std::vector<std::string> files_;
  std::uint64_t bytes_ = 0;
};

MixedFolder& folder() {
  static MixedFolder made;
  return made;
}

void BM_BackupPipeline(benchmark::State& state) {
  MixedFolder& f = folder();
  const SaveLocation location{f.root(), std::nullopt};
  for (auto _ : state) {
    auto version = build_version_files(location, {});
    if (!version.ok()) {
      state.SkipWithError(version.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(version->files.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes()));
  state.counters["files"] = static_cast<double>(f.files().size());
}

void BM_Sha256sumReference(benchmark::State& state) {
  MixedFolder& f = folder();
  std::vector<char*> argv;
  std::string program = "sha256sum";
  argv.push_back(program.data());
  std::vector<std::string> names = f.files();
  for (std::string& n : names) argv.push_back(n.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("sha256sum did not run");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes()));
}

// The chunker's own throughput over memory, without hashing.
void BM_GearScan(benchmark::State& state) {
  std::string data(64u << 20, '\0');
  fill_random(data, 99);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  for (auto _ : state) {
    GearChunker chunker(kSaveBlockParams);
    std::size_t at = 0, blocks = 0;
    while (at < data.size()) {
      auto step = chunker.feed({bytes + at, data.size() - at});
      at += step.consumed;
      if (step.block_ends) ++blocks;
      if (!step.block_ends && step.consumed == 0) break;
    }
    benchmark::DoNotOptimize(blocks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

}  // namespace

BENCHMARK(BM_Sha256sumReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_BackupPipeline)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_GearScan)->Unit(benchmark::kMillisecond);
