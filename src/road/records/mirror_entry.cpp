/*
 * Defines the codecs for the machine-local game record and its source.
 */
#include "records/mirror_entry.hpp"

PQ_JSON_DEFINE_CODEC(pq::records::LibrarySource);
PQ_JSON_DEFINE_CODEC(pq::records::MirrorEntry);
