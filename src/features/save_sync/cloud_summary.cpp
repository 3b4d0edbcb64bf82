/*
 * Decodes the summary text a row holds and builds the same record from a title's detail; it only
 * reads the row, so storing a new summary is up to the caller.
 */
#include "save_sync/cloud_summary.hpp"

#include <utility>

#include "json/codec.hpp"

namespace pq::save_sync {

std::optional<CloudSaveSummary> parse_save_summary(const cache_db::SaveSyncRow& row) {
  if (!row.summary) return std::nullopt;
  auto parsed = json::from_text<CloudSaveSummary>(*row.summary);
  if (!parsed.ok()) return std::nullopt;
  return std::move(*parsed);
}

// Copied field by field: a field added to the summary must be added here too, or a row rewritten
// from a detail loses it.
CloudSaveSummary summary_of_detail(const CloudSaveDetail& d) {
  CloudSaveSummary s;
  s.subject = d.subject;
  s.cloud_save_id = d.cloud_save_id;
  s.head = d.head;
  s.units = d.units;
  s.versions_kept = d.versions_kept;
  s.stored_bytes = d.stored_bytes;
  s.off_quota = d.off_quota;
  s.excluded = d.excluded;
  s.detached = d.detached;
  s.title = d.title;
  s.multi_save = d.multi_save;
  s.revision = d.revision;
  s.player_exclude = d.player_exclude;
  s.updated_at = d.updated_at;
  s.extra = d.extra;
  return s;
}

std::vector<std::string> cached_player_exclude(const cache_db::SaveSyncRow& row) {
  auto summary = parse_save_summary(row);
  return summary ? summary->player_exclude : std::vector<std::string>{};
}

}  // namespace pq::save_sync
