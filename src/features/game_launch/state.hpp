#pragma once
// The play-session side of running games: the session tracker, the
// achievement lists cached per user, the SDK sync queue, and what the program
// lends them (preferences, the save observer, the device address, sleeping).
// The application builds one as managed state; tests build their own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game_launch/sync_queue.hpp"
#include "game_launch/tracker.hpp"
#include "runtime/task.hpp"
#include "sdk_server/answers.hpp"

namespace pq::game_launch {

inline constexpr std::string_view kSessionsLogTarget = "pylora_quenfel_desktop_lib::sdk_sessions";
inline constexpr std::string_view kServerLogTarget = "pylora_quenfel_desktop_lib::sdk_server";

// Achievement lists by (user id, game id), each fresh for 59 whole seconds.
class AchievementCache {
 public:
  static constexpr std::int64_t kFreshSecs = 59;

  std::optional<std::vector<sdk_server::SdkAchievement>> cached(const std::string& user_id, const std::string& game_id,
                                                                std::int64_t now) const;
  void store(std::string user_id, std::string game_id, std::vector<sdk_server::SdkAchievement> list, std::int64_t now);
  void forget(const std::string& user_id, const std::string& game_id);
  void clear();

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::pair<std::int64_t, std::vector<sdk_server::SdkAchievement>>>
      entries_;
};

// What the program lends the play sessions; each unset one does nothing (or
// its stated default).
struct PlayHooks {
  // The "sharePerformanceData" preference; unset: true.
  std::function<bool()> share_performance_data;
  // Starts the save observer of an owned game when cloud saves are on, with
  // its install folder when known.
  std::function<void(const std::string& game_id)> start_observer;
  // Stops the save observer of the game's save subject, when one runs.
  std::function<void(const std::string& game_id)> stop_observing_game;
  // A play session has ended (its game stopped, said so, or went silent):
  // what waits on running games, such as the disk measuring, looks again now.
  std::function<void(const std::string& game_id)> play_ended;
  // The device address of the signed-in account's wallet, when it has one.
  std::function<std::optional<std::string>(const std::string& account_id)> device_address;
  // Waits; unset: the runtime's timer. Tests step a fake clock instead.
  std::function<rt::Task<void>(std::chrono::seconds)> sleep;
};

class GameLaunchState {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::sdk_sessions::GameLaunchState";

  explicit GameLaunchState(std::shared_ptr<SessionTracker> tracker = std::make_shared<SessionTracker>(),
                           const Clock& clock = SystemClock::instance())
      : tracker(std::move(tracker)), queue(clock) {}

  // Empties what belongs to the signed-in user: the cached achievement lists.
  // Sessions, join codes and the queue stay (queued work waits for its user).
  void clear_user_state() { achievements.clear(); }

  bool share_performance_data() const { return !hooks.share_performance_data || hooks.share_performance_data(); }
  rt::Task<void> sleep(std::chrono::seconds d) const;

  std::shared_ptr<SessionTracker> tracker;
  AchievementCache achievements;
  SyncQueue queue;
  PlayHooks hooks;
};

}  // namespace pq::game_launch
