#pragma once
// The answers of the local SDK server: every success record a route writes,
// and the error body every refusal carries. Each record's keys are written in
// declaration order; an absent optional value is written as null, except
// `details` of the error body, which is left out.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.hpp"
#include "p2p_events/event_records.hpp"

namespace pq::sdk_server {

// The body of every refusal: a stable code, a sentence for people and, where
// useful, the raw text behind it.
struct SdkErrorBody {
  std::string error;
  std::string message;
  std::optional<std::string> details;
};
constexpr auto json_describe(json::Of<SdkErrorBody>) {
  using R = SdkErrorBody;
  return json::record<R>("SdkErrorBody", json::required("error", &R::error), json::required("message", &R::message),
                         json::optional("details", &R::details).omit_if_absent());
}

// The bare acknowledgement: session end, and the lobby routes that close,
// leave or invite (where it also reads the backend's answer of that layout).
struct OkResponse {
  bool ok = false;
};
constexpr auto json_describe(json::Of<OkResponse>) {
  using R = OkResponse;
  return json::record<R>("OkResponse", json::required("ok", &R::ok));
}
using OkAnswer = OkResponse;

struct HealthAnswer {
  bool ok = true;
  bool authenticated = false;
  std::optional<std::string> user_id;
};
constexpr auto json_describe(json::Of<HealthAnswer>) {
  using R = HealthAnswer;
  return json::record<R>("HealthAnswer", json::required("ok", &R::ok),
                         json::required("authenticated", &R::authenticated), json::optional("user_id", &R::user_id));
}

struct LaunchContextAnswer {
  std::optional<std::string> join_code;
};
constexpr auto json_describe(json::Of<LaunchContextAnswer>) {
  using R = LaunchContextAnswer;
  return json::record<R>("LaunchContextAnswer", json::optional("join_code", &R::join_code));
}

struct SessionStartAnswer {
  std::string session_id;
  std::string user_id;
  std::string game_id;
  bool fps_sampling = false;
};
constexpr auto json_describe(json::Of<SessionStartAnswer>) {
  using R = SessionStartAnswer;
  return json::record<R>("SessionStartAnswer", json::required("session_id", &R::session_id),
                         json::required("user_id", &R::user_id), json::required("game_id", &R::game_id),
                         json::required("fps_sampling", &R::fps_sampling));
}

struct HeartbeatAnswer {
  bool ok = true;
  bool fps_sampling = false;
};
constexpr auto json_describe(json::Of<HeartbeatAnswer>) {
  using R = HeartbeatAnswer;
  return json::record<R>("HeartbeatAnswer", json::required("ok", &R::ok),
                         json::required("fps_sampling", &R::fps_sampling));
}

// The tier of an achievement the backend lists without one.
inline std::string default_achievement_tier() { return "patina"; }

// One achievement as the backend lists it, written back field for field.
struct SdkAchievement {
  std::string key;
  std::string title;
  std::string description;
  std::optional<std::string> icon_url;
  bool hidden = false;
  std::optional<std::string> unlocked_at;
  std::string tier;
};
constexpr auto json_describe(json::Of<SdkAchievement>) {
  using R = SdkAchievement;
  return json::record<R>("SdkAchievement", json::required("key", &R::key), json::required("title", &R::title),
                         json::required("description", &R::description), json::optional("icon_url", &R::icon_url),
                         json::required("hidden", &R::hidden), json::optional("unlocked_at", &R::unlocked_at),
                         json::defaulted("tier", &R::tier, &default_achievement_tier));
}

struct AchievementsResponse {
  std::vector<SdkAchievement> achievements;
};
constexpr auto json_describe(json::Of<AchievementsResponse>) {
  using R = AchievementsResponse;
  return json::record<R>("AchievementsResponse", json::required("achievements", &R::achievements));
}

struct UnlockAchievementResponse {
  std::string key;
  std::string unlocked_at;
  bool already_unlocked = false;
  bool queued = false;
};
constexpr auto json_describe(json::Of<UnlockAchievementResponse>) {
  using R = UnlockAchievementResponse;
  return json::record<R>(
      "UnlockAchievementResponse", json::required("key", &R::key), json::required("unlocked_at", &R::unlocked_at),
      json::required("already_unlocked", &R::already_unlocked), json::defaulted("queued", &R::queued));
}

struct SdkFriend {
  std::string user_id;
  std::string pseudo;
  bool online = false;
  std::optional<std::string> playing_game_id;
};
constexpr auto json_describe(json::Of<SdkFriend>) {
  using R = SdkFriend;
  return json::record<R>("SdkFriend", json::required("user_id", &R::user_id), json::required("pseudo", &R::pseudo),
                         json::required("online", &R::online), json::optional("playing_game_id", &R::playing_game_id));
}

struct SdkFriendList {
  std::vector<SdkFriend> friends;
  bool stale = false;
};
constexpr auto json_describe(json::Of<SdkFriendList>) {
  using R = SdkFriendList;
  return json::record<R>("SdkFriendList", json::required("friends", &R::friends), json::required("stale", &R::stale));
}

// The event records games read from the rings.
using event_rings::FriendEvent;
using event_rings::FriendEventPage;
using event_rings::P2pEvent;
using event_rings::P2pEventPage;

// One member of a lobby, as the backend answers it and the game reads it.
struct BackendLobbyMember {
  std::string user_id;
  std::string pseudo;
  std::string payload;
};
constexpr auto json_describe(json::Of<BackendLobbyMember>) {
  using R = BackendLobbyMember;
  return json::record<R>("BackendLobbyMember", json::required("user_id", &R::user_id),
                         json::required("pseudo", &R::pseudo), json::required("payload", &R::payload));
}

// A lobby as the backend answers it; the lobby routes write it back to the
// game field for field.
struct BackendLobby {
  std::string lobby_id;
  std::optional<std::string> join_code;
  std::string host_user_id;
  std::string host_payload;
  std::string visibility;
  std::uint16_t max_players = 0;
  std::vector<BackendLobbyMember> members;
  std::string expires_at;
};
constexpr auto json_describe(json::Of<BackendLobby>) {
  using R = BackendLobby;
  return json::record<R>("BackendLobby", json::required("lobby_id", &R::lobby_id),
                         json::optional("join_code", &R::join_code), json::required("host_user_id", &R::host_user_id),
                         json::required("host_payload", &R::host_payload), json::required("visibility", &R::visibility),
                         json::required("max_players", &R::max_players), json::required("members", &R::members),
                         json::required("expires_at", &R::expires_at));
}
using SdkLobby = BackendLobby;
using SdkLobbyMember = BackendLobbyMember;

}  // namespace pq::sdk_server

PQ_JSON_DECLARE_CODEC(pq::sdk_server::SdkErrorBody);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::OkResponse);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::HealthAnswer);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::LaunchContextAnswer);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::SessionStartAnswer);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::HeartbeatAnswer);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::SdkAchievement);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::AchievementsResponse);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::UnlockAchievementResponse);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::SdkFriend);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::SdkFriendList);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::FriendEvent);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::P2pEvent);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::FriendEventPage);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::P2pEventPage);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::BackendLobbyMember);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::BackendLobby);
