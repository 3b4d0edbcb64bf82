#pragma once
// The game observer: while a launched game runs it snapshots the folders
// where games usually keep saves, and once the game ends (or the observer is
// stopped, or after 6 hours) it reports the folders whose files changed like
// saves, has them ranked and proposes the best one as the title's candidate
// save folder. One observer per save subject; the registry is the only way to
// reach a running one.
//
//   start_observer(services, subject, install, WatchTarget{Untracked{}});
//   ... the play session ends ...
//   stop_observer(*services.registry, subject);   // it still reports
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/clock.hpp"
#include "core/time.hpp"
#include "runtime/task.hpp"
#include "save_sync/detection/detection.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/observer/observer_folders.hpp"

namespace pq::save_sync {

inline constexpr std::string_view kObserverLogTarget = "pylora_quenfel_desktop_lib::observer";

// ---- game exit detection

// How a launch names the game's process.
struct ProcessHandleTarget {
  // True once the started process ended, or when asking failed.
  std::function<bool()> ended;
};
struct HandleThenExecutableTarget {
  std::function<bool()> ended;
  std::filesystem::path executable;
};
struct ExecutablePathTarget {
  std::filesystem::path executable;
};
struct UntrackedTarget {};
using WatchTarget =
    std::variant<ProcessHandleTarget, HandleThenExecutableTarget, ExecutablePathTarget, UntrackedTarget>;

// One watched launch; its poller alone reads and changes it. Times are
// monotonic nanoseconds (Clock::boot_nanos).
struct GameProcessWatch {
  WatchTarget target;
  std::int64_t launched_at = 0;
  std::optional<std::int64_t> missing_since;
  bool seen_running = false;
};

enum class GameExitStatus { Running, Exited, NeverSeen };

inline constexpr std::int64_t kGoneSecs = 30;        // missing this long after being seen: ended
inline constexpr std::int64_t kNeverSeenSecs = 180;  // not found this long after the launch

// Whether some process is the game (by its executable); a failed search
// answers false.
using GameSearch = std::function<rt::Task<bool>(std::filesystem::path executable)>;

// One poll. Never fails; may change `seen_running` and `missing_since`.
rt::Task<GameExitStatus> poll_game_exit(GameProcessWatch& watch, const Clock& clock, const GameSearch& search);

// ---- the registry

// The running observers by subject, each with the flags that reach it.
class ObserverState {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::observer::ObserverState";

  class Flags {
   public:
    void request_stop() { stop_.store(true); }
    bool stop_requested() const { return stop_.load(); }
    // The signed-in user changed: end without a report.
    void abandon() {
      abandon_.store(true);
      stop_.store(true);
    }
    bool abandoned() const { return abandon_.load(); }

   private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> abandon_{false};
  };

  // Registers the subject; none when an observer for it exists already.
  std::shared_ptr<Flags> try_register(const std::string& subject);
  // Asks the subject's observer to finish; nothing when none runs.
  void stop(const std::string& subject);
  // Removes the subject's entry (its observer ended).
  void remove(const std::string& subject);
  bool is_observing(const std::string& subject) const;
  // Every running observer ends, without reporting to the next user.
  void stop_for_user_change();

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Flags>, std::less<>> observers_;
};

// ---- what an observer works with

// The ranking of the observed candidates: the request's fingerprint and the
// scores of the answer's entry for the subject.
struct ObservedRanking {
  std::string fingerprint;
  RankScores scores;
};
// Builds the ranking request of the candidates (none when the subject is not
// due) and sends it; none when nothing was ranked.
using ObservedRanker = std::function<rt::Task<std::optional<ObservedRanking>>(RankRequestInput input)>;
// The ranker over the sync pass's one sender, so an observer shares its
// back-off and pacing.
rt::Task<std::optional<ObservedRanking>> rank_observed_candidates(std::shared_ptr<const SaveEngine> engine,
                                                                  RankRequestInput input);

struct ObserverServices {
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::observer::ObserverServices";
  std::shared_ptr<const SaveEngine> engine;  // cache, session, events, clock, queue
  std::shared_ptr<ObserverState> registry;
  // Runs an observer task detached; unset: none starts.
  std::function<void(rt::Task<void>)> spawn;
  // Waits; unset: the runtime's timer.
  std::function<rt::Task<void>(std::chrono::seconds)> sleep;
  GameSearch game_running;
  // A snapshot of the roots; none when taking it failed. Unset:
  // snapshot_files on the blocking pool.
  std::function<rt::Task<std::optional<FileSnapshot>>(std::vector<std::filesystem::path>)> snapshot;
  // The template context of a game's install folder; unset: the plain one.
  std::function<TemplateContext(const std::optional<std::filesystem::path>& install)> template_context;
  // The Steam folder name of an external game (joined under every Steam
  // account folder), and the folders its save templates name. Unset: read
  // from the external game's cached record.
  std::function<std::optional<std::string>(const cache_db::LocalCache&, const std::string& subject)> source_id;
  std::function<std::vector<std::filesystem::path>(const cache_db::LocalCache&, const std::string& subject)>
      known_folders;
  ObservedRanker rank;
  // The restore-outcome steps around a play session; unset: skipped.
  std::function<rt::Task<void>(std::string subject)> restore_launch_step;
  std::function<rt::Task<void>(std::string subject)> restore_exit_step;
};

inline constexpr std::chrono::seconds kObserverPoll{10};
inline constexpr std::int64_t kObserverScanSecs = 120;
inline constexpr std::int64_t kObserverLimitSecs = 21'600;  // 6 hours
inline constexpr std::size_t kMaxObservedCandidates = 50;

// Starts the subject's observer unless one runs.
void start_observer(const ObserverServices& services, std::string subject, std::optional<std::filesystem::path> install,
                    WatchTarget target);
void stop_observer(ObserverState& registry, const std::string& subject);

// The observer task: the restore-outcome steps around the watch, then its
// registry entry goes.
rt::Task<void> run_observer(ObserverServices services, std::string subject,
                            std::optional<std::filesystem::path> install, WatchTarget target,
                            std::shared_ptr<ObserverState::Flags> flags);
// Watches one game, then analyses what changed.
rt::Task<void> observe_game(const ObserverServices& services, const std::string& subject,
                            std::optional<std::filesystem::path> install, WatchTarget target,
                            std::shared_ptr<ObserverState::Flags> flags);

// The session's analysis: reports the changed folders, ranks them and
// proposes the best one.
rt::Task<void> analyse_observed_session(const ObserverServices& services, const std::string& subject,
                                        const TemplateContext& context, const SessionWatch& watch,
                                        std::shared_ptr<ObserverState::Flags> flags);

}  // namespace pq::save_sync
