// The news records' codecs and catalogue shapes, compiled here once.
#include "news/records.hpp"

PQ_JSON_DEFINE_CODEC(pq::news::NewsGameSummary);
PQ_JSON_DEFINE_CODEC(pq::news::GameNewsSummary);
PQ_JSON_DEFINE_CODEC(pq::news::NewsPublisher);
PQ_JSON_DEFINE_CODEC(pq::news::NewsGameDetail);
PQ_JSON_DEFINE_CODEC(pq::news::NewsCommentUser);
PQ_JSON_DEFINE_CODEC(pq::news::NewsComment);
PQ_JSON_DEFINE_CODEC(pq::news::GameNewsDetail);
PQ_JSON_DEFINE_CODEC(pq::news::ToggleReactionResponse);
PQ_JSON_DEFINE_CODEC(pq::news::NewsReactionNewsRef);
PQ_JSON_DEFINE_CODEC(pq::news::NewsReactionItem);
PQ_JSON_DEFINE_CODEC(pq::news::ReactToNewsBody);
PQ_JSON_DEFINE_CODEC(pq::news::AddNewsCommentBody);
PQ_JSON_DEFINE_CODEC(pq::news::AddNewsCommentResponse);
PQ_JSON_DEFINE_CODEC(pq::news::DeleteNewsCommentResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::news::NewsGameSummary);
PQ_BINDINGS_DEFINE_SHAPE(pq::news::GameNewsSummary);
PQ_BINDINGS_DEFINE_SHAPE(pq::news::NewsPublisher);
PQ_BINDINGS_DEFINE_SHAPE(pq::news::NewsGameDetail);
PQ_BINDINGS_DEFINE_SHAPE(pq::news::NewsCommentUser);
PQ_BINDINGS_DEFINE_SHAPE(pq::news::NewsComment);
PQ_BINDINGS_DEFINE_SHAPE(pq::news::GameNewsDetail);
PQ_BINDINGS_DEFINE_SHAPE(pq::news::ToggleReactionResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::news::NewsReactionNewsRef);
PQ_BINDINGS_DEFINE_SHAPE(pq::news::NewsReactionItem);
PQ_BINDINGS_DEFINE_SHAPE(pq::news::AddNewsCommentResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::news::DeleteNewsCommentResponse);
