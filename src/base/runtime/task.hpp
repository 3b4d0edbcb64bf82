#pragma once
// The task type alone: what a header needs to declare or await coroutines,
// without the pools, timers and the main-thread bridge of runtime.hpp.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace pq::rt {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

using Executor = asio::any_io_executor;

}  // namespace pq::rt
