#include "api/in_flight.hpp"

#include <deque>

namespace pq::api {

void InFlightGuard::finish(const std::string& key, const std::shared_ptr<Flight>& flight,
                           std::shared_ptr<const void> outcome) {
  {
    std::lock_guard lock(mu_);
    auto found = flights_.find(key);
    // After a user change the key may be gone or started afresh.
    if (found != flights_.end() && found->second == flight) flights_.erase(found);
  }
  std::deque<rt::detail::Waiter> waiters;
  {
    std::lock_guard lock(flight->mu);
    flight->outcome = std::move(outcome);
    flight->done = true;
    flight->waiters.take_all(waiters);
  }
  for (auto& w : waiters) rt::detail::wake(std::move(w));
}

void InFlightGuard::clear() {
  std::lock_guard lock(mu_);
  flights_.clear();
  held_.clear();
  ++user_generation_;
}

std::uint64_t InFlightGuard::user_generation() {
  std::lock_guard lock(mu_);
  return user_generation_;
}

std::optional<InFlightGuard::Held> InFlightGuard::take_held(const std::string& key) {
  std::lock_guard lock(mu_);
  auto found = held_.find(key);
  if (found == held_.end()) return std::nullopt;
  Held held = std::move(found->second);
  held_.erase(found);
  return held;
}

void InFlightGuard::hold(std::string key, Held held, std::uint64_t user) {
  std::lock_guard lock(mu_);
  if (user != user_generation_) return;
  held_.insert_or_assign(std::move(key), std::move(held));
}

std::size_t InFlightGuard::held() {
  std::lock_guard lock(mu_);
  return held_.size();
}

rt::Task<bool> InFlightGuard::settle_held(std::string except) {
  const std::uint64_t user = user_generation();
  std::vector<std::string> keys;
  {
    std::lock_guard lock(mu_);
    for (const auto& [key, held] : held_)
      if (key != except) keys.push_back(key);
  }
  bool all_known = true;
  for (const auto& key : keys) {
    std::optional<Held> held = take_held(key);
    if (!held) continue;  // asked meanwhile by another call
    auto asked = held->ask();
    std::optional<std::shared_ptr<const void>> known = co_await std::move(asked);
    if (known) continue;
    hold(key, std::move(*held), user);
    all_known = false;
  }
  co_return all_known;
}

std::size_t InFlightGuard::size() {
  std::lock_guard lock(mu_);
  return flights_.size();
}

}  // namespace pq::api
