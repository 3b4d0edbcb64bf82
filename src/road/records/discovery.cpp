/*
 * Defines the JSON codecs that the header declares for the ranking answer.
 */
#include "records/discovery.hpp"

PQ_JSON_DEFINE_CODEC(pq::records::game_discovery::RankedCandidate);
PQ_JSON_DEFINE_CODEC(pq::records::game_discovery::RankResponse);
