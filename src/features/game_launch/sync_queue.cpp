#include "game_launch/sync_queue.hpp"

#include <algorithm>
#include <limits>

#include "core/log.hpp"
#include "core/time.hpp"
#include "framework/store.hpp"

namespace pq::game_launch {

namespace {

bool same_unlock(const AchievementUnlock& a, const AchievementUnlock& b) {
  return a.user_id == b.user_id && a.public_key == b.public_key && a.key == b.key;
}

bool has_sample(const std::vector<QueuedSample>& list, const std::string& id) {
  return std::any_of(list.begin(), list.end(), [&](const QueuedSample& s) { return s.sample_id == id; });
}

std::size_t drop_expired(QueueState& queue, std::int64_t now) {
  const std::size_t before = queue.unlocks.size();
  std::erase_if(queue.unlocks, [now](const AchievementUnlock& u) { return unlock_expired(u, now); });
  return before - queue.unlocks.size();
}

}  // namespace

bool unlock_expired(const AchievementUnlock& unlock, std::int64_t now) {
  std::int64_t age = 0;
  if (__builtin_sub_overflow(now, unlock.queued_at, &age))
    age = unlock.queued_at < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return age > kUnlockMaxAgeSecs;
}

void SyncQueue::attach(std::shared_ptr<fw::Store> store) {
  std::lock_guard lock(mu_);
  store_ = std::move(store);
}

QueueState SyncQueue::load_locked() const {
  if (!store_) return {};
  auto value = store_->get(kSyncQueueKey);
  if (!value) return {};
  auto queue = json::from_value<QueueState>(*value);
  if (queue.ok()) return std::move(queue).value();
  // Kept aside, so the save that follows does not lose what it held.
  const std::string aside = std::string(kUnreadableQueuePrefix) + format_rfc3339(clock_.now_utc());
  log::error(kSyncQueueLogTarget, "[sync_queue] the stored queue does not read ({}); kept as {}", queue.error(), aside);
  store_->set(aside, std::move(*value));
  store_->remove(kSyncQueueKey);
  if (auto saved = store_->save(); !saved.ok())
    log::error(kSyncQueueLogTarget, "[sync_queue] failed to persist the queue: {}", saved.error());
  return {};
}

void SyncQueue::save_locked(const QueueState& queue) {
  if (!store_) return;
  store_->set(std::string(kSyncQueueKey), json::build_value(queue));
  if (auto saved = store_->save(); !saved.ok())
    log::error(kSyncQueueLogTarget, "[sync_queue] failed to persist the queue: {}", saved.error());
}

QueueState SyncQueue::load() const {
  std::lock_guard lock(mu_);
  return load_locked();
}

void SyncQueue::save(const QueueState& queue) {
  std::lock_guard lock(mu_);
  save_locked(queue);
}

void SyncQueue::queue_play_session_flush(PlaySessionFlush flush) {
  std::lock_guard lock(mu_);
  QueueState queue = load_locked();
  auto it = std::find_if(queue.entries.begin(), queue.entries.end(),
                         [&](const PlaySessionFlush& f) { return f.session_id == flush.session_id; });
  if (it == queue.entries.end()) {
    queue.entries.push_back(std::move(flush));
  } else {
    for (auto& sample : flush.samples)
      if (!has_sample(it->samples, sample.sample_id)) it->samples.push_back(std::move(sample));
    it->game_id = std::move(flush.game_id);
    it->device_address = std::move(flush.device_address);
    it->seconds = std::max(it->seconds, flush.seconds);
    it->ended = it->ended || flush.ended;
  }
  save_locked(queue);
}

void SyncQueue::queue_achievement_unlock(AchievementUnlock unlock, std::int64_t now) {
  std::lock_guard lock(mu_);
  QueueState queue = load_locked();
  drop_expired(queue, now);
  const bool known = std::any_of(queue.unlocks.begin(), queue.unlocks.end(),
                                 [&](const AchievementUnlock& u) { return same_unlock(u, unlock); });
  if (!known) queue.unlocks.push_back(std::move(unlock));
  save_locked(queue);
}

QueueState SyncQueue::begin_replay(std::int64_t now) {
  std::lock_guard lock(mu_);
  QueueState queue = load_locked();
  if (drop_expired(queue, now) > 0) save_locked(queue);
  return queue;
}

void SyncQueue::settle_play_session_flush(const PlaySessionFlush& sent) {
  std::lock_guard lock(mu_);
  QueueState queue = load_locked();
  auto it = std::find_if(queue.entries.begin(), queue.entries.end(),
                         [&](const PlaySessionFlush& f) { return f.session_id == sent.session_id; });
  if (it == queue.entries.end()) return;
  const bool unchanged = it->seconds == sent.seconds && it->ended == sent.ended && it->game_id == sent.game_id &&
                         it->device_address == sent.device_address && it->samples.size() == sent.samples.size();
  if (unchanged) {
    queue.entries.erase(it);
  } else {
    std::erase_if(it->samples, [&](const QueuedSample& s) { return has_sample(sent.samples, s.sample_id); });
  }
  save_locked(queue);
}

void SyncQueue::settle_achievement_unlock(const AchievementUnlock& sent) {
  std::lock_guard lock(mu_);
  QueueState queue = load_locked();
  const std::size_t removed =
      std::erase_if(queue.unlocks, [&](const AchievementUnlock& u) { return same_unlock(u, sent); });
  if (removed > 0) save_locked(queue);
}

}  // namespace pq::game_launch
