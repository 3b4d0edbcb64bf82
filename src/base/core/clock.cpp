/*
 * Reads the system's wall clock and its time since boot.
 */
#include "core/clock.hpp"

#include <ctime>

namespace pq {

UtcTime SystemClock::now_utc() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::uint32_t>(ts.tv_nsec)};
}

std::int64_t SystemClock::boot_nanos() const {
  timespec ts{};
  // CLOCK_BOOTTIME also counts time spent suspended, and setting the wall clock does not move it.
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

}  // namespace pq
