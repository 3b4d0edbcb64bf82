/*
 * Defines the JSON codecs that the header declares, one for each answer record, from the
 * json_describe functions beside the types.
 */
#include "sdk_server/answers.hpp"

PQ_JSON_DEFINE_CODEC(pq::sdk_server::SdkErrorBody);
PQ_JSON_DEFINE_CODEC(pq::sdk_server::OkResponse);
PQ_JSON_DEFINE_CODEC(pq::sdk_server::HealthAnswer);
PQ_JSON_DEFINE_CODEC(pq::sdk_server::LaunchContextAnswer);
PQ_JSON_DEFINE_CODEC(pq::sdk_server::SessionStartAnswer);
PQ_JSON_DEFINE_CODEC(pq::sdk_server::HeartbeatAnswer);
PQ_JSON_DEFINE_CODEC(pq::sdk_server::SdkAchievement);
PQ_JSON_DEFINE_CODEC(pq::sdk_server::AchievementsResponse);
PQ_JSON_DEFINE_CODEC(pq::sdk_server::UnlockAchievementResponse);
PQ_JSON_DEFINE_CODEC(pq::sdk_server::SdkFriend);
PQ_JSON_DEFINE_CODEC(pq::sdk_server::SdkFriendList);
// These four event records belong to event_rings; the header's using-declarations make them
// reachable under this namespace, so the codecs are those of the event_rings types themselves.
PQ_JSON_DEFINE_CODEC(pq::sdk_server::FriendEvent);
PQ_JSON_DEFINE_CODEC(pq::sdk_server::P2pEvent);
PQ_JSON_DEFINE_CODEC(pq::sdk_server::FriendEventPage);
PQ_JSON_DEFINE_CODEC(pq::sdk_server::P2pEventPage);
PQ_JSON_DEFINE_CODEC(pq::sdk_server::BackendLobbyMember);
PQ_JSON_DEFINE_CODEC(pq::sdk_server::BackendLobby);
