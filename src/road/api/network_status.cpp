/*
 * Keeps the flag and the count in atomics, with the mutex guarding only the sink pointer and the
 * emit through it.
 */
#include "api/network_status.hpp"

namespace pq::api {

void NetworkStatus::attach(EventSink* sink) {
  std::lock_guard lock(sink_mu_);
  sink_ = sink;
}

void NetworkStatus::set_offline_mode(bool offline) {
  // Of several threads setting the same new value, just one sees the old one and emits.
  if (offline_.exchange(offline) == offline) return;
  std::lock_guard lock(sink_mu_);
  if (!sink_) return;
  (void)events::emit(*sink_, kAuthOfflineChanged, OfflineChanged{offline});
}

void NetworkStatus::record_answer() {
  failures_.store(0);
  set_offline_mode(false);
}

void NetworkStatus::record_unreachable() {
  std::uint32_t count = failures_.fetch_add(1) + 1;
  if (count >= 2) set_offline_mode(true);
}

}  // namespace pq::api
