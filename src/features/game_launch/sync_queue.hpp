#pragma once
// The SDK sync queue: play-session reports and achievement unlocks that could
// not reach the backend, kept in the key-value file "sdk-sync-queue.json"
// under "play_session_flushes". Every load-change-save runs under one lock,
// so two passes never overwrite each other's change, and an entry leaves the
// file only once it was sent or finally refused.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/clock.hpp"
#include "game_launch/records.hpp"

namespace pq::fw {
class Store;
}

namespace pq::game_launch {

inline constexpr std::string_view kSyncQueueFile = "sdk-sync-queue.json";
inline constexpr std::string_view kSyncQueueKey = "play_session_flushes";
// A stored queue value that no longer reads is kept under this key followed
// by the time it was found, before the next save replaces it.
inline constexpr std::string_view kUnreadableQueuePrefix = "play_session_flushes.unreadable.";
// The longest an unlock waits in the queue.
inline constexpr std::int64_t kUnlockMaxAgeSecs = 2'592'000;
inline constexpr std::string_view kSyncQueueLogTarget = "pylora_quenfel_desktop_lib::sync_queue";

// An unlock queued `queued_at` is over 30 days old at `now` (both Unix
// seconds; the difference saturates).
bool unlock_expired(const AchievementUnlock& unlock, std::int64_t now);

class SyncQueue {
 public:
  explicit SyncQueue(const Clock& clock = SystemClock::instance()) : clock_(clock) {}

  // Without a store file the queue reads empty and keeps nothing.
  void attach(std::shared_ptr<fw::Store> store);

  QueueState load() const;
  void save(const QueueState& queue);

  // Merges into the queued report of the same session, or appends.
  void queue_play_session_flush(PlaySessionFlush flush);
  // Drops expired unlocks, then appends the unlock unless the same one (user,
  // public key, key) is queued; always saves.
  void queue_achievement_unlock(AchievementUnlock unlock, std::int64_t now);

  // The replay's start: drops expired unlocks (saving only when one went)
  // and gives what is queued.
  QueueState begin_replay(std::int64_t now);
  // A report that was sent or finally refused leaves the queue. When the
  // queued entry took a newer report meanwhile, only the samples sent leave.
  void settle_play_session_flush(const PlaySessionFlush& sent);
  // An unlock that was sent or finally refused leaves the queue.
  void settle_achievement_unlock(const AchievementUnlock& sent);

 private:
  QueueState load_locked() const;
  void save_locked(const QueueState& queue);

  const Clock& clock_;
  mutable std::mutex mu_;
  std::shared_ptr<fw::Store> store_;
};

}  // namespace pq::game_launch
