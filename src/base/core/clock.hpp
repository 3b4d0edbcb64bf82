#pragma once
// An injectable clock: production code takes a Clock&, tests give a fake one
// (tests/fakes/fake_clock.hpp).
#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/time.hpp"

namespace pq {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time in UTC.
  virtual UtcTime now_utc() const = 0;
  // A monotonic count of nanoseconds that keeps counting across suspend.
  virtual std::int64_t boot_nanos() const = 0;

  std::int64_t unix_secs() const {
    auto t = now_utc();
    return t.secs < 0 ? 0 : t.secs;
  }
};

class SystemClock final : public Clock {
 public:
  UtcTime now_utc() const override;
  std::int64_t boot_nanos() const override;
  static SystemClock& instance();
};

}  // namespace pq
