#pragma once
// Jobs run one at a time, in the order they were posted, on a thread pool
// (the blocking pool, mostly): work that must keep an order or not overlap
// itself without holding a thread of its own. A drain is posted when a job
// comes to an idle line and runs until the line is empty again, so a steady
// stream of jobs costs no wake-up each. Jobs left when the pool stops are
// dropped unrun, and the line counts as idle then.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace pq::rt {

class SerialJobs {
 public:
  SerialJobs() = default;
  // Waits for the jobs posted so far: what they touch may go with the owner.
  ~SerialJobs() { wait_idle(); }
  SerialJobs(const SerialJobs&) = delete;
  SerialJobs& operator=(const SerialJobs&) = delete;

  void post(boost::asio::thread_pool& pool, std::function<void()> job) {
    std::lock_guard lock(line_->mu);
    line_->jobs.push_back(std::move(job));
    if (line_->draining) return;
    line_->draining = true;
    boost::asio::post(pool, [drain = Drain{line_}]() mutable { drain.run(); });
  }

  // Blocks until the jobs posted so far are done.
  void wait_idle() {
    std::unique_lock lock(line_->mu);
    line_->idle.wait(lock, [this] { return !line_->draining; });
  }

 private:
  struct Line {
    std::mutex mu;
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs;
    bool draining = false;
  };

  // Ends the drain whether it ran or was dropped with the pool. A drain that
  // ran ends the line's draining itself, under the lock that saw no job left:
  // a job posted after that starts a drain of its own, and one posted before
  // it is run here. Only a drain dropped unrun drops the jobs.
  struct Drain {
    std::shared_ptr<Line> line;
    bool ran = false;
    explicit Drain(std::shared_ptr<Line> l) : line(std::move(l)) {}
    Drain(Drain&& other) noexcept : line(std::move(other.line)), ran(other.ran) {}
    Drain& operator=(Drain&&) = delete;
    ~Drain() {
      if (!line || ran) return;
      std::lock_guard lock(line->mu);
      line->jobs.clear();
      line->draining = false;
      line->idle.notify_all();
    }
    void run() {
      std::unique_lock lock(line->mu);
      while (!line->jobs.empty()) {
        auto job = std::move(line->jobs.front());
        line->jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // what it holds goes outside the lock
        lock.lock();
      }
      ran = true;
      line->draining = false;
      line->idle.notify_all();
    }
  };

  std::shared_ptr<Line> line_ = std::make_shared<Line>();
};

}  // namespace pq::rt
