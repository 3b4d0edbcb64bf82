#pragma once
// Blocking steps of the engines (the save engine, installs, local storage)
// are handed to the blocking pool as a std::function: the hand-over to the
// pool and back is compiled once, in runtime.cpp, instead of once for every
// job's own closure type. A step that must wait for the steps before it on a
// line (rt::SerialJobs) is handed over the same way.
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/runtime.hpp"
#include "runtime/serial_jobs.hpp"

namespace pq::rt {

// Runs `job` on the blocking pool and awaits it; what it throws is rethrown
// in the awaiting task, as with spawn_blocking.
Task<void> run_blocking_job(std::function<void()> job);
// The same on `line`: on the blocking pool, once every job posted to the
// line before it has run. The line outlives the call.
Task<void> run_serial_job(SerialJobs& line, std::function<void()> job);

// The coroutine behind run_blocking. The pool's job reaches the caller's job
// and the result by address only: g++ 12 destroys coroutine parameters that a
// lambda in the coroutine captured twice.
template <class R>
Task<R> run_blocking_for(std::function<R()> job) {
  if constexpr (std::is_void_v<R>) {
    co_await run_blocking_job([j = &job] { (*j)(); });
  } else {
    std::optional<R> out;
    co_await run_blocking_job([j = &job, o = &out] { o->emplace((*j)()); });
    co_return std::move(*out);
  }
}

// Runs `job` on the blocking pool and hands its result back. Not a coroutine
// itself: the job becomes a std::function before any frame holds it.
template <class F>
auto run_blocking(F&& job) -> Task<std::invoke_result_t<std::decay_t<F>&>> {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  return run_blocking_for<R>(std::function<R()>(std::forward<F>(job)));
}

// The coroutine behind run_serial, by address like run_blocking_for.
template <class R>
Task<R> run_serial_for(SerialJobs& line, std::function<R()> job) {
  if constexpr (std::is_void_v<R>) {
    co_await run_serial_job(line, [j = &job] { (*j)(); });
  } else {
    std::optional<R> out;
    co_await run_serial_job(line, [j = &job, o = &out] { o->emplace((*j)()); });
    co_return std::move(*out);
  }
}

// Runs `job` on `line` and hands its result back.
template <class F>
auto run_serial(SerialJobs& line, F&& job) -> Task<std::invoke_result_t<std::decay_t<F>&>> {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  return run_serial_for<R>(line, std::function<R()>(std::forward<F>(job)));
}

}  // namespace pq::rt
