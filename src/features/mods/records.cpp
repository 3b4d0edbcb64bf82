// The mod records' codecs and catalogue shapes, compiled here once.
#include "mods/records.hpp"

PQ_JSON_DEFINE_CODEC(pq::mods::ModReview);
PQ_JSON_DEFINE_CODEC(pq::mods::Mod);
PQ_JSON_DEFINE_CODEC(pq::mods::ModDetail);
PQ_JSON_DEFINE_CODEC(pq::mods::TrendingMod);
PQ_JSON_DEFINE_CODEC(pq::mods::TrendingModsResponse);
PQ_JSON_DEFINE_CODEC(pq::mods::ModInstallState);
PQ_JSON_DEFINE_CODEC(pq::mods::SetActiveBody);
PQ_JSON_DEFINE_CODEC(pq::mods::ReorderBody);
PQ_JSON_DEFINE_CODEC(pq::mods::ProfileBody);
PQ_JSON_DEFINE_CODEC(pq::mods::AddReviewBody);
PQ_JSON_DEFINE_CODEC(pq::mods::HelpfulBody);
PQ_JSON_DEFINE_CODEC(pq::mods::AddReviewResponse);
PQ_JSON_DEFINE_CODEC(pq::mods::HelpfulResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::mods::ModReview);
PQ_BINDINGS_DEFINE_SHAPE(pq::mods::Mod);
PQ_BINDINGS_DEFINE_SHAPE(pq::mods::ModDetail);
PQ_BINDINGS_DEFINE_SHAPE(pq::mods::TrendingMod);
PQ_BINDINGS_DEFINE_SHAPE(pq::mods::ModInstallState);
PQ_BINDINGS_DEFINE_SHAPE(pq::mods::AddReviewBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::mods::AddReviewResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::mods::HelpfulResponse);
