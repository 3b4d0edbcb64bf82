/*
 * Turns an SDK sample into its queued form and defines the JSON codecs of the launch records.
 */
#include "game_launch/records.hpp"

namespace pq::game_launch {

// Fields are filled by position, so their order must follow QueuedSample.
QueuedSample to_queued_sample(const sdk_server::SdkSampleBody& body) {
  return QueuedSample{body.sample_id, body.taken_at,   FrameRate{body.fps_avg}, body.window_seconds,
                      body.frames,    body.resolution, body.graphics_preset};
}

}  // namespace pq::game_launch

// The macros stand outside the namespace, hence the full type names.
PQ_JSON_DEFINE_CODEC(pq::game_launch::QueuedSample);
PQ_JSON_DEFINE_CODEC(pq::game_launch::PlaySessionFlush);
PQ_JSON_DEFINE_CODEC(pq::game_launch::AchievementUnlock);
PQ_JSON_DEFINE_CODEC(pq::game_launch::QueueState);
PQ_JSON_DEFINE_CODEC(pq::game_launch::PlaySessionBody);
PQ_JSON_DEFINE_CODEC(pq::game_launch::UpsertPlaySessionResponse);
PQ_JSON_DEFINE_CODEC(pq::game_launch::PresenceBody);
PQ_JSON_DEFINE_CODEC(pq::game_launch::LibraryPlaytimeUpdated);
PQ_JSON_DEFINE_CODEC(pq::game_launch::OwnedGameRunning);
