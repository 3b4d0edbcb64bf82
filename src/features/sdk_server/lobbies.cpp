/*
 * Turns what a running game asks about lobbies into backend calls and maps the outcome back into
 * the SDK's own answers. A handler refuses malformed input first, then resolves the user for the
 * game, and only then awaits call_backend, so a bad request costs no network traffic. Failures of
 * that call go through lobby_error_answer, which picks an SDK code from the backend's code or
 * status. Lobbies that come back go through lobby_answer, which records their game before it
 * announces a change. The handlers keep nothing between requests; what they share is reached
 * through SdkServerState.
 */
#include "sdk_server/lobbies.hpp"

#include "api/feature_context.hpp"
#include "api/path.hpp"
#include "api/request.hpp"
#include "core/log.hpp"
#include "p2p_events/p2p_events.hpp"
#include "sdk_server/join_code.hpp"
#include "sdk_server/lobby_events.hpp"
#include "sdk_server/server.hpp"

namespace pq::sdk_server {
namespace {

// Used for lobby ids and for invited user ids. Lobby ids are put into backend paths, and the
// allowed set has no '/', '%', '?' or '.', so an accepted id stays one plain path segment.
bool is_id_text(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Accepts '=' at any position; is_valid_connection_payload checks separately that it stands only
// at the end.
bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

// Membership in this table decides which backend codes a game gets to see: a code without a row is
// treated by lobby_error_answer as if the backend had named none.
std::optional<std::string_view> table_message(std::string_view c) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {code::kNotHost, message::kNotHost},
      {code::kLobbyFull, message::kLobbyFull},
      {code::kNotFriends, message::kNotFriends},
      {code::kLobbyClosed, message::kLobbyClosed},
      {code::kLobbyNotFound, message::kLobbyNotFound},
      {code::kNoOpenSession, message::kNoOpenSession},
      {code::kInvalidPayload, message::kInvalidPayload},
      {code::kGameNotFound, message::kGameNotFound},
      // A bare 403 is answered as a game the account does not own.
      {code::kNotOwned, message::kNotOwned},
  };
  for (auto [k, m] : kTable) {
    if (k == c) return m;
  }
  return std::nullopt;
}

// The fallback when the body names no known code. Each code returned here needs a row in
// table_message, because lobby_error_answer dereferences that lookup without testing it.
std::optional<std::string_view> code_for_status(std::uint16_t status) {
  switch (status) {
    case 403:
      return code::kNotOwned;
    case 404:
      return code::kLobbyNotFound;
    case 409:
      return code::kLobbyFull;
    case 410:
      return code::kLobbyClosed;
    case 422:
      return code::kInvalidPayload;
    default:
      return std::nullopt;
  }
}

SdkError payload_error() { return sdk_error(422, code::kInvalidPayload, message::kInvalidPayload); }

bool offline_now(const SdkServerState& state) { return state.features && state.features->session.network().offline(); }

// By the time this runs the backend has accepted the change, so a failed emit is logged and the
// game still gets its successful answer.
void announce(const SdkServerState& state) {
  if (!state.features) return;
  Status sent = events::emit(state.features->events, kSdkLobbyChanged, events::NoPayload{});
  if (!sent.ok()) log::error(kLogTarget, "[sdk_server] could not announce the lobby change: {}", sent.error());
}

// The one backend call of a route, answered through the lobby error table.
template <class T>
rt::Task<Result<T, SdkError>> call_backend(const SdkServerState& state, std::string_view method,
                                           Result<std::string> path, std::optional<json::Value> body) {
  // A path that could not be built ends here as a local error, before the session is used or
  // anything is sent.
  if (!path.ok()) co_return make_err(lobby_error_answer(offline_now(state), api::Error::local(path.error())));
  if (!state.features) co_return make_err(lobby_error_answer(false, api::Error::unauthorized()));
  auto answer = co_await api::authorized_request<T>(state.features->session, std::string(method),
                                                    std::move(path).value(), std::move(body));
  // The offline state is read again after the await, so it describes the network when the call
  // failed, not when it began.
  if (!answer.ok()) co_return make_err(lobby_error_answer(offline_now(state), answer.error()));
  co_return std::move(answer).value();
}

// Record, announce, answer.
SdkResponse lobby_answer(const SdkServerState& state, const std::string& user, std::string_view game_id,
                         BackendLobby lobby, bool announces) {
  // Must come before the lobby is moved from below, since it reads lobby_id, and before the
  // announcement, so that the record exists when a listener reacts.
  state.lobby_events->remember_lobby_game(user, lobby.lobby_id, game_id);
  if (announces) announce(state);
  return json_answer(to_sdk_lobby(std::move(lobby)));
}

}  // namespace

