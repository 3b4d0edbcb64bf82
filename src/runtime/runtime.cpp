/*
 * Runs asio work on a pool of worker threads and gives the process one current runtime and one
 * main thread to post to. The Runtime constructor starts the workers; shutdown joins them first
 * and the blocking pool after them. HeadlessMainLoop keeps posted jobs in a queue under a mutex
 * and runs them on the thread that calls run or run_pending.
 */
#include "runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/log.hpp"
#include "core/panic.hpp"

namespace pq::rt {

namespace {
std::atomic<Runtime*> g_current{nullptr};
std::atomic<MainThread*> g_main{nullptr};

// hardware_concurrency may return 0 when the count is unknown; the result is then 2.
unsigned default_workers() { return std::max(2u, std::thread::hardware_concurrency()); }
}  // namespace

Runtime::Runtime(RuntimeOptions options) : io_(), blocking_(options.blocking_threads ? options.blocking_threads : 1) {
  // The work guard must exist before the threads start, or io_.run() would return at once for lack
  // of work.
  work_.emplace(io_.get_executor());
  unsigned n = options.worker_threads ? options.worker_threads : default_workers();
  for (unsigned i = 0; i < n; ++i) {
    workers_.emplace_back([this, i] {
      set_current_thread_name("pq-worker");
      (void)i;
      io_.run();
    });
  }
  Runtime* expected = nullptr;
  // Only succeeds while no runtime is current, so a second one leaves the first in place.
  g_current.compare_exchange_strong(expected, this);
}

Runtime::~Runtime() {
  shutdown();
  Runtime* self = this;
  g_current.compare_exchange_strong(self, nullptr);
}

// Must be called from outside the workers, since it joins them. A repeated call returns at once.
void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  blocking_.stop();
  blocking_.join();
}

Runtime* Runtime::current() { return g_current.load(); }

// The exception must not be null, as it is rethrown here to learn its type.
void Runtime::report_task_failure(const std::string& name, std::exception_ptr e) {
  std::string what = "non-string payload";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    what = ex.what();
  } catch (...) {
  }
  log::error("panic", "task {} ended by an uncaught exception: {}", name, what);
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// The pointer is not owned: clear it with null before the object goes away.
void set_main_thread(MainThread* main) { g_main = main; }
MainThread* main_thread() { return g_main.load(); }

void post_to_main(std::function<void()> job) {
  if (MainThread* m = g_main.load()) {
    m->post(std::move(job));
  } else {
    log::warn(log::kLibTarget, "[runtime] no main thread: a job was dropped");
  }
}

struct HeadlessMainLoop::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  bool quit = false;
  // A default id equals no running thread, so is_current is false until the loop first runs.
  std::atomic<std::thread::id> owner{};
};

std::shared_ptr<HeadlessMainLoop::State> HeadlessMainLoop::make_state() { return std::make_shared<State>(); }

void HeadlessMainLoop::post(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mu);
    state_->jobs.push_back(std::move(job));
  }
  state_->cv.notify_one();
}

bool HeadlessMainLoop::is_current() const { return state_->owner.load() == std::this_thread::get_id(); }

void HeadlessMainLoop::run() {
  state_->owner = std::this_thread::get_id();
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(state_->mu);
      state_->cv.wait(lock, [&] { return state_->quit || !state_->jobs.empty(); });
      // Quit takes effect only on an empty queue: with two jobs waiting, both run first. Clearing
      // the flag lets run be called again.
      if (state_->jobs.empty()) {
        state_->quit = false;
        return;
      }
      job = std::move(state_->jobs.front());
      state_->jobs.pop_front();
    }
    // Runs without the lock, so a job may itself post or quit.
    job();
  }
}

// Takes the whole queue at once; jobs posted by these jobs wait for the next call.
std::size_t HeadlessMainLoop::run_pending() {
  state_->owner = std::this_thread::get_id();
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(state_->mu);
    jobs.swap(state_->jobs);
  }
  for (auto& j : jobs) j();
  return jobs.size();
}

void HeadlessMainLoop::quit() {
  {
    std::lock_guard lock(state_->mu);
    state_->quit = true;
  }
  state_->cv.notify_all();
}

}  // namespace pq::rt
