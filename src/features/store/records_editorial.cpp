// The editorial home: their codecs and catalogue shapes, compiled here once.
#include "store/records.hpp"

// Defines JSON codecs for twelve records, then the catalogue shapes of the same twelve. The lines
// stand at global scope, which is why each type is written with its full pq::store:: name.
PQ_JSON_DEFINE_CODEC(pq::store::StoreCollectionCard);
PQ_JSON_DEFINE_CODEC(pq::store::StoreHomeEvent);
PQ_JSON_DEFINE_CODEC(pq::store::StoreHappening);
PQ_JSON_DEFINE_CODEC(pq::store::StoreSpotlightStudio);
PQ_JSON_DEFINE_CODEC(pq::store::StoreGameLastUpdate);
PQ_JSON_DEFINE_CODEC(pq::store::StoreSpotlight);
PQ_JSON_DEFINE_CODEC(pq::store::StoreDailyDeal);
PQ_JSON_DEFINE_CODEC(pq::store::StoreHomeCollections);
PQ_JSON_DEFINE_CODEC(pq::store::StoreShelfCreator);
PQ_JSON_DEFINE_CODEC(pq::store::StoreShelfDiscount);
PQ_JSON_DEFINE_CODEC(pq::store::StoreCreatorShelf);
PQ_JSON_DEFINE_CODEC(pq::store::StoreHomeEditorial);
// The shapes follow the codec order above, from StoreCollectionCard to StoreHomeEditorial. Keep
// that order when inserting a record, so that the two runs can still be checked against each
// other.
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreCollectionCard);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreHomeEvent);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreHappening);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreSpotlightStudio);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreGameLastUpdate);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreSpotlight);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreDailyDeal);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreHomeCollections);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreShelfCreator);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreShelfDiscount);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreCreatorShelf);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreHomeEditorial);
