/*
 * Reads the system clocks as seconds plus nanoseconds or as one nanosecond count, and shifts a
 * fake clock by a given duration.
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
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

void FakeClock::advance(std::chrono::nanoseconds d) {
  std::int64_t total = static_cast<std::int64_t>(nanos_.load()) + d.count();
  std::int64_t secs = secs_.load() + total / 1'000'000'000;
  std::int64_t rem = total % 1'000'000'000;
  // Division truncates toward zero, so a negative remainder borrows a second: 200 ns moved by -500
  // gives -300, stored as 999,999,700 with secs one lower.
  if (rem < 0) {
    rem += 1'000'000'000;
    secs -= 1;
  }
  secs_ = secs;
  nanos_ = static_cast<std::uint32_t>(rem);
  boot_ += d.count();
}

}  // namespace pq
