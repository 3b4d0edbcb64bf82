#pragma once
// The offline queue of save operations: backups, observation reports, library
// uploads and play time that could not reach the backend wait in
// "save-sync-queue.json" (store key "operations", holding {"operations":[...]})
// for the next drain, across restarts and for every account of this device.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/codec.hpp"
#include "save_sync/records/queue_records.hpp"

namespace pq::fw {
class App;
class Store;
}  // namespace pq::fw

namespace pq::save_sync {

inline constexpr std::string_view kQueueFile = "save-sync-queue.json";
inline constexpr std::string_view kQueueKey = "operations";

// A queued operation and the user who queued it, side by side in one object.
struct QueueEntry {
  std::string user_id;
  QueuedOp op;
  bool operator==(const QueueEntry&) const = default;
};

constexpr auto json_describe(json::Of<QueueEntry>) {
  using R = QueueEntry;
  return json::record<R>("QueueEntry", json::defaulted("user_id", &R::user_id), json::flatten(&R::op));
}

struct QueueState {
  std::vector<QueueEntry> operations;
  bool operator==(const QueueState&) const = default;
};

constexpr auto json_describe(json::Of<QueueState>) {
  using R = QueueState;
  return json::record<R>("QueueState", json::defaulted("operations", &R::operations));
}

// The body of a play-time report to "/library/external/{}/playtime".
struct PlaytimeReportBody {
  std::uint64_t seconds = 0;
  std::string ended_at;
  std::string op_id;
  bool operator==(const PlaytimeReportBody&) const = default;
};

constexpr auto json_describe(json::Of<PlaytimeReportBody>) {
  using R = PlaytimeReportBody;
  return json::record<R>("PlaytimeReportBody", json::required("seconds", &R::seconds),
                         json::required("ended_at", &R::ended_at), json::required("op_id", &R::op_id));
}

// The queue's file and the lock every read-change-write of it runs under. A
// store that cannot be opened reads as empty and takes no writes.
class SaveQueue {
 public:
  static constexpr std::string_view kTypeName = "pylora_quenfel_desktop_lib::save_sync::SaveQueue";

  explicit SaveQueue(std::shared_ptr<fw::Store> store) : store_(std::move(store)) {}
  SaveQueue(const SaveQueue&) = delete;
  SaveQueue& operator=(const SaveQueue&) = delete;
  // The store file in the application-data folder, through the store plug-in.
  static std::shared_ptr<SaveQueue> open(fw::App& app);
  // The program's queue is built before the application runs and reaches
  // its file at the start; until then it reads empty and keeps nothing.
  void attach(fw::App& app);

  // Appends `op` for `user_id`, first removing what it supersedes: a sync
  // drops the user's queued syncs, a backup the user's backup of the same
  // subject. Without a signed-in user nothing is queued.
  void enqueue_save_operation(const std::optional<std::string>& user_id, QueuedOp op);
  // Takes every entry equal to `entry` (by their written values) out of the
  // file, re-read under the lock so entries queued meanwhile stay.
  void remove_queued_operation(const QueueEntry& entry);
  // A snapshot for the drain.
  std::vector<QueueEntry> queued_operations();

 private:
  // Both only under the lock. A value that does not read as a queue is
  // copied aside beside the file, logged, and the queue starts empty, so the
  // next write cannot lose what it held.
  std::vector<QueueEntry> load_save_queue();
  void store_save_queue(const std::vector<QueueEntry>& entries);

  std::mutex mutex_;
  std::shared_ptr<fw::Store> store_;
};

}  // namespace pq::save_sync

PQ_JSON_DECLARE_CODEC(pq::save_sync::QueueEntry);
PQ_JSON_DECLARE_CODEC(pq::save_sync::QueueState);
PQ_JSON_DECLARE_CODEC(pq::save_sync::PlaytimeReportBody);
