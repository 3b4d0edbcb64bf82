#pragma once
// An injectable clock: production code takes a Clock&, tests give a FakeClock.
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

class FakeClock final : public Clock {
 public:
  explicit FakeClock(UtcTime start = {1'700'000'000, 0}) : secs_(start.secs), nanos_(start.nanos) {}
  UtcTime now_utc() const override { return {secs_.load(), nanos_.load()}; }
  std::int64_t boot_nanos() const override { return boot_.load(); }
  void set(UtcTime t) {
    secs_ = t.secs;
    nanos_ = t.nanos;
  }
  // Moves both the wall clock and the boot clock forward.
  void advance(std::chrono::nanoseconds d);

 private:
  std::atomic<std::int64_t> secs_;
  std::atomic<std::uint32_t> nanos_;
  std::atomic<std::int64_t> boot_{0};
};

}  // namespace pq
