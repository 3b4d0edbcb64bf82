#pragma once
// Waits that span I/O: an asynchronous semaphore, the one-permit asynchronous
// lock built on it, and channels. Waiting tasks hold no thread; a waiter is
// resumed on its own executor.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/task.hpp"

namespace pq::rt {

namespace detail {

struct Waiter {
  Executor home;
  asio::any_completion_handler<void()> resume;

  Waiter(Executor h, asio::any_completion_handler<void()> r) : home(std::move(h)), resume(std::move(r)) {}
  Waiter(Waiter&&) noexcept = default;
  // Not the completion handler's own move assignment: this Asio's wraps the
  // moved handler in a new one, which wraps it again, without end (a stack
  // overflow, as soon as a queue closes up over a waiter taken from between
  // others). The handler is moved out whole and swapped in.
  Waiter& operator=(Waiter&& other) noexcept {
    home = std::move(other.home);
    asio::any_completion_handler<void()> taken(std::move(other.resume));
    resume.swap(taken);
    return *this;
  }
};

// Suspends the calling task until `park` hands the waiter to someone who
// later calls wake(). `park` runs under the caller's lock discipline: it
// returns true when the task may go on at once (no waiting).
template <class Park>
Task<void> wait_until_woken(Park park) {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [park = std::move(park)](auto handler) mutable {
        Executor home = asio::get_associated_executor(handler);
        Waiter w{home, std::move(handler)};
        if (park(w)) asio::post(w.home, std::move(w.resume));
      },
      asio::use_awaitable);
}

inline void wake(Waiter w) { asio::post(w.home, std::move(w.resume)); }

// Where waiters park, in arrival order, under their owner's lock `guard`.
// A parked waiter is the only thing that holds its task, and the queue may
// well be one of that task's own locals: every queue is known to the
// runtimes, and a runtime that ends takes out the waiters of its tasks and
// frees those tasks with its loops (Runtime::shutdown). A queue is neither
// copied nor moved; it is made and destroyed outside `guard`.
class WaitQueue {
 public:
  explicit WaitQueue(std::mutex& guard);
  ~WaitQueue();
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  // These run under `guard`.
  bool empty() const { return waiters_.empty(); }
  std::size_t size() const { return waiters_.size(); }
  void push_back(Waiter w) { waiters_.push_back(std::move(w)); }
  Waiter pop_front() {
    Waiter w = std::move(waiters_.front());
    waiters_.pop_front();
    return w;
  }
  // Moves every waiter to the end of `out`.
  void take_all(std::deque<Waiter>& out) {
    for (auto& w : waiters_) out.push_back(std::move(w));
    waiters_.clear();
  }

 private:
  friend struct ParkedWaits;
  std::mutex& guard_;
  std::deque<Waiter> waiters_;
  // The neighbours in the list of every queue, kept as ParkedWaits::hide
  // makes them.
  std::uintptr_t prev_;
  std::uintptr_t next_;
};

// Takes every parked waiter whose task runs in `loop` out of every queue.
std::deque<Waiter> take_parked_waiters(const asio::execution_context& loop);

}  // namespace detail

class AsyncSemaphore {
 public:
  class Permit {
   public:
    Permit() = default;
    explicit Permit(AsyncSemaphore* s) : s_(s) {}
    Permit(Permit&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        s_ = std::exchange(o.s_, nullptr);
      }
      return *this;
    }
    ~Permit() { release(); }
    void release() {
      if (s_) std::exchange(s_, nullptr)->release();
    }
    explicit operator bool() const { return s_ != nullptr; }

