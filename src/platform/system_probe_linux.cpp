/*
 * Collects facts about the machine from system calls, locale variables and the text files of
 * /proc, /sys and /etc. Files are read whole, then trimmed or cut into lines by the small helpers,
 * and each probe fills a fresh result whose fields keep their defaults where a source is missing.
 * Probes that take a root send their absolute file names through one helper, which lets the same
 * code read a prepared tree. Nothing is kept between calls, so they can be made in any order.
 */
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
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
std::string read_text_file(const char* path) {
  std::string out;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[8192];
  // Reads until nothing more comes instead of asking for the size first, because files in /proc
  // report a size of zero. A failed read ends the loop too and keeps the text read before it.
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}
std::string read_text_file(const std::string& path) { return read_text_file(path.c_str()); }
std::string read_text_file(const std::filesystem::path& path) { return read_text_file(path.c_str()); }

// A file below the probe's root, as text: "/proc/cpuinfo" under "/" or under
// a test tree (`root / relative` as a path gives it).
std::string under(const std::filesystem::path& root, std::string_view absolute) {
  if (root.native() == "/" && absolute.starts_with('/')) return std::string(absolute);
  // The leading slash has to go: joining "/tmp/tree" with the absolute "/proc/cpuinfo" would give
  // "/proc/cpuinfo" and lose the root.
  return (root / std::filesystem::path(absolute).relative_path()).native();
}

// Each line of the text without its line feed, as getline reads them.
template <class Visit>
void each_line(std::string_view text, Visit&& visit) {
  // "a\n\nb\n" visits "a", "" and "b"; the final line feed adds no empty line. The views point
  // into the caller's text and live no longer than it does.
  while (!text.empty()) {
    const auto end = text.find('\n');
    visit(text.substr(0, end));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// The first `count` words of a line, as `>>` reads them (white space of the
// C locale between).
template <std::size_t N>
void first_words(std::string_view line, std::string_view (&words)[N]) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t at = 0;
  // When the line runs out of words, the remaining ones become empty views.
  for (auto& word : words) {
    while (at < line.size() && space(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !space(line[at])) ++at;
    word = line.substr(start, at - start);
  }
}

// The first entry of a folder but "." and "..", in listing order; empty
// when it has none or cannot be listed. Listed with the bare system calls.
std::string first_entry(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string found;
  // Aligned because the kernel's records are read in place.
  alignas(8) char buf[4096];
  // A buffer that held only "." and ".." leads to another read; the first real name ends both
  // loops.
  for (ssize_t n; found.empty() && (n = ::getdents64(fd, buf, sizeof buf)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + at);
      // Records vary in length, so the step comes from the record itself, and is taken before the
      // `continue` below.
      at += d->d_reclen;
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      found = d->d_name;
      break;
    }
  }
  ::close(fd);
  return found;
}

// The value after the first ':' of a cpuinfo line.
std::string_view after_colon(std::string_view line) {
  // "cpu MHz\t\t: 2400.000" gives "2400.000"; a line without a colon gives an empty view.
  auto colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view{} : trim_ascii(line.substr(colon + 1));
}

struct utsname uname_now() {
  // Zeroed first, so the fields read as empty strings if uname fails.
  struct utsname u {};
  uname(&u);
  return u;
}

}  // namespace

std::string machine_arch() { return uname_now().machine; }

std::string kernel_release() { return uname_now().release; }

std::optional<std::string> host_name() {
  char host[256] = {};
  // One byte less than the buffer is offered, so the last one stays zero and ends even a name that
  // was cut.
  if (gethostname(host, sizeof host - 1) != 0) return std::nullopt;
  return std::string(host);
}

std::optional<std::string> system_locale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    // A variable that is set but empty counts as unset, and the next one is tried.
    if (!v || !*v) continue;
    std::string s = v;
    // Drops the encoding and the modifier: "de_DE.UTF-8@euro" becomes "de_DE", and "C.UTF-8"
    // becomes "C", which ends the search with none even if a later variable names a language.
    s = s.substr(0, s.find_first_of(".@"));
    if (s == "C" || s == "POSIX") return std::nullopt;
    for (char& c : s)
      if (c == '_') c = '-';
    return s;
  }
  return std::nullopt;
}

