/*
 * Compiles the JSON codecs of the sync-state, library-scan and external-game events once for the
 * program.
 */
#include "save_sync/records/events.hpp"

PQ_JSON_DEFINE_CODEC(pq::save_sync::SyncState);
PQ_JSON_DEFINE_CODEC(pq::save_sync::SaveSyncChanged);
PQ_JSON_DEFINE_CODEC(pq::save_sync::ScanSourceCount);
PQ_JSON_DEFINE_CODEC(pq::save_sync::LibraryScanProgress);
PQ_JSON_DEFINE_CODEC(pq::save_sync::ExternalGameRunning);
