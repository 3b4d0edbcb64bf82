#include "api/in_flight.hpp"

namespace pq::api {

void InFlightGuard::finish(const std::string& key, const std::shared_ptr<Flight>& flight,
                           std::shared_ptr<const void> outcome) {
  {
    std::lock_guard lock(mu_);
    auto found = flights_.find(key);
    // After a user change the key may be gone or started afresh.
    if (found != flights_.end() && found->second == flight) flights_.erase(found);
  }
  std::vector<rt::detail::Waiter> waiters;
  {
    std::lock_guard lock(flight->mu);
    flight->outcome = std::move(outcome);
    flight->done = true;
    waiters.swap(flight->waiters);
  }
  for (auto& w : waiters) rt::detail::wake(std::move(w));
}

void InFlightGuard::clear() {
  std::lock_guard lock(mu_);
  flights_.clear();
}

std::size_t InFlightGuard::size() {
  std::lock_guard lock(mu_);
  return flights_.size();
}

}  // namespace pq::api
