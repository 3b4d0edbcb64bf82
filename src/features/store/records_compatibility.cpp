// The compatibility check: their codecs and catalogue shapes, compiled here once.
#include "store/records.hpp"

// Pairs a JSON codec with a catalogue shape for five records, the request body among them as well
// as the answer and its parts. Adding or renaming a record touches one line in each run.
PQ_JSON_DEFINE_CODEC(pq::store::CompatibilityCheckBody);
PQ_JSON_DEFINE_CODEC(pq::store::ComponentCompatibility);
PQ_JSON_DEFINE_CODEC(pq::store::SimpleCompatibility);
PQ_JSON_DEFINE_CODEC(pq::store::StorageCompatibility);
PQ_JSON_DEFINE_CODEC(pq::store::CompatibilityCheckResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::CompatibilityCheckBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::ComponentCompatibility);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::SimpleCompatibility);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StorageCompatibility);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::CompatibilityCheckResponse);
