#pragma once
// Refusals of the SDK server: the error value, its answer, the code table, and
// the operations that turn the session and backend failures into codes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/error.hpp"
#include "sdk_server/answers.hpp"
#include "sdk_server/http.hpp"
#include "sdk_server/state.hpp"

namespace pq::sdk_server {

// The codes and their fixed messages.
namespace code {
inline constexpr std::string_view kInvalidHost = "invalid_host";
inline constexpr std::string_view kBrowserRequest = "browser_request";
inline constexpr std::string_view kUnsupportedMediaType = "unsupported_media_type";
inline constexpr std::string_view kSdkTokenRequired = "sdk_token_required";
inline constexpr std::string_view kSdkTokenMismatch = "sdk_token_mismatch";
inline constexpr std::string_view kNotAuthenticated = "not_authenticated";
inline constexpr std::string_view kGameNotFound = "game_not_found";
inline constexpr std::string_view kCloudError = "cloud_error";
inline constexpr std::string_view kOffline = "offline";
inline constexpr std::string_view kUnknownSession = "unknown_session";
inline constexpr std::string_view kInvalidKey = "invalid_key";
inline constexpr std::string_view kUnknownAchievement = "unknown_achievement";
inline constexpr std::string_view kNotOwned = "not_owned";
inline constexpr std::string_view kInvalidRequest = "invalid_request";
inline constexpr std::string_view kInvalidPayload = "invalid_payload";
inline constexpr std::string_view kLobbyNotFound = "lobby_not_found";
inline constexpr std::string_view kLobbyFull = "lobby_full";
inline constexpr std::string_view kLobbyClosed = "lobby_closed";
inline constexpr std::string_view kNotHost = "not_host";
inline constexpr std::string_view kNotFriends = "not_friends";
inline constexpr std::string_view kNoOpenSession = "no_open_session";
}  // namespace code

namespace message {
inline constexpr std::string_view kInvalidHost =
    "The Pylora SDK server only answers requests addressed to 127.0.0.1 or localhost.";
inline constexpr std::string_view kBrowserRequest = "The Pylora SDK server does not accept requests from a web page.";
inline constexpr std::string_view kUnsupportedMediaType = "POST requests must carry Content-Type: application/json.";
inline constexpr std::string_view kSdkTokenRequired =
    "Send Authorization: Bearer <PYLORA_SDK_TOKEN> from the game's environment.";
inline constexpr std::string_view kSdkTokenMismatch = "This SDK token was issued for another game.";
inline constexpr std::string_view kNoSession =
    "No active Pylora desktop session. Sign in to the Pylora app and try again.";
inline constexpr std::string_view kNoUserId = "The Pylora desktop session is not linked to an account yet.";
inline constexpr std::string_view kSessionInvalid = "The Pylora desktop session is no longer valid. Sign in again.";
inline constexpr std::string_view kGameNotFound = "Game was not found.";
inline constexpr std::string_view kCloudUnreachable = "Could not reach the Pylora cloud backend.";
// Filled with the backend's status.
inline constexpr std::string_view kCloudStatus = "Cloud backend returned HTTP {}.";
inline constexpr std::string_view kLobbiesOffline = "Lobbies need a connection to the Pylora cloud backend.";
inline constexpr std::string_view kFriendsOffline =
    "Cannot list friends while offline and no friend list has been cached yet.";
inline constexpr std::string_view kUnknownSession =
    "This play session is no longer tracked. Open a new one with session/start.";
inline constexpr std::string_view kInvalidKey =
    "An achievement key is 1 to 64 characters of [a-z0-9] groups joined by single hyphens.";
inline constexpr std::string_view kUnknownAchievement = "This game has no achievement with that key.";
inline constexpr std::string_view kNotOwned = "This account does not own the requested game.";
inline constexpr std::string_view kLobbyIdRule = "A lobby id is 1 to 64 characters of [A-Za-z0-9-].";
inline constexpr std::string_view kUserIdRule = "A user id is 1 to 64 characters of [A-Za-z0-9-].";
inline constexpr std::string_view kLobbySizeRule = "A lobby holds 2 to 64 players.";
inline constexpr std::string_view kVisibilityRule = "Lobby visibility is friends, code or friends_and_code.";
inline constexpr std::string_view kLobbyRejected = "The lobby request was rejected by the Pylora backend.";
inline constexpr std::string_view kInvalidPayload = "A connection payload is base64 of at most 4096 bytes.";
inline constexpr std::string_view kJoinCodeRule = "A join code is 6 characters of [A-HJ-NP-Z2-9].";
inline constexpr std::string_view kLobbyNotFound = "This lobby does not exist or is no longer reachable.";
inline constexpr std::string_view kLobbyFull = "This lobby is full.";
inline constexpr std::string_view kLobbyClosed = "This lobby is closed.";
inline constexpr std::string_view kNotHost = "Only the host can close this lobby.";
inline constexpr std::string_view kNotFriends = "You are not a friend of the host and were not invited.";
inline constexpr std::string_view kNoOpenSession = "Start a play session before hosting a lobby.";
}  // namespace message

// A refusal: the answer's status and its body.
struct SdkError {
  std::uint16_t status = 500;
  SdkErrorBody body;
};

SdkError sdk_error(std::uint16_t status, std::string_view code, std::string_view message,
                   std::optional<std::string> details = std::nullopt);

// The answer of a refusal: its status, JSON content type, the error body.
SdkResponse sdk_error_answer(const SdkError& error);

// A status taken over from the backend: itself from 100 to 999, else 502.
std::uint16_t backend_status_or_502(std::uint32_t status);

// A canonical UUID text: 36 characters, '-' at 8, 13, 18 and 23, hexadecimal
// digits of either case elsewhere.
bool is_canonical_uuid(std::string_view text);

// The signed-in user for a game route: refuses without a usable session
// (first), for a game id that is no UUID, and for a session without a user id.
Result<std::string, SdkError> session_user_for_game(const SdkServerState& state, std::string_view game_id);

// message::kCloudStatus filled with the backend's status.
std::string cloud_status_message(std::uint16_t status);

// The backend's own code: the string under the top-level key "error" of a
// JSON object body.
std::optional<std::string> backend_error_code(std::string_view body);

}  // namespace pq::sdk_server
