/*
 * Holds the definitions of the JSON codecs that the header declares for the records of a version.
 */
#include "save_blocks/version_records.hpp"

PQ_JSON_DEFINE_CODEC(pq::save_blocks::Chunk);
PQ_JSON_DEFINE_CODEC(pq::save_blocks::FileEntry);
PQ_JSON_DEFINE_CODEC(pq::save_blocks::CreateVersionResponse);
PQ_JSON_DEFINE_CODEC(pq::save_blocks::BlobUrl);
PQ_JSON_DEFINE_CODEC(pq::save_blocks::BlobUrlsResponse);
PQ_JSON_DEFINE_CODEC(pq::save_blocks::VersionPayload);