   private:
    AsyncSemaphore* s_ = nullptr;
  };

  explicit AsyncSemaphore(std::size_t permits) : permits_(permits) {}
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // Waits in arrival order for a permit.
  Task<Permit> acquire() {
    co_await detail::wait_until_woken([this](detail::Waiter& w) {
      std::lock_guard lock(mu_);
      if (permits_ > 0 && waiters_.empty()) {
        --permits_;
        return true;
      }
      waiters_.push_back(std::move(w));
      return false;
    });
    co_return Permit(this);
  }

  std::optional<Permit> try_acquire() {
    std::lock_guard lock(mu_);
    if (permits_ == 0 || !waiters_.empty()) return std::nullopt;
    --permits_;
    return Permit(this);
  }

  std::size_t available() {
    std::lock_guard lock(mu_);
    return permits_;
  }

  // How many tasks wait for a permit now.
  std::size_t waiting() {
    std::lock_guard lock(mu_);
    return waiters_.size();
  }

  // Gives a permit back: to the first waiter when there is one.
  void release() {
    std::unique_lock lock(mu_);
    if (waiters_.empty()) {
      ++permits_;
      return;
    }
    detail::Waiter w = waiters_.pop_front();
    lock.unlock();
    detail::wake(std::move(w));
  }

 private:
  std::mutex mu_;
  std::size_t permits_;
  detail::WaitQueue waiters_{mu_};
};

// The one-permit asynchronous lock: held across awaits, released when the
// guard goes out of scope.
class AsyncMutex {
 public:
  using Guard = AsyncSemaphore::Permit;
  Task<Guard> lock() { return sem_.acquire(); }
  std::optional<Guard> try_lock() { return sem_.try_acquire(); }
  // How many tasks wait for the lock now.
  std::size_t waiting() { return sem_.waiting(); }

 private:
  AsyncSemaphore sem_{1};
};

// A multi-producer multi-consumer channel. With a capacity, send waits while
// the channel is full. After close(), send fails and receive drains what is
// left, then yields nullopt.
template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // False when the channel is closed; the value is dropped.
  bool try_send(T value) {
    std::unique_lock lock(mu_);
    if (closed_ || (capacity_ && items_.size() >= capacity_)) return false;
    items_.push_back(std::move(value));
    wake_one(receivers_, lock);
    return true;
  }

  Task<bool> send(T value) {
    for (;;) {
      bool closed = false;
      bool sent = false;
      co_await detail::wait_until_woken([&](detail::Waiter& w) {
        std::unique_lock lock(mu_);
        if (closed_) {
          closed = true;
          return true;
        }
        if (!capacity_ || items_.size() < capacity_) {
          items_.push_back(std::move(value));
          sent = true;
          wake_one(receivers_, lock);
          return true;
        }
        senders_.push_back(std::move(w));
        return false;
      });
      if (closed) co_return false;
      if (sent) co_return true;
    }
  }

  std::optional<T> try_receive() {
    std::unique_lock lock(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    wake_one(senders_, lock);
    return v;
  }

  Task<std::optional<T>> receive() {
    for (;;) {
      std::optional<T> got;
      bool done = false;
      co_await detail::wait_until_woken([&](detail::Waiter& w) {
        std::unique_lock lock(mu_);
        if (!items_.empty()) {
          got.emplace(std::move(items_.front()));
          items_.pop_front();
          wake_one(senders_, lock);
          return true;
        }
        if (closed_) {
          done = true;
          return true;
        }
        receivers_.push_back(std::move(w));
        return false;
      });
      if (got || done) co_return got;
    }
  }

  void close() {
    std::deque<detail::Waiter> all;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      receivers_.take_all(all);
      senders_.take_all(all);
    }
    for (auto& w : all) detail::wake(std::move(w));
  }

  bool is_closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  static void wake_one(detail::WaitQueue& q, std::unique_lock<std::mutex>& lock) {
    if (q.empty()) return;
    detail::Waiter w = q.pop_front();
    lock.unlock();
    detail::wake(std::move(w));
  }

  std::mutex mu_;
  std::size_t capacity_;
  std::deque<T> items_;
  detail::WaitQueue receivers_{mu_};
  detail::WaitQueue senders_{mu_};
  bool closed_ = false;
};

}  // namespace pq::rt
