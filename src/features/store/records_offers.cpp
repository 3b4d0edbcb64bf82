// Reviews on a page, DLC, editions, currencies and similar titles: their codecs
// and catalogue shapes, compiled here once.
#include "store/records.hpp"

// Supplies nine records with a JSON codec each, followed by a catalogue shape each in matching
// order.
PQ_JSON_DEFINE_CODEC(pq::store::ReviewUser);
PQ_JSON_DEFINE_CODEC(pq::store::StoreReviewGameUpdate);
PQ_JSON_DEFINE_CODEC(pq::store::StoreReview);
// A road such as signed_in_or_public_get can be asked for a std::vector of this record, as the
// usage sketch in request.hpp does for the dlcs path, so the codec describes one element and not
// the whole list.
PQ_JSON_DEFINE_CODEC(pq::store::StoreDLC);
PQ_JSON_DEFINE_CODEC(pq::store::EditionDLC);
PQ_JSON_DEFINE_CODEC(pq::store::StoreEdition);
PQ_JSON_DEFINE_CODEC(pq::store::StoreDisplayCurrency);
PQ_JSON_DEFINE_CODEC(pq::store::StoreSoftCurrency);
PQ_JSON_DEFINE_CODEC(pq::store::SimilarTitle);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::ReviewUser);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreReviewGameUpdate);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreReview);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreDLC);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::EditionDLC);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreEdition);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreDisplayCurrency);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreSoftCurrency);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::SimilarTitle);
