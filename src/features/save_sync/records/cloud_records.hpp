#pragma once
// The cloud-save records the backend answers with and the web interface is
// shown: a title's summary and detail with its save units, storage usage,
// version diffs, the machines that sync, and save shares; and the bodies of
// the cloud-save requests.
//
// Records with an `extra` map are read only from an object and keep every key
// they do not name, written back after the named ones in key order. The
// others are also read from an array of their fields in declaration order.
// A nullable field may be missing on read; every encoder writes every key.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"
#include "save_blocks/cloud_save_version.hpp"
#include "save_blocks/version_records.hpp"

namespace pq::save_sync {

using save_blocks::CloudSaveDevice;
using save_blocks::CloudSaveDiffSummary;
using save_blocks::CloudSaveVersion;
using save_blocks::FileEntry;

// ---------------------------------------------------------------------------
// Summaries, units and detail

// One save unit of a title at the backend: "all", "files", "world:" + 16
// hex digits or a save slot, with its newest version and counters.
struct CloudSaveUnit {
  std::string unit_key;
  std::string kind;  // "world" or "files", as the creating machine sent it
  std::optional<std::string> label;
  std::optional<std::string> head_version_id;
  std::int32_t versions_kept = 0;
  std::int64_t stored_bytes = 0;
  std::optional<std::string> updated_at;
  json::Object extra;
  bool operator==(const CloudSaveUnit&) const = default;
};
constexpr auto json_describe(json::Of<CloudSaveUnit>) {
  using R = CloudSaveUnit;
  return json::record<R>("CloudSaveUnit", json::required("unit_key", &R::unit_key), json::required("kind", &R::kind),
                         json::defaulted("label", &R::label), json::defaulted("head_version_id", &R::head_version_id),
                         json::defaulted("versions_kept", &R::versions_kept),
                         json::defaulted("stored_bytes", &R::stored_bytes),
                         json::defaulted("updated_at", &R::updated_at), json::extra(&R::extra));
}

// A title's cloud save without its version list. The save-sync rows cache
// it as text, so `extra` survives a store and a read back.
struct CloudSaveSummary {
  std::string subject;
  std::string cloud_save_id;
  std::optional<CloudSaveVersion> head;
  std::vector<CloudSaveUnit> units;
  std::int32_t versions_kept = 0;
  std::int64_t stored_bytes = 0;
  bool off_quota = false;
  bool excluded = false;
  bool detached = false;
  std::optional<std::string> title;
  std::optional<bool> multi_save;
  std::optional<std::int64_t> revision;
  std::vector<std::string> player_exclude;
  std::optional<std::string> updated_at;
  json::Object extra;
  bool operator==(const CloudSaveSummary&) const = default;
};
constexpr auto json_describe(json::Of<CloudSaveSummary>) {
  using R = CloudSaveSummary;
  return json::record<R>("CloudSaveSummary", json::required("subject", &R::subject),
                         json::required("cloud_save_id", &R::cloud_save_id), json::defaulted("head", &R::head),
                         json::defaulted("units", &R::units), json::required("versions_kept", &R::versions_kept),
                         json::required("stored_bytes", &R::stored_bytes), json::required("off_quota", &R::off_quota),
                         json::required("excluded", &R::excluded), json::defaulted("detached", &R::detached),
                         json::defaulted("title", &R::title), json::defaulted("multi_save", &R::multi_save),
                         json::defaulted("revision", &R::revision),
                         json::defaulted("player_exclude", &R::player_exclude),
                         json::defaulted("updated_at", &R::updated_at), json::extra(&R::extra));
}

// Whether a cached summary is newer than a fresh one from the backend: by
// `revision` when both carry one, else by their heads' `seq` when both have
// a head. Equal values, and anything else, take the fresh one.
bool stored_summary_is_newer(const CloudSaveSummary& stored, const CloudSaveSummary& fresh);

// The summary's fields plus the versions the backend keeps, in its order.
struct CloudSaveDetail {
  std::string subject;
  std::string cloud_save_id;
  std::optional<CloudSaveVersion> head;
  std::vector<CloudSaveUnit> units;
  std::int32_t versions_kept = 0;
  std::int64_t stored_bytes = 0;
  bool off_quota = false;
  bool excluded = false;
  bool detached = false;
  std::optional<std::string> title;
  std::optional<bool> multi_save;
  std::optional<std::int64_t> revision;
  std::vector<std::string> player_exclude;
  std::optional<std::string> updated_at;
  std::vector<CloudSaveVersion> versions;
  json::Object extra;
  bool operator==(const CloudSaveDetail&) const = default;
};
constexpr auto json_describe(json::Of<CloudSaveDetail>) {
  using R = CloudSaveDetail;
  return json::record<R>(
      "CloudSaveDetail", json::required("subject", &R::subject), json::required("cloud_save_id", &R::cloud_save_id),
      json::defaulted("head", &R::head), json::defaulted("units", &R::units),
      json::required("versions_kept", &R::versions_kept), json::required("stored_bytes", &R::stored_bytes),
      json::required("off_quota", &R::off_quota), json::required("excluded", &R::excluded),
      json::defaulted("detached", &R::detached), json::defaulted("title", &R::title),
      json::defaulted("multi_save", &R::multi_save), json::defaulted("revision", &R::revision),
      json::defaulted("player_exclude", &R::player_exclude), json::defaulted("updated_at", &R::updated_at),
      json::defaulted("versions", &R::versions), json::extra(&R::extra));
}

// The account's storage plan and byte counts.
struct Usage {
  std::string plan;
  std::int64_t used_bytes = 0;
  std::int64_t quota_bytes = 0;
  std::int64_t off_quota_bytes = 0;
  bool operator==(const Usage&) const = default;
};
constexpr auto json_describe(json::Of<Usage>) {
  using R = Usage;
  return json::record<R>("Usage", json::required("plan", &R::plan), json::required("used_bytes", &R::used_bytes),
                         json::required("quota_bytes", &R::quota_bytes),
                         json::required("off_quota_bytes", &R::off_quota_bytes));
}

// The answer of "/cloud-saves": one summary per title and the usage.
struct CloudSavesResponse {
  std::vector<CloudSaveSummary> saves;
  Usage usage;
  bool operator==(const CloudSavesResponse&) const = default;
};
constexpr auto json_describe(json::Of<CloudSavesResponse>) {
  using R = CloudSavesResponse;
  return json::record<R>("CloudSavesResponse", json::required("saves", &R::saves), json::required("usage", &R::usage));
}

// The answer of "/cloud-saves/trim": the usage after old versions went.
struct TrimResponse {
  Usage usage;
  bool operator==(const TrimResponse&) const = default;
};
constexpr auto json_describe(json::Of<TrimResponse>) {
  using R = TrimResponse;
  return json::record<R>("TrimResponse", json::required("usage", &R::usage));
}

// ---------------------------------------------------------------------------
// Version diffs

// A file added (its size in this version) or removed (its size in the
// compared version).
struct CloudSaveDiffFile {
  std::string path;
  std::int64_t size_bytes = 0;
  bool operator==(const CloudSaveDiffFile&) const = default;
};
constexpr auto json_describe(json::Of<CloudSaveDiffFile>) {
  using R = CloudSaveDiffFile;
  return json::record<R>("CloudSaveDiffFile", json::required("path", &R::path),
                         json::required("size_bytes", &R::size_bytes));
}

struct CloudSaveDiffModifiedFile {
  std::string path;
  std::int64_t size_bytes = 0;
  std::int64_t previous_size_bytes = 0;
  bool operator==(const CloudSaveDiffModifiedFile&) const = default;
};
constexpr auto json_describe(json::Of<CloudSaveDiffModifiedFile>) {
  using R = CloudSaveDiffModifiedFile;
  return json::record<R>("CloudSaveDiffModifiedFile", json::required("path", &R::path),
                         json::required("size_bytes", &R::size_bytes),
                         json::required("previous_size_bytes", &R::previous_size_bytes));
}

// What changed in one version against the one before it.
struct CloudSaveVersionDiff {
  std::string version_id;
  std::optional<std::string> against_version_id;
  std::vector<CloudSaveDiffFile> added;
  std::vector<CloudSaveDiffModifiedFile> modified;
  std::vector<CloudSaveDiffFile> removed;
  CloudSaveDiffSummary summary;
  bool operator==(const CloudSaveVersionDiff&) const = default;
};
constexpr auto json_describe(json::Of<CloudSaveVersionDiff>) {
  using R = CloudSaveVersionDiff;
  return json::record<R>("CloudSaveVersionDiff", json::required("version_id", &R::version_id),
                         json::defaulted("against_version_id", &R::against_version_id),
                         json::defaulted("added", &R::added), json::defaulted("modified", &R::modified),
                         json::defaulted("removed", &R::removed), json::required("summary", &R::summary));
}

// ---------------------------------------------------------------------------
// Machines

// One machine that has synced a save; `id` frees its slot and is the
// `user_device_id` of its install entries.
struct CloudSaveMachine {
  std::string id;
  std::optional<std::string> device_id;
  std::optional<std::string> label;
  std::string first_seen_at;
  std::string last_seen_at;
  bool this_device = false;
  bool operator==(const CloudSaveMachine&) const = default;
};
constexpr auto json_describe(json::Of<CloudSaveMachine>) {
  using R = CloudSaveMachine;
  return json::record<R>("CloudSaveMachine", json::required("id", &R::id), json::defaulted("device_id", &R::device_id),
                         json::defaulted("label", &R::label), json::required("first_seen_at", &R::first_seen_at),
                         json::required("last_seen_at", &R::last_seen_at),
                         json::defaulted("this_device", &R::this_device));
}

// The machines and the plan's limit; no limit when `max_devices` is none.
struct CloudSaveMachines {
  std::vector<CloudSaveMachine> devices;
  std::optional<std::uint32_t> max_devices;
  bool operator==(const CloudSaveMachines&) const = default;
};
constexpr auto json_describe(json::Of<CloudSaveMachines>) {
  using R = CloudSaveMachines;
  return json::record<R>("CloudSaveMachines", json::required("devices", &R::devices),
                         json::defaulted("max_devices", &R::max_devices));
}

// ---------------------------------------------------------------------------
// Shares

// A player in a share: the id and the name the player shows.
struct SharePlayer {
  std::string id;
  std::string pseudo;
  bool operator==(const SharePlayer&) const = default;
};
constexpr auto json_describe(json::Of<SharePlayer>) {
  using R = SharePlayer;
  return json::record<R>("SharePlayer", json::required("id", &R::id), json::required("pseudo", &R::pseudo));
}

inline constexpr std::string_view kDirectShare = "direct";
// Defaults are named types, not lambdas: GCC does not always mangle a
// descriptor's lambda the same way in every file.
struct DirectShare {
  constexpr std::string_view operator()() const { return kDirectShare; }
};

// One version handed to another player, directly or through an invite link
// (then `to` is none).
struct CloudSaveShare {
  std::string id;
  std::string kind{kDirectShare};
  CloudSaveVersion version;
  std::string subject_title;
  std::optional<std::string> subject_game_id;
  std::optional<std::string> subject_source;
  std::optional<std::string> subject_external_id;
  SharePlayer from;
  std::optional<SharePlayer> to;
  std::string status;  // "pending", "accepted", "declined", "revoked" or "expired"
  std::string created_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> claimed_at;
  std::optional<std::string> resolved_at;
  bool operator==(const CloudSaveShare&) const = default;
};
constexpr auto json_describe(json::Of<CloudSaveShare>) {
  using R = CloudSaveShare;
  return json::record<R>(
      "CloudSaveShare", json::required("id", &R::id), json::defaulted("kind", &R::kind, DirectShare{}),
      json::required("version", &R::version), json::required("subject_title", &R::subject_title),
      json::defaulted("subject_game_id", &R::subject_game_id), json::defaulted("subject_source", &R::subject_source),
      json::defaulted("subject_external_id", &R::subject_external_id), json::required("from", &R::from),
      json::defaulted("to", &R::to), json::required("status", &R::status), json::required("created_at", &R::created_at),
      json::defaulted("expires_at", &R::expires_at), json::defaulted("claimed_at", &R::claimed_at),
      json::defaulted("resolved_at", &R::resolved_at));
}

// The answer of "/cloud-saves/shares?direction={}".
struct SharesResponse {
  std::vector<CloudSaveShare> shares;
  bool operator==(const SharesResponse&) const = default;
};
constexpr auto json_describe(json::Of<SharesResponse>) {
  using R = SharesResponse;
  return json::record<R>("SharesResponse", json::required("shares", &R::shares));
}

// The answer to creating an invite link: the share's keys stand beside
// `token` and `claim_url` in the one object.
struct ShareLinkResponse {
  std::string token;
  std::string claim_url;
  CloudSaveShare share;
  bool operator==(const ShareLinkResponse&) const = default;
};
constexpr auto json_describe(json::Of<ShareLinkResponse>) {
  using R = ShareLinkResponse;
  return json::record<R>("ShareLinkResponse", json::required("token", &R::token),
                         json::required("claim_url", &R::claim_url), json::flatten(&R::share));
}

// ---------------------------------------------------------------------------
// Request bodies. Each is sent as a built value, so its keys go out in byte
// order.

// POST "/cloud-saves/{}/versions". The unit keys are left out for a version
// of no save unit, `unit_label` also for the unit "files".
struct CreateVersionBody {
  std::vector<FileEntry> files;
  std::string sha256;
  std::string device_address;
  std::optional<std::string> base_version_id;
  bool force = false;
  std::optional<std::string> slot;
  std::optional<std::string> root_template;
  std::optional<std::string> unit_key;
  std::optional<std::string> unit_kind;  // "files" for the unit "files", "world" for the others
  std::optional<std::string> unit_label;
};
constexpr auto json_describe(json::Of<CreateVersionBody>) {
  using R = CreateVersionBody;
  return json::record<R>("CreateVersionBody", json::required("files", &R::files), json::required("sha256", &R::sha256),
                         json::required("device_address", &R::device_address),
                         json::required("base_version_id", &R::base_version_id), json::required("force", &R::force),
                         json::required("slot", &R::slot),
                         json::required("root_template", &R::root_template).omit_if_absent(),
                         json::required("unit_key", &R::unit_key).omit_if_absent(),
                         json::required("unit_kind", &R::unit_kind).omit_if_absent(),
                         json::required("unit_label", &R::unit_label).omit_if_absent());
}

// POST "/cloud-saves/shares": a direct share names the recipient, a link
// names none.
struct CreateShareBody {
  std::string version_id;
  std::optional<std::string> to_user_id;
};
constexpr auto json_describe(json::Of<CreateShareBody>) {
  using R = CreateShareBody;
  return json::record<R>("CreateShareBody", json::required("version_id", &R::version_id),
                         json::required("to_user_id", &R::to_user_id).omit_if_absent());
}

// The block addresses of a version, by the blocks' SHA-256 texts.
struct BlobUrlsBody {
  std::vector<std::string> sha256;
  std::optional<std::string> device_address;
};
constexpr auto json_describe(json::Of<BlobUrlsBody>) {
  using R = BlobUrlsBody;
  return json::record<R>("BlobUrlsBody", json::required("sha256", &R::sha256),
                         json::required("device_address", &R::device_address).omit_if_absent());
}

// PATCH "/cloud-saves/{}": a partial change of a title's settings.
// `multi_save` has three states: left out, null (back to the default), or a
// boolean.
struct CloudSaveSettingsBody {
  std::optional<std::optional<bool>> multi_save;
  bool drop_worlds = false;
  std::optional<std::vector<std::string>> player_exclude;
};
constexpr auto json_describe(json::Of<CloudSaveSettingsBody>) {
  using R = CloudSaveSettingsBody;
  return json::record<R>("CloudSaveSettingsBody", json::required("multi_save", &R::multi_save).omit_if_absent(),
                         json::required("drop_worlds", &R::drop_worlds).omit_if_false(),
                         json::required("player_exclude", &R::player_exclude).omit_if_absent());
}

// POST "/cloud-saves/trim", for one title or, without a subject, for all.
struct TrimCloudSavesBody {
  std::optional<std::string> subject;
};
constexpr auto json_describe(json::Of<TrimCloudSavesBody>) {
  using R = TrimCloudSavesBody;
  return json::record<R>("TrimCloudSavesBody", json::required("subject", &R::subject).omit_if_absent());
}

}  // namespace pq::save_sync

