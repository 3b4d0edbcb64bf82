// Loading a Wine prefix's "system.reg" of about 20 MB into the registry view,
// beside its floor: `grep -c '^\['` counting the key lines of the same file,
// in the same run. ours_over_reference is the load time over the grep time
// (goal: 3 or less in every pair).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../side_by_side.hpp"
#include "platform/registry.hpp"

namespace bench {

using namespace pq::platform;
namespace fs = std::filesystem;

constexpr std::size_t kTarget = 20u << 20;

// Text shaped like Wine's own: keys with timestamps and "#time" lines, text,
// expandable text, numbers and byte lists broken over lines.
std::string make_system_reg() {
  std::string out = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n";
  out.reserve(kTarget + 4096);
  char line[512];
  for (int i = 0; out.size() < kTarget; ++i) {
    const int vendor = i % 97;
    std::snprintf(line, sizeof line,
                  "\n[Software\\\\Wow6432Node\\\\Vendor%d\\\\Product %d\\\\Settings] 1700000%03d\n#time=1d9a%010x\n",
                  vendor, i, i % 1000, i);
    out += line;
    std::snprintf(line, sizeof line,
                  "\"DisplayName\"=\"Product %d \\x00e9dition\"\n\"InstallDir\"=\"C:\\\\Program Files "
                  "(x86)\\\\Vendor%d\\\\Product %d\\\\\"\n\"Path\"=str(2):\"%%ProgramFiles%%\\\\Vendor%d\"\n"
                  "\"Version\"=dword:%08x\n",
                  i, vendor, i, vendor, i);
    out += line;
    out += "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n";
    out += "  17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,2f\n";
    out += "\"Languages\"=str(7):\"en-US\\0de-DE\\0fr-FR\\0\"\n";
  }
  return out;
}

class RegFile {
 public:
  RegFile() {
    path_ = fs::temp_directory_path() / ("pq-bench-system-" + std::to_string(::getpid()) + ".reg");
    std::ofstream(path_, std::ios::binary) << make_system_reg();
  }
  ~RegFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const RegFile& reg_file() {
  static RegFile file;
  return file;
}

double load_once() {
  const auto start = std::chrono::steady_clock::now();
  auto reg = MemoryRegistry::empty();
  if (!reg->load_file(reg_file().path(), RegistryRoot::LocalMachine).ok()) std::abort();
  benchmark::DoNotOptimize(reg->open(RegistryRoot::LocalMachine, "Software\\Vendor1", RegistryBitness::View32));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

extern "C" char** environ;

double grep_once() {
  const std::string path = reg_file().path().string();
  const auto start = std::chrono::steady_clock::now();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>("grep"), const_cast<char*>("-c"), const_cast<char*>("^\\["),
                  const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  int status = 0;
  if (posix_spawnp(&pid, "grep", &actions, nullptr, argv, environ) != 0 || ::waitpid(pid, &status, 0) != pid ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::abort();
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The threads the load reads its ranges on, as the reader takes them: one
// for each 4 MiB of the file, one processor left to the rest, twelve at most
// (on a busy machine it takes no fewer for a file of this size).
int load_threads() {
  const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const int by_size = std::max(2, static_cast<int>(kTarget / (4u << 20)));
  return std::clamp(std::min(processors - 1, by_size), 1, 12);
}

// The key lines ("[" at a line's start) of [from, to) of the file, read in
// reads of 1 MiB (and one byte more, to see what follows a range's last
// line end).
std::size_t count_key_lines(int fd, std::size_t from, std::size_t to, std::vector<char>& buffer) {
  std::size_t keys = 0;
  for (std::size_t at = from; at < to;) {
    const std::size_t want = std::min<std::size_t>(buffer.size() - 1, to - at);
    const ssize_t got = ::pread(fd, buffer.data(), want + 1, static_cast<off_t>(at));
    if (got <= 0) std::abort();
    const char* p = buffer.data();
    const char* end = p + std::min<std::size_t>(want, static_cast<std::size_t>(got));
    const char* limit = buffer.data() + got;
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
      ++p;
      if (p < limit && *p == '[') ++keys;
      if (p >= end) break;
    }
    at += want;
  }
  return keys;
}

// The in-process floor: the file's key lines counted by `threads` threads,
// each reading its share of the file.
double reads_once(int threads, std::vector<std::vector<char>>& buffers) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(reg_file().path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  const std::size_t size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
  std::vector<std::size_t> counts(static_cast<std::size_t>(threads));
  {
    std::vector<std::jthread> pool;
    auto share = [&](int t) {
      const std::size_t from = size * static_cast<std::size_t>(t) / static_cast<std::size_t>(threads);
      const std::size_t to = size * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(threads);
      counts[static_cast<std::size_t>(t)] = count_key_lines(fd, from, to, buffers[static_cast<std::size_t>(t)]);
    };
    for (int t = 1; t < threads; ++t) pool.emplace_back(share, t);
    share(0);
  }
  ::close(fd);
  std::size_t keys = 0;
  for (std::size_t c : counts) keys += c;
  benchmark::DoNotOptimize(keys);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LoadSystemReg(benchmark::State& state) {
  reg_file();  // made before the clock runs
  for (auto _ : state) state.SetIterationTime(load_once());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(reg_file().path())));
}
BENCHMARK(BM_LoadSystemReg)->UseManualTime()->Unit(benchmark::kMillisecond);

// The load and then every key's values read (a load reads a key's values
// the first time they are asked for): what a reader of the whole tree pays.
std::size_t values_below(const RegistryKey& key) {
  std::size_t n = key.values().size();
  for (const auto& name : key.subkey_names())
    if (auto sub = key.open(name)) n += values_below(*sub);
  return n;
}

void BM_LoadAndReadEveryValue(benchmark::State& state) {
  reg_file();  // made before the clock runs
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto reg = MemoryRegistry::empty();
    if (!reg->load_file(reg_file().path(), RegistryRoot::LocalMachine).ok()) std::abort();
    benchmark::DoNotOptimize(values_below(*reg->open(RegistryRoot::LocalMachine, "")));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(reg_file().path())));
}
BENCHMARK(BM_LoadAndReadEveryValue)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GrepCountKeys(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(grep_once());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(reg_file().path())));
}
BENCHMARK(BM_GrepCountKeys)->UseManualTime()->Unit(benchmark::kMillisecond);

// Both in pairs of eight loads and eight greps, taken call by call, the side
// that goes first alternating, so that both see the same machine load.
void BM_LoadOverGrep(benchmark::State& state) {
  reg_file();  // made before the clock runs
  interleaved(
      state, 8, [] { load_once(); }, [] { grep_once(); });
}
BENCHMARK(BM_LoadOverGrep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LoadOverReads(benchmark::State& state) {
  reg_file();  // made before the clock runs
  const int threads = static_cast<int>(state.range(0));
  std::vector<std::vector<char>> buffers(static_cast<std::size_t>(threads), std::vector<char>((1u << 20) + 1));
  interleaved(
      state, 8, [] { load_once(); }, [&] { reads_once(threads, buffers); });
  state.counters["reference_threads"] = threads;
}
BENCHMARK(BM_LoadOverReads)
    ->Arg(load_threads())
    ->Arg(1)
    ->ArgName("reference_threads")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace bench
