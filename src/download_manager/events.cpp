/*
 * Defines the JSON codec of the verify progress event.
 */
#include "download_manager/events.hpp"

PQ_JSON_DEFINE_CODEC(pq::download_manager::VerifyProgressEvent);
