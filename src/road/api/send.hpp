#pragma once
// Sending one backend request: the authenticated road (bearer token, common
// headers, the offline switch) and the raw exchange of the public road.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/backend.hpp"
#include "api/error.hpp"
#include "api/http_client.hpp"
#include "api/session_access.hpp"
#include "core/result.hpp"
#include "json/value.hpp"
#include "runtime/task.hpp"

namespace pq::api {

// One request that reached the backend.
struct RawApiResponse {
  std::uint16_t status = 0;
  std::string body;                     // decoded as text; empty without a body
  std::optional<std::string> trace_id;  // from "x-trace-id"
};

// The limits of one call that has its own (a payment's confirmation): each
// one tightens the client's for that request alone. `body_allowance` is the
// one that widens: the body cap of an answer that grows with the account (the
// owned library's lists, some 2.7 kB a game), in place of the client's.
struct CallLimits {
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> time_limit;
  std::optional<std::size_t> max_body_bytes;
  std::optional<std::size_t> body_allowance;
};

// Sends `method` to the session's API base + `path` with the bearer token, Accept-Language
// and the diagnostics session id, and `body` written as compact JSON with
// "Content-Type: application/json" when given (it must outlive the task; the
// other parameters are taken by value so nothing dangles while the task waits). Any answer resets the failure
// count and ends offline mode; connection failures and timeouts count.
// Errors: Error::request_failed (with the offline marker) and Error::unread_body.
rt::Task<ApiResult<RawApiResponse>> send_with_token(SessionAccess& auth, std::string method, std::string path,
                                                    std::string access_token, const json::Value* body,
                                                    CallLimits limits = {});

// Reads the status, the trace id and the whole body as text.
rt::Task<ApiResult<RawApiResponse>> send_request_read_text(HttpResponse answer);

// The exchange of the public road through `backend`: no token, no
// Accept-Language, only the diagnostics session id; never touches the offline
// switch, never carries the marker. `body_json` goes out with
// "Content-Type: application/json". `backend` outlives the task.
rt::Task<ApiResult<RawApiResponse>> send_public_exchange(Backend& backend, std::string method, std::string path,
                                                         std::optional<std::string> body_json);

// The trace id of a header value: a copy when every byte is a tab or visible
// ASCII (0x20-0x7E), none otherwise.
std::optional<std::string> trace_id_from(std::optional<std::string_view> header_value);

}  // namespace pq::api
