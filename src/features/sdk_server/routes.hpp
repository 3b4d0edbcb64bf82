#pragma once
// The route table and the answer to one request: guard, routing, the route's
// inputs, then its handler.
#include <cstdint>
#include <span>
#include <string_view>

#include "sdk_server/request.hpp"

namespace pq::sdk_server {

// What the frame reads for a route before its handler runs.
enum class RouteInput {
  None,
  SessionReport,  // the JSON body as a SessionReportBody
  RawBody,        // the body's bytes, read by the handler itself
  EventsQuery,    // the query string as an EventsQuery
};

struct SdkRoute {
  http::verb method;
  std::string_view pattern;  // "{game_id}", "{key}" and "{lobby_id}" are parameters
  RouteInput input;
  SdkHandler handler;
};

// The 17 routes.
std::span<const SdkRoute> sdk_routes();

// GET /v1/health.
rt::Task<SdkResponse> health(const SdkServerState& state, SdkRequest& request);

// The answer of a route whose handler is not part of this build yet.
rt::Task<SdkResponse> handler_not_built(const SdkServerState& state, SdkRequest& request);

// Runs the guard, then routing: an unknown path is 404, a known path with
// another method 405 with Allow, both with empty bodies. A HEAD request is
// answered like its GET, with the body's length and without the body.
rt::Task<SdkResponse> answer_sdk_request(const SdkServerState& state, SdkRequest& request, std::uint16_t port);

}  // namespace pq::sdk_server
