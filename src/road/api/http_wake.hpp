#pragma once
// The socket wake of the request road's client (http_client.cpp): a task
// parked on a transfer's progress, and the resuming of the tasks an answer
// woke once the driver lets go of its lock.
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/container/small_vector.hpp>

#include "runtime/runtime.hpp"

namespace pq::api::detail {

struct Waiter;

// Tasks woken while a socket event is handled under the driver's lock resume
// once that lock is let go, right there on the thread that read the answer
// (a task of another thread is sent home). Queueing them as handlers instead
// would make the event loop poll its sockets once more on the way, a system
// call per answer for nothing.
class ResumeAfter {
 public:
  // `here`: the executor of the loop this runs in.
  explicit ResumeAfter(const rt::Executor& here);
  // A resumed task may wake others; those take the usual road.
  ~ResumeAfter();
  ResumeAfter(const ResumeAfter&) = delete;
  ResumeAfter& operator=(const ResumeAfter&) = delete;

 private:
  friend struct Waiter;
  static ResumeAfter*& current();
  const rt::Executor& here_;
  ResumeAfter* outer_;
  // Mostly one task per answer: kept in place, without an allocation.
  boost::container::small_vector<std::pair<rt::Executor, boost::asio::any_completion_handler<void()>>, 2> woken_;
};

// Parks one completion handler until the transfer reaches a point.
struct Waiter {
  rt::Executor home;
  std::optional<boost::asio::any_completion_handler<void()>> handler;
  // Resumes the parked handler, if any: after the ResumeAfter of this
  // thread lets go, or deferred on its home executor.
  void fire();
};

}  // namespace pq::api::detail
