// The codecs and catalogue shapes of the own listings, the prediction and
// the price history.
#include "marketplace/records.hpp"

PQ_JSON_DEFINE_CODEC(pq::marketplace::MarketplacePublisher);
PQ_JSON_DEFINE_CODEC(pq::marketplace::DlcsGame);
PQ_JSON_DEFINE_CODEC(pq::marketplace::MyListingAsset);
PQ_JSON_DEFINE_CODEC(pq::marketplace::MyListing);
PQ_JSON_DEFINE_CODEC(pq::marketplace::MarketPlaceGamePrediction);
PQ_JSON_DEFINE_CODEC(pq::marketplace::MarketPlaceGamePoint);
PQ_BINDINGS_DEFINE_SHAPE(pq::marketplace::MarketplacePublisher);
PQ_BINDINGS_DEFINE_SHAPE(pq::marketplace::DlcsGame);
PQ_BINDINGS_DEFINE_SHAPE(pq::marketplace::MyListingAsset);
PQ_BINDINGS_DEFINE_SHAPE(pq::marketplace::MyListing);
PQ_BINDINGS_DEFINE_SHAPE(pq::marketplace::MarketPlaceGamePrediction);
PQ_BINDINGS_DEFINE_SHAPE(pq::marketplace::MarketPlaceGamePoint);
