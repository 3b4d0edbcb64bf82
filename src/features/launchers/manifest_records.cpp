/*
 * Emits the codec definitions for the three records declared in the header.
 */
#include "launchers/manifest_records.hpp"

PQ_JSON_DEFINE_CODEC(pq::launchers::EpicApp);
PQ_JSON_DEFINE_CODEC(pq::launchers::InstalledModpack);
PQ_JSON_DEFINE_CODEC(pq::launchers::InstanceFile);
