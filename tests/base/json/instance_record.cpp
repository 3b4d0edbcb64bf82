/*
 * Expands the defining macro matching the header's PQ_JSON_DECLARE_CODEC for Shelf.
 */
#include "instance_record.hpp"

PQ_JSON_DEFINE_CODEC(pq::json::instance_test::Shelf);
