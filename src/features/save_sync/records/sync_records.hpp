#pragma once
// Records the cloud-save engine sends to the backend or keeps beside its
// rows: the external-library sync and save observations (both also kept in
// the offline queue), the save-folder ranking request, the local state of a
// save unit, Steam's cloud-save rules of an app, a portability report's
// fields and the update body of an external game.
//
// Nullable fields come in two kinds: `defaulted` ones may be missing
// everywhere, also at the end of an array form, while `optional` ones may be
// missing from an object only and hold their place in an array form.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"
#include "records/launch.hpp"
#include "records/mirror_entry.hpp"

namespace pq::save_sync {

// The operating system every observation and ranking request names: the
// backend knows the program's saves by their Windows locations.
inline constexpr std::string_view kObservedOs = "windows";

// ---------------------------------------------------------------------------
// Steam's cloud-save rules of an app

// One save location Steam declares for an app, as a save path template.
struct SaveTemplate {
  std::string os;  // "windows", "macos" or "linux"
  std::string path_template;
  std::optional<std::string> pattern;
  bool is_glob = false;  // the template holds "*" or "?"
  std::string kind;      // "save"
  bool operator==(const SaveTemplate&) const = default;
};

constexpr auto json_describe(json::Of<SaveTemplate>) {
  using R = SaveTemplate;
  return json::record<R>("SaveTemplate", json::required("os", &R::os),
                         json::required("path_template", &R::path_template), json::optional("pattern", &R::pattern),
                         json::required("is_glob", &R::is_glob), json::required("kind", &R::kind));
}

// Whether an app declares Steam Cloud save rules, and the templates made of
// them.
struct SteamCloudInfo {
  bool supported = false;
  std::vector<SaveTemplate> templates;
  bool proven = false;
  bool operator==(const SteamCloudInfo&) const = default;
};

constexpr auto json_describe(json::Of<SteamCloudInfo>) {
  using R = SteamCloudInfo;
  return json::record<R>("SteamCloudInfo", json::required("supported", &R::supported),
                         json::required("templates", &R::templates), json::defaulted("proven", &R::proven));
}

// The Steam Cloud state of an external Steam game, kept in its mirror entry.
struct SteamCloudState {
  std::vector<std::string> managed;
  std::vector<std::string> auto_cloud;
  bool operator==(const SteamCloudState&) const = default;
};

constexpr auto json_describe(json::Of<SteamCloudState>) {
  using R = SteamCloudState;
  return json::record<R>("SteamCloudState", json::defaulted("managed", &R::managed),
                         json::defaulted("auto_cloud", &R::auto_cloud));
}

// ---------------------------------------------------------------------------
// The external-library sync: PUT "/library/external/sync"

// One local external game as the library sync reports it.
struct SyncGamePayload {
  records::LibrarySource source = records::LibrarySource::Manual;
  std::string external_id;
  std::string title;
  std::optional<std::string> install_template;
  std::optional<std::string> save_template;
  std::optional<records::LaunchSpec> launch;
  std::optional<std::string> emulator_kind;
  std::optional<std::string> emulator_key;
  std::optional<std::string> system;
  std::optional<std::string> rom_file;
  std::optional<SteamCloudInfo> steam_cloud;    // left out when none
  std::optional<std::uint64_t> size_bytes;      // left out when none
  std::optional<std::string> size_measured_at;  // left out when none
  bool operator==(const SyncGamePayload&) const = default;
};

constexpr auto json_describe(json::Of<SyncGamePayload>) {
  using R = SyncGamePayload;
  return json::record<R>(
      "SyncGamePayload", json::required("source", &R::source), json::required("external_id", &R::external_id),
      json::required("title", &R::title), json::optional("install_template", &R::install_template),
      json::optional("save_template", &R::save_template), json::optional("launch", &R::launch),
      json::optional("emulator_kind", &R::emulator_kind), json::optional("emulator_key", &R::emulator_key),
      json::optional("system", &R::system), json::optional("rom_file", &R::rom_file),
      json::optional("steam_cloud", &R::steam_cloud).omit_if_absent(),
      json::defaulted("size_bytes", &R::size_bytes).omit_if_absent(),
      json::defaulted("size_measured_at", &R::size_measured_at).omit_if_absent());
}

struct SyncRequest {
  std::string device_address;
  std::string device_label;  // the host name, or "This device"
  std::vector<SyncGamePayload> games;
  bool operator==(const SyncRequest&) const = default;
};

constexpr auto json_describe(json::Of<SyncRequest>) {
  using R = SyncRequest;
  return json::record<R>("SyncRequest", json::required("device_address", &R::device_address),
                         json::required("device_label", &R::device_label), json::required("games", &R::games));
}

// ---------------------------------------------------------------------------
// Save observations: POST "/cloud-saves/observations"

struct SaveObservation {
  std::string path_template;
  std::string kind;                    // "save"
  std::optional<std::string> pattern;  // left out when none
  std::string signal;                  // "confirmed", "rejected" or "restore_failed"
  std::optional<std::string> origin;   // left out when none
  bool operator==(const SaveObservation&) const = default;
};

constexpr auto json_describe(json::Of<SaveObservation>) {
  using R = SaveObservation;
  return json::record<R>("SaveObservation", json::required("path_template", &R::path_template),
                         json::required("kind", &R::kind), json::defaulted("pattern", &R::pattern).omit_if_absent(),
                         json::required("signal", &R::signal), json::defaulted("origin", &R::origin).omit_if_absent());
}

struct ObserveRequest {
  std::string subject;
  std::string os{kObservedOs};
  std::vector<SaveObservation> observations;
  bool operator==(const ObserveRequest&) const = default;
};

constexpr auto json_describe(json::Of<ObserveRequest>) {
  using R = ObserveRequest;
  return json::record<R>("ObserveRequest", json::required("subject", &R::subject), json::required("os", &R::os),
                         json::required("observations", &R::observations));
}

// ---------------------------------------------------------------------------
// Save-folder ranking: POST "/cloud-saves/candidates/rank"

// One candidate folder, named by its template instead of its local path.
struct RankCandidateFeatures {
  std::string path_template;
  std::uint32_t file_count = 0;
  std::map<std::string, std::uint32_t> extensions;  // left out when empty
  std::string newest_age;                           // see newest_age_bucket
  bool has_autocloud = false;
  bool active_during_session = false;
  bool operator==(const RankCandidateFeatures&) const = default;
};

constexpr auto json_describe(json::Of<RankCandidateFeatures>) {
  using R = RankCandidateFeatures;
  return json::record<R>(
      "RankCandidateFeatures", json::required("path_template", &R::path_template),
      json::required("file_count", &R::file_count), json::defaulted("extensions", &R::extensions).omit_if_empty(),
      json::required("newest_age", &R::newest_age), json::required("has_autocloud", &R::has_autocloud),
      json::required("active_during_session", &R::active_during_session));
}

struct RankSubjectEntry {
  std::string subject;
  std::string os{kObservedOs};
  std::optional<std::string> compat_layer;  // "wine" or "proton"; left out when none
  std::vector<RankCandidateFeatures> candidates;
  bool operator==(const RankSubjectEntry&) const = default;
};

constexpr auto json_describe(json::Of<RankSubjectEntry>) {
  using R = RankSubjectEntry;
  return json::record<R>("RankSubjectEntry", json::required("subject", &R::subject), json::required("os", &R::os),
                         json::defaulted("compat_layer", &R::compat_layer).omit_if_absent(),
                         json::required("candidates", &R::candidates));
}

struct RankCandidatesBody {
  std::vector<RankSubjectEntry> subjects;
  bool operator==(const RankCandidatesBody&) const = default;
};

constexpr auto json_describe(json::Of<RankCandidatesBody>) {
  using R = RankCandidatesBody;
  return json::record<R>("RankCandidatesBody", json::required("subjects", &R::subjects));
}

// The bucket of the newest file's age in whole seconds: "unknown" without a
// newest file, "today" below a day (a time in the future too), then "week",
// "month" (30 days), "quarter" (90 days), "year" (365 days) and "older".
std::string_view newest_age_bucket(std::optional<std::int64_t> age_seconds);

// The fingerprint of a subject's candidates: the SHA-256, in lower-case hex,
// of the entry's compact text with its keys in declaration order.
std::string rank_subject_fingerprint(const RankSubjectEntry& entry);

// ---------------------------------------------------------------------------
// The local state of one save unit

struct LocalWorld {
  std::string label;
  std::optional<std::string> base_version_id;
  std::optional<std::string> local_sha256;
  std::optional<std::string> fingerprint;
  std::optional<std::string> last_backup_at;
  bool removed = false;
  bool conflict = false;
  bool operator==(const LocalWorld&) const = default;
};

constexpr auto json_describe(json::Of<LocalWorld>) {
  using R = LocalWorld;
  return json::record<R>(
      "LocalWorld", json::required("label", &R::label), json::defaulted("base_version_id", &R::base_version_id),
      json::defaulted("local_sha256", &R::local_sha256), json::defaulted("fingerprint", &R::fingerprint),
      json::defaulted("last_backup_at", &R::last_backup_at), json::defaulted("removed", &R::removed),
      json::defaulted("conflict", &R::conflict));
}

// A title's units by unit key, in byte order of the key.
using LocalUnits = std::map<std::string, LocalWorld>;

// The text of a save-sync row's units column: none for an empty map.
std::optional<std::string> units_column_text(const LocalUnits& units);

// ---------------------------------------------------------------------------
// External games

// What the other stores say about their own cloud saves of a game.
struct StoreCloud {
  std::optional<bool> steam;
  std::optional<bool> gog;
  std::optional<bool> epic;
  bool operator==(const StoreCloud&) const = default;
};

constexpr auto json_describe(json::Of<StoreCloud>) {
  using R = StoreCloud;
  return json::record<R>("StoreCloud", json::defaulted("steam", &R::steam), json::defaulted("gog", &R::gog),
                         json::defaulted("epic", &R::epic));
}

// The body of PATCH "/library/external/{id}". Each field is left alone (the
// outer none: the key is left out), set to no value (null) or set.
struct ExternalGameUpdateBody {
  std::optional<std::optional<std::string>> title;
  std::optional<std::optional<bool>> cloud_save_override;
  bool operator==(const ExternalGameUpdateBody&) const = default;
};

constexpr auto json_describe(json::Of<ExternalGameUpdateBody>) {
  using R = ExternalGameUpdateBody;
  return json::record<R>("ExternalGameUpdateBody", json::defaulted("title", &R::title).omit_if_absent(),
                         json::defaulted("cloud_save_override", &R::cloud_save_override).omit_if_absent());
}

// ---------------------------------------------------------------------------
// A save-portability report

// The fields of a report about one title's saves, nested in a support
// ticket's context.
struct ReportFields {
  std::string game_id;
  std::string title;
  std::string source;  // the library source's name, as plain text
  std::string os;
  std::string app_version;
  std::optional<std::string> game_version_hash;
  std::string portability;
  std::string detection;
  std::optional<std::string> path_template;
  bool operator==(const ReportFields&) const = default;
};

constexpr auto json_describe(json::Of<ReportFields>) {
  using R = ReportFields;
  return json::record<R>("ReportFields", json::required("game_id", &R::game_id), json::required("title", &R::title),
                         json::required("source", &R::source), json::required("os", &R::os),
                         json::required("app_version", &R::app_version),
                         json::optional("game_version_hash", &R::game_version_hash),
                         json::required("portability", &R::portability), json::required("detection", &R::detection),
                         json::optional("path_template", &R::path_template));
}

}  // namespace pq::save_sync

