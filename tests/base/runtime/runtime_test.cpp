#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/detached.hpp>

#include "runtime/sync.hpp"

namespace pq::rt {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, BlockOnReturnsTheTaskValueAndRethrows) {
  Runtime rt({.worker_threads = 2});
  auto answer = []() -> Task<int> { co_return 42; };
  EXPECT_EQ(rt.block_on(answer()), 42);
  auto fails = []() -> Task<int> {
    throw std::runtime_error("nope");
    co_return 0;
  };
  EXPECT_THROW(rt.block_on(fails()), std::runtime_error);
}

TEST(Runtime, SpawnedTaskFailureEndsOnlyThatTask) {
  Runtime rt({.worker_threads = 2});
  auto failing = []() -> Task<void> {
    throw std::runtime_error("task failure");
    co_return;
  };
  rt.spawn(failing());
  auto after = []() -> Task<int> {
    co_await sleep_for(5ms);
    co_return 7;
  };
  EXPECT_EQ(rt.block_on(after()), 7);
}

TEST(Runtime, SpawnBlockingRunsOffTheWorkersAndPropagates) {
  Runtime rt({.worker_threads = 2, .blocking_threads = 2});
  auto body = []() -> Task<bool> {
    auto worker = std::this_thread::get_id();
    auto blocking = co_await spawn_blocking([] { return std::this_thread::get_id(); });
    int v = co_await spawn_blocking([] { return 5; });
    co_await spawn_blocking([] {});
    bool threw = false;
    try {
      co_await spawn_blocking([]() -> int { throw std::logic_error("in pool"); });
    } catch (const std::logic_error& e) {
      threw = std::string(e.what()) == "in pool";
    }
    co_return blocking != worker&& v == 5 && threw;
  };
  EXPECT_TRUE(rt.block_on(body()));
}

// A task keeps its thread across timers, posts, blocking-pool trips and
// waits on another task; an executor asked for on a task thread is that
// thread's own.
TEST(Runtime, ATaskStaysOnItsThread) {
  Runtime rt({.worker_threads = 4, .blocking_threads = 2});
  auto body = [&rt]() -> Task<bool> {
    const auto home = std::this_thread::get_id();
    bool same = true;
    for (int i = 0; i < 20; ++i) {
      co_await sleep_for(std::chrono::microseconds(100 * (i % 3)));
      same = same && std::this_thread::get_id() == home;
      co_await asio::post(rt.executor(), asio::use_awaitable);
      same = same && std::this_thread::get_id() == home;
      co_await spawn_blocking([] {});
      same = same && std::this_thread::get_id() == home;
      Channel<int> answer(1);
      auto other = [](Channel<int>& c) -> Task<void> {
        co_await sleep_for(100us);
        co_await c.send(1);
      };
      rt.spawn(other(answer));
      co_await answer.receive();
      same = same && std::this_thread::get_id() == home;
    }
    co_return same;
  };
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(rt.block_on(body()));
}

