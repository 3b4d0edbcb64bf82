/*
 * Applies the JSON codec macro to the game record types, from publishers and DLC to achievements
 * and requirements, so that these expansions sit in one source file.
 */
#include "records/game.hpp"

PQ_JSON_DEFINE_CODEC(pq::records::Publisher);
PQ_JSON_DEFINE_CODEC(pq::records::LibraryGameTag);
PQ_JSON_DEFINE_CODEC(pq::records::GameLanguage);
PQ_JSON_DEFINE_CODEC(pq::records::GameBasic);
PQ_JSON_DEFINE_CODEC(pq::records::GameName);
PQ_JSON_DEFINE_CODEC(pq::records::DLCType);
PQ_JSON_DEFINE_CODEC(pq::records::DLC);
PQ_JSON_DEFINE_CODEC(pq::records::StorageType);
PQ_JSON_DEFINE_CODEC(pq::records::Game);
PQ_JSON_DEFINE_CODEC(pq::records::Achievement);
PQ_JSON_DEFINE_CODEC(pq::records::GameRequirements);