CpuInfo cpu_file_info(const std::filesystem::path& root) {
  CpuInfo info;
  const std::string cpuinfo = read_text_file(under(root, "/proc/cpuinfo"));
  // A set, because threads of one core repeat its pair: two packages of four cores with two
  // threads each list 16 processors but leave 8 pairs.
  std::set<std::pair<std::string, std::string>> cores;
  std::vector<std::uint32_t> cpuinfo_mhz;
  std::string physical_id;
  each_line(cpuinfo, [&](std::string_view line) {
    const std::string_view value = after_colon(line);
    if (line.starts_with("processor")) {
      ++info.logical;
      // A new processor's block begins here. Clearing the package id keeps the previous block's
      // value from being paired with this block's core.
      physical_id.clear();
    } else if (line.starts_with("model name") && info.model.empty()) {
      info.model = std::string(value);
    } else if (line.starts_with("physical id")) {
      physical_id = std::string(value);
    } else if (line.starts_with("core id")) {
      cores.emplace(physical_id, std::string(value));
    } else if (line.starts_with("cpu MHz")) {
      const double mhz = std::strtod(std::string(value).c_str(), nullptr);
      // Rounds to the nearest MHz, so 2394.5 gives 2395. The bounds come first because converting
      // a double that does not fit the integer is undefined; such a value, or an unreadable one,
      // is entered as 0.
      cpuinfo_mhz.push_back(mhz > 0 && mhz < 4294967295.0 ? static_cast<std::uint32_t>(mhz + 0.5) : 0);
    }
  });
  if (!cores.empty()) info.physical_cores = static_cast<unsigned>(cores.size());
  // cpufreq knows each processor's ceiling; cpuinfo only the speed of the moment.
  const std::string cpus = under(root, "/sys/devices/system/cpu");
  std::string file;
  for (unsigned cpu = 0; cpu < info.logical; ++cpu) {
    file.assign(cpus).append("/cpu").append(std::to_string(cpu)).append("/cpufreq/cpuinfo_max_freq");
    const std::string khz = std::string(trim_ascii(read_text_file(file)));
    // A processor without a cpufreq file adds nothing, so the list can be shorter than `logical`.
    if (khz.empty()) continue;
    // The file is in kHz: 4700000 becomes 4700.
    info.max_mhz.push_back(static_cast<std::uint32_t>(std::strtoull(khz.c_str(), nullptr, 10) / 1000));
  }
  // Used only when no processor had a ceiling to read, so the two sources are not mixed in one
  // list.
  if (info.max_mhz.empty()) info.max_mhz = std::move(cpuinfo_mhz);
  return info;
}

CpuInfo cpu_info(const std::filesystem::path& root) {
  CpuInfo info = cpu_file_info(root);
  // The library may answer 0 when it cannot tell the number.
  info.threads = std::thread::hardware_concurrency();
  return info;
}

RamInfo ram_info() {
  RamInfo info;
  std::istringstream meminfo(read_text_file("/proc/meminfo"));
  for (std::string line; std::getline(meminfo, line);) {
    // strtoull skips the blanks after the colon and stops before " kB"; the result is in bytes.
    // "MemTotal:  16384000 kB" gives 16777216000.
    auto kib = [&] { return std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10) * 1024; };
    if (line.starts_with("MemTotal:")) info.total = kib();
    if (line.starts_with("MemAvailable:")) info.available = kib();
  }
  return info;
}

