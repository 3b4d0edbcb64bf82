// The data export records' codecs and catalogue shape, compiled here once.
#include "data_export/records.hpp"

PQ_JSON_DEFINE_CODEC(pq::data_export::DataExport);
PQ_JSON_DEFINE_CODEC(pq::data_export::DataExportEnvelope);
PQ_JSON_DEFINE_CODEC(pq::data_export::ExportUrlResponse);
PQ_JSON_DEFINE_CODEC(pq::data_export::SavesResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::data_export::DataExport);
