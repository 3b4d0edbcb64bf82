// This machine's four hardware probes, which the page's synchronous commands
// run on the window's thread, each beside its floor: a plain open/read/close
// loop over the same files (and, for the drive, the same statvfs), in the
// same run. ours_over_reference is a probe's time over that read's.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../side_by_side.hpp"
#include "in_game/hardware.hpp"
#include "platform/system_probe.hpp"

namespace bench {

namespace fs = std::filesystem;
using namespace pq::in_game;

constexpr int kBatch = 200;

// Reads a file whole with read(2); the byte count keeps the loop honest.
std::size_t read_whole(const std::string& path) {
  char buf[16384];
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t total = 0;
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) total += static_cast<std::size_t>(n);
  ::close(fd);
  return total;
}

std::size_t read_all(const std::vector<std::string>& paths) {
  std::size_t total = 0;
  for (const auto& p : paths) total += read_whole(p);
  return total;
}

// The files each probe reads on this machine.
std::vector<std::string> cpu_files() {
  std::vector<std::string> out{"/proc/cpuinfo"};
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < cpus; ++i)
    out.push_back("/sys/devices/system/cpu/cpu" + std::to_string(i) + "/cpufreq/cpuinfo_max_freq");
  return out;
}
std::vector<std::string> storage_files() {
  std::vector<std::string> out{"/proc/self/mounts"};
  const pq::platform::RootDisk disk = pq::platform::root_disk();
  if (!disk.device.empty()) {
    const std::string block = "/sys/class/block/" + disk.device;
    out.push_back(block + "/partition");
    out.push_back(block + "/queue/rotational");
    out.push_back(block + "/../queue/rotational");
  }
  return out;
}

void BM_OsDisplayInfo(benchmark::State& state) {
  const std::vector<std::string> files{"/etc/os-release"};
  side_by_side(
      state, kBatch, [] { benchmark::DoNotOptimize(os_display_info()); },
      [&] { benchmark::DoNotOptimize(read_all(files)); });
}

void BM_ChassisHint(benchmark::State& state) {
  const std::vector<std::string> files{"/sys/class/dmi/id/chassis_type"};
  side_by_side(
      state, kBatch, [] { benchmark::DoNotOptimize(probe_chassis_hint()); },
      [&] { benchmark::DoNotOptimize(read_all(files)); });
}

void BM_PrimaryStorage(benchmark::State& state) {
  const std::vector<std::string> files = storage_files();
  side_by_side(
      state, kBatch, [] { benchmark::DoNotOptimize(probe_primary_storage()); },
      [&] {
        struct statvfs fs {};
        benchmark::DoNotOptimize(::statvfs("/", &fs));
        benchmark::DoNotOptimize(read_all(files));
      });
}

void BM_CpuHardwareDetails(benchmark::State& state) {
  const std::vector<std::string> files = cpu_files();
  side_by_side(
      state, kBatch, [] { benchmark::DoNotOptimize(cpu_hardware_details()); },
      [&] { benchmark::DoNotOptimize(read_all(files)); });
}

BENCHMARK(BM_OsDisplayInfo)->UseManualTime()->Iterations(2 * kMinPairs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChassisHint)->UseManualTime()->Iterations(2 * kMinPairs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrimaryStorage)->UseManualTime()->Iterations(2 * kMinPairs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CpuHardwareDetails)->UseManualTime()->Iterations(2 * kMinPairs)->Unit(benchmark::kMicrosecond);

}  // namespace bench
