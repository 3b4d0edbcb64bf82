// The personal home, collections, the market and the acknowledgement of a
// change: their codecs and catalogue shapes, compiled here once.
#include "store/records.hpp"

PQ_JSON_DEFINE_CODEC(pq::store::StoreCircleFriend);
PQ_JSON_DEFINE_CODEC(pq::store::StoreCircleItem);
PQ_JSON_DEFINE_CODEC(pq::store::StoreWishlistWatchItem);
PQ_JSON_DEFINE_CODEC(pq::store::StoreHomeMe);
PQ_JSON_DEFINE_CODEC(pq::store::StoreCollectionPage);
PQ_JSON_DEFINE_CODEC(pq::store::StoreMarket);
PQ_JSON_DEFINE_CODEC(pq::store::StatusResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreCircleFriend);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreCircleItem);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreWishlistWatchItem);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreHomeMe);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreCollectionPage);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreMarket);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StatusResponse);
