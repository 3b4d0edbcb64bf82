// The library view's cloud-save records: their codecs and catalogue shapes,
// compiled here once.
#include "save_sync/records/state_records.hpp"

PQ_JSON_DEFINE_CODEC(pq::save_sync::LibraryCloud);
PQ_JSON_DEFINE_CODEC(pq::save_sync::LibraryItem);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::LibraryCloud);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::LibraryItem);
