/*
 * Defines the JSON codecs and binding shapes for the title, unit and usage records, and decides
 * whether a cached summary outranks a fresh one.
 */
#include "save_sync/records/cloud_records.hpp"

#include "save_sync/records/cloud_records_profiles.hpp"

PQ_JSON_DEFINE_CODEC(pq::save_sync::CloudSaveUnit);
PQ_JSON_DEFINE_CODEC(pq::save_sync::CloudSaveSummary);
PQ_JSON_DEFINE_CODEC(pq::save_sync::CloudSaveDetail);
PQ_JSON_DEFINE_CODEC(pq::save_sync::Usage);
PQ_JSON_DEFINE_CODEC(pq::save_sync::CloudSavesResponse);
PQ_JSON_DEFINE_CODEC(pq::save_sync::TrimResponse);

// These three types live in save_blocks, but their shapes are declared in this module's header.
PQ_BINDINGS_DEFINE_SHAPE(pq::save_blocks::CloudSaveDevice);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_blocks::CloudSaveDiffSummary);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_blocks::CloudSaveVersion);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::CloudSaveUnit);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::CloudSaveSummary);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::CloudSaveDetail);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::Usage);

namespace pq::save_sync {

bool stored_summary_is_newer(const CloudSaveSummary& stored, const CloudSaveSummary& fresh) {
  // Two revisions settle it alone: 7 against 7 returns false even when the stored head has the
  // higher seq.
  if (stored.revision && fresh.revision) return *stored.revision > *fresh.revision;
  if (stored.head && fresh.head) return stored.head->seq > fresh.head->seq;
  return false;
}

}  // namespace pq::save_sync
