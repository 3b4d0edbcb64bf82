/*
 * Forwards a run's progress to the row helpers, with the rows and the row it was made with;
 * summarise changes the row in memory alone, so a new summary is stored only with a later write of
 * the row.
 */
#include "save_sync/shared/progress.hpp"

#include "json/codec.hpp"

namespace pq::save_sync {

void RunProgress::update(SyncState state, std::int64_t progress, std::optional<std::string> message) const {
  update_save_progress(rows_, *row_, state, progress, std::move(message));
}

void RunProgress::settle(SyncState state, std::optional<std::string> message) const {
  set_save_state(rows_, *row_, state, 0, std::move(message));
}

void RunProgress::summarise(const CloudSaveDetail& detail) const {
  row_->summary = json::to_text(summary_of_detail(detail));
}

void RunProgress::show(std::int64_t progress, std::string message) const {
  emit_save_progress(rows_, row_->subject, stored_detection(row_->detection), progress, std::move(message));
}

}  // namespace pq::save_sync