// Tasks started one after another run side by side on every task thread:
// each waits, holding its thread, until all of them run at once.
TEST(Runtime, SpawnedTasksSpreadOverEveryThread) {
  for (unsigned threads : {1u, 2u, 4u}) {
    Runtime rt({.worker_threads = threads});
    std::atomic<unsigned> arrived{0};
    std::atomic<unsigned> met{0};
    std::mutex mu;
    std::set<std::thread::id> ids;
    auto probe = [&]() -> Task<void> {
      {
        std::lock_guard lock(mu);
        ids.insert(std::this_thread::get_id());
      }
      ++arrived;
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (arrived.load() < threads && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      if (arrived.load() >= threads) ++met;
      co_return;
    };
    for (unsigned i = 0; i < threads; ++i) rt.spawn(probe());
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (met.load() < threads && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(met.load(), threads) << threads << " threads";
    std::lock_guard lock(mu);
    EXPECT_EQ(ids.size(), threads) << threads << " threads";
  }
}

// A task left waiting when the runtime ends may own timers of other
// threads' loops: ending the runtime frees them all, whichever loop goes first.
TEST(Runtime, EndsWithTasksHoldingTimersOfOtherThreads) {
  for (int order = 0; order < 2; ++order) {
    std::atomic<int> waiting{0};
    {
      Runtime rt({.worker_threads = 2});
      Executor first = rt.executor();
      Executor second = rt.executor();
      rt.spawn(sleep_for(1h));  // the next executor is the other thread's
      Executor other = rt.executor();
      if (order) std::swap(first, other);
      auto idle = std::make_shared<asio::steady_timer>(first);
      auto waited = std::make_shared<asio::steady_timer>(other, std::chrono::hours(1));
      auto wait = [](std::shared_ptr<asio::steady_timer> /*held*/, std::shared_ptr<asio::steady_timer> t,
                     std::atomic<int>& w) -> Task<void> {
        ++w;
        co_await t->async_wait(asio::use_awaitable);
      };
      asio::co_spawn(second, wait(std::move(idle), std::move(waited), waiting), asio::detached);
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (waiting.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(waiting.load(), 1);
  }
}

// A task whose blocking job never started when the runtime ends is freed
// with the runtime's loops, which outlive the blocking pool.
TEST(Runtime, EndsWithTasksWaitingForBlockingJobsThatNeverRan) {
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> started{0};
  std::thread opener;
  {
    Runtime rt({.worker_threads = 2, .blocking_threads = 1});
    auto hold = [&]() -> Task<void> {
      auto job = [&started, open] {
        ++started;
        open.wait();
      };
      co_await spawn_blocking(std::move(job));
    };
    auto queued = [&]() -> Task<void> {
      ++started;
      co_await spawn_blocking([] {});
    };
    rt.spawn(hold());
    rt.spawn(queued());
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (started.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    // The pool's one thread is held until the runtime has begun to stop.
    opener = std::thread([&gate] {
      std::this_thread::sleep_for(200ms);
      gate.set_value();
    });
  }
  opener.join();
  EXPECT_EQ(started.load(), 2);
}

// A task left waiting on a channel, semaphore or lock it owns itself (one
// of its own locals) when the runtime ends is freed with the runtime: the
// waiter parked in that object must not keep the task's frame alive. The
// channel's senders here are dropped with the runtime without ever sending.
TEST(Runtime, EndsWithTasksWaitingOnTheirOwnChannelsAndLocks) {
  struct Counted {
    std::atomic<int>* alive;
    explicit Counted(std::atomic<int>* a) : alive(a) { ++*alive; }
    Counted(const Counted&) = delete;
    ~Counted() { --*alive; }
  };
  std::atomic<int> alive{0};
  std::atomic<int> parked{0};
  {
    Runtime rt({.worker_threads = 3});
    auto never_sends = [](std::shared_ptr<Channel<int>> /*held*/) -> Task<void> { co_await sleep_for(1h); };
    auto on_channel = [&]() -> Task<void> {
      Counted counted(&alive);
      auto results = std::make_shared<Channel<int>>();
      Runtime::current()->spawn(never_sends(results));
      ++parked;
      co_await results->receive();
    };
    auto on_full_channel = [&]() -> Task<void> {
      Counted counted(&alive);
      Channel<int> full(1);
      full.try_send(1);
      ++parked;
      co_await full.send(2);
    };
    auto on_semaphore = [&]() -> Task<void> {
      Counted counted(&alive);
      AsyncSemaphore none(0);
      ++parked;
      co_await none.acquire();
    };
    auto on_lock = [&]() -> Task<void> {
      Counted counted(&alive);
      AsyncMutex mu;
      auto held = mu.try_lock();
      ++parked;
      co_await mu.lock();
    };
    for (int i = 0; i < 3; ++i) {
      rt.spawn(on_channel());
      rt.spawn(on_full_channel());
      rt.spawn(on_semaphore());
      rt.spawn(on_lock());
    }
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (parked.load() < 12 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(parked.load(), 12);
    EXPECT_EQ(alive.load(), 12);
  }
  EXPECT_EQ(alive.load(), 0) << "every waiting task's frame is freed with the runtime";
}

// A waiter parked in a channel that outlives the runtime is let go when the
// runtime ends, not when the channel goes later (its loop is gone by then).
TEST(Runtime, EndsBeforeAChannelItsTaskWaitsOn) {
  std::atomic<int> parked{0};
  bool resumed = false;
  auto outlives = std::make_unique<Channel<int>>();
  {
    Runtime rt({.worker_threads = 2});
    auto waits = [&]() -> Task<void> {
      ++parked;
      co_await outlives->receive();
      resumed = true;
    };
    rt.spawn(waits());
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (parked.load() < 1 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(outlives->try_send(1));
  outlives.reset();
  EXPECT_FALSE(resumed);
}

TEST(AsyncMutex, SerialisesCriticalSectionsThatAwait) {
  Runtime rt({.worker_threads = 4});
  AsyncMutex mu;
  std::atomic<int> inside{0}, max_inside{0}, done{0};
  auto worker = [&]() -> Task<void> {
    for (int i = 0; i < 20; ++i) {
      auto guard = co_await mu.lock();
      int now = ++inside;
      max_inside = std::max(max_inside.load(), now);
      co_await sleep_for(100us);
      --inside;
    }
    ++done;
  };
  for (int i = 0; i < 8; ++i) rt.spawn(worker());
  auto wait_all = [&]() -> Task<void> {
    while (done < 8) co_await sleep_for(1ms);
  };
  rt.block_on(wait_all());
  EXPECT_EQ(max_inside, 1);
  EXPECT_TRUE(mu.try_lock().has_value());
}

TEST(AsyncSemaphore, LimitsConcurrencyAndHandsPermitsInOrder) {
  Runtime rt({.worker_threads = 4});
  AsyncSemaphore sem(3);
  std::atomic<int> inside{0}, max_inside{0}, done{0};
  auto limited = [&]() -> Task<void> {
    auto permit = co_await sem.acquire();
    int now = ++inside;
    max_inside = std::max(max_inside.load(), now);
    co_await sleep_for(1ms);
    --inside;
    ++done;
  };
  for (int t = 0; t < 10; ++t) rt.spawn(limited());
  auto wait_ten = [&]() -> Task<void> {
    while (done < 10) co_await sleep_for(1ms);
  };
  rt.block_on(wait_ten());
  EXPECT_LE(max_inside, 3);  // how many got in at once depends on the machine's load
  EXPECT_GE(max_inside, 1);
  EXPECT_EQ(sem.available(), 3u);

  // Waiters are served in arrival order.
  AsyncSemaphore one(1);
  auto held = one.try_acquire();
  ASSERT_TRUE(held);
  std::vector<int> order;
  std::mutex order_mu;
  std::atomic<int> finished{0};
  auto queued = [&](int i) -> Task<void> {
    auto p = co_await one.acquire();
    {
      std::lock_guard lock(order_mu);
      order.push_back(i);
    }
    ++finished;
  };
  // Each waiter is parked before the next one starts, so arrival order is known.
  for (int i = 0; i < 4; ++i) {
    rt.spawn(queued(i));
    while (one.waiting() != static_cast<std::size_t>(i + 1)) std::this_thread::sleep_for(1ms);
  }
  held->release();
  auto wait_four = [&]() -> Task<void> {
    while (finished < 4) co_await sleep_for(1ms);
  };
  rt.block_on(wait_four());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Channel, DeliversInOrderAndDrainsAfterClose) {
  Runtime rt({.worker_threads = 2});
  Channel<int> ch;
  auto producer = [&]() -> Task<void> {
    for (int i = 0; i < 100; ++i) co_await ch.send(i);
    ch.close();
  };
  auto consumer = [&]() -> Task<std::vector<int>> {
    std::vector<int> got;
    while (auto v = co_await ch.receive()) got.push_back(*v);
    co_return got;
  };
  rt.spawn(producer());
  auto sum = rt.block_on(consumer());
  ASSERT_EQ(sum.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(sum[i], i);
  EXPECT_FALSE(ch.try_send(1));
  EXPECT_FALSE(rt.block_on(ch.send(2)));
}

TEST(Channel, BoundedSendWaitsForRoom) {
  Runtime rt({.worker_threads = 2});
  Channel<int> ch(2);
  EXPECT_TRUE(ch.try_send(1));
  EXPECT_TRUE(ch.try_send(2));
  EXPECT_FALSE(ch.try_send(3));
  std::atomic<bool> third_sent{false};
  auto third = [&]() -> Task<void> {
    co_await ch.send(3);
    third_sent = true;
  };
  rt.spawn(third());
  rt.block_on(sleep_for(10ms));
  EXPECT_FALSE(third_sent);
  EXPECT_EQ(ch.try_receive(), 1);
  auto wait_third = [&]() -> Task<void> {
    while (!third_sent) co_await sleep_for(1ms);
  };
  rt.block_on(wait_third());
  EXPECT_EQ(ch.try_receive(), 2);
  EXPECT_EQ(ch.try_receive(), 3);
  EXPECT_FALSE(ch.try_receive());
}

TEST(MainThread, RunOnMainExecutesThereAndReturns) {
  Runtime rt({.worker_threads = 2});
  HeadlessMainLoop loop;
  set_main_thread(&loop);
  auto main_id = std::this_thread::get_id();
  std::atomic<bool> ran_on_main{false};
  std::atomic<int> result{0};
  auto task = [&]() -> Task<void> {
    int v = co_await run_on_main([&] {
      ran_on_main = std::this_thread::get_id() == main_id && main_thread()->is_current();
      return 9;
    });
    result = v;
    loop.quit();
  };
  rt.spawn(task());
  loop.run();
  set_main_thread(nullptr);
  EXPECT_TRUE(ran_on_main);
  // The task finishes on the runtime after the main-thread job.
  rt.block_on(sleep_for(5ms));
  EXPECT_EQ(result, 9);
}

// A runtime that ends takes its tasks' waiters out of every queue, also from
// between the waiters of another runtime's loops; the queue closes up over
// the gap by moving the waiters after it, each keeping its own task.
TEST(WaitQueue, WaitersTakenFromBetweenOthersLeaveTheRestWhole) {
  asio::io_context mine, other;
  std::mutex guard;
  std::vector<std::string> ran;
  {
    detail::WaitQueue queue(guard);
    auto waiter = [&](asio::io_context& loop, std::string name) {
      return detail::Waiter{loop.get_executor(),
                            asio::any_completion_handler<void()>([&ran, name] { ran.push_back(name); })};
    };
    {
      std::lock_guard lock(guard);
      queue.push_back(waiter(other, "first"));
      queue.push_back(waiter(mine, "mine"));
      queue.push_back(waiter(other, "second"));
      queue.push_back(waiter(other, "third"));
    }
    auto taken = detail::take_parked_waiters(mine);
    ASSERT_EQ(taken.size(), 1u);
    std::move(taken.front().resume)();
    std::lock_guard lock(guard);
    ASSERT_EQ(queue.size(), 3u);
    while (!queue.empty()) std::move(queue.pop_front().resume)();
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"mine", "first", "second", "third"}));

  // A waiter moved onto another lets go of the task it held and holds the
  // moved one's.
  detail::Waiter a{mine.get_executor(), asio::any_completion_handler<void()>([&ran] { ran.push_back("a"); })};
  detail::Waiter b{other.get_executor(), asio::any_completion_handler<void()>([&ran] { ran.push_back("b"); })};
  a = std::move(b);
  std::move(a.resume)();
  EXPECT_EQ(ran.back(), "b");
  EXPECT_EQ(&asio::query(a.home, asio::execution::context), &other);
}

}  // namespace
}  // namespace pq::rt
