#include "core/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/clock.hpp"
#include "core/fs.hpp"

namespace pq::log {
namespace fs = std::filesystem;

namespace {

struct Logger {
  std::mutex mu;
  Config config;
  int fd = -1;
  std::uint64_t size = 0;
};

Logger& logger() {
  static Logger* l = new Logger;  // never destroyed: threads may log during exit
  return *l;
}

std::atomic<int> g_level{0};  // 0: logging off
std::atomic<int> g_fd{-1};

void write_fd(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

fs::path current_path(const Config& c) { return c.folder / (c.base_name + ".log"); }

void open_file(Logger& l) {
  // Log lines name the user's games and accounts: the owner's only.
  (void)create_private_folders(l.config.folder);
  l.fd = ::open(current_path(l.config).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  l.size = 0;
  if (l.fd >= 0) {
    struct stat st {};
    if (::fstat(l.fd, &st) == 0) {
      l.size = static_cast<std::uint64_t>(st.st_size);
      if (st.st_mode & 077) ::fchmod(l.fd, st.st_mode & 0700);
    }
  }
  g_fd = l.fd;
}

// Rotated files are named "{base}_{stamp}.log" with a fixed-width UTC stamp,
// so name order is age order.
std::string rotated_name(const Config& c, UtcTime t) {
  std::int64_t days = t.secs / 86400, sod = t.secs % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  return fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}-{:03}.log", c.base_name, y, m, d, sod / 3600,
                     sod / 60 % 60, sod % 60, t.nanos / 1'000'000);
}

void rotate(Logger& l, UtcTime now) {
  ::close(l.fd);
  l.fd = -1;
  g_fd = -1;
  const Config& c = l.config;
  std::error_code ec;
  UtcTime stamp = now;
  fs::path target = c.folder / rotated_name(c, stamp);
  while (fs::exists(target, ec)) {
    stamp = UtcTime::from_unix_millis(stamp.unix_millis() + 1);
    target = c.folder / rotated_name(c, stamp);
  }
  fs::rename(current_path(c), target, ec);

  std::vector<fs::path> rotated;
  const std::string prefix = c.base_name + "_";
  for (const auto& entry : fs::directory_iterator(c.folder, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - 4, 4, ".log") == 0)
      rotated.push_back(entry.path());
  }
  std::sort(rotated.begin(), rotated.end());
  while (rotated.size() > c.keep_rotated) {
    fs::remove(rotated.front(), ec);
    rotated.erase(rotated.begin());
  }
  open_file(l);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

std::string format_line(UtcTime when, Level level, std::string_view target, std::string_view message) {
  std::string time = format_rfc3339(when, UtcSuffix::Z, FractionDigits::Millis);
  return fmt::format("[{}][{}][{}] {}", time, level_name(level), target, message);
}

void init(const Config& config) {
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  if (l.fd >= 0) ::close(l.fd);
  l.fd = -1;
  g_fd = -1;
  l.config = config;
  if (!config.folder.empty()) open_file(l);
  g_level = static_cast<int>(config.level);
}

void shutdown() {
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  g_level = 0;
  if (l.fd >= 0) ::close(l.fd);
  l.fd = -1;
  g_fd = -1;
}

bool enabled(Level level) { return static_cast<int>(level) <= g_level.load(std::memory_order_relaxed); }

int file_descriptor() { return g_fd.load(); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  Logger& l = logger();
  std::lock_guard lock(l.mu);
  const Clock& clock = l.config.clock ? *l.config.clock : SystemClock::instance();
  UtcTime now = clock.now_utc();
  std::string line = format_line(now, level, target, message);
  line.push_back('\n');
  if (l.config.to_stdout) write_fd(STDOUT_FILENO, line);
  if (l.config.folder.empty()) return;
  if (l.fd >= 0 && l.size > 0 && l.size + line.size() > l.config.max_bytes) rotate(l, now);
  if (l.fd < 0) return;
  write_fd(l.fd, line);
  l.size += line.size();
}

}  // namespace pq::log