// An empty result means the id is acceptable; callers answer with the error only when there is
// one.
std::optional<SdkError> check_lobby_id(std::string_view lobby_id) {
  if (is_id_text(lobby_id)) return std::nullopt;
  return invalid_request_error(message::kLobbyIdRule);
}

bool is_valid_connection_payload(std::string_view payload) {
  // Padded base64 comes in groups of four characters. The empty text has zero groups and passes
  // this and the checks below.
  if (payload.size() % 4 != 0) return false;
  for (char c : payload) {
    if (!is_base64_char(c)) return false;
  }
  std::size_t run = 0;
  while (run < payload.size() && payload[payload.size() - 1 - run] == '=') ++run;
  // Refuses padding inside the text: "AB=C" has no trailing '=', so the one in the middle is found
  // here.
  if (payload.substr(0, payload.size() - run).find('=') != std::string_view::npos) return false;
  // Must precede the size formula: "AAAA====" would otherwise count as 6 - 4 = 2 bytes and pass,
  // and "====" would wrap below zero.
  if (run > 2) return false;
  // Computes the decoded size without decoding. 5464 characters are 1366 groups, or 4098 bytes;
  // with two '=' that is 4096 and passes, with one it is 4097 and is refused.
  return (payload.size() / 4) * 3 - run <= 4096;
}

SdkError invalid_request_error(std::string_view message) { return sdk_error(400, code::kInvalidRequest, message); }

SdkError lobby_error_answer(bool offline, const api::Error& failure) {
  // No HTTP answer arrived, so there is no status or body to interpret. Both answers are 502, and
  // the offline flag only selects the code and message.
  if (failure.kind() != api::ErrorKind::Http) {
    if (offline) return sdk_error(502, code::kOffline, message::kLobbiesOffline, failure.text());
    return sdk_error(502, code::kCloudError, message::kCloudUnreachable, failure.text());
  }
  const std::uint16_t status = failure.status();
  const std::string& body = failure.body();
  // Tested before the body is examined, so a code named in a 401 body cannot replace the session
  // error.
  if (status == 401) return sdk_error(401, code::kNotAuthenticated, message::kSessionInvalid);
  std::optional<std::string> found;
  // A known code in the body wins over the status: a 409 naming kLobbyClosed is answered as
  // closed, while a 409 with an unknown code falls through to kLobbyFull.
  if (auto named = backend_error_code(body); named && table_message(*named)) found = *named;
  if (!found) {
    if (auto by_status = code_for_status(status)) found = std::string(*by_status);
  }
  if (found) return sdk_error(backend_status_or_502(status), *found, *table_message(*found));
  // Reached by a 400 that named no known code; code_for_status has no entry for 400.
  if (status == 400) return invalid_request_error(message::kLobbyRejected);
  // What remains, such as a bare 500, becomes a 502 with the backend's body passed along as the
  // detail.
  return sdk_error(502, code::kCloudError, cloud_status_message(status), body);
}

// Compiles only while BackendLobby is, or converts to, SdkLobby; a field that must differ between
// the two would be translated here.
SdkLobby to_sdk_lobby(BackendLobby lobby) { return lobby; }

