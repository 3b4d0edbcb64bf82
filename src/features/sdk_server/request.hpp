#pragma once
// One request as the routes see it: the HTTP message, what the guard and the
// router found, and the inputs the route declares.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "runtime/runtime.hpp"
#include "sdk_server/bodies.hpp"
#include "sdk_server/http.hpp"
#include "sdk_server/state.hpp"

namespace pq::sdk_server {

using HttpRequest = http::request<http::string_body>;

struct SdkRequest {
  HttpRequest http;
  // The body was longer than kBodyLimit and was not read.
  bool body_too_large = false;
  SdkCaller caller;
  // Path parameters of the matched route, percent-decoded.
  std::string game_id;
  std::string key;
  std::string lobby_id;
  // Inputs read before the handler runs, for the routes that declare them.
  std::optional<SessionReportBody> session_report;
  std::optional<EventsQuery> events_query;
};

// A route's handler. The request outlives the awaited task.
using SdkHandler = rt::Task<SdkResponse> (*)(const SdkServerState& state, SdkRequest& request);

}  // namespace pq::sdk_server
