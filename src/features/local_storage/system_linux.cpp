/*
 * Reads disks, processor usage and processes from Linux. Disks go from the text of
 * /proc/self/mountinfo through parse_mountinfo() and the filter of disk_mounts() to statvfs and a
 * label lookup. Processor usage is the difference of two parsed readings of /proc/stat. The
 * parsers work on plain text and touch no files, so they can be run on sample input.
 */
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/encoding.hpp"
#include "core/text.hpp"
#include "local_storage/system.hpp"

namespace pq::local_storage {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives empty text, which the parsers turn into no reading or no
// mounts. Reading up to the end of the stream needs no file size, which /proc reports as 0.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// mountinfo writes space, tab, newline and backslash as "\ooo".
std::string unescape_octal(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto octal = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '7'; };
    // "\040" gives 0*64 + 4*8 + 0 = 32, a space. A backslash without three octal digits after it
    // is copied as it stands.
    if (s[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      // Skips the three digits; the loop's own step passes the backslash.
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

// Runs of spaces count as one separator, so the double space after "cpu" in /proc/stat makes no
// empty field. The results are views into `line` and must not outlive its text.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// udev writes unsafe characters of a label as "\xHH".
std::string unescape_hex(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // "My\x20Disk" becomes "My Disk", since 2*16 + 0 = 32. The bound on i + 3 keeps an escape cut
    // off at the end from being read past the text; it is copied unchanged.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hex_value(s[i + 2]) >= 0 && hex_value(s[i + 3]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 2]) * 16 + hex_value(s[i + 3]));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

// The volume label of a device, from the links under /dev/disk/by-label.
std::string label_of(const std::string& device) {
  std::error_code ec;
  // Network sources and the empty source of an added "/" have no device node, hence no label.
  if (!device.starts_with("/dev/")) return {};
  // Both sides are resolved to their real path, because the label entries are links and the
  // mounted device may itself be named through one.
  const auto target = fs::canonical(device, ec);
  if (ec) return {};
  // If the label directory is missing, the error code makes the iterator an end iterator, and the
  // label stays empty.
  for (const auto& e : fs::directory_iterator("/dev/disk/by-label", ec)) {
    std::error_code e2;
    if (fs::canonical(e.path(), e2) == target && !e2) return unescape_hex(e.path().filename().string());
  }
  return {};
}

class LinuxStoragePlatform final : public StoragePlatform {
 public:
  std::vector<platform::ProcessInfo> processes() override { return table_.snapshot(); }

  std::optional<double> processor_usage() override {
    auto first = parse_proc_stat(read_file("/proc/stat"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto second = parse_proc_stat(read_file("/proc/stat"));
    if (!first || !second) return std::nullopt;
    return cpu_usage_between(*first, *second);
  }

  std::vector<DiskInfo> disks() override {
    std::vector<DiskInfo> out;
    for (const auto& m : disk_mounts(parse_mountinfo(read_file("/proc/self/mountinfo")))) {
      struct statvfs st {};
      // A mount that cannot be queried is left out of the list; the others are still reported.
      if (::statvfs(m.mount.c_str(), &st) != 0) continue;
      // Block counts are in units of f_frsize and are widened before multiplying: 1000 blocks of
      // 4096 bytes give 4096000. f_bavail leaves out the blocks reserved for the superuser, which
      // f_bfree would include.
      out.push_back({m.mount, label_of(m.source), static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize,
                     static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize});
    }
    return out;
  }

  std::string system_drive() override { return "/"; }

 private:
  platform::ProcProcessTable table_;
};

}  // namespace

std::shared_ptr<StoragePlatform> make_linux_storage_platform() { return std::make_shared<LinuxStoragePlatform>(); }

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // The last line may lack its newline.
    if (end == std::string_view::npos) end = text.size();
    auto fields = fields_of(text.substr(pos, end - pos));
    // Moved on before the checks below, so a rejected line cannot stall the loop.
    pos = end + 1;
    // id parent major:minor root mount options [optional...] - type source super
    auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    // The number of optional fields varies, so type and source are found from the "-". In "36 35
    // 98:0 / /mnt/a rw shared:1 - ext4 /dev/sda1 rw" the mount is field 4, "/mnt/a", and the two
    // fields after the dash are "ext4" and "/dev/sda1".
    if (fields.size() < 5 || dash == fields.end() || std::distance(dash, fields.end()) < 3) continue;
    out.push_back({unescape_octal(fields[4]), std::string(*(dash + 1)), unescape_octal(*(dash + 2))});
  }
  return out;
}

std::vector<MountEntry> disk_mounts(const std::vector<MountEntry>& mounts) {
  static constexpr std::array<std::string_view, 8> kSkipped = {"squashfs", "iso9660", "udf",      "proc",
                                                               "sysfs",    "tmpfs",   "devtmpfs", "overlay"};
  static constexpr std::array<std::string_view, 6> kNetwork = {"nfs", "nfs4", "cifs", "smb3", "sshfs", "fuse.sshfs"};
  std::vector<MountEntry> out;
  for (const auto& m : mounts) {
    const bool root = m.mount == "/";
    const bool skipped = std::find(kSkipped.begin(), kSkipped.end(), m.fs_type) != kSkipped.end();
    const bool network = std::find(kNetwork.begin(), kNetwork.end(), m.fs_type) != kNetwork.end();
    const bool device = m.source.starts_with("/dev/") && !m.source.starts_with("/dev/loop");
    // "/" passes whatever its type, so an overlay root is kept. Elsewhere a skipped type loses
    // even on a real device, and loop devices count as images: "/dev/loop3" is dropped, ext4 on
    // "/dev/sdb1" stays.
    if (!root && (skipped || !(device || network))) continue;
    // A later mount on the same point hides the earlier one.
    out.erase(std::remove_if(out.begin(), out.end(), [&](const MountEntry& e) { return e.mount == m.mount; }),
              out.end());
    out.push_back(m);
  }
  // A chroot (a package build's, a fresh system's) shows only the mounts
  // inside it: its "/" lies on a file system mounted outside it, which still
  // holds everything no listed mount covers.
  if (std::none_of(out.begin(), out.end(), [](const MountEntry& e) { return e.mount == "/"; }))
    out.insert(out.begin(), MountEntry{"/", "", ""});
  return out;
}

std::optional<CpuTimes> parse_proc_stat(std::string_view text) {
  auto end = text.find('\n');
  auto fields = fields_of(text.substr(0, end));
  // Needs the label and at least four numbers, so that idle is present. The name must be exactly
  // "cpu"; "cpu0" would be a single core.
  if (fields.size() < 5 || fields[0] != "cpu") return std::nullopt;
  CpuTimes t;
  // Stops after the eighth number, steal. The guest times that follow are already contained in
  // user and nice and would be counted twice. For "cpu 10 0 5 80 5 0 0 0" the total is 100 and
  // busy is 15.
  for (std::size_t i = 1; i < fields.size() && i <= 8; ++i) {
    std::uint64_t v = 0;
    for (char c : fields[i]) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    t.total += v;
    if (i != 4 && i != 5) t.busy += v;  // idle and iowait are not busy
  }
  return t;
}

double cpu_usage_between(const CpuTimes& first, const CpuTimes& second) {
  // Covers equal readings, which would divide by zero, and a total that went backwards, which
  // would wrap in unsigned arithmetic.
  if (second.total <= first.total) return 0;
  const double busy = second.busy >= first.busy ? static_cast<double>(second.busy - first.busy) : 0;
  // From 15 busy of 100 to 65 busy of 300 the result is 100 * 50 / 200 = 25 percent.
  return 100.0 * busy / static_cast<double>(second.total - first.total);
}

}  // namespace pq::local_storage
