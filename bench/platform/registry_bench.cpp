// Loading a Wine prefix's "system.reg" of about 20 MB into the registry view,
// beside its floor: `grep -c '^\['` counting the key lines of the same file,
// in the same run. ours_over_reference is the load time over the grep time
// (goal: 3 or less in every pair).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

double grep_once() {
  const std::string command = "grep -c '^\\[' '" + reg_file().path().string() + "' > /dev/null";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) std::abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LoadSystemReg(benchmark::State& state) {
  reg_file();  // made before the clock runs
  for (auto _ : state) state.SetIterationTime(load_once());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(reg_file().path())));
}
BENCHMARK(BM_LoadSystemReg)->UseManualTime()->Unit(benchmark::kMillisecond);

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

}  // namespace bench
