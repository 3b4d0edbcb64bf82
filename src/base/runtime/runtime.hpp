#pragma once
// The asynchronous task runtime: a multi-threaded task pool running C++20
// coroutines, a blocking pool for file-heavy work, timers, and the bridge to
// the main (UI) thread.
//
// Each task thread runs its own event loop. A task stays on the thread it was
// placed on (a new task goes to the thread with the fewest), and so do its
// timers and sockets: running a handler never wakes another thread. The other
// side of this: a task must never block its thread waiting for another task
// (a future's get(), block_on, a condition variable): that task may be
// queued on the same thread. Such waits belong on the blocking pool.
//
//   pq::rt::Runtime runtime;                       // one per process
//   runtime.spawn(some_task());                    // detached task
//   auto v = co_await pq::rt::spawn_blocking([] { return scan(); });
//   co_await pq::rt::sleep_for(std::chrono::seconds(60));
//   int x = runtime.block_on(compute());           // from a plain thread only
//
// A coroutine lambda's captures live in the lambda object, not in the
// coroutine: keep the lambda alive while the task runs, or pass what the task
// needs as parameters (parameters are copied into the coroutine frame).
//
// g++ 12 destroys a closure temporary inside a co_await expression twice when
// it captures anything with a destructor. Bind such a lambda to a local first:
//   auto job = [path] { return scan(path); };
//   auto result = co_await pq::rt::spawn_blocking(std::move(job));
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime/task.hpp"

namespace pq::rt {

struct RuntimeOptions {
  unsigned worker_threads = 0;  // 0: one per core, at least 2
  unsigned blocking_threads = 8;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();  // stops both pools and joins their threads
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // On a task thread, that thread's executor; elsewhere the executor of the
  // thread with the fewest tasks.
  Executor executor();
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Starts a detached task on the task thread that runs the fewest tasks (the
  // first of them on a tie, so requests made one after another share that
  // thread's kept-alive connections). An exception that escapes the task is
  // logged on target "panic" and ends only that task.
  template <class T>
  void spawn(Task<T> task, std::string name = "task") {
    Slot slot = take_slot();
    asio::co_spawn(slot.executor, std::move(task), [slot, name = std::move(name)](std::exception_ptr e, auto&&...) {
      slot.release();
      if (e) report_task_failure(name, e);
    });
  }

  // Runs a task to completion from a thread that is not one of the runtime's.
  template <class T>
  T block_on(Task<T> task) {
    Slot slot = take_slot();
    return asio::co_spawn(slot.executor, released_at_end(std::move(task), slot), asio::use_future).get();
  }

  // Stops accepting work; pending tasks are dropped. Idempotent.
  void shutdown();

  // The process-wide runtime, set while one exists.
  static Runtime* current();

  static void report_task_failure(const std::string& name, std::exception_ptr e);

 private:
  struct Worker;
  // A place for one task: a task thread's executor and its count of tasks.
  struct Slot {
    asio::io_context::executor_type executor;
    std::atomic<std::size_t>* tasks;
    void release() const { tasks->fetch_sub(1, std::memory_order_relaxed); }
  };
  Slot take_slot();
  // The task thread with the fewest tasks.
  Worker& least_busy();

  template <class T>
  static Task<T> released_at_end(Task<T> task, Slot slot) {
    struct Release {
      Slot slot;
      ~Release() { slot.release(); }
    } release{slot};
    co_return co_await std::move(task);
  }

  // Declared first: destroyed after the threads and the blocking pool.
  std::vector<std::unique_ptr<Worker>> workers_;
  asio::thread_pool blocking_;
  bool stopped_ = false;
};

// Sleeps without holding a thread.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

namespace detail {

template <class R>
struct Outcome {
  std::exception_ptr error;
  std::optional<R> value;
};
template <>
struct Outcome<void> {
  std::exception_ptr error;
};

template <class F>
auto run_caught(F& f) {
  using R = std::invoke_result_t<F&>;
  Outcome<R> out;
  try {
    if constexpr (std::is_void_v<R>)
      f();
    else
      out.value.emplace(f());
  } catch (...) {
    out.error = std::current_exception();
  }
  return out;
}

// Hands `f` to `target`; the completion resumes the awaiting coroutine on
// its own executor with the outcome.
template <class F, class Target>
struct RunOnInitiation {
  Target target;
  F f;
  template <class Handler>
  void operator()(Handler handler) {
    auto home = asio::get_associated_executor(handler);
    target([f = std::move(f), handler = std::move(handler), home]() mutable {
      auto result = run_caught(f);
      asio::post(home, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    });
  }
};

template <class R>
Task<R> unwrap_outcome(Task<Outcome<R>> op) {
  Outcome<R> outcome = co_await std::move(op);
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}

// Runs `f` on `target` and resumes the awaiting coroutine on its own executor.
// Not a coroutine itself: g++ 12 destroys coroutine parameters that a lambda
// in the coroutine captured twice, so the function travels in a plain struct.
template <class F, class Target>
auto run_on(Target target, F f) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto op = asio::async_initiate<decltype(asio::use_awaitable), void(Outcome<R>)>(
      RunOnInitiation<F, Target>{std::move(target), std::move(f)}, asio::use_awaitable);
  return unwrap_outcome<R>(std::move(op));
}

}  // namespace detail

// Runs a blocking function on the blocking pool of the current runtime and
// awaits its result; its exception is rethrown in the awaiting task.
// (F is taken by forwarding reference: a closure passed by value straight
// into a co_await expression is destroyed twice by g++ 12.)
template <class F>
auto spawn_blocking(F&& f) -> Task<std::invoke_result_t<std::decay_t<F>&>> {
  Runtime* rt = Runtime::current();
  auto target = [rt](auto job) { asio::post(rt->blocking_pool(), std::move(job)); };
  return detail::run_on(target, std::decay_t<F>(std::forward<F>(f)));
}

// ---- the main (UI) thread ----

// Where window and web-view work runs. The desktop build plugs the GTK main
// loop in; headless programs and tests use HeadlessMainLoop.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual void post(std::function<void()> job) = 0;
  virtual bool is_current() const = 0;
};

void set_main_thread(MainThread* main);
MainThread* main_thread();
// Posts to the main thread; dropped (and logged) when none is set.
void post_to_main(std::function<void()> job);

// Runs `f` on the main thread and awaits its result.
template <class F>
auto run_on_main(F&& f) -> Task<std::invoke_result_t<std::decay_t<F>&>> {
  auto target = [](auto job) {
    post_to_main(std::function<void()>([shared = std::make_shared<decltype(job)>(std::move(job))] { (*shared)(); }));
  };
  return detail::run_on(target, std::decay_t<F>(std::forward<F>(f)));
}

class HeadlessMainLoop final : public MainThread {
 public:
  void post(std::function<void()> job) override;
  bool is_current() const override;
  // Runs jobs on the calling thread until quit() is called.
  void run();
  // Runs the jobs queued now; returns how many ran.
  std::size_t run_pending();
  void quit();

 private:
  struct State;
  std::shared_ptr<State> state_ = make_state();
  static std::shared_ptr<State> make_state();
};

}  // namespace pq::rt