PQ_JSON_DECLARE_CODEC(pq::save_sync::CloudSaveUnit);
PQ_JSON_DECLARE_CODEC(pq::save_sync::CloudSaveSummary);
PQ_JSON_DECLARE_CODEC(pq::save_sync::CloudSaveDetail);
PQ_JSON_DECLARE_CODEC(pq::save_sync::Usage);
PQ_JSON_DECLARE_CODEC(pq::save_sync::CloudSavesResponse);
PQ_JSON_DECLARE_CODEC(pq::save_sync::TrimResponse);
PQ_JSON_DECLARE_CODEC(pq::save_sync::CloudSaveDiffFile);
PQ_JSON_DECLARE_CODEC(pq::save_sync::CloudSaveDiffModifiedFile);
PQ_JSON_DECLARE_CODEC(pq::save_sync::CloudSaveVersionDiff);
PQ_JSON_DECLARE_CODEC(pq::save_sync::CloudSaveMachine);
PQ_JSON_DECLARE_CODEC(pq::save_sync::CloudSaveMachines);
PQ_JSON_DECLARE_CODEC(pq::save_sync::SharePlayer);
PQ_JSON_DECLARE_CODEC(pq::save_sync::CloudSaveShare);
PQ_JSON_DECLARE_CODEC(pq::save_sync::SharesResponse);
PQ_JSON_DECLARE_CODEC(pq::save_sync::ShareLinkResponse);
PQ_JSON_DECLARE_CODEC(pq::save_sync::CreateVersionBody);
PQ_JSON_DECLARE_CODEC(pq::save_sync::CreateShareBody);
PQ_JSON_DECLARE_CODEC(pq::save_sync::BlobUrlsBody);
PQ_JSON_DECLARE_CODEC(pq::save_sync::CloudSaveSettingsBody);
PQ_JSON_DECLARE_CODEC(pq::save_sync::TrimCloudSavesBody);

PQ_BINDINGS_DECLARE_SHAPE(pq::save_blocks::CloudSaveDevice);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_blocks::CloudSaveDiffSummary);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_blocks::CloudSaveVersion);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::CloudSaveUnit);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::CloudSaveSummary);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::CloudSaveDetail);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::Usage);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::CloudSaveDiffFile);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::CloudSaveDiffModifiedFile);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::CloudSaveVersionDiff);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::CloudSaveMachine);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::CloudSaveMachines);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::SharePlayer);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::CloudSaveShare);
