#pragma once
// Runs a task to its end on a runtime and gives its value, whatever its type
// (the runtime's block_on needs a default-constructible value; Result is not).
//
// The value is kept by a small task without one, so a unit compiles the
// runtime's blocking run (a spawn, a future and its promise) once, for
// rt::Task<void>, however many kinds of task it runs.
#include <optional>
#include <utility>

#include "runtime/runtime.hpp"

namespace pq::testing {

// A task's value boxed, for a caller that spawns it itself.
template <class T>
rt::Task<std::optional<T>> boxed_task(rt::Task<T> task) {
  co_return co_await std::move(task);
}

template <class T>
rt::Task<void> keep_task_value(rt::Task<T> task, std::optional<T>& out) {
  out.emplace(co_await std::move(task));
}

inline void run_task(rt::Runtime& runtime, rt::Task<void> task) { runtime.block_on(std::move(task)); }

template <class T>
T run_task(rt::Runtime& runtime, rt::Task<T> task) {
  std::optional<T> out;
  run_task(runtime, keep_task_value(std::move(task), out));
  return std::move(*out);
}

}  // namespace pq::testing
