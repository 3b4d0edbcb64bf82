#include "save_blocks/cloud_save_version.hpp"

PQ_JSON_DEFINE_CODEC(pq::save_blocks::CloudSaveDevice);
PQ_JSON_DEFINE_CODEC(pq::save_blocks::CloudSaveDiffSummary);
PQ_JSON_DEFINE_CODEC(pq::save_blocks::CloudSaveVersion);
