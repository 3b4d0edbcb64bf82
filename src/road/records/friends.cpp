#include "records/friends.hpp"

PQ_JSON_DEFINE_CODEC(pq::records::FriendRequestUser);
PQ_JSON_DEFINE_CODEC(pq::records::FriendUser);
