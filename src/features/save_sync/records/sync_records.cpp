/*
 * Compiles the sync records' codecs and shapes, and derives three values from them: an age bucket,
 * a fingerprint and a column text. The last two rest on the JSON text, so changing a described key
 * changes them too.
 */
#include "save_sync/records/sync_records.hpp"

#include "core/hash.hpp"
#include "save_sync/records/sync_records_external.hpp"

namespace pq::save_sync {

std::string_view newest_age_bucket(std::optional<std::int64_t> age_seconds) {
  constexpr std::int64_t kDay = 86'400;
  if (!age_seconds) return "unknown";
  const std::int64_t age = *age_seconds;
  // Upper limits are exclusive and tested in rising order: 86,399 seconds is "today", 86,400 is
  // "week" and exactly seven days is "month".
  if (age < kDay) return "today";
  if (age < 7 * kDay) return "week";
  if (age < 30 * kDay) return "month";
  if (age < 90 * kDay) return "quarter";
  if (age < 365 * kDay) return "year";
  return "older";
}

// Candidate order and age buckets are part of the hashed text, so reordering the folders or one
// ageing from "today" to "week" gives a new fingerprint.
std::string rank_subject_fingerprint(const RankSubjectEntry& entry) { return sha256_hex(json::to_text(entry)); }

std::optional<std::string> units_column_text(const LocalUnits& units) {
  // Without this an empty map would be stored as an empty JSON object instead of no value.
  if (units.empty()) return std::nullopt;
  return json::to_text(units);
}

}  // namespace pq::save_sync

PQ_JSON_DEFINE_CODEC(pq::save_sync::SaveTemplate);
PQ_JSON_DEFINE_CODEC(pq::save_sync::SteamCloudInfo);
PQ_JSON_DEFINE_CODEC(pq::save_sync::SteamCloudState);
PQ_JSON_DEFINE_CODEC(pq::save_sync::SyncGamePayload);
PQ_JSON_DEFINE_CODEC(pq::save_sync::SyncRequest);
PQ_JSON_DEFINE_CODEC(pq::save_sync::SaveObservation);
PQ_JSON_DEFINE_CODEC(pq::save_sync::ObserveRequest);
PQ_JSON_DEFINE_CODEC(pq::save_sync::RankCandidateFeatures);
PQ_JSON_DEFINE_CODEC(pq::save_sync::RankSubjectEntry);
PQ_JSON_DEFINE_CODEC(pq::save_sync::RankCandidatesBody);
PQ_JSON_DEFINE_CODEC(pq::save_sync::LocalWorld);
PQ_JSON_DEFINE_CODEC(pq::save_sync::StoreCloud);
PQ_JSON_DEFINE_CODEC(pq::save_sync::ExternalGameUpdateBody);
PQ_JSON_DEFINE_CODEC(pq::save_sync::ReportFields);

PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::SaveTemplate);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::SteamCloudInfo);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::StoreCloud);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::ReportFields);