json::Value backend_create_lobby_body(std::string_view game_id, const CreateLobbyBody& body) {
  json::Object o;
  o["game_id"] = std::string(game_id);
  o["max_players"] = json::Value(static_cast<unsigned>(body.max_players));
  o["payload"] = body.payload;
  o["visibility"] = body.visibility;
  return o;
}

// Copies the code as given, so the caller passes the result of normalize_join_code and not the
// text the game sent.
json::Value backend_join_by_code_body(std::string_view game_id, std::string_view join_code, std::string_view payload) {
  json::Object o;
  o["game_id"] = std::string(game_id);
  o["join_code"] = std::string(join_code);
  o["payload"] = std::string(payload);
  return o;
}

json::Value backend_join_body(std::string_view payload) {
  json::Object o;
  o["payload"] = std::string(payload);
  return o;
}

json::Value backend_invite_body(std::string_view to_user_id) {
  json::Object o;
  o["to_user_id"] = std::string(to_user_id);
  return o;
}

rt::Task<SdkResponse> sdk_create_lobby(const SdkServerState& state, SdkRequest& request) {
  auto body = read_create_lobby(request.http.body());
  if (!body.ok()) co_return rejection_answer(body.error());
  // Refers into `body`, which lives in the coroutine frame and so stays valid across the await.
  const CreateLobbyBody& b = body.value();
  // Compared exactly, so "Friends" is refused.
  if (b.visibility != "friends" && b.visibility != "code" && b.visibility != "friends_and_code") {
    co_return sdk_error_answer(invalid_request_error(message::kVisibilityRule));
  }
  if (b.max_players < 2 || b.max_players > 64)
    co_return sdk_error_answer(invalid_request_error(message::kLobbySizeRule));
  // A bad payload is a 422 with its own code, unlike the 400 of the two checks above.
  if (!is_valid_connection_payload(b.payload)) co_return sdk_error_answer(payload_error());
  // Resolved before the await and kept, so the lobby is recorded for the user who started the
  // request even if the session changes meanwhile.
  auto user = session_user_for_game(state, request.game_id);
  if (!user.ok()) co_return sdk_error_answer(user.error());
  auto lobby = co_await call_backend<BackendLobby>(state, "POST", std::string("/p2p/lobbies"),
                                                   backend_create_lobby_body(request.game_id, b));
  if (!lobby.ok()) co_return sdk_error_answer(lobby.error());
  co_return lobby_answer(state, user.value(), request.game_id, std::move(lobby).value(), true);
}

rt::Task<SdkResponse> sdk_join_lobby_by_code(const SdkServerState& state, SdkRequest& request) {
  auto body = read_join_by_code(request.http.body());
  if (!body.ok()) co_return rejection_answer(body.error());
  auto code = normalize_join_code(body.value().join_code);
  // A malformed code gets the same status and code as a lobby the backend does not find. " abc234
  // " becomes "ABC234" and goes on; "abc230" stops here because '0' is not in the alphabet.
  if (!code) co_return sdk_error_answer(sdk_error(404, code::kLobbyNotFound, message::kJoinCodeRule));
  if (!is_valid_connection_payload(body.value().payload)) co_return sdk_error_answer(payload_error());
  auto user = session_user_for_game(state, request.game_id);
  if (!user.ok()) co_return sdk_error_answer(user.error());
  auto lobby =
      co_await call_backend<BackendLobby>(state, "POST", std::string("/p2p/lobbies/join"),
                                          backend_join_by_code_body(request.game_id, *code, body.value().payload));
  if (!lobby.ok()) co_return sdk_error_answer(lobby.error());
  co_return lobby_answer(state, user.value(), request.game_id, std::move(lobby).value(), true);
}

