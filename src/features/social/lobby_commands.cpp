/*
 * Answers the web interface's lobby commands by forwarding them to the backend's lobby routes with
 * the session from the shared FeatureContext. Two commands read a lobby, one by id and one for the
 * signed-in user, and the third sends an invite; errors come back through ApiResult.
 */
#include "social/lobby_commands.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/decode.hpp"
#include "api/feature_context.hpp"
#include "api/path.hpp"
#include "api/request.hpp"
#include "core/try.hpp"
#include "records/lobby_invite.hpp"
#include "social/lobby_records.hpp"

namespace pq::social {

using namespace ipc;

namespace {

using Features = std::shared_ptr<api::FeatureContext>;

constexpr std::string_view kLobby = "/p2p/lobbies/{}";
// Has the same form as kLobby with "me" in place of the id, but its answer is wrapped in
// MyLobbyEnvelope.
constexpr std::string_view kMyLobby = "/p2p/lobbies/me";
constexpr std::string_view kLobbyInvite = "/p2p/lobbies/{}/invite";

rt::Task<api::ApiResult<Lobby>> get_lobby(Features features, std::string lobby_id) {
  PQ_REQUEST_TRY(auto path, api::api_path(kLobby, lobby_id));
  return api::authorized_get<Lobby>(features->session, std::move(path));
}

rt::Task<api::ApiResult<std::optional<MyLobby>>> get_my_lobby(Features features) {
  // Awaited here, not handed on, because the envelope has to be opened first.
  PQ_CO_TRY(auto envelope, co_await api::authorized_get<MyLobbyEnvelope>(features->session, std::string(kMyLobby)));
  // An empty optional is a success that means no lobby; a failed request has already returned
  // above. The move is needed because co_return does not move from a member of a local by itself,
  // and a copy would duplicate the members.
  co_return std::move(envelope.lobby);
}

// The backend checks membership, the host and the friendship; nothing is
// checked here.
rt::Task<api::ApiResult<InviteOk>> invite_to_lobby(Features features, std::string lobby_id, std::string to_user_id) {
  // The lobby goes into the path and the invited user into the body.
  PQ_REQUEST_TRY(auto path, api::api_path(kLobbyInvite, lobby_id));
  records::InviteBody body{std::move(to_user_id)};
  return api::authorized_post<InviteOk>(features->session, std::move(path), body);
}

}  // namespace

void register_lobby_commands(ipc::CommandTable& table) {
  const SharedState<api::FeatureContext> features{"features"};
  table.add_async("get_lobby", &get_lobby, features, Arg<std::string>{"lobby_id"});
  table.add_async("get_my_lobby", &get_my_lobby, features);
  // Both arguments are strings, so their order must follow the handler's parameters; swapped, they
  // would still compile and invite the wrong id.
  table
      .add_async("invite_to_lobby", &invite_to_lobby, features, Arg<std::string>{"lobby_id"},
                 Arg<std::string>{"to_user_id"})
      .doc(
          " Invite a friend into a lobby from the launcher.\n"
          "\n"
          " This is the same route a running game calls through the SDK loopback. The\n"
          " backend is the one that checks membership, host liveness and friendship, so\n"
          " the launcher does not need the SDK's `lobby_session` guard — that guard only\n"
          " exists to stop a game talking about a title it has no open session for.");
}

}  // namespace pq::social
