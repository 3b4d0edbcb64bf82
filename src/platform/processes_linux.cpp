#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/processes.hpp"

namespace pq::platform {

namespace fs = std::filesystem;

namespace {

// The whole small file, or none when it cannot be read.
std::optional<std::string> read_small(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<fs::path> link_target(const fs::path& link) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  return target;
}

// Seconds since the epoch at which the machine started ("btime" of /proc/stat).
std::optional<long long> boot_time(const fs::path& proc) {
  const auto stat = read_small(proc / "stat");
  if (!stat) return std::nullopt;
  const std::size_t at = stat->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  long long value = 0;
  const char* begin = stat->data() + at + 7;
  if (std::from_chars(begin, stat->data() + stat->size(), value).ec != std::errc()) return std::nullopt;
  return value;
}

// Field 22 of /proc/<pid>/stat: clock ticks after boot. The name in
// parentheses may itself hold blanks and parentheses, so fields count from
// the last ')'.
std::optional<unsigned long long> start_ticks(std::string_view stat) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::size_t pos = close + 1;
  for (int field = 3; field <= 22; ++field) {
    while (pos < stat.size() && stat[pos] == ' ') ++pos;
    const std::size_t end = stat.find(' ', pos);
    if (field == 22) {
      unsigned long long ticks = 0;
      const auto token = stat.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
      if (std::from_chars(token.data(), token.data() + token.size(), ticks).ec != std::errc()) return std::nullopt;
      return ticks;
    }
    if (end == std::string_view::npos) return std::nullopt;
    pos = end;
  }
  return std::nullopt;
}

}  // namespace

std::vector<ProcessInfo> ProcProcessTable::snapshot() const {
  std::vector<ProcessInfo> out;
  const auto boot = boot_time(proc_);
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  std::error_code ec;
  for (fs::directory_iterator it(proc_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr != name.data() + name.size() || pid <= 0)
      continue;
    const fs::path dir = it->path();
    // stat first and last: a process gone by either read is left out.
    const auto stat = read_small(dir / "stat");
    if (!stat) continue;
    ProcessInfo info;
    info.pid = pid;
    info.executable = link_target(dir / "exe");
    info.working_dir = link_target(dir / "cwd");
    const auto cmdline = read_small(dir / "cmdline");
    if (!cmdline) continue;
    std::size_t start = 0;
    while (start < cmdline->size()) {
      std::size_t nul = cmdline->find('\0', start);
      if (nul == std::string::npos) nul = cmdline->size();
      info.command_line.emplace_back(cmdline->substr(start, nul - start));
      start = nul + 1;
    }
    if (const auto ticks = start_ticks(*stat); ticks && boot && ticks_per_second > 0) {
      const auto since_boot = std::chrono::milliseconds(static_cast<long long>(*ticks) * 1000 / ticks_per_second);
      info.start_time = std::chrono::system_clock::time_point(std::chrono::seconds(*boot)) +
                        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_boot);
    }
    std::error_code gone;
    if (!fs::exists(dir, gone)) continue;
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace pq::platform
