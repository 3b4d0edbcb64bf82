#pragma once
// The offline flag and the consecutive-failure counter of the signed-in
// session. The request road and the sign-in code share one instance: a
// connection failure or timeout counts, any answer resets the count, and from
// the second counted failure in a row the application is offline.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "api/events.hpp"

namespace pq::api {

class NetworkStatus {
 public:
  bool offline() const { return offline_.load(); }
  std::uint32_t consecutive_failures() const { return failures_.load(); }

  // Gives the status the application handle; "auth-offline-changed" is
  // emitted only once one is attached.
  void attach(EventSink* sink);

  // Swaps the flag; only a call that changes it emits "auth-offline-changed"
  // with {"offline": value}. A failed emit is ignored. Never fails.
  void set_offline_mode(bool offline);

  // An answer arrived: the count drops to 0 and offline mode ends.
  void record_answer();
  // A connection failure or timeout: the count grows (wrapping to 0 after its
  // largest value), and from 2 the application is offline.
  void record_unreachable();

 private:
  std::atomic<bool> offline_{false};
  std::atomic<std::uint32_t> failures_{0};
  std::mutex sink_mu_;
  EventSink* sink_ = nullptr;
};

}  // namespace pq::api
