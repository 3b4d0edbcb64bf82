#pragma once
// What one run tells about its subject: the row it works on, written with
// each step's progress and with the state the run ends in, every change also
// sent to the windows as "save-sync-changed". The steps of a backup and of a
// restore take it, so none of them reaches the rows of the cache itself.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "cache_db/db.hpp"
#include "save_sync/records/cloud_records.hpp"
#include "save_sync/rows/rows.hpp"

namespace pq::save_sync {

class RunProgress {
 public:
  // `row` outlives the run's progress.
  RunProgress(SaveRows rows, SaveState& row) : rows_(std::move(rows)), row_(&row) {}

  SaveState& row() const { return *row_; }
  const cache_db::LocalCache& cache() const { return rows_.cache; }

  // The row in `state` at `progress` with `message`: its sync columns
  // written (the whole row where none is stored yet) and sent.
  void update(SyncState state, std::int64_t progress, std::optional<std::string> message) const;
  // A step under way: syncing at `progress`.
  void step(std::int64_t progress, std::string message) const {
    update(SyncState::Syncing, progress, std::move(message));
  }
  // Where a run stops: the whole row stored in `state` at 0 and sent.
  void settle(SyncState state, std::optional<std::string> message) const;
  // The cloud record's summary kept on the row (written with its next
  // change).
  void summarise(const CloudSaveDetail& detail) const;
  // Sent only, the row left as it is stored: the progress of a download.
  void show(std::int64_t progress, std::string message) const;

 private:
  SaveRows rows_;
  SaveState* row_;
};

}  // namespace pq::save_sync
