/*
 * Runs a job on a fresh thread in background mode and joins it; an exception is carried over and
 * rethrown to the caller, as one escaping the thread would terminate the program.
 */
#pragma once
#include <exception>
#include <optional>
#include <thread>
#include <type_traits>

namespace pq::local_storage {

template <class F>
auto run_in_background_thread(F&& job) -> decltype(job()) {
  using R = decltype(job());
  std::optional<R> out;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      BackgroundThreadMode mode;
      out.emplace(job());
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  if (failure) std::rethrow_exception(failure);
  return std::move(*out);
}

}  // namespace pq::local_storage
