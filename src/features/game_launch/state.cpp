#include "game_launch/state.hpp"

#include "runtime/runtime.hpp"

namespace pq::game_launch {

std::optional<std::vector<sdk_server::SdkAchievement>> AchievementCache::cached(const std::string& user_id,
                                                                                const std::string& game_id,
                                                                                std::int64_t now) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find({user_id, game_id});
  if (it == entries_.end() || whole_secs_between(it->second.first, now) > kFreshSecs) return std::nullopt;
  return it->second.second;
}

void AchievementCache::store(std::string user_id, std::string game_id, std::vector<sdk_server::SdkAchievement> list,
                             std::int64_t now) {
  std::lock_guard lock(mu_);
  entries_.insert_or_assign({std::move(user_id), std::move(game_id)}, std::pair{now, std::move(list)});
}

void AchievementCache::forget(const std::string& user_id, const std::string& game_id) {
  std::lock_guard lock(mu_);
  entries_.erase({user_id, game_id});
}

void AchievementCache::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

rt::Task<void> GameLaunchState::sleep(std::chrono::seconds d) const {
  if (hooks.sleep) return hooks.sleep(d);
  return rt::sleep_for(d);
}

}  // namespace pq::game_launch
