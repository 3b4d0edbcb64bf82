// The shared pieces of the store's records (publishers, requirements, achievements,
// features, tags): their codecs and catalogue shapes, compiled here once.
#include "store/records.hpp"

// Codecs come first, then shapes, for the same ten records in the header's order. A codec defined
// twice in the program would break the one-definition rule, so keep each record's line in a single
// source file.
PQ_JSON_DEFINE_CODEC(pq::store::StorePublisher);
PQ_JSON_DEFINE_CODEC(pq::store::StorePublisherFull);
PQ_JSON_DEFINE_CODEC(pq::store::StoreDeveloper);
PQ_JSON_DEFINE_CODEC(pq::store::StoreGameFriend);
PQ_JSON_DEFINE_CODEC(pq::store::StoreGameRequirements);
PQ_JSON_DEFINE_CODEC(pq::store::StoreGameLanguage);
PQ_JSON_DEFINE_CODEC(pq::store::StoreAchievement);
PQ_JSON_DEFINE_CODEC(pq::store::StoreGameFeature);
PQ_JSON_DEFINE_CODEC(pq::store::StoreTagVote);
PQ_JSON_DEFINE_CODEC(pq::store::StoreGameUpdateSummary);
// Keep this list in step with the codecs above: these records sit inside larger ones that go to
// the web interface, so they need a shape as well as a codec.
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StorePublisher);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StorePublisherFull);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreDeveloper);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreGameFriend);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreGameRequirements);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreGameLanguage);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreAchievement);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreGameFeature);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreTagVote);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::StoreGameUpdateSummary);
