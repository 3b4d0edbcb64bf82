#include "platform/registry_threads_choice.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <thread>

namespace pq::platform::detail {

std::size_t parse_threads_for(std::size_t text_bytes, std::size_t least_share, std::size_t most, std::size_t processors,
                              std::size_t online, std::size_t running) {
  processors = std::max<std::size_t>(processors, 1);
  online = std::max(online, processors);
  // The others running now, as many of them on this process's processors as
  // their share of the machine's.
  const std::size_t others = running > 1 ? running - 1 : 0;
  const std::size_t others_here = (others * processors + online - 1) / online;
  const std::size_t free = processors > others_here ? processors - others_here : 0;
  const std::size_t by_work = least_share ? text_bytes / least_share : 1;
  // On a machine with none free each thread still gets its share of a
  // processor beside the others': half the work's threads at least, as one
  // thread alone takes several times the wall time and hardly less
  // processor time.
  const std::size_t by_free = std::max(free + 1, (by_work + 1) / 2);
  const std::size_t by_processors = std::min(by_free, processors > 1 ? processors - 1 : 1);
  return std::max<std::size_t>(1, std::min({by_work, by_processors, most}));
}

namespace {

std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t online_processors() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::size_t>(n) : std::max(1u, std::thread::hardware_concurrency());
}

// The fourth field of /proc/loadavg, "running/all": the threads running or
// ready to run now. 0 when it cannot be read.
std::size_t running_threads() {
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[128];
  ssize_t got;
  do got = ::read(fd, buffer, sizeof buffer);
  while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return 0;
  const std::string_view text(buffer, static_cast<std::size_t>(got));
  std::size_t at = 0;
  for (int field = 0; field < 3; ++field) {
    at = text.find(' ', at);
    if (at == std::string_view::npos) return 0;
    ++at;
  }
  std::size_t running = 0;
  const auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), running);
  if (ec != std::errc{} || end == text.data() + text.size() || *end != '/') return 0;
  return running;
}

}  // namespace

std::size_t parse_threads_for(std::size_t text_bytes, std::size_t least_share, std::size_t most) {
  const std::size_t by_work = least_share ? text_bytes / least_share : 1;
  if (by_work < 2 || most < 2) return 1;  // one thread, whatever the machine
  return parse_threads_for(text_bytes, least_share, most, usable_processors(), online_processors(), running_threads());
}

}  // namespace pq::platform::detail
