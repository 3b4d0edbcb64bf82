/*
 * Compiles these records' codecs once, and catalogue shapes for those the web interface receives;
 * RestoreOutcomeBody goes to the backend and gets a codec only.
 */
#include "save_sync/records/state_records.hpp"

PQ_JSON_DEFINE_CODEC(pq::save_sync::ScanSummary);
PQ_JSON_DEFINE_CODEC(pq::save_sync::CloudSaveShareLink);
PQ_JSON_DEFINE_CODEC(pq::save_sync::ExternalLaunch);
PQ_JSON_DEFINE_CODEC(pq::save_sync::ConflictResolution);
PQ_JSON_DEFINE_CODEC(pq::save_sync::RestoreOutcomeBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::ScanSummary);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::CloudSaveShareLink);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::ExternalLaunch);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::ConflictResolution);
