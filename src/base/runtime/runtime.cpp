#include "runtime/runtime.hpp"

#include "runtime/blocking_job.hpp"
#include "runtime/sync.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

#include "core/log.hpp"
#include "core/panic.hpp"

namespace pq::rt {

namespace {
std::atomic<Runtime*> g_current{nullptr};
std::atomic<MainThread*> g_main{nullptr};

unsigned default_workers() { return std::max(2u, std::thread::hardware_concurrency()); }
}  // namespace

struct Runtime::Worker {
  // A loop that one thread runs: its scheduler keeps what that thread posts
  // in the thread's own queue and never signals another thread.
  struct Loop : asio::io_context {
    Loop() : asio::io_context(1) {}
    using asio::io_context::shutdown;
  };

  explicit Worker(Runtime* owner) : owner(owner), work(loop.get_executor()) {}

  // The loops of one runtime, ended together.
  struct Loops {
    std::vector<Loop*> all;
    bool dropped = false;
  };

  // The first worker to go (the runtime's blocking pool has gone before it)
  // drops the queued work of every loop before any loop's services go away:
  // a task left on one loop may own timers or sockets of another. A dropped
  // wait hands its task back to the task's own loop to be freed there, so a
  // second round frees what the first one handed over (a single loop does
  // the same when it ends).
  ~Worker() {
    if (std::exchange(loops->dropped, true)) return;
    for (int round = 0; round < 2; ++round)
      for (Loop* l : loops->all) l->shutdown();
  }

  Runtime* owner;
  std::shared_ptr<Loops> loops;
  // Tasks started here by spawn or block_on and not yet ended.
  std::atomic<std::size_t> tasks{0};
  Loop loop;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::thread thread;
};

namespace {
// The runtime and loop of a task thread.
thread_local Runtime* t_owner = nullptr;
thread_local asio::io_context* t_loop = nullptr;
}  // namespace

Runtime::Runtime(RuntimeOptions options) : blocking_(options.blocking_threads ? options.blocking_threads : 1) {
  unsigned n = options.worker_threads ? options.worker_threads : default_workers();
  workers_.reserve(n);
  auto loops = std::make_shared<Worker::Loops>();
  for (unsigned i = 0; i < n; ++i) {
    workers_.push_back(std::make_unique<Worker>(this));
    workers_.back()->loops = loops;
    loops->all.push_back(&workers_.back()->loop);
  }
  for (auto& w : workers_) {
    w->thread = std::thread([w = w.get()] {
      set_current_thread_name("pq-worker");
      t_owner = w->owner;
      t_loop = &w->loop;
      w->loop.run();
      t_owner = nullptr;
      t_loop = nullptr;
    });
  }
  Runtime* expected = nullptr;
  g_current.compare_exchange_strong(expected, this);
}

namespace detail {

// Every wait queue of the process, linked through the queues themselves.
// Lock order: this lock first, then a queue's own.
// The links are kept inverted, as no address: to the leak checker a frame
// lost with a queue inside must not look held by the list of all queues.
struct ParkedWaits {
  std::mutex mu;
  std::uintptr_t first = hide(nullptr);

  // Never destroyed: a queue may go during exit after any static object.
  static ParkedWaits& all() {
    static ParkedWaits* queues = new ParkedWaits;
    return *queues;
  }
  static std::uintptr_t hide(WaitQueue* q) { return ~reinterpret_cast<std::uintptr_t>(q); }
  static WaitQueue* reveal(std::uintptr_t link) { return reinterpret_cast<WaitQueue*>(~link); }

  void link(WaitQueue* q) {
    std::lock_guard lock(mu);
    q->prev_ = hide(nullptr);
    q->next_ = first;
    if (WaitQueue* next = reveal(first)) next->prev_ = hide(q);
    first = hide(q);
  }
  void unlink(WaitQueue* q) {
    std::lock_guard lock(mu);
    if (WaitQueue* prev = reveal(q->prev_))
      prev->next_ = q->next_;
    else
      first = q->next_;
    if (WaitQueue* next = reveal(q->next_)) next->prev_ = q->prev_;
  }
  std::deque<Waiter> take(const asio::execution_context& loop) {
    std::deque<Waiter> out;
    std::lock_guard lock(mu);
    for (WaitQueue* q = reveal(first); q; q = reveal(q->next_)) {
      std::lock_guard own(q->guard_);
      auto& ws = q->waiters_;
      for (auto it = ws.begin(); it != ws.end();) {
        if (&asio::query(it->home, asio::execution::context) == &loop) {
          out.push_back(std::move(*it));
          it = ws.erase(it);
        } else {
          ++it;
        }
      }
    }
    return out;
  }
};

WaitQueue::WaitQueue(std::mutex& guard) : guard_(guard) { ParkedWaits::all().link(this); }
WaitQueue::~WaitQueue() { ParkedWaits::all().unlink(this); }

std::deque<Waiter> take_parked_waiters(const asio::execution_context& loop) { return ParkedWaits::all().take(loop); }

}  // namespace detail

Runtime::~Runtime() {
  shutdown();
  Runtime* self = this;
  g_current.compare_exchange_strong(self, nullptr);
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  for (auto& w : workers_) {
    w->work.reset();
    w->loop.stop();
  }
  for (auto& w : workers_)
    if (w->thread.joinable()) w->thread.join();
  blocking_.stop();
  blocking_.join();
  // A task waiting on a channel, semaphore or lock is held only by the
  // waiter parked there, and that object may be one of the task's own
  // locals, or may outlive the loops. Letting go of the waiters hands each
  // task to its own loop, which frees it when the loops end (~Worker).
  for (auto& w : workers_) detail::take_parked_waiters(w->loop).clear();
}

Executor Runtime::executor() {
  if (t_owner == this) return t_loop->get_executor();
  return least_busy().loop.get_executor();
}

Runtime::Worker& Runtime::least_busy() {
  Worker* best = workers_.front().get();
  std::size_t fewest = best->tasks.load(std::memory_order_relaxed);
  for (auto& w : workers_) {
    if (fewest == 0) break;
    const std::size_t n = w->tasks.load(std::memory_order_relaxed);
    if (n < fewest) {
      fewest = n;
      best = w.get();
    }
  }
  return *best;
}

Runtime::Slot Runtime::take_slot() {
  Worker& w = least_busy();
  w.tasks.fetch_add(1, std::memory_order_relaxed);
  return {w.loop.get_executor(), &w.tasks};
}

Runtime* Runtime::current() { return g_current.load(); }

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
      if (state_->jobs.empty()) {
        state_->quit = false;
        return;
      }
      job = std::move(state_->jobs.front());
      state_->jobs.pop_front();
    }
    job();
  }
}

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

Task<void> run_blocking_job(std::function<void()> job) { return spawn_blocking(std::move(job)); }

Task<void> run_serial_job(SerialJobs& line, std::function<void()> job) {
  Runtime* rt = Runtime::current();
  auto target = [rt, l = &line](auto step) {
    auto shared = std::make_shared<decltype(step)>(std::move(step));
    l->post(rt->blocking_pool(), [shared] { (*shared)(); });
  };
  return detail::run_on(target, std::move(job));
}

}  // namespace pq::rt
