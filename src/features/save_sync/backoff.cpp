/*
 * Keeps a steady-clock deadline under a mutex, so threads can push it later while others ask
 * whether it has passed.
 */
#include "save_sync/backoff.hpp"

namespace pq::save_sync {

void BackoffDeadline::until_from(Clock::time_point now, std::uint64_t seconds) {
  // Clamp instead of overflowing: a huge back-off from the backend means
  // "not in this process's lifetime", never a crash.
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  // `room` is rounded down to whole seconds, so a count below it can be added to `now` without
  // overflow.
  const Clock::time_point target = seconds >= static_cast<std::uint64_t>(room)
                                       ? Clock::time_point::max()
                                       : now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
  std::lock_guard lock(mutex_);
  if (!deadline_ || target > *deadline_) deadline_ = target;
}

bool BackoffDeadline::passed_at(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  // An unset deadline counts as passed, and so does the exact instant of the deadline.
  return !deadline_ || now >= *deadline_;
}

std::optional<BackoffDeadline::Clock::time_point> BackoffDeadline::deadline() const {
  std::lock_guard lock(mutex_);
  return deadline_;
}

void rank_backoff_until(BackoffDeadline& deadline, std::uint64_t seconds) { deadline.until(seconds); }
bool rank_backoff_passed(const BackoffDeadline& deadline) { return deadline.passed(); }

}  // namespace pq::save_sync
