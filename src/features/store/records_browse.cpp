// The game card, the home, browse and search: their codecs and catalogue
// shapes, compiled here once.
#include "store/records.hpp"

// Gives ten records their JSON codecs and then, in the same order, their catalogue shapes. The two
// runs mirror each other, so a record added to one needs its line in the other to have both.
PQ_JSON_DEFINE_CODEC(pq::store::StoreBrowseGame);
PQ_JSON_DEFINE_CODEC(pq::store::Tag);
PQ_JSON_DEFINE_CODEC(pq::store::GameTag);
PQ_JSON_DEFINE_CODEC(pq::store::StoreChartStats);
PQ_JSON_DEFINE_CODEC(pq::store::StoreHomeEntry);
PQ_JSON_DEFINE_CODEC(pq::store::StoreSearchGame);
PQ_JSON_DEFINE_CODEC(pq::store::BrowseResponse);
PQ_JSON_DEFINE_CODEC(pq::store::StoreForYouResponse);
PQ_JSON_DEFINE_CODEC(pq::store::UpcomingReleasesResponse);
// browse_path does not go through this codec: it writes the filters into the query string field by
// field, so a new filter also needs a line there to reach the backend.
PQ_JSON_DEFINE_CODEC(pq::store::BrowseStoreFilters);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreBrowseGame);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::Tag);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::GameTag);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreChartStats);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreHomeEntry);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreSearchGame);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::BrowseResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreForYouResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::UpcomingReleasesResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::BrowseStoreFilters);