OsRelease os_release(const std::filesystem::path& root) {
  OsRelease info;
  const std::string release = read_text_file(under(root, "/etc/os-release"));
  each_line(release, [&](std::string_view line) {
    auto value = [&] {
      std::string_view v = line.substr(line.find('=') + 1);
      // VERSION_ID="12" gives 12. The length test keeps a lone quote from being taken for both the
      // opening and the closing one.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    };
    // The key is matched at the start of the line, so "PRETTY_NAME=" is not taken for "NAME=".
    if (line.starts_with("NAME=")) info.name = value();
    if (line.starts_with("VERSION_ID=")) info.version = value();
    if (line.starts_with("PRETTY_NAME=")) info.pretty_name = value();
  });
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
    // Block counts are in units of f_frsize: 1000000 blocks of 4096 bytes make 4096000000.
    disk.total_bytes = static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize;
    // f_bavail leaves out the blocks reserved for privileged users, so it can be below the free
    // total.
    disk.available_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  }
  // The last mount on "/" is the one in use.
  const std::string mounts = read_text_file(under(root, "/proc/self/mounts"));
  // A view into `mounts`, which has to stay unchanged while this is in use. Each later match
  // overwrites it, which leaves the last one.
  std::string_view source;
  each_line(mounts, [&](std::string_view line) {
    std::string_view words[2];
    first_words(line, words);
    if (words[1] == "/") source = words[0];
  });
  // Sources such as "tmpfs" or "overlay" name no device; the sizes found above are still returned.
  if (!source.starts_with("/dev/")) return disk;
  // "/dev/mapper/root" and "/dev/disk/by-uuid/..." are links to the device.
  std::filesystem::path device(source);
  const std::string at = under(root, source);
  char target[PATH_MAX];
  // readlink fails on a plain device node, and the path from the mount table is then kept. It
  // gives no sign of a cut target, so a completely filled buffer is read again through
  // read_symlink.
  const ssize_t n = ::readlink(at.c_str(), target, sizeof target);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof target) {
    device = std::string(target, static_cast<std::size_t>(n));
  } else if (n == static_cast<ssize_t>(sizeof target)) {
    std::error_code ec;
    const auto linked = std::filesystem::read_symlink(at, ec);
    if (!ec) device = linked;
  }
  // Only the last part matters: a link to "../dm-0" gives "dm-0", the name used under
  // /sys/class/block.
  disk.device = device.filename().string();
  const std::string blocks = under(root, "/sys/class/block");
  std::string block = blocks + "/" + disk.device;
  // A mapped device (LVM, encryption) sits on the disk it names first.
  if (std::string slave = first_entry(block + "/slaves"); !slave.empty()) {
    // For "dm-0" on top of "nvme0n1p3" both the reported device and the folder examined below
    // become those of "nvme0n1p3".
    disk.device = std::move(slave);
    block = blocks + "/" + disk.device;
  }
  struct stat st {};
  if (::stat((block + "/partition").c_str(), &st) == 0) {
    std::error_code ec;
    // Entries in /sys/class/block are links. Resolved, "sda1" lies inside the folder of "sda",
    // which has the queue settings; the parent of the unresolved path would be /sys/class/block
    // itself.
    block = std::filesystem::weakly_canonical(block, ec).parent_path().native();
  }
  const std::string rotational = std::string(trim_ascii(read_text_file(block + "/queue/rotational")));
  // Any other text, or none, leaves the field without a value, which keeps "unknown" apart from
  // "not rotational".
  if (rotational == "0" || rotational == "1") disk.rotational = rotational == "1";
  return disk;
}

std::vector<GpuCard> gpu_cards() {
  std::vector<GpuCard> cards;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/drm", ec)) {
    auto n = e.path().filename().string();
    // Keeps "card0"; passes over "card0-HDMI-A-1" because of its hyphen and "renderD128" because
    // of its prefix.
    if (!n.starts_with("card") || n.find('-') != std::string::npos) continue;
    auto dev = e.path() / "device";
    // A card whose ids cannot be read is still listed, with empty strings.
    cards.push_back({std::string(trim_ascii(read_text_file(dev / "vendor"))),
                     std::string(trim_ascii(read_text_file(dev / "device")))});
  }
  return cards;
}

}  // namespace pq::platform
