/*
 * Defines the JSON codec for the lobby invitation body.
 */
#include "records/lobby_invite.hpp"

PQ_JSON_DEFINE_CODEC(pq::records::InviteBody);
