// Shares and the request bodies of the cloud-save API: their codecs and
// catalogue shapes, compiled here once.
#include "save_sync/records/cloud_records.hpp"

PQ_JSON_DEFINE_CODEC(pq::save_sync::SharePlayer);
PQ_JSON_DEFINE_CODEC(pq::save_sync::CloudSaveShare);
PQ_JSON_DEFINE_CODEC(pq::save_sync::SharesResponse);
PQ_JSON_DEFINE_CODEC(pq::save_sync::ShareLinkResponse);
PQ_JSON_DEFINE_CODEC(pq::save_sync::CreateVersionBody);
PQ_JSON_DEFINE_CODEC(pq::save_sync::CreateShareBody);
PQ_JSON_DEFINE_CODEC(pq::save_sync::BlobUrlsBody);
PQ_JSON_DEFINE_CODEC(pq::save_sync::CloudSaveSettingsBody);
PQ_JSON_DEFINE_CODEC(pq::save_sync::TrimCloudSavesBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::SharePlayer);
PQ_BINDINGS_DEFINE_SHAPE(pq::save_sync::CloudSaveShare);
