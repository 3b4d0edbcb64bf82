#pragma once
// The "not before" deadlines that pace the save-folder ranking endpoint.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace pq::save_sync {

// A "not before" instant that only ever moves later; unset at first, kept in
// memory only.
class BackoffDeadline {
 public:
  using Clock = std::chrono::steady_clock;
  // Moves the deadline to now + `seconds` unless it already lies later. A
  // count too large for the clock gives the latest instant it can hold.
  void until(std::uint64_t seconds) { until_from(Clock::now(), seconds); }
  void until_from(Clock::time_point now, std::uint64_t seconds);
  bool passed() const { return passed_at(Clock::now()); }
  bool passed_at(Clock::time_point now) const;
  std::optional<Clock::time_point> deadline() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> deadline_;
};

void rank_backoff_until(BackoffDeadline& deadline, std::uint64_t seconds);
bool rank_backoff_passed(const BackoffDeadline& deadline);

}  // namespace pq::save_sync
