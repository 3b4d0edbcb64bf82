#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "core/text.hpp"
#include "platform/system_probe.hpp"

namespace pq::platform {

namespace {

// The whole file, or empty when it cannot be read: one open and a read loop
// (the probes run on the window's thread).
std::string read_text_file(const std::filesystem::path& p) {
  std::string out;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[8192];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// A file below the probe's root: "/proc/cpuinfo" under "/" or under a test tree.
std::filesystem::path under(const std::filesystem::path& root, std::string_view absolute) {
  return root / std::filesystem::path(absolute).relative_path();
}

// The value after the first ':' of a cpuinfo line.
std::string_view after_colon(std::string_view line) {
  auto colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view{} : trim_ascii(line.substr(colon + 1));
}

struct utsname uname_now() {
  struct utsname u {};
  uname(&u);
  return u;
}

}  // namespace

std::string machine_arch() { return uname_now().machine; }

std::string kernel_release() { return uname_now().release; }

std::optional<std::string> host_name() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return std::nullopt;
  return std::string(host);
}

std::optional<std::string> system_locale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s = v;
    s = s.substr(0, s.find_first_of(".@"));
    if (s == "C" || s == "POSIX") return std::nullopt;
    for (char& c : s)
      if (c == '_') c = '-';
    return s;
  }
  return std::nullopt;
}

CpuInfo cpu_info(const std::filesystem::path& root) {
  CpuInfo info;
  std::istringstream cpuinfo(read_text_file(under(root, "/proc/cpuinfo")));
  std::set<std::pair<std::string, std::string>> cores;
  std::vector<std::uint32_t> cpuinfo_mhz;
  std::string physical_id;
  for (std::string line; std::getline(cpuinfo, line);) {
    const std::string_view value = after_colon(line);
    if (line.starts_with("processor")) {
      ++info.logical;
      physical_id.clear();
    } else if (line.starts_with("model name") && info.model.empty()) {
      info.model = std::string(value);
    } else if (line.starts_with("physical id")) {
      physical_id = std::string(value);
    } else if (line.starts_with("core id")) {
      cores.emplace(physical_id, std::string(value));
    } else if (line.starts_with("cpu MHz")) {
      const double mhz = std::strtod(std::string(value).c_str(), nullptr);
      cpuinfo_mhz.push_back(mhz > 0 && mhz < 4294967295.0 ? static_cast<std::uint32_t>(mhz + 0.5) : 0);
    }
  }
  if (!cores.empty()) info.physical_cores = static_cast<unsigned>(cores.size());
  // cpufreq knows each processor's ceiling; cpuinfo only the speed of the moment.
  for (unsigned cpu = 0; cpu < info.logical; ++cpu) {
    const auto file =
        under(root, "/sys/devices/system/cpu") / ("cpu" + std::to_string(cpu)) / "cpufreq/cpuinfo_max_freq";
    const std::string khz = std::string(trim_ascii(read_text_file(file)));
    if (khz.empty()) continue;
    info.max_mhz.push_back(static_cast<std::uint32_t>(std::strtoull(khz.c_str(), nullptr, 10) / 1000));
  }
  if (info.max_mhz.empty()) info.max_mhz = std::move(cpuinfo_mhz);
  info.threads = std::thread::hardware_concurrency();
  return info;
}

RamInfo ram_info() {
  RamInfo info;
  std::istringstream meminfo(read_text_file("/proc/meminfo"));
  for (std::string line; std::getline(meminfo, line);) {
    auto kib = [&] { return std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10) * 1024; };
    if (line.starts_with("MemTotal:")) info.total = kib();
    if (line.starts_with("MemAvailable:")) info.available = kib();
  }
  return info;
}

OsRelease os_release(const std::filesystem::path& root) {
  OsRelease info;
  std::istringstream release(read_text_file(under(root, "/etc/os-release")));
  for (std::string line; std::getline(release, line);) {
    auto value = [&] {
      std::string v = line.substr(line.find('=') + 1);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    };
    if (line.starts_with("NAME=")) info.name = value();
    if (line.starts_with("VERSION_ID=")) info.version = value();
    if (line.starts_with("PRETTY_NAME=")) info.pretty_name = value();
  }
  return info;
}

std::string dmi_chassis_type(const std::filesystem::path& root) {
  return std::string(trim_ascii(read_text_file(under(root, "/sys/class/dmi/id/chassis_type"))));
}

RootDisk root_disk(const std::filesystem::path& root) {
  RootDisk disk;
  struct statvfs fs {};
  if (statvfs(root.c_str(), &fs) == 0) {
    disk.found = true;
    disk.total_bytes = static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize;
    disk.available_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  }
  // The last mount on "/" is the one in use.
  std::istringstream mounts(read_text_file(under(root, "/proc/self/mounts")));
  std::string source;
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string device, mount_point;
    fields >> device >> mount_point;
    if (mount_point == "/") source = device;
  }
  if (!source.starts_with("/dev/")) return disk;
  std::error_code ec;
  // "/dev/mapper/root" and "/dev/disk/by-uuid/..." are links to the device.
  std::filesystem::path device(source);
  const auto linked = std::filesystem::read_symlink(under(root, source), ec);
  if (!ec) device = linked;
  disk.device = device.filename().string();
  auto block = under(root, "/sys/class/block") / disk.device;
  // A mapped device (LVM, encryption) sits on the disk it names first.
  for (const auto& slave : std::filesystem::directory_iterator(block / "slaves", ec)) {
    disk.device = slave.path().filename().string();
    block = under(root, "/sys/class/block") / disk.device;
    break;
  }
  if (std::filesystem::exists(block / "partition", ec))
    block = std::filesystem::weakly_canonical(block, ec).parent_path();
  const std::string rotational = std::string(trim_ascii(read_text_file(block / "queue/rotational")));
  if (rotational == "0" || rotational == "1") disk.rotational = rotational == "1";
  return disk;
}

std::vector<GpuCard> gpu_cards() {
  std::vector<GpuCard> cards;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/drm", ec)) {
    auto n = e.path().filename().string();
    if (!n.starts_with("card") || n.find('-') != std::string::npos) continue;
    auto dev = e.path() / "device";
    cards.push_back({std::string(trim_ascii(read_text_file(dev / "vendor"))),
                     std::string(trim_ascii(read_text_file(dev / "device")))});
  }
  return cards;
}

}  // namespace pq::platform
