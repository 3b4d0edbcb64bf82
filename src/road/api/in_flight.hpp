#pragma once
// One call at a time per payment or per account: a second call while the
// first is on its way either joins it (the same call: one request, the same
// answer for both) or is refused with the caller's text (a different call
// under the same key). Keys are free text a feature chooses ("payment:<id>",
// "purchase:<account>"), so several features share one guard. It belongs to
// the signed-in user and is emptied when that user changes.
//
//   auto start = [&]() { return send_payment(...); };
//   co_return co_await guard.run<Answer>(key, call_text, busy_text, start);
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/error.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"

namespace pq::api {

class InFlightGuard {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::api::InFlightGuard";

  // Runs `start` unless a call is already on its way under `key`: the same
  // `call` then waits for that one's answer, another gets `busy_text`.
  template <class T>
  rt::Task<ApiResult<T>> run(std::string key, std::string call, std::string busy_text,
                             std::function<rt::Task<ApiResult<T>>()> start) {
    std::shared_ptr<Flight> flight;
    bool joined = false;
    {
      std::lock_guard lock(mu_);
      auto found = flights_.find(key);
      if (found != flights_.end()) {
        if (found->second->call != call) co_return make_err(Error::local(std::move(busy_text)));
        flight = found->second;
        joined = true;
      } else {
        flight = std::make_shared<Flight>();
        flight->call = std::move(call);
        flights_.emplace(key, flight);
      }
    }
    if (joined) {
      // A plain pointer: the compiler destroys a closure that owns a
      // shared_ptr twice when it is a temporary of a co_await expression.
      Flight* joined_flight = flight.get();
      auto park = [joined_flight](rt::detail::Waiter& w) {
        std::lock_guard lock(joined_flight->mu);
        if (joined_flight->done) return true;
        joined_flight->waiters.push_back(std::move(w));
        return false;
      };
      co_await rt::detail::wait_until_woken(park);
      co_return *std::static_pointer_cast<const ApiResult<T>>(flight->outcome);
    }
    std::shared_ptr<const ApiResult<T>> outcome;
    try {
      outcome = std::make_shared<const ApiResult<T>>(co_await start());
    } catch (const std::exception& e) {
      outcome = std::make_shared<const ApiResult<T>>(make_err(Error::local(e.what())));
    }
    finish(key, flight, outcome);
    co_return *outcome;
  }

  // The signed-in user changed: calls on their way finish for those waiting
  // on them, and later calls start afresh.
  void clear();

  // How many calls are on their way.
  std::size_t size();

 private:
  struct Flight {
    std::string call;
    std::mutex mu;
    bool done = false;
    std::shared_ptr<const void> outcome;
    std::vector<rt::detail::Waiter> waiters;
  };
  void finish(const std::string& key, const std::shared_ptr<Flight>& flight, std::shared_ptr<const void> outcome);

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Flight>, std::less<>> flights_;
};

}  // namespace pq::api
