#include "api/http_wake.hpp"

#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>

namespace pq::api::detail {

namespace asio = boost::asio;

ResumeAfter::ResumeAfter(const rt::Executor& here) : here_(here), outer_(current()) { current() = this; }

ResumeAfter::~ResumeAfter() {
  current() = outer_;
  for (auto& [home, handler] : woken_) {
    if (home == here_)
      std::move(handler)();  // what dispatching it here would do, without wrapping it first
    else
      asio::dispatch(home, std::move(handler));
  }
}

ResumeAfter*& ResumeAfter::current() {
  thread_local ResumeAfter* collecting = nullptr;
  return collecting;
}

void Waiter::fire() {
  if (!handler) return;
  auto h = std::move(*handler);
  handler.reset();
  if (auto* later = ResumeAfter::current()) {
    later->woken_.emplace_back(home, std::move(h));
    return;
  }
  // Deferred: from a runtime thread the waiting task resumes on this thread
  // right after the current handler, without waking another one.
  asio::defer(home, std::move(h));
}

}  // namespace pq::api::detail
