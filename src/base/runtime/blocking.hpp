#pragma once
// File-, registry- and process-heavy command bodies run on the blocking pool
// and are awaited by their command. A body takes its inputs by value and
// returns one value (or Result); a fault inside it (an exception) becomes the
// caller's error text.
#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "core/result.hpp"
#include "runtime/runtime.hpp"

namespace pq::rt {

namespace detail {
template <class T>
struct as_result {
  using type = Result<T>;
};
template <class T, class E>
struct as_result<Result<T, E>> {
  using type = Result<T, E>;
};
}  // namespace detail

// Runs `body` on the blocking pool. A body that throws gives the error
// `failure` with the fault's description in place of "{}" (for example
// "Failed to read local storage: {}").
template <class F>
auto run_blocking_body(F body, std::string failure)
    -> rt::Task<typename detail::as_result<std::invoke_result_t<F&>>::type> {
  // The body stays in this task's frame; the pool thread only borrows it.
  F* borrowed = &body;
  std::optional<std::string> fault;
  try {
    co_return co_await rt::spawn_blocking([borrowed] { return (*borrowed)(); });
  } catch (const std::exception& e) {
    fault = e.what();
  }
  co_return err(fmt::format(fmt::runtime(failure), *fault));
}

// Counters of files and bytes stop at their maximum instead of wrapping.
template <class T>
constexpr T saturating_add(T a, T b) {
  static_assert(std::is_unsigned_v<T>);
  return a > std::numeric_limits<T>::max() - b ? std::numeric_limits<T>::max() : T(a + b);
}
constexpr std::uint32_t saturate_u32(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

}  // namespace pq::rt
