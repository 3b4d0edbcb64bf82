// The codecs and catalogue shapes of the gallery of creations, compiled here once.
#include "forum/records.hpp"

PQ_JSON_DEFINE_CODEC(pq::forum::ForumCreationSummary);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumCreationComment);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumCreationDetail);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumCreateCreationResult);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumReactCreationResult);
PQ_JSON_DEFINE_CODEC(pq::forum::CreateCreationBody);
PQ_JSON_DEFINE_CODEC(pq::forum::CreationReactBody);
PQ_JSON_DEFINE_CODEC(pq::forum::CreationCommentBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumCreationSummary);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumCreationComment);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumCreationDetail);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumCreateCreationResult);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumReactCreationResult);
