// The serial job line: jobs run one at a time, in order, and none is lost;
// a task awaits a job of the line and gets its value or its exception.
#include "runtime/serial_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/blocking_job.hpp"

namespace pq::rt {
namespace {

// A job posted just as the line's drain finds nothing left runs all the same:
// the drain that ends must not take it with it.
TEST(SerialJobs, AJobPostedAsTheLineFallsIdleStillRuns) {
  boost::asio::thread_pool pool(2);
  SerialJobs line;
  constexpr int kRounds = 20000;
  std::atomic<int> ran{0};
  int lost_at = -1;
  for (int i = 0; i < kRounds && lost_at < 0; ++i) {
    line.post(pool, [&] { ran.fetch_add(1); });
    // The next post lands while the drain that ran this job is ending.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ran.load() <= i && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    if (ran.load() <= i) lost_at = i;
  }
  EXPECT_EQ(lost_at, -1) << "job " << lost_at << " never ran";
  line.wait_idle();
  pool.join();
}

TEST(SerialJobs, JobsFromManyThreadsRunOneAtATimeInTheirOrder) {
  boost::asio::thread_pool pool(4);
  SerialJobs line;
  std::atomic<int> running{0}, overlaps{0};
  std::vector<std::vector<int>> seen(4);
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i)
        line.post(pool, [&, t, i] {
          if (running.fetch_add(1) != 0) overlaps.fetch_add(1);
          seen[static_cast<std::size_t>(t)].push_back(i);
          running.fetch_sub(1);
        });
    });
  }
  for (auto& p : posters) p.join();
  line.wait_idle();
  EXPECT_EQ(overlaps.load(), 0);
  for (const auto& s : seen) {
    ASSERT_EQ(s.size(), 2000u);
    for (int i = 0; i < 2000; ++i) EXPECT_EQ(s[static_cast<std::size_t>(i)], i);
  }
  pool.join();
}

// A job awaited through the line runs after the jobs posted before it, and
// hands back its value, or its exception to the awaiting task.
TEST(SerialJobs, AnAwaitedJobRunsBehindTheLineAndAnswersItsValueOrItsException) {
  Runtime runtime;
  SerialJobs line;
  std::promise<void> release;
  auto held = release.get_future().share();
  std::atomic<bool> first_done{false};
  line.post(runtime.blocking_pool(), [held, &first_done] {
    held.wait();
    first_done.store(true);
  });
  auto value = [&]() -> Task<std::string> {
    co_return co_await run_serial(line, [&first_done] { return std::string(first_done.load() ? "after" : "before"); });
  };
  auto thrown = [&]() -> Task<std::string> {
    try {
      co_await run_serial(line, []() -> int { throw std::runtime_error("the key store is locked"); });
    } catch (const std::exception& e) {
      co_return e.what();
    }
    co_return "nothing thrown";
  };
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.set_value();
  });
  EXPECT_EQ(runtime.block_on(value()), "after");
  EXPECT_EQ(runtime.block_on(thrown()), "the key store is locked");
  releaser.join();
  line.wait_idle();
}

}  // namespace
}  // namespace pq::rt
