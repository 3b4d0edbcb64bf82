/*
 * Describes four backend answers as plain records and maps their fields to JSON keys at compile
 * time. The codecs are only declared here and compiled in the matching source file. A new field
 * has to be added to both the struct and its json_describe, or it is not read.
 */
#pragma once
// The personal data export as the backend reports it, the envelope of the
// user's current one, the archive's address and the titles whose saves go
// with it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"
#include "save_sync/records/cloud_records.hpp"

namespace pq::data_export {

struct DataExport {
  std::string id;
  // The download accepts only "ready".
  std::string status;
  std::string requested_at;
  // Dates the archive's file name; without it requested_at does.
  std::optional<std::string> completed_at;
  std::optional<std::string> expires_at;
  // A negative value is treated by the download as no declared size.
  std::optional<std::int64_t> size_bytes;
  std::optional<std::string> sha256;
};

struct DataExportEnvelope {
  // The trailing underscore is there because export is a C++ keyword; the JSON key is plain
  // "export".
  std::optional<DataExport> export_;
};

struct ExportUrlResponse {
  std::string url;
};

// The user's cloud-saved titles, as the download lists them.
struct SavesResponse {
  std::vector<save_sync::CloudSaveSummary> saves;
};

constexpr auto json_describe(json::Of<DataExport>) {
  using R = DataExport;
  return json::record<R>("DataExport", json::required("id", &R::id), json::required("status", &R::status),
                         json::required("requested_at", &R::requested_at),
                         json::optional("completed_at", &R::completed_at), json::optional("expires_at", &R::expires_at),
                         json::optional("size_bytes", &R::size_bytes), json::optional("sha256", &R::sha256));
}

constexpr auto json_describe(json::Of<DataExportEnvelope>) {
  using R = DataExportEnvelope;
  return json::record<R>("DataExportEnvelope", json::optional("export", &R::export_));
}

constexpr auto json_describe(json::Of<ExportUrlResponse>) {
  using R = ExportUrlResponse;
  return json::record<R>("ExportUrlResponse", json::required("url", &R::url));
}

constexpr auto json_describe(json::Of<SavesResponse>) {
  using R = SavesResponse;
  return json::record<R>("SavesResponse", json::defaulted("saves", &R::saves));
}

}  // namespace pq::data_export

PQ_JSON_DECLARE_CODEC(pq::data_export::DataExport);
PQ_JSON_DECLARE_CODEC(pq::data_export::DataExportEnvelope);
PQ_JSON_DECLARE_CODEC(pq::data_export::ExportUrlResponse);
PQ_JSON_DECLARE_CODEC(pq::data_export::SavesResponse);
// DataExport alone has a shape: it is the one record here that a command answers with.
PQ_BINDINGS_DECLARE_SHAPE(pq::data_export::DataExport);
