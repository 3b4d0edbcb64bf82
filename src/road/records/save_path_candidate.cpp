/*
 * Defines the JSON codec that the record's header declares.
 */
#include "records/save_path_candidate.hpp"

PQ_JSON_DEFINE_CODEC(pq::records::SavePathCandidate);
