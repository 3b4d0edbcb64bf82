/*
 * Applies the JSON codec macro and the bindings shape macro to the value types of local storage,
 * one line for each type. LocalStorageRemoved is listed for the codec alone. The lines stand
 * outside any namespace, so each type is spelled with its full name.
 */
#include "local_storage/mod.hpp"

PQ_JSON_DEFINE_CODEC(pq::local_storage::WorkerPhase);
PQ_JSON_DEFINE_CODEC(pq::local_storage::PauseReason);
PQ_JSON_DEFINE_CODEC(pq::local_storage::WorkerStatus);
PQ_JSON_DEFINE_CODEC(pq::local_storage::UninstallKind);
PQ_JSON_DEFINE_CODEC(pq::local_storage::DiskUsage);
PQ_JSON_DEFINE_CODEC(pq::local_storage::LocalGame);
PQ_JSON_DEFINE_CODEC(pq::local_storage::LocalStorageSnapshot);
PQ_JSON_DEFINE_CODEC(pq::local_storage::UninstallOutcome);
PQ_JSON_DEFINE_CODEC(pq::local_storage::LocalStorageRemoved);
PQ_BINDINGS_DEFINE_SHAPE(pq::local_storage::WorkerPhase);
PQ_BINDINGS_DEFINE_SHAPE(pq::local_storage::PauseReason);
PQ_BINDINGS_DEFINE_SHAPE(pq::local_storage::WorkerStatus);
PQ_BINDINGS_DEFINE_SHAPE(pq::local_storage::UninstallKind);
PQ_BINDINGS_DEFINE_SHAPE(pq::local_storage::DiskUsage);
PQ_BINDINGS_DEFINE_SHAPE(pq::local_storage::LocalGame);
PQ_BINDINGS_DEFINE_SHAPE(pq::local_storage::LocalStorageSnapshot);
PQ_BINDINGS_DEFINE_SHAPE(pq::local_storage::UninstallOutcome);
