#pragma once
// The backend's record of one saved version of a title's save, with the
// machine that uploaded it and its change counts against an earlier version.
#include <cstdint>
#include <optional>
#include <string>

#include "json/codec.hpp"

namespace pq::save_blocks {

// The machine that uploaded a version.
struct CloudSaveDevice {
  std::string id;                        // the backend's id of the user's device
  std::optional<std::string> device_id;  // the device's own identifier
  std::optional<std::string> label;      // its display name
  bool operator==(const CloudSaveDevice&) const = default;
};
constexpr auto json_describe(json::Of<CloudSaveDevice>) {
  using R = CloudSaveDevice;
  return json::record<R>("CloudSaveDevice", json::required("id", &R::id), json::defaulted("device_id", &R::device_id),
                         json::defaulted("label", &R::label));
}

// Files added, modified and removed against an earlier version, with the
// bytes added and removed.
struct CloudSaveDiffSummary {
  std::optional<std::string> against_version_id;
  std::int64_t added = 0;
  std::int64_t modified = 0;
  std::int64_t removed = 0;
  std::int64_t bytes_added = 0;
  std::int64_t bytes_removed = 0;
  bool operator==(const CloudSaveDiffSummary&) const = default;
};
constexpr auto json_describe(json::Of<CloudSaveDiffSummary>) {
  using R = CloudSaveDiffSummary;
  return json::record<R>("CloudSaveDiffSummary", json::defaulted("against_version_id", &R::against_version_id),
                         json::required("added", &R::added), json::required("modified", &R::modified),
                         json::required("removed", &R::removed), json::required("bytes_added", &R::bytes_added),
                         json::required("bytes_removed", &R::bytes_removed));
}

inline constexpr std::string_view kWholeSaveUnit = "all";
// The default of a missing `unit_key`. A named type, not a lambda: GCC does
// not always mangle a lambda of a descriptor the same way, so another
// library could not link to the codec instantiated here.
struct WholeSaveUnit {
  constexpr std::string_view operator()() const { return kWholeSaveUnit; }
};

// One upload of a save folder or of one save unit. Read only from an object;
// every key it does not name is kept in `extra` and written back after the
// named ones, in key order. Date-times stay the backend's texts.
struct CloudSaveVersion {
  std::string id;
  std::int64_t seq = 0;
  std::string unit_key{kWholeSaveUnit};  // "all", "files", "world:" + 16 hex digits or a save slot
  std::int64_t size_bytes = 0;
  std::string sha256;                        // fingerprint of the version's file list
  std::optional<std::string> slot;           // "battery" or "state-{n}" for emulator saves
  std::optional<std::string> root_template;  // save path template of the source folder
  std::optional<CloudSaveDiffSummary> diff_summary;
  std::optional<CloudSaveDevice> device;
  std::string status;  // the backend's word, passed on unread
  bool is_protected = false;
  std::string created_at;
  std::optional<std::string> expires_at;
  json::Object extra;
  bool operator==(const CloudSaveVersion&) const = default;
};
constexpr auto json_describe(json::Of<CloudSaveVersion>) {
  using R = CloudSaveVersion;
  return json::record<R>("CloudSaveVersion", json::required("id", &R::id), json::required("seq", &R::seq),
                         json::defaulted("unit_key", &R::unit_key, WholeSaveUnit{}),
                         json::required("size_bytes", &R::size_bytes), json::required("sha256", &R::sha256),
                         json::defaulted("slot", &R::slot), json::defaulted("root_template", &R::root_template),
                         json::defaulted("diff_summary", &R::diff_summary), json::defaulted("device", &R::device),
                         json::required("status", &R::status), json::required("protected", &R::is_protected),
                         json::required("created_at", &R::created_at), json::defaulted("expires_at", &R::expires_at),
                         json::extra(&R::extra));
}

}  // namespace pq::save_blocks

PQ_JSON_DECLARE_CODEC(pq::save_blocks::CloudSaveDevice);
PQ_JSON_DECLARE_CODEC(pq::save_blocks::CloudSaveDiffSummary);
PQ_JSON_DECLARE_CODEC(pq::save_blocks::CloudSaveVersion);
