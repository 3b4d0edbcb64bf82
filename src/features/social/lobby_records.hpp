#pragma once
// The backend's lobby answers as the launcher's lobby commands hand them to
// the web interface. The SDK server reads the same routes into records of its
// own (sdk_server/answers.hpp); these keep the backend's wider forms: a
// signed 32-bit `max_players` and a required `joined_at`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"

namespace pq::social {

struct LobbyMember {
  std::string user_id;
  std::string pseudo;
  // Opaque to the launcher: passed on unread.
  std::string payload;
  std::string joined_at;
};
constexpr auto json_describe(json::Of<LobbyMember>) {
  using R = LobbyMember;
  return json::record<R>("LobbyMember", json::required("user_id", &R::user_id), json::required("pseudo", &R::pseudo),
                         json::required("payload", &R::payload), json::required("joined_at", &R::joined_at));
}

// GET "/p2p/lobbies/{id}".
struct Lobby {
  std::string lobby_id;
  std::optional<std::string> join_code;
  std::string host_user_id;
  std::string host_payload;
  std::string visibility;
  std::int32_t max_players = 0;
  std::vector<LobbyMember> members;
  std::string expires_at;
};
constexpr auto json_describe(json::Of<Lobby>) {
  using R = Lobby;
  return json::record<R>("Lobby", json::required("lobby_id", &R::lobby_id), json::optional("join_code", &R::join_code),
                         json::required("host_user_id", &R::host_user_id),
                         json::required("host_payload", &R::host_payload), json::required("visibility", &R::visibility),
                         json::required("max_players", &R::max_players), json::required("members", &R::members),
                         json::required("expires_at", &R::expires_at));
}

// The signed-in user's lobby: a `Lobby` with its game.
struct MyLobby {
  std::string lobby_id;
  std::string game_id;
  std::optional<std::string> join_code;
  std::string host_user_id;
  std::string host_payload;
  std::string visibility;
  std::int32_t max_players = 0;
  std::vector<LobbyMember> members;
  std::string expires_at;
};
constexpr auto json_describe(json::Of<MyLobby>) {
  using R = MyLobby;
  return json::record<R>("MyLobby", json::required("lobby_id", &R::lobby_id), json::required("game_id", &R::game_id),
                         json::optional("join_code", &R::join_code), json::required("host_user_id", &R::host_user_id),
                         json::required("host_payload", &R::host_payload), json::required("visibility", &R::visibility),
                         json::required("max_players", &R::max_players), json::required("members", &R::members),
                         json::required("expires_at", &R::expires_at))
      .doc(
          " The lobby the signed-in player is currently in, if any, plus the game it\n"
          " belongs to.\n"
          "\n"
          " `null` is the normal answer, not an error: most of the time the player is\n"
          " not hosting or in a lobby, and the Friends view uses that to decide whether\n"
          " \"Invite to my game\" is offered at all.");
}

// GET "/p2p/lobbies/me"; only `lobby` reaches the web interface.
struct MyLobbyEnvelope {
  std::optional<MyLobby> lobby;
};
constexpr auto json_describe(json::Of<MyLobbyEnvelope>) {
  using R = MyLobbyEnvelope;
  return json::record<R>("MyLobbyEnvelope", json::optional("lobby", &R::lobby));
}

// POST "/p2p/lobbies/{id}/invite".
struct InviteOk {
  bool ok = false;
};
constexpr auto json_describe(json::Of<InviteOk>) {
  using R = InviteOk;
  return json::record<R>("InviteOk", json::required("ok", &R::ok));
}

}  // namespace pq::social

PQ_JSON_DECLARE_CODEC(pq::social::LobbyMember);
PQ_JSON_DECLARE_CODEC(pq::social::Lobby);
PQ_JSON_DECLARE_CODEC(pq::social::MyLobby);
PQ_JSON_DECLARE_CODEC(pq::social::MyLobbyEnvelope);
PQ_JSON_DECLARE_CODEC(pq::social::InviteOk);
PQ_BINDINGS_DECLARE_SHAPE(pq::social::LobbyMember);
PQ_BINDINGS_DECLARE_SHAPE(pq::social::Lobby);
PQ_BINDINGS_DECLARE_SHAPE(pq::social::MyLobby);
PQ_BINDINGS_DECLARE_SHAPE(pq::social::InviteOk);
