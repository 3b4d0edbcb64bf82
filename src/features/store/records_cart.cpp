// The wishlist and the cart: their codecs and catalogue shapes, compiled here once.
#include "store/records.hpp"

// Defines the JSON codecs of nine records first and their catalogue shapes second. Both runs name
// the same types in the same order, so comparing them line by line shows whether a record has only
// one of the two. There is no logic here and no state.
PQ_JSON_DEFINE_CODEC(pq::store::WishlistCheckResponse);
PQ_JSON_DEFINE_CODEC(pq::store::CartDLCGame);
PQ_JSON_DEFINE_CODEC(pq::store::WishlistAsset);
PQ_JSON_DEFINE_CODEC(pq::store::WishlistEntry);
PQ_JSON_DEFINE_CODEC(pq::store::CartAsset);
PQ_JSON_DEFINE_CODEC(pq::store::CartListing);
PQ_JSON_DEFINE_CODEC(pq::store::CartInGamePack);
PQ_JSON_DEFINE_CODEC(pq::store::CartEntry);
PQ_JSON_DEFINE_CODEC(pq::store::DLCSuggestionEntry);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::WishlistCheckResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::CartDLCGame);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::WishlistAsset);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::WishlistEntry);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::CartAsset);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::CartListing);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::CartInGamePack);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::CartEntry);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::DLCSuggestionEntry);
