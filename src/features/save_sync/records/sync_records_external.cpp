/*
 * Defines the JSON codecs and bindings shape that the header declares.
 */
#include "save_sync/records/sync_records_external.hpp"

PQ_JSON_DEFINE_CODEC(pq::save_sync::ExternalGame);
PQ_JSON_DEFINE_CODEC(pq::save_sync::SyncResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::ExternalGame);
