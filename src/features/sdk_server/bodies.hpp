#pragma once
// What games send: the JSON bodies of the session and lobby routes and the
// query of the event routes, with their readers. Input that does not read is
// refused with a plain-text answer whose reason names the member path.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.hpp"
#include "records/lobby_invite.hpp"
#include "sdk_server/http.hpp"

namespace pq::sdk_server {

// Bodies above this many bytes are refused with 413.
inline constexpr std::size_t kBodyLimit = 2'097'152;

struct SdkSampleBody {
  std::string sample_id;
  std::int64_t taken_at = 0;
  float fps_avg = 0;
  std::uint16_t window_seconds = 0;
  std::uint32_t frames = 0;
  std::optional<std::string> resolution;
  std::optional<std::string> graphics_preset;
};
constexpr auto json_describe(json::Of<SdkSampleBody>) {
  using R = SdkSampleBody;
  return json::record<R>("SdkSampleBody", json::required("sample_id", &R::sample_id),
                         json::required("taken_at", &R::taken_at), json::required("fps_avg", &R::fps_avg),
                         json::required("window_seconds", &R::window_seconds), json::required("frames", &R::frames),
                         json::defaulted("resolution", &R::resolution),
                         json::defaulted("graphics_preset", &R::graphics_preset));
}

struct SessionReportBody {
  std::string session_id;
  std::uint32_t seconds = 0;
  std::vector<SdkSampleBody> samples;
};
constexpr auto json_describe(json::Of<SessionReportBody>) {
  using R = SessionReportBody;
  return json::record<R>("SessionReportBody", json::required("session_id", &R::session_id),
                         json::defaulted("seconds", &R::seconds), json::defaulted("samples", &R::samples));
}

struct CreateLobbyBody {
  std::uint16_t max_players = 0;
  std::string visibility;
  std::string payload;
};
constexpr auto json_describe(json::Of<CreateLobbyBody>) {
  using R = CreateLobbyBody;
  return json::record<R>("CreateLobbyBody", json::required("max_players", &R::max_players),
                         json::required("visibility", &R::visibility), json::required("payload", &R::payload));
}

struct JoinByCodeBody {
  std::string join_code;
  std::string payload;
};
constexpr auto json_describe(json::Of<JoinByCodeBody>) {
  using R = JoinByCodeBody;
  return json::record<R>("JoinByCodeBody", json::required("join_code", &R::join_code),
                         json::required("payload", &R::payload));
}

struct JoinBody {
  std::string payload;
};
constexpr auto json_describe(json::Of<JoinBody>) {
  using R = JoinBody;
  return json::record<R>("JoinBody", json::required("payload", &R::payload));
}

using records::InviteBody;

// The cursor of the event routes.
struct EventsQuery {
  std::optional<std::uint64_t> after;
};

// Input that did not read: status and the whole plain-text answer body.
struct InputRejection {
  http::status status = http::status::bad_request;
  std::string text;
};

SdkResponse rejection_answer(const InputRejection& rejection);

// The refusal of a body above kBodyLimit.
InputRejection body_too_large();

// The body readers. A rejection is 400 for malformed JSON and 422 for JSON
// of another shape; its reason names the member path, then the fault and
// where reading stopped.
Result<SessionReportBody, InputRejection> read_session_report(std::string_view body);
Result<CreateLobbyBody, InputRejection> read_create_lobby(std::string_view body);
Result<JoinByCodeBody, InputRejection> read_join_by_code(std::string_view body);
Result<JoinBody, InputRejection> read_join(std::string_view body);
Result<InviteBody, InputRejection> read_invite(std::string_view body);

// The query string of the request target (without '?'), form-decoded.
Result<EventsQuery, InputRejection> read_events_query(std::string_view query);

}  // namespace pq::sdk_server

PQ_JSON_DECLARE_CODEC(pq::sdk_server::SdkSampleBody);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::SessionReportBody);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::CreateLobbyBody);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::JoinByCodeBody);
PQ_JSON_DECLARE_CODEC(pq::sdk_server::JoinBody);
