// The codecs and catalogue shapes of the forum cards, overview, threads and posts, compiled here once.
#include "forum/records.hpp"

PQ_JSON_DEFINE_CODEC(pq::forum::ForumGameSummary);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumCategory);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumOverview);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumThreadSummary);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumPost);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumThreadDetail);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumCreateThreadResult);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumCreatePostResult);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumLikeResult);
PQ_JSON_DEFINE_CODEC(pq::forum::ForumFollowResult);
PQ_JSON_DEFINE_CODEC(pq::forum::CreateThreadBody);
PQ_JSON_DEFINE_CODEC(pq::forum::CreatePostBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumGameSummary);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumCategory);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumOverview);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumThreadSummary);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumPost);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumThreadDetail);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumCreateThreadResult);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumCreatePostResult);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumLikeResult);
PQ_BINDINGS_DEFINE_SHAPE(pq::forum::ForumFollowResult);