PQ_JSON_DECLARE_CODEC(pq::save_sync::SaveTemplate);
PQ_JSON_DECLARE_CODEC(pq::save_sync::SteamCloudInfo);
PQ_JSON_DECLARE_CODEC(pq::save_sync::SteamCloudState);
PQ_JSON_DECLARE_CODEC(pq::save_sync::SyncGamePayload);
PQ_JSON_DECLARE_CODEC(pq::save_sync::SyncRequest);
PQ_JSON_DECLARE_CODEC(pq::save_sync::SaveObservation);
PQ_JSON_DECLARE_CODEC(pq::save_sync::ObserveRequest);
PQ_JSON_DECLARE_CODEC(pq::save_sync::RankCandidateFeatures);
PQ_JSON_DECLARE_CODEC(pq::save_sync::RankSubjectEntry);
PQ_JSON_DECLARE_CODEC(pq::save_sync::RankCandidatesBody);
PQ_JSON_DECLARE_CODEC(pq::save_sync::LocalWorld);
PQ_JSON_DECLARE_CODEC(pq::save_sync::StoreCloud);
PQ_JSON_DECLARE_CODEC(pq::save_sync::ExternalGameUpdateBody);
PQ_JSON_DECLARE_CODEC(pq::save_sync::ReportFields);

PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::SaveTemplate);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::SteamCloudInfo);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::StoreCloud);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::ReportFields);
