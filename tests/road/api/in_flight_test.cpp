#include "api/in_flight.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "runtime/runtime.hpp"

namespace pq::api {
namespace {

using namespace std::chrono_literals;

// The program ends while a call is on its way and a second one has joined
// it: both tasks are freed with the runtime, though the guard outlives it
// (the sanitizer build reports a leak otherwise), and neither got an answer.
TEST(InFlightGuard, EndingWhileACallIsJoinedLetsGoOfBothTasks) {
  InFlightGuard guard;
  std::atomic<int> started{0};
  std::atomic<int> answered{0};
  {
    rt::Runtime runtime({.worker_threads = 2});
    auto call = [&]() -> rt::Task<void> {
      std::function<rt::Task<ApiResult<std::string>>()> start = [&]() -> rt::Task<ApiResult<std::string>> {
        ++started;
        co_await rt::sleep_for(1h);
        co_return std::string("paid");
      };
      auto r = co_await guard.run<std::string>("payment:1", "pay", "busy", std::move(start));
      ++answered;
    };
    runtime.spawn(call());
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (started.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(started.load(), 1);
    runtime.spawn(call());
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(started.load(), 1) << "the second call joined the first";
  EXPECT_EQ(answered.load(), 0);
  guard.clear();
}

}  // namespace
}  // namespace pq::api
