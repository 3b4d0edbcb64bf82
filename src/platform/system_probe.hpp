#pragma once
// Facts about this machine from /proc, /sys, /etc/os-release, uname and the
// locale variables. Every probe answers something: a fact that cannot be read
// is empty (or zero, or none).
#include <cstdint>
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
};
CpuInfo cpu_info();

struct RamInfo {
  std::uint64_t total = 0;  // bytes
  std::uint64_t available = 0;
};
RamInfo ram_info();

struct OsRelease {
  std::string name;     // NAME= of /etc/os-release
  std::string version;  // VERSION_ID=
};
OsRelease os_release();

struct GpuCard {
  std::string vendor_id;  // as sysfs writes it, "0x10de"
  std::string device_id;
};
// The cards under /sys/class/drm (connectors left out), in listing order.
std::vector<GpuCard> gpu_cards();

}  // namespace pq::platform
