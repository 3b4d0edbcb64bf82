// The serial job line: jobs run one at a time, in order, and none is lost.
#include "runtime/serial_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace pq::rt
