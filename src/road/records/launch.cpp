/*
 * Defines the launch codecs; these types have no binding shapes.
 */
#include "records/launch.hpp"

PQ_JSON_DEFINE_CODEC(pq::records::LaunchKind);
PQ_JSON_DEFINE_CODEC(pq::records::LaunchSpec);
PQ_JSON_DEFINE_CODEC(pq::records::MarkUninstalledResponse);
