/*
 * Defines the codecs and binding shapes the header declares for builds, their release states and
 * DLC achievements.
 */
#include "records/game_update.hpp"

PQ_JSON_DEFINE_CODEC(pq::records::VersionStatus);
PQ_JSON_DEFINE_CODEC(pq::records::GameUpdate);
PQ_JSON_DEFINE_CODEC(pq::records::DlcAchievements);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::VersionStatus);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::GameUpdate);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::DlcAchievements);