rt::Task<SdkResponse> sdk_join_lobby(const SdkServerState& state, SdkRequest& request) {
  auto body = read_join(request.http.body());
  if (!body.ok()) co_return rejection_answer(body.error());
  // The body was parsed first, so a request with both a bad body and a bad lobby id is answered
  // for its body.
  if (auto bad = check_lobby_id(request.lobby_id)) co_return sdk_error_answer(*bad);
  if (!is_valid_connection_payload(body.value().payload)) co_return sdk_error_answer(payload_error());
  auto user = session_user_for_game(state, request.game_id);
  if (!user.ok()) co_return sdk_error_answer(user.error());
  auto lobby = co_await call_backend<BackendLobby>(
      state, "POST", api::api_path("/p2p/lobbies/{}/join", request.lobby_id), backend_join_body(body.value().payload));
  if (!lobby.ok()) co_return sdk_error_answer(lobby.error());
  co_return lobby_answer(state, user.value(), request.game_id, std::move(lobby).value(), true);
}

rt::Task<SdkResponse> sdk_get_lobby(const SdkServerState& state, SdkRequest& request) {
  if (auto bad = check_lobby_id(request.lobby_id)) co_return sdk_error_answer(*bad);
  auto user = session_user_for_game(state, request.game_id);
  if (!user.ok()) co_return sdk_error_answer(user.error());
  auto lobby = co_await call_backend<BackendLobby>(state, "GET", api::api_path("/p2p/lobbies/{}", request.lobby_id),
                                                   std::nullopt);
  if (!lobby.ok()) co_return sdk_error_answer(lobby.error());
  // Reading changes no membership, so nothing is announced, but the lobby's game is still
  // remembered.
  co_return lobby_answer(state, user.value(), request.game_id, std::move(lobby).value(), false);
}

rt::Task<SdkResponse> sdk_invite_to_lobby(const SdkServerState& state, SdkRequest& request) {
  auto body = read_invite(request.http.body());
  if (!body.ok()) co_return rejection_answer(body.error());
  if (auto bad = check_lobby_id(request.lobby_id)) co_return sdk_error_answer(*bad);
  // Shares the character rule of lobby ids but answers with the message for user ids.
  if (!is_id_text(body.value().to_user_id)) co_return sdk_error_answer(invalid_request_error(message::kUserIdRule));
  auto user = session_user_for_game(state, request.game_id);
  if (!user.ok()) co_return sdk_error_answer(user.error());
  auto ok = co_await call_backend<OkResponse>(state, "POST", api::api_path("/p2p/lobbies/{}/invite", request.lobby_id),
                                              backend_invite_body(body.value().to_user_id));
  if (!ok.ok()) co_return sdk_error_answer(ok.error());
  // Passes on the backend's own `ok` value. An invitation is neither recorded nor announced.
  co_return json_answer(OkAnswer{ok.value().ok});
}

rt::Task<SdkResponse> sdk_leave_lobby(const SdkServerState& state, SdkRequest& request) {
  if (auto bad = check_lobby_id(request.lobby_id)) co_return sdk_error_answer(*bad);
  auto user = session_user_for_game(state, request.game_id);
  if (!user.ok()) co_return sdk_error_answer(user.error());
  auto ok = co_await call_backend<OkResponse>(state, "POST", api::api_path("/p2p/lobbies/{}/leave", request.lobby_id),
                                              std::nullopt);
  if (!ok.ok()) co_return sdk_error_answer(ok.error());
  // Reached only after the backend call succeeded; a failed leave returns above and announces
  // nothing.
  announce(state);
  co_return json_answer(OkAnswer{ok.value().ok});
}

rt::Task<SdkResponse> sdk_close_lobby(const SdkServerState& state, SdkRequest& request) {
  if (auto bad = check_lobby_id(request.lobby_id)) co_return sdk_error_answer(*bad);
  auto user = session_user_for_game(state, request.game_id);
  if (!user.ok()) co_return sdk_error_answer(user.error());
  // Uses the same backend path as sdk_get_lobby; only the method tells closing from reading.
  auto ok = co_await call_backend<OkResponse>(state, "DELETE", api::api_path("/p2p/lobbies/{}", request.lobby_id),
                                              std::nullopt);
  if (!ok.ok()) co_return sdk_error_answer(ok.error());
  announce(state);
  co_return json_answer(OkAnswer{ok.value().ok});
}

}  // namespace pq::sdk_server
