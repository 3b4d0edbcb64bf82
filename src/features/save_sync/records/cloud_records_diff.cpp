// Version differences and the machines that saved: their codecs and catalogue
// shapes, compiled here once.
#include "save_sync/records/cloud_records.hpp"

PQ_JSON_DEFINE_CODEC(pq::save_sync::CloudSaveDiffFile);
PQ_JSON_DEFINE_CODEC(pq::save_sync::CloudSaveDiffModifiedFile);
PQ_JSON_DEFINE_CODEC(pq::save_sync::CloudSaveVersionDiff);
PQ_JSON_DEFINE_CODEC(pq::save_sync::CloudSaveMachine);
PQ_JSON_DEFINE_CODEC(pq::save_sync::CloudSaveMachines);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::CloudSaveDiffFile);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::CloudSaveDiffModifiedFile);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::CloudSaveVersionDiff);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::CloudSaveMachine);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::CloudSaveMachines);
