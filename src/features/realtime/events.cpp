#include "realtime/events.hpp"

PQ_JSON_DEFINE_CODEC(pq::realtime::WsStatusPayload);
PQ_JSON_DEFINE_CODEC(pq::realtime::WsEventPayload);
