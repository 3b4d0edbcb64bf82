#pragma once
// The lobby routes of a running game: each checks the request locally, makes
// one backend call and answers the lobby or a bare acknowledgement.
#include <optional>
#include <string_view>

#include "json/value.hpp"
#include "sdk_server/errors.hpp"
#include "sdk_server/request.hpp"

namespace pq::sdk_server {

// 1 to 64 characters of [A-Za-z0-9-]; refuses with 400 `invalid_request`.
std::optional<SdkError> check_lobby_id(std::string_view lobby_id);
// Padded standard base64 of at most 4096 bytes; the empty text passes.
bool is_valid_connection_payload(std::string_view payload);
SdkError invalid_request_error(std::string_view message);
// The answer to a failed backend lobby call.
SdkError lobby_error_answer(bool offline, const api::Error& failure);
SdkLobby to_sdk_lobby(BackendLobby lobby);

// The backend bodies, keys in byte order.
json::Value backend_create_lobby_body(std::string_view game_id, const CreateLobbyBody& body);
json::Value backend_join_by_code_body(std::string_view game_id, std::string_view join_code, std::string_view payload);
json::Value backend_join_body(std::string_view payload);
json::Value backend_invite_body(std::string_view to_user_id);

rt::Task<SdkResponse> sdk_create_lobby(const SdkServerState& state, SdkRequest& request);
rt::Task<SdkResponse> sdk_join_lobby_by_code(const SdkServerState& state, SdkRequest& request);
rt::Task<SdkResponse> sdk_join_lobby(const SdkServerState& state, SdkRequest& request);
rt::Task<SdkResponse> sdk_get_lobby(const SdkServerState& state, SdkRequest& request);
rt::Task<SdkResponse> sdk_invite_to_lobby(const SdkServerState& state, SdkRequest& request);
rt::Task<SdkResponse> sdk_leave_lobby(const SdkServerState& state, SdkRequest& request);
rt::Task<SdkResponse> sdk_close_lobby(const SdkServerState& state, SdkRequest& request);

}  // namespace pq::sdk_server
