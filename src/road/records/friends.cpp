/*
 * Defines the JSON codecs and binding shapes that the header declares for the friends records. The
 * two lists name the same six types, so a record added here needs its DECLARE lines there too.
 */
#include "records/friends.hpp"

PQ_JSON_DEFINE_CODEC(pq::records::FriendRequestUser);
PQ_JSON_DEFINE_CODEC(pq::records::FriendUser);
PQ_JSON_DEFINE_CODEC(pq::records::FriendRequest);
PQ_JSON_DEFINE_CODEC(pq::records::FriendRequests);
PQ_JSON_DEFINE_CODEC(pq::records::InviteCodeResponse);
PQ_JSON_DEFINE_CODEC(pq::records::SendFriendRequestBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::FriendRequestUser);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::FriendUser);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::FriendRequest);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::FriendRequests);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::InviteCodeResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::records::SendFriendRequestBody);
