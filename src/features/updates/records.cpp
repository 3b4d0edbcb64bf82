// The update records' codecs and catalogue shapes, compiled here once.
#include "updates/records.hpp"

PQ_JSON_DEFINE_CODEC(pq::updates::GameUpdateSummary);
PQ_JSON_DEFINE_CODEC(pq::updates::UpdatePublisher);
PQ_JSON_DEFINE_CODEC(pq::updates::UpdateGameDetail);
PQ_JSON_DEFINE_CODEC(pq::updates::GameUpdateDetail);
PQ_JSON_DEFINE_CODEC(pq::updates::RecentGameUpdate);
PQ_JSON_DEFINE_CODEC(pq::updates::RecentUpdatesResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::updates::GameUpdateSummary);
PQ_BINDINGS_DEFINE_SHAPE(pq::updates::UpdatePublisher);
PQ_BINDINGS_DEFINE_SHAPE(pq::updates::UpdateGameDetail);
PQ_BINDINGS_DEFINE_SHAPE(pq::updates::GameUpdateDetail);
PQ_BINDINGS_DEFINE_SHAPE(pq::updates::RecentGameUpdate);
