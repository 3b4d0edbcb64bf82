/*
 * Defines the codecs and catalogue shapes of the lobby records.
 */
#include "social/lobby_records.hpp"

PQ_JSON_DEFINE_CODEC(pq::social::LobbyMember);
PQ_JSON_DEFINE_CODEC(pq::social::Lobby);
PQ_JSON_DEFINE_CODEC(pq::social::MyLobby);
PQ_JSON_DEFINE_CODEC(pq::social::MyLobbyEnvelope);
PQ_JSON_DEFINE_CODEC(pq::social::InviteOk);
// MyLobbyEnvelope has a codec but no shape, since get_my_lobby unwraps it before the answer
// reaches the page.
PQ_BINDINGS_DEFINE_SHAPE(pq::social::LobbyMember);
PQ_BINDINGS_DEFINE_SHAPE(pq::social::Lobby);
PQ_BINDINGS_DEFINE_SHAPE(pq::social::MyLobby);
PQ_BINDINGS_DEFINE_SHAPE(pq::social::InviteOk);
