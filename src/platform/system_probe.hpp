#pragma once
// Facts about this machine from /proc, /sys, /etc/os-release, uname and the
// locale variables. Every probe answers something: a fact that cannot be read
// is empty (or zero, or none). The file probes read below `root` ("/" on the
// machine, a prepared tree in tests) and start no process.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pq::platform {

// The processor architecture and the kernel release, as uname reports them.
std::string machine_arch();
std::string kernel_release();
std::optional<std::string> host_name();
// The first of LC_ALL, LC_MESSAGES and LANG that is set, as a language tag
// ("en_US.UTF-8" -> "en-US"); none for the C and POSIX locales.
std::optional<std::string> system_locale();

struct CpuInfo {
  std::string model;  // the first "model name" of /proc/cpuinfo
  unsigned threads = 0;
  unsigned logical = 0;  // "processor" entries of /proc/cpuinfo
  // Distinct ("physical id", "core id") pairs; none when cpuinfo names no cores.
  std::optional<unsigned> physical_cores;
  // Each logical processor's highest frequency: cpufreq's cpuinfo_max_freq,
  // else cpuinfo's "cpu MHz".
  std::vector<std::uint32_t> max_mhz;
};
CpuInfo cpu_info(const std::filesystem::path& root = "/");
// cpu_info from the files alone: `threads` is left 0 (the system is not
// asked for its processors).
CpuInfo cpu_file_info(const std::filesystem::path& root = "/");

struct RamInfo {
  std::uint64_t total = 0;  // bytes
  std::uint64_t available = 0;
};
RamInfo ram_info();

struct OsRelease {
  std::string name;         // NAME= of /etc/os-release
  std::string version;      // VERSION_ID=
  std::string pretty_name;  // PRETTY_NAME=
};
OsRelease os_release(const std::filesystem::path& root = "/");

// The SMBIOS chassis type the firmware gives (/sys/class/dmi/id/chassis_type),
// as written; empty when it cannot be read.
std::string dmi_chassis_type(const std::filesystem::path& root = "/");

// The file system mounted at "/": its size by statvfs and the block device
// under it (from /proc/self/mounts and /sys/class/block; a partition answers
// for its disk).
struct RootDisk {
  bool found = false;  // statvfs answered
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
  std::string device;  // "nvme0n1p2"; empty for a file system on no block device
  std::optional<bool> rotational;
};
RootDisk root_disk(const std::filesystem::path& root = "/");

struct GpuCard {
  std::string vendor_id;  // as sysfs writes it, "0x10de"
  std::string device_id;
};
// The cards under /sys/class/drm (connectors left out), in listing order.
std::vector<GpuCard> gpu_cards();

}  // namespace pq::platform
