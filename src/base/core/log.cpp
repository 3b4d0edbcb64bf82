#include "core/log.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <vector>

#include "core/clock.hpp"
#include "core/fs.hpp"

namespace pq::log {
namespace fs = std::filesystem;

namespace {

// Standard output as the logger writes it: never waiting for a reader. A
// pipe or terminal is written through a description of our own opened
// non-blocking (the shared one keeps its mode, so the programs we start and
// the shell see no change); a socket with a send that does not wait; a file
// as it is. Lines it does not take are dropped and counted.
struct Console {
  enum class Kind { Plain, Own, Socket, Polled };
  Kind kind = Kind::Plain;
  int fd = STDOUT_FILENO;
  // What standard output was when `fd` was chosen; it is chosen again when
  // standard output is replaced.
  dev_t dev = 0;
  ino_t ino = 0;
  bool chosen = false;
  // The rest of a line the console took only in part; it goes out before
  // any other line.
  std::string pending;
  std::uint64_t dropped = 0;
};

struct Logger {
  std::mutex mu;
  Config config;
  int fd = -1;
  std::uint64_t size = 0;
  Console console;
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

void close_console(Console& c) {
  if (c.kind == Console::Kind::Own) ::close(c.fd);
  c = Console{.dropped = c.dropped};
}

void choose_console(Console& c) {
  close_console(c);
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0) return;
  c.chosen = true;
  c.dev = st.st_dev;
  c.ino = st.st_ino;
  if (S_ISSOCK(st.st_mode)) {
    c.kind = Console::Kind::Socket;
  } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    int own = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (own >= 0) {
      c.kind = Console::Kind::Own;
      c.fd = own;
    } else {
      // No description of our own: write only what the console shows room for.
      c.kind = Console::Kind::Polled;
    }
  }
}

// Writes what the console takes now; false when it took none of it.
bool write_some(Console& c, std::string_view& s) {
  bool took = false;
  while (!s.empty()) {
    std::string_view chunk = s;
    if (c.kind == Console::Kind::Polled) {
      pollfd p{.fd = c.fd, .events = POLLOUT, .revents = 0};
      if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) break;
      chunk = chunk.substr(0, PIPE_BUF);
    }
    ssize_t n = c.kind == Console::Kind::Socket ? ::send(c.fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                                                : ::write(c.fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    took = took || n > 0;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return took;
}

// Sends one line to the console unless it would wait; true when the line went
// out whole or in part (the rest follows with the next line).
bool to_console(Console& c, std::string_view line) {
  struct stat st {};
  if (!c.chosen || (::fstat(STDOUT_FILENO, &st) == 0 && (st.st_dev != c.dev || st.st_ino != c.ino))) {
    // A new standard output starts clean.
    c.pending.clear();
    choose_console(c);
  }
  if (!c.chosen) return false;
  if (!c.pending.empty()) {
    std::string_view rest = c.pending;
    write_some(c, rest);
    c.pending.erase(0, c.pending.size() - rest.size());
    if (!c.pending.empty()) return false;
  }
  std::string_view rest = line;
  if (!write_some(c, rest)) return false;
  c.pending.assign(rest);
  return true;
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

void write_file_line(Logger& l, UtcTime now, std::string line);
const Clock& clock_of(const Logger& l);

constexpr std::string_view kLogTarget = "pylora_quenfel_desktop_lib::log";

// Says in the file how many lines standard output did not take since the
// last such note.
void note_dropped_console_lines(Logger& l) {
  if (l.console.dropped == 0) return;
  const UtcTime now = clock_of(l).now_utc();
  std::string note = format_line(now, Level::Warn, kLogTarget,
                                 fmt::format("[log] {} log lines were not written to standard output, which did not "
                                             "take them",
                                             l.console.dropped));
  l.console.dropped = 0;
  write_file_line(l, now, std::move(note));
}

void write_file_line(Logger& l, UtcTime now, std::string line) {
  if (l.config.folder.empty()) return;
  line.push_back('\n');
  if (l.fd >= 0 && l.size > 0 && l.size + line.size() > l.config.max_bytes) rotate(l, now);
  if (l.fd < 0) return;
  write_fd(l.fd, line);
  l.size += line.size();
}

const Clock& clock_of(const Logger& l) { return l.config.clock ? *l.config.clock : SystemClock::instance(); }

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
  note_dropped_console_lines(l);
  close_console(l.console);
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
  note_dropped_console_lines(l);
  close_console(l.console);
  l.console.dropped = 0;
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
  UtcTime now = clock_of(l).now_utc();
  std::string line = format_line(now, level, target, message);
  if (l.config.to_stdout) {
    line.push_back('\n');
    const bool shown = to_console(l.console, line);
    line.pop_back();
    if (!shown) {
      if (l.console.dropped++ == 0)
        write_file_line(l, now,
                        format_line(now, Level::Warn, kLogTarget,
                                    "[log] standard output is not taking log lines; they are dropped until it does"));
    } else {
      note_dropped_console_lines(l);
    }
  }
  write_file_line(l, now, std::move(line));
}

}  // namespace pq::log
