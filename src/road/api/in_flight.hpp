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
//
// A payment also keeps its outcome when its answer is lost (pay_once): the
// reads the backend answers tell whether it was carried out, and while they
// cannot tell, no payment starts and a later equal call asks them again
// instead of paying a second time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/error.hpp"
#include "runtime/sync.hpp"
#include "runtime/task.hpp"

namespace pq::api {

// The text of a payment whose answer was lost and whose outcome is not known yet.
inline constexpr std::string_view kOutcomeUnknown =
    "The payment was sent but its answer was lost, and whether it went through is not known yet. "
    "No other payment starts until it is known.";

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

  // What the reads tell of a payment whose answer was lost: its answer when
  // it was carried out, none when it was not; an error while they cannot tell.
  template <class T>
  using Finding = ApiResult<std::optional<T>>;

  // A payment sent at most once under `key` (run's rules), whose lost
  // answer is found out: `before` (may be empty) reads what `find_out`
  // compares with, just before the payment is sent; after an answer that
  // may have been lost (Error::may_have_taken_effect) `find_out` reads
  // whether it was carried out, and the call answers that. While it cannot
  // tell, the call fails with kOutcomeUnknown, the payment is held, and
  // every later payment first asks again: an equal call answers what it
  // then finds instead of sending, any other waits for an answer to it.
  template <class T>
  rt::Task<ApiResult<T>> pay_once(std::string key, std::string call, std::string busy_text,
                                  std::function<rt::Task<ApiResult<T>>()> send,
                                  std::function<rt::Task<Finding<T>>()> find_out,
                                  std::function<rt::Task<void>()> before = {}) {
    std::function<rt::Task<ApiResult<T>>()> start = [this, key, call, send, find_out, before]() {
      return settle_then_send<T>(this, key, call, send, find_out, before);
    };
    auto task = run<T>(key, call, std::move(busy_text), std::move(start));
    co_return co_await std::move(task);
  }

  // Asks again about every held payment but `except`'s: true when none is
  // left unknown (a call that opens a purchase waits for that).
  rt::Task<bool> settle_held(std::string except = {});

  // How many payments are held with an unknown outcome.
  std::size_t held();

  // The signed-in user changed: calls on their way finish for those waiting
  // on them, held outcomes are forgotten, and later calls start afresh.
  void clear();

  // How many calls are on their way.
  std::size_t size();

 private:
  // A held payment: its call, and the question that finds out (none: still
  // unknown; a null answer: not carried out; else the call's answer).
  struct Held {
    std::string call;
    std::function<rt::Task<std::optional<std::shared_ptr<const void>>>()> ask;
  };

  template <class T>
  static rt::Task<std::optional<std::shared_ptr<const void>>> ask_again(
      std::function<rt::Task<Finding<T>>()> find_out) {
    auto task = find_out();
    Finding<T> found = co_await std::move(task);
    if (!found.ok()) co_return std::nullopt;
    if (!*found) co_return std::shared_ptr<const void>();
    co_return std::shared_ptr<const void>(std::make_shared<const T>(std::move(**found)));
  }

  template <class T>
  static rt::Task<ApiResult<T>> settle_then_send(InFlightGuard* self, std::string key, std::string call,
                                                 std::function<rt::Task<ApiResult<T>>()> send,
                                                 std::function<rt::Task<Finding<T>>()> find_out,
                                                 std::function<rt::Task<void>()> before) {
    // Held outcomes are the signed-in user's: a payment that ends after a
    // user change holds nothing for the next user.
    const std::uint64_t user = self->user_generation();
    // This payment's own earlier outcome first: an equal call answers it.
    if (std::optional<Held> held = self->take_held(key)) {
      auto asked = held->ask();
      std::optional<std::shared_ptr<const void>> known = co_await std::move(asked);
      if (!known) {
        self->hold(key, std::move(*held), user);
        co_return make_err(Error::local(std::string(kOutcomeUnknown)));
      }
      if (*known && held->call == call) co_return *std::static_pointer_cast<const T>(*known);
      // Not carried out (or carried out under another call, which the
      // backend then refuses itself): this one goes out.
    }
    auto others = self->settle_held(key);
    if (!co_await std::move(others)) co_return make_err(Error::local(std::string(kOutcomeUnknown)));
    if (before) {
      auto read = before();
      co_await std::move(read);
    }
    auto sent = send();
    ApiResult<T> first = co_await std::move(sent);
    if (first.ok() || !first.error().may_have_taken_effect()) co_return first;
    auto asked = find_out();
    Finding<T> found = co_await std::move(asked);
    if (found.ok()) {
      if (*found) co_return std::move(**found);
      co_return first;  // the backend did not do it
    }
    std::function<rt::Task<std::optional<std::shared_ptr<const void>>>()> ask = [find_out]() {
      return ask_again<T>(find_out);
    };
    self->hold(key, Held{std::move(call), std::move(ask)}, user);
    co_return make_err(std::move(first).error().with_text(std::string(kOutcomeUnknown)));
  }

  std::optional<Held> take_held(const std::string& key);
  // Holds it unless the user changed since `user` was read.
  void hold(std::string key, Held held, std::uint64_t user);
  std::uint64_t user_generation();

  struct Flight {
    std::string call;
    std::mutex mu;
    bool done = false;
    std::shared_ptr<const void> outcome;
    rt::detail::WaitQueue waiters{mu};
  };
  void finish(const std::string& key, const std::shared_ptr<Flight>& flight, std::shared_ptr<const void> outcome);

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Flight>, std::less<>> flights_;
  std::map<std::string, Held, std::less<>> held_;
  std::uint64_t user_generation_ = 0;  // counts clear()
};

}  // namespace pq::api
