/*
 * Defines the JSON codecs for install entries, the save-profile catalogue and template rankings,
 * plus binding shapes for some of them.
 */
#include "save_sync/records/cloud_records_profiles.hpp"

PQ_JSON_DEFINE_CODEC(pq::save_sync::ExternalGameInstall);
PQ_JSON_DEFINE_CODEC(pq::save_sync::SaveProfile);
PQ_JSON_DEFINE_CODEC(pq::save_sync::EmulatorInfo);
PQ_JSON_DEFINE_CODEC(pq::save_sync::SubjectPortability);
PQ_JSON_DEFINE_CODEC(pq::save_sync::SaveProfilesResponse);
PQ_JSON_DEFINE_CODEC(pq::save_sync::RankedCandidate);
PQ_JSON_DEFINE_CODEC(pq::save_sync::RankedSubject);
PQ_JSON_DEFINE_CODEC(pq::save_sync::RankResponse);

// The catalogue response and the three ranking records have a codec but no shape.
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::ExternalGameInstall);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::SaveProfile);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::EmulatorInfo);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::SubjectPortability);
