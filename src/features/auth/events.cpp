#include "auth/events.hpp"

PQ_JSON_DEFINE_CODEC(pq::auth::SessionLost);
PQ_JSON_DEFINE_CODEC(pq::auth::StorageError);
