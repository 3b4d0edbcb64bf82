#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/runtime.hpp"

namespace pq::local_storage {

// Runs `job` on the blocking pool and awaits it; what it throws is rethrown
// in the awaiting task, as with rt::spawn_blocking. Every blocking step here
// goes through this one hand-over to the pool and back, generated once
// in a unit however many jobs it runs.
inline rt::Task<void> run_blocking_job(std::function<void()> job) { return rt::spawn_blocking(std::move(job)); }

// The coroutine behind run_blocking. The pool's lambda reaches the job and
// the result by address only: g++ 12 destroys coroutine parameters that a
// lambda in the coroutine captured twice.
template <class R>
rt::Task<R> run_blocking_for(std::function<R()> job) {
  if constexpr (std::is_void_v<R>) {
    co_await run_blocking_job([j = &job] { (*j)(); });
  } else {
    std::optional<R> out;
    co_await run_blocking_job([j = &job, o = &out] { o->emplace((*j)()); });
    co_return std::move(*out);
  }
}

// The same for a job with a result, which is handed back. Not a coroutine
// itself: the job becomes a std::function before any frame holds it.
template <class F>
auto run_blocking(F&& job) -> rt::Task<std::invoke_result_t<std::decay_t<F>&>> {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  return run_blocking_for<R>(std::function<R()>(std::forward<F>(job)));
}

}  // namespace pq::local_storage
