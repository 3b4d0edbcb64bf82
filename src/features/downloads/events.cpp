/*
 * Defines the JSON codec that the header declares for the verify progress event.
 */
#include "downloads/events.hpp"

PQ_JSON_DEFINE_CODEC(pq::downloads::VerifyProgressEvent);
