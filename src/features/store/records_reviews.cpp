// Reviews, tags and the request bodies: their codecs and catalogue shapes,
// compiled here once.
#include "store/records.hpp"

// Defines JSON codecs for twelve records and then their catalogue shapes in the same order.
// Answers and their parts come first in each run, and the bodies sent with a request come last.
PQ_JSON_DEFINE_CODEC(pq::store::MyReviewReview);
PQ_JSON_DEFINE_CODEC(pq::store::MyReviewResponse);
PQ_JSON_DEFINE_CODEC(pq::store::SubmittedReview);
PQ_JSON_DEFINE_CODEC(pq::store::SubmitReviewApiResponse);
PQ_JSON_DEFINE_CODEC(pq::store::MyReactionReview);
PQ_JSON_DEFINE_CODEC(pq::store::MyReaction);
PQ_JSON_DEFINE_CODEC(pq::store::ReactToReviewResponse);
PQ_JSON_DEFINE_CODEC(pq::store::TagCount);
// From here to TagNameBody the records are request bodies. A road like public_post takes its body
// as finished JSON text and sends it unchanged, so a body has to be turned into text before it is
// handed over.
PQ_JSON_DEFINE_CODEC(pq::store::SubmitReviewBody);
PQ_JSON_DEFINE_CODEC(pq::store::ReactToReviewBody);
PQ_JSON_DEFINE_CODEC(pq::store::AssetIdBody);
PQ_JSON_DEFINE_CODEC(pq::store::TagNameBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::MyReviewReview);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::MyReviewResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::SubmittedReview);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::SubmitReviewApiResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::MyReactionReview);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::MyReaction);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::ReactToReviewResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::TagCount);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::SubmitReviewBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::ReactToReviewBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::AssetIdBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::store::TagNameBody);
