#pragma once
// Runs a task to its end on a runtime and gives its value, whatever its type
// (the runtime's block_on needs a default-constructible value; Result is not).
#include <optional>
#include <utility>

#include "runtime/runtime.hpp"

namespace pq::testing {

template <class T>
rt::Task<std::optional<T>> boxed_task(rt::Task<T> task) {
  co_return co_await std::move(task);
}

template <class T>
T run_task(rt::Runtime& runtime, rt::Task<T> task) {
  return std::move(*runtime.block_on(boxed_task(std::move(task))));
}

}  // namespace pq::testing
