#pragma once
// A thread on a stack of a size of its own, joined when dropped. For work
// whose stack need differs from the default (as large as the main thread's
// may grow): a deep call chain that needs more, or many short-lived helpers
// that need little (the C library keeps the stacks of ended threads for the
// next ones only up to some tens of megabytes in all).
//   StackThread worker(1u << 20, [&] { read_on(reader); });
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <system_error>
#include <utility>

namespace pq {

class StackThread {
 public:
  // Throws std::system_error when the thread cannot be made.
  StackThread(std::size_t stack_bytes, std::function<void()> run) : run_(std::move(run)) {
    pthread_attr_t attr;
    if (const int e = ::pthread_attr_init(&attr)) throw std::system_error(e, std::generic_category(), "thread");
    ::pthread_attr_setstacksize(&attr, stack_bytes);
    const int e = ::pthread_create(&id_, &attr, &StackThread::start, this);
    ::pthread_attr_destroy(&attr);
    if (e) throw std::system_error(e, std::generic_category(), "thread");
  }
  StackThread(const StackThread&) = delete;
  StackThread& operator=(const StackThread&) = delete;
  ~StackThread() { ::pthread_join(id_, nullptr); }

 private:
  static void* start(void* self) {
    static_cast<StackThread*>(self)->run_();
    return nullptr;
  }
  std::function<void()> run_;
  pthread_t id_{};
};

}  // namespace pq
