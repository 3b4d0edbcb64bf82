#pragma once
// The request guard every request passes before routing: loopback Host, no
// browser, JSON for POST, and the per-launch token of the right game.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sdk_server/errors.hpp"
#include "sdk_server/request.hpp"
#include "sdk_server/tokens.hpp"

namespace pq::sdk_server {

// Host is "127.0.0.1:{port}" or "localhost:{port}" (blanks around, any case),
// given once.
bool host_is_loopback(const HttpRequest& request, std::uint16_t port);
// Content-Type's media type is application/json, parameters allowed.
bool is_json_content_type(const HttpRequest& request);
// The token of "Bearer {token}" (scheme in any case).
std::optional<std::string> bearer_token(const HttpRequest& request);
// The request target's path as raw text: "/" for an empty one, "" when the
// target has no path.
std::string request_path(std::string_view target);
// The request target's query, without '?'.
std::string_view request_query(std::string_view target);

// The refusal, or the caller to attach to the admitted request; the caller's
// game is the one `tokens` issued the request's bearer token for, while the
// user it was issued for is `signed_in_user`.
std::variant<SdkError, SdkCaller> guard_sdk_request(const HttpRequest& request, std::uint16_t port,
                                                    const SdkTokenRegistry& tokens,
                                                    const std::optional<std::string>& signed_in_user);

}  // namespace pq::sdk_server
