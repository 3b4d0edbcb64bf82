/*
 * Holds what the local-storage worker and its callers share: a wake-up signal, the worker's
 * status, the requested and running size keys, and the on/off switch. Callers add keys and then
 * notify, so that the worker finds them when its wait ends. The signal has a mutex of its own,
 * apart from the one guarding the status and sets. The free functions build statuses, send the two
 * events and drop cached size rows.
 */
#include "local_storage/state.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cache_db/external_games.hpp"
#include "game_folders/path_keys.hpp"
#include "runtime/sync.hpp"

namespace pq::local_storage {

namespace asio = boost::asio;

// One wait in progress: its timer, and the resumption of the waiting task.
struct WakeSignal::Waiting : std::enable_shared_from_this<WakeSignal::Waiting> {
  explicit Waiting(rt::Executor exec, std::chrono::steady_clock::duration timeout) : timer(exec, timeout) {}
  asio::steady_timer timer;
};

WakeSignal::WakeSignal() = default;
WakeSignal::~WakeSignal() = default;

void WakeSignal::notify() {
  std::lock_guard lock(mu_);
  if (auto waiting = waiting_.lock()) {
    // The wait in progress takes this wake-up.
    waiting->timer.cancel();
    // Cleared at once, so a second notify() before the cancelled handler has run stores a permit
    // instead of being spent on the same wait.
    waiting_.reset();
  } else {
    permit_ = true;
  }
}

rt::Task<void> WakeSignal::wait_for(std::chrono::steady_clock::duration timeout) {
  auto exec = co_await asio::this_coro::executor;
  auto waiting = std::make_shared<Waiting>(exec, timeout);
  // Only trivially destructible captures: g++ 12 destroys a closure inside a
  // co_await expression twice. `waiting` lives in this frame until the end.
  auto park = [this, raw = waiting.get()](rt::detail::Waiter& w) {
    // The handler's copy of this pointer keeps the timer alive until the handler has run, since
    // waiting_ is only a weak reference.
    auto waiting = raw->shared_from_this();
    std::lock_guard lock(mu_);
    // A stored permit is used up here and no timer is started; `w` is left unmoved in this case.
    if (permit_) {
      permit_ = false;
      return true;
    }
    waiting_ = waiting;
    // The timer's own wait and the cancel of notify() both run under mu_, so
    // the timer is never used from two threads at once.
    waiting->timer.async_wait([this, waiting, w = std::move(w)](const boost::system::error_code&) mutable {
      {
        std::lock_guard lock(mu_);
        // Only this wait's own registration is cleared: notify() may already have emptied it. The
        // error code is ignored because timeout and cancel end the wait alike.
        if (waiting_.lock() == waiting) waiting_.reset();
      }
      // Runs after the lock is released, because the resumed task may call into this signal again
      // and mu_ is not recursive.
      rt::detail::wake(std::move(w));
    });
    return false;
  };
  co_await rt::detail::wait_until_woken(std::move(park));
}

void LocalStorageState::set_status(WorkerStatus status) {
  std::lock_guard lock(mu_);
  status_ = std::move(status);
}

WorkerStatus LocalStorageState::status_snapshot() const {
  std::lock_guard lock(mu_);
  return status_;
}

std::set<std::string> LocalStorageState::requested_snapshot() const {
  std::lock_guard lock(mu_);
  return requested_;
}

bool LocalStorageState::clear_requested(const std::string& size_key) {
  std::lock_guard lock(mu_);
  return requested_.erase(size_key) > 0;
}

void LocalStorageState::restore_requested(const std::string& size_key) {
  std::lock_guard lock(mu_);
  requested_.insert(size_key);
}

// With "a" and "b" running before and "b" and "c" now, "a" is requested and "c" is not. The first
// call requests nothing, as running_ is still empty. No wake-up is sent.
void LocalStorageState::set_running(std::set<std::string> running) {
  std::lock_guard lock(mu_);
  for (const auto& key : running_)
    if (!running.contains(key)) requested_.insert(key);
  running_ = std::move(running);
}

void LocalStorageState::request_measure(const std::vector<std::string>& size_keys) {
  {
    // The inner scope ends before notify(), so mu_ is not held while the signal takes its own
    // mutex.
    std::lock_guard lock(mu_);
    requested_.insert(size_keys.begin(), size_keys.end());
  }
  wake_.notify();
}

void LocalStorageState::set_enabled(bool enabled) {
  // The exchange reads and sets in one step, so of two simultaneous calls that switch on, just one
  // sees the change and wakes the worker.
  const bool was = enabled_.exchange(enabled);
  if (enabled && !was) wake_.notify();
}

std::string status_time_text(UtcTime t) { return format_rfc3339(t, UtcSuffix::PlusZero, FractionDigits::Auto); }

WorkerStatus idle_status(UtcTime checked_at) {
  WorkerStatus s;
  s.checked_at = status_time_text(checked_at);
  return s;
}

WorkerStatus measuring_status(std::string key, std::uint32_t remaining) {
  WorkerStatus s;
  s.phase = WorkerPhase::Measuring;
  s.remaining = remaining;
  s.current_key = std::move(key);
  return s;
}

WorkerStatus paused_status(PauseReason reason, std::optional<std::string> running_title, std::uint32_t remaining) {
  WorkerStatus s;
  s.phase = WorkerPhase::Paused;
  s.reason = reason;
  s.running_title = std::move(running_title);
  s.remaining = remaining;
  return s;
}

void emit_local_storage_changed(EventSink& events) { (void)events::emit(events, kLocalStorageChanged, {}); }

void emit_local_storage_removed(EventSink& events, const GameFolder& folder) {
  (void)events::emit(events, kLocalStorageRemoved, LocalStorageRemoved{folder.key, folder.source});
}

void invalidate_install_size(LocalStorageState* state, const Result<cache_db::LocalCache>& cache,
                             const std::filesystem::path& install_folder) {
  if (!state) return;
  if (cache.ok()) {
    const std::string folder_key = game_folders::path_key_text(install_folder);
    std::vector<std::string> again;
    // A failed load counts as no rows. Several rows may match, because paths are compared in their
    // comparison form and not as stored.
    for (const auto& row : cache_db::load_install_sizes(*cache).value_or({})) {
      if (game_folders::path_key_text(row.install_path) != folder_key) continue;
      (void)cache_db::delete_install_size(*cache, row.item_key);
      // Requested even if the delete above failed, so a stale row is measured again as well.
      again.push_back(row.item_key);
    }
    if (!again.empty()) state->request_measure(again);
  }
  state->wake().notify();
}

void forget_install_size(const Result<cache_db::LocalCache>& cache, std::string_view size_key) {
  if (cache.ok()) (void)cache_db::delete_install_size(*cache, size_key);
}

}  // namespace pq::local_storage
