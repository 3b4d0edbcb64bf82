// A game's and a DLC's page: their codecs and catalogue shapes, compiled here once.
#include "store/records.hpp"

PQ_JSON_DEFINE_CODEC(pq::store::GameDetailsResponse);
PQ_JSON_DEFINE_CODEC(pq::store::GameSummary);
PQ_JSON_DEFINE_CODEC(pq::store::DlcParentGame);
PQ_JSON_DEFINE_CODEC(pq::store::DlcDetailsResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::GameDetailsResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::GameSummary);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::DlcParentGame);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::DlcDetailsResponse);
