#pragma once
// The route table and the answer to one request: guard, routing, the route's
// inputs, then its handler.
#include <cstddef>
#include <cstdint>
#include <optional>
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

// What the request's head decides before any body byte is read.
struct SdkAdmission {
  // The answer when the head alone settles the request: a guard refusal,
  // 404, 405, a path parameter that does not decode, or a declared body
  // above the route's limit.
  std::optional<SdkResponse> answer;
  // The matched route otherwise.
  const SdkRoute* route = nullptr;
  // The most body bytes the route reads: kBodyLimit for the routes that read
  // one, 0 for the others (a body sent to them is not read).
  std::size_t body_limit = 0;
};

// Runs the guard, then routing on the request's head (its body is not
// looked at): an unknown path is 404, a known path with another method 405
// with Allow, both with empty bodies. Fills the caller and path parameters
// of `request` for an admitted one; `message` is the request's head.
SdkAdmission admit_sdk_request(const SdkServerState& state, const HttpRequest& message, SdkRequest& request,
                               std::uint16_t port);

// Runs an admitted request's route on its body. A HEAD request is answered
// like its GET, with the body's length and without the body. The task holds
// its arguments by reference: await it while they live.
rt::Task<SdkResponse> answer_admitted(const SdkServerState& state, SdkRequest& request, const SdkRoute& route);

}  // namespace pq::sdk_server
