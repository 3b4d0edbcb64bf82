#pragma once
// What the local-storage side asks of the machine: the running processes, the
// overall processor usage, the disks and which one holds the system. Tests
// give a fake; the program the Linux one (the process table of /proc,
// /proc/stat, /proc/self/mountinfo with statvfs, the system disk "/").
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.hpp"

namespace pq::local_storage {

struct DiskInfo {
  std::string mount;  // as the system reports it
  std::string name;   // volume label; may be empty
  std::uint64_t total = 0;
  std::uint64_t available = 0;  // space the user may still write
  bool operator==(const DiskInfo&) const = default;
};

class StoragePlatform {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::local_storage::StoragePlatform";

  virtual ~StoragePlatform() = default;
  virtual std::vector<platform::ProcessInfo> processes() = 0;
  // Overall processor usage in percent from two readings 200 ms apart; none
  // when it cannot be read. Blocks for the 200 ms.
  virtual std::optional<double> processor_usage() = 0;
  // In the system's order.
  virtual std::vector<DiskInfo> disks() = 0;
  // The mount point of the disk that holds the system.
  virtual std::string system_drive() = 0;
};

std::shared_ptr<StoragePlatform> make_linux_storage_platform();

// ---- the Linux readings, exposed for tests ----

// One line per mounted file system of /proc/self/mountinfo: the mount point
// (octal escapes undone), the file-system type and the source.
struct MountEntry {
  std::string mount;
  std::string fs_type;
  std::string source;
  bool operator==(const MountEntry&) const = default;
};
std::vector<MountEntry> parse_mountinfo(std::string_view text);
// The mounts that are disks: "/" always (with no type and source when it is
// not a mount of its own, as in a chroot), then file systems on a device or a
// network share; pseudo and image file systems are left out, and a mount point
// mounted twice counts once (the later mount).
std::vector<MountEntry> disk_mounts(const std::vector<MountEntry>& mounts);

// The first "cpu" line of /proc/stat as busy and total jiffies.
struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};
std::optional<CpuTimes> parse_proc_stat(std::string_view text);
// Percent busy between two readings; 0 when no time passed.
double cpu_usage_between(const CpuTimes& first, const CpuTimes& second);

}  // namespace pq::local_storage
