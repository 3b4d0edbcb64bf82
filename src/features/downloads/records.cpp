/*
 * Defines the JSON codecs that records.hpp declares, and the two lists have to stay in step. Types
 * that appear only inside other records, such as ManifestFile or ChunkUrlEntry, have no entry of
 * their own.
 */
#include "downloads/records.hpp"

PQ_JSON_DEFINE_CODEC(pq::downloads::DownloadProgressEvent);
PQ_JSON_DEFINE_CODEC(pq::downloads::PersistedJob);
PQ_JSON_DEFINE_CODEC(pq::downloads::InstallState);
PQ_JSON_DEFINE_CODEC(pq::downloads::TargetResponse);
PQ_JSON_DEFINE_CODEC(pq::downloads::ManifestResponse);
PQ_JSON_DEFINE_CODEC(pq::downloads::ChunkUrlsBody);
PQ_JSON_DEFINE_CODEC(pq::downloads::ChunkUrlsResponse);
PQ_JSON_DEFINE_CODEC(pq::downloads::MarkInstalledBody);
PQ_JSON_DEFINE_CODEC(pq::downloads::MarkInstalledResponse);
PQ_JSON_DEFINE_CODEC(pq::downloads::VerifyIntegrityResult);
PQ_JSON_DEFINE_CODEC(pq::downloads::GameInstallPath);
PQ_JSON_DEFINE_CODEC(pq::downloads::GameInstallSize);
