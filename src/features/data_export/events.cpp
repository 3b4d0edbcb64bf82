/*
 * Compiles the progress payload's codec here once; the header declares it.
 */
#include "data_export/events.hpp"

PQ_JSON_DEFINE_CODEC(pq::data_export::DataExportProgress);
