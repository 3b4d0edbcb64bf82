#pragma once
// A clock that stands still until a test sets or advances it.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/clock.hpp"

namespace pq {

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
  void advance(std::chrono::nanoseconds d) {
    std::int64_t total = static_cast<std::int64_t>(nanos_.load()) + d.count();
    std::int64_t secs = secs_.load() + total / 1'000'000'000;
    std::int64_t rem = total % 1'000'000'000;
    if (rem < 0) {
      rem += 1'000'000'000;
      secs -= 1;
    }
    secs_ = secs;
    nanos_ = static_cast<std::uint32_t>(rem);
    boot_ += d.count();
  }

 private:
  std::atomic<std::int64_t> secs_;
  std::atomic<std::uint32_t> nanos_;
  std::atomic<std::int64_t> boot_{0};
};

}  // namespace pq
