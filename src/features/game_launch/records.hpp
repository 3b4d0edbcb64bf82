#pragma once
// The records of play sessions: what a running game's samples and sessions
// become on their way to the backend, the SDK sync queue that keeps them while
// the backend cannot be reached, and the event that tells the page about new
// play time.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "events/event.hpp"
#include "json/codec.hpp"
#include "sdk_server/bodies.hpp"

namespace pq::game_launch {

// An average frame rate. A game may report a number beyond a 32-bit float,
// which becomes an infinity: such a value is written as null and a null reads
// back as a non-finite value, so one sample never makes a stored queue
// unreadable.
struct FrameRate {
  float value = 0;
  bool operator==(const FrameRate&) const = default;
};

// One performance sample of a running game, as the game sent it.
struct QueuedSample {
  std::string sample_id;
  std::int64_t taken_at = 0;
  FrameRate fps_avg;
  std::uint16_t window_seconds = 0;
  std::uint32_t frames = 0;
  std::optional<std::string> resolution;
  std::optional<std::string> graphics_preset;
};
constexpr auto json_describe(json::Of<QueuedSample>) {
  using R = QueuedSample;
  return json::record<R>("QueuedSample", json::required("sample_id", &R::sample_id),
                         json::required("taken_at", &R::taken_at), json::required("fps_avg", &R::fps_avg),
                         json::required("window_seconds", &R::window_seconds), json::required("frames", &R::frames),
                         json::optional("resolution", &R::resolution),
                         json::optional("graphics_preset", &R::graphics_preset));
}

QueuedSample to_queued_sample(const sdk_server::SdkSampleBody& body);

// One report of a play session waiting to be sent: its running total of
// seconds and the samples since the previous report.
struct PlaySessionFlush {
  std::string session_id;
  std::string user_id;
  std::string game_id;
  std::optional<std::string> device_address;
  std::uint32_t seconds = 0;
  bool ended = false;
  std::vector<QueuedSample> samples;
};
constexpr auto json_describe(json::Of<PlaySessionFlush>) {
  using R = PlaySessionFlush;
  return json::record<R>("PlaySessionFlush", json::required("session_id", &R::session_id),
                         json::required("user_id", &R::user_id), json::required("game_id", &R::game_id),
                         json::optional("device_address", &R::device_address), json::required("seconds", &R::seconds),
                         json::required("ended", &R::ended), json::defaulted("samples", &R::samples));
}

// One achievement unlock waiting to be sent.
struct AchievementUnlock {
  std::string user_id;
  std::string public_key;
  std::optional<std::string> game_id;
  std::string key;
  std::int64_t queued_at = 0;
};
constexpr auto json_describe(json::Of<AchievementUnlock>) {
  using R = AchievementUnlock;
  return json::record<R>("AchievementUnlock", json::required("user_id", &R::user_id),
                         json::required("public_key", &R::public_key), json::optional("game_id", &R::game_id),
                         json::required("key", &R::key), json::defaulted("queued_at", &R::queued_at));
}

// The whole SDK sync queue.
struct QueueState {
  std::vector<PlaySessionFlush> entries;
  std::vector<AchievementUnlock> unlocks;
};
constexpr auto json_describe(json::Of<QueueState>) {
  using R = QueueState;
  return json::record<R>("QueueState", json::required("entries", &R::entries), json::defaulted("unlocks", &R::unlocks));
}

// The body of PUT "/play-sessions/{id}".
struct PlaySessionBody {
  std::string game_id;
  std::optional<std::string> device_address;
  std::uint32_t seconds = 0;
  bool ended = false;
  std::vector<QueuedSample> samples;
};
constexpr auto json_describe(json::Of<PlaySessionBody>) {
  using R = PlaySessionBody;
  return json::record<R>("PlaySessionBody", json::required("game_id", &R::game_id),
                         json::optional("device_address", &R::device_address), json::required("seconds", &R::seconds),
                         json::required("ended", &R::ended), json::required("samples", &R::samples));
}

// The backend's answer to a play-session report: the game's play time in
// whole hours.
struct UpsertPlaySessionResponse {
  std::int64_t hours = 0;
};
constexpr auto json_describe(json::Of<UpsertPlaySessionResponse>) {
  using R = UpsertPlaySessionResponse;
  return json::record<R>("UpsertPlaySessionResponse", json::required("hours", &R::hours));
}

// The body of PUT "/presence/me": the game being played, or null.
struct PresenceBody {
  std::optional<std::string> game_id;
};
constexpr auto json_describe(json::Of<PresenceBody>) {
  using R = PresenceBody;
  return json::record<R>("PresenceBody", json::optional("game_id", &R::game_id));
}

// The payload of "library-playtime-updated".
struct LibraryPlaytimeUpdated {
  std::string game_id;
  std::int64_t hours = 0;
  bool operator==(const LibraryPlaytimeUpdated&) const = default;
};
constexpr auto json_describe(json::Of<LibraryPlaytimeUpdated>) {
  using R = LibraryPlaytimeUpdated;
  return json::record<R>("LibraryPlaytimeUpdated", json::required("game_id", &R::game_id),
                         json::required("hours", &R::hours));
}

// The payload of "owned-game-running".
struct OwnedGameRunning {
  std::string game_id;
  bool running = false;
  bool operator==(const OwnedGameRunning&) const = default;
};
constexpr auto json_describe(json::Of<OwnedGameRunning>) {
  using R = OwnedGameRunning;
  return json::record<R>("OwnedGameRunning", json::required("game_id", &R::game_id),
                         json::required("running", &R::running));
}

inline constexpr events::Event<LibraryPlaytimeUpdated> kLibraryPlaytimeUpdated{
    "library-playtime-updated", " A play session was reported: the game's play time in whole hours."};
inline constexpr events::Event<OwnedGameRunning> kOwnedGameRunning{
    "owned-game-running", " An owned game the launcher started began running, or its process ended."};
inline constexpr events::EventList kGameLaunchEvents{kLibraryPlaytimeUpdated, kOwnedGameRunning};

}  // namespace pq::game_launch

namespace pq::json {
template <>
struct Codec<game_launch::FrameRate> {
  template <class Src>
  static bool read(Src& src, game_launch::FrameRate& out) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k == Kind::Null) {
      out.value = std::numeric_limits<float>::quiet_NaN();
      return src.null();
    }
    return Codec<float>::read(src, out.value);
  }
  static void write(Writer& w, game_launch::FrameRate v) { Codec<float>::write(w, v.value); }
  static Value build(game_launch::FrameRate v) {
    if (!std::isfinite(v.value)) return Value(nullptr);
    return Codec<float>::build(v.value);
  }
};
}  // namespace pq::json

PQ_JSON_DECLARE_CODEC(pq::game_launch::QueuedSample);
PQ_JSON_DECLARE_CODEC(pq::game_launch::PlaySessionFlush);
PQ_JSON_DECLARE_CODEC(pq::game_launch::AchievementUnlock);
PQ_JSON_DECLARE_CODEC(pq::game_launch::QueueState);
PQ_JSON_DECLARE_CODEC(pq::game_launch::PlaySessionBody);
PQ_JSON_DECLARE_CODEC(pq::game_launch::UpsertPlaySessionResponse);
PQ_JSON_DECLARE_CODEC(pq::game_launch::PresenceBody);
PQ_JSON_DECLARE_CODEC(pq::game_launch::LibraryPlaytimeUpdated);
PQ_JSON_DECLARE_CODEC(pq::game_launch::OwnedGameRunning);
