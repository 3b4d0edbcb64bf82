#pragma once
// What waits for the connection and what follows the backend's word: the
// replay of the offline queue, the play-time report of a game from another
// launcher, the observation report, the upload of the external library, the
// removal of an external game, and the pull of a subject another device
// changed ("cloud_save_updated").
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/session_access.hpp"
#include "core/result.hpp"
#include "json/value.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "save_sync/engine.hpp"
#include "save_sync/external/mirror.hpp"
#include "save_sync/queue/queue.hpp"

namespace pq::save_sync {

// What the replay and the reports work with.
struct QueueReplay {
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::save_sync::QueueReplay";
  std::shared_ptr<const SaveEngine> engine;
  std::shared_ptr<SaveQueue> queue;
  // Fetches the merged games' images ahead; none: nothing is fetched ahead.
  std::function<void(const cache_db::LocalCache& cache, std::vector<std::string> urls)> prefetch_media;
};

enum class PlaytimeOutcome { Done, Keep };
// POST "/library/external/{id}/playtime" and merges the answered game. Keep:
// offline, signed out, 429 or 5xx; any other refusal is logged and given up.
rt::Task<PlaytimeOutcome> sync_external_playtime(const QueueReplay& replay, QueuedPlaytime op);

// Sends again what the signed-in user queued while offline, entry by entry in
// file order; never two replays at once. A backup or observation entry is
// taken out of the queue before it runs, so a run that queues it again (or a
// crash in the middle) never leaves it twice or runs it twice.
rt::Task<void> replay_save_queue(std::shared_ptr<const QueueReplay> replay);

// Stores the found games in the mirror and sends the whole external library
// ("/library/external/sync"); offline the sync is queued. The subjects of
// the found games' keys, in first-seen order.
rt::Task<Result<std::vector<std::string>>> upload_external_games(std::shared_ptr<const QueueReplay> replay,
                                                                 std::vector<FoundGame> found);

// The external-library sync of the start and of each real-time connection:
// the queue's replay, then the whole external library as the mirror holds it
// ("/library/external/sync", queued when offline) with the answer merged.
// Logs its own failure.
rt::Task<void> sync_external_library(std::shared_ptr<const QueueReplay> replay);

// The game folders below a picked folder: each folder that `is_game` accepts,
// else what lies below it, down to `depth` levels; every folder looked at
// costs one of the shared `budget`. A folder that cannot be listed gives
// nothing.
std::vector<std::filesystem::path> find_game_folders(const std::filesystem::path& folder, unsigned depth,
                                                     unsigned& budget,
                                                     const std::function<bool(const std::filesystem::path&)>& is_game);

class ForgottenGames;

// DELETE "/library/external/{id}" (with "?delete_saves=true"), then the local
// entries of that server id and their save rows, and "external:<id>" leaves
// the forgotten games; a game the backend no longer knows still goes locally.
rt::Task<Status> remove_external_game(std::shared_ptr<const QueueReplay> replay,
                                      std::shared_ptr<ForgottenGames> forgotten, std::string id, bool delete_saves);

// ---- after the backend's word

struct CloudEventPull {
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::save_sync::CloudEventPull";
  std::shared_ptr<const SaveEngine> engine;
  // Re-reads the subject's cloud record into its row; unset: skipped.
  std::function<rt::Task<Status>(std::string subject)> refresh_subject;
};

// Refreshes the subject; then, for a multi-unit save ready for an automatic
// backup, syncs it so the units the other device changed come down.
rt::Task<void> pull_subject_after_event(std::shared_ptr<const CloudEventPull> pull, std::string subject);
// A "cloud_save_updated" payload: a text "subject" starts the pull; anything
// else is ignored. Gives whether a pull started.
bool on_cloud_save_event(rt::Runtime& runtime, std::shared_ptr<const CloudEventPull> pull, const json::Value& payload);

// ---- play time of a launched external game

struct ExitWatch {
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::save_sync::ExitWatch";
  std::shared_ptr<const QueueReplay> replay;
  std::chrono::milliseconds poll_every{10'000};
  // Whether the game launched from the target still runs, has ended, or
  // cannot be told.
  enum class Poll { Running, Ended, Unknown };
  std::function<Poll(const std::filesystem::path& target)> poll;
  // Monotonic seconds since an arbitrary start (the steady clock when unset).
  std::function<std::uint64_t()> now_secs;
};
inline constexpr std::uint64_t kMaxPlaySecs = 21600;
inline constexpr std::uint64_t kMinPlaySecs = 60;
// Waits for the game to end (at most 6 hours), then reports its play time
// when it ran at least a minute, queued when it cannot be sent now; a report
// is dropped (and logged) when the user who started the game is no longer the
// one signed in. The id leaves the launch watches before the report.
rt::Task<void> watch_external_game_exit(std::shared_ptr<const ExitWatch> watch, std::string external_game_id,
                                        std::filesystem::path target);
// Starts that watch unless one already runs for the game; gives whether it
// started.
bool register_launch_watch(rt::Runtime& runtime, std::shared_ptr<const ExitWatch> watch, std::string external_game_id,
                           std::filesystem::path target);

}  // namespace pq::save_sync
