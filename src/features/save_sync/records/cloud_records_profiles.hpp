#pragma once
// Where games keep their saves, as the backend knows it: an external game's
// install entries per machine, the save-profile catalogue with its emulators
// and portability verdicts, and the ranking of save-folder templates.
//
// Records with an `extra` map are read only from an object and keep every key
// they do not name, written back after the named ones in key order. The
// others are also read from an array of their fields in declaration order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"
#include "records/launch.hpp"

namespace pq::save_sync {

// One machine's entry of an external game: its folders as save path
// templates and how it starts the game.
struct ExternalGameInstall {
  std::string user_device_id;  // the `id` of the matching CloudSaveMachine
  std::optional<std::string> device_id;
  std::optional<std::string> install_template;
  std::optional<std::string> save_template;
  std::optional<records::LaunchSpec> launch;
  bool installed = false;
  std::optional<std::string> last_seen_at;
  json::Object extra;
  bool operator==(const ExternalGameInstall&) const = default;
};
constexpr auto json_describe(json::Of<ExternalGameInstall>) {
  using R = ExternalGameInstall;
  return json::record<R>("ExternalGameInstall", json::required("user_device_id", &R::user_device_id),
                         json::defaulted("device_id", &R::device_id),
                         json::defaulted("install_template", &R::install_template),
                         json::defaulted("save_template", &R::save_template), json::defaulted("launch", &R::launch),
                         json::required("installed", &R::installed), json::defaulted("last_seen_at", &R::last_seen_at),
                         json::extra(&R::extra));
}

inline constexpr std::string_view kManifestOrigin = "manifest";
// Defaults are named types, not lambdas: GCC does not always mangle a
// descriptor's lambda the same way in every file.
struct ManifestOrigin {
  constexpr std::string_view operator()() const { return kManifestOrigin; }
};
struct ManifestLevel {
  constexpr std::uint8_t operator()() const { return 1; }
};
struct RestoreSafe {
  constexpr bool operator()() const { return true; }
};

// One save location of a title (by `subject`) or of an emulator, on one
// operating system.
struct SaveProfile {
  std::optional<std::string> subject;
  std::optional<std::string> identity_id;
  std::optional<std::string> emulator_slug;
  std::string os;
  std::optional<std::string> store;
  std::string kind;  // "save", "state", ...
  std::string path_template;
  bool is_glob = false;
  std::string origin{kManifestOrigin};  // "manifest", "consensus", "observing", "manual", ...
  std::uint8_t level = 1;
  std::optional<std::string> pattern;
  std::optional<std::uint32_t> distinct_users;
  std::optional<std::uint32_t> confirmations;
  bool restore_safe = true;
  json::Object extra;
  bool operator==(const SaveProfile&) const = default;
};
constexpr auto json_describe(json::Of<SaveProfile>) {
  using R = SaveProfile;
  return json::record<R>(
      "SaveProfile", json::defaulted("subject", &R::subject), json::defaulted("identity_id", &R::identity_id),
      json::defaulted("emulator_slug", &R::emulator_slug), json::required("os", &R::os),
      json::defaulted("store", &R::store), json::required("kind", &R::kind),
      json::required("path_template", &R::path_template), json::defaulted("is_glob", &R::is_glob),
      json::defaulted("origin", &R::origin, ManifestOrigin{}), json::defaulted("level", &R::level, ManifestLevel{}),
      json::defaulted("pattern", &R::pattern), json::defaulted("distinct_users", &R::distinct_users),
      json::defaulted("confirmations", &R::confirmations),
      json::defaulted("restore_safe", &R::restore_safe, RestoreSafe{}), json::extra(&R::extra));
}

// An emulator the backend knows.
struct EmulatorInfo {
  std::string slug;
  std::string label;
  std::optional<std::string> min_client_version;  // dotted numbers
  json::Object extra;
  bool operator==(const EmulatorInfo&) const = default;
};
constexpr auto json_describe(json::Of<EmulatorInfo>) {
  using R = EmulatorInfo;
  return json::record<R>("EmulatorInfo", json::required("slug", &R::slug), json::required("label", &R::label),
                         json::defaulted("min_client_version", &R::min_client_version), json::extra(&R::extra));
}

inline constexpr std::string_view kUnknownPortability = "unknown";
struct UnknownPortability {
  constexpr std::string_view operator()() const { return kUnknownPortability; }
};

// The backend's verdict on whether a title's saves survive a move to
// another machine or account. `portability` is kept as sent; readers of the
// row normalise it.
struct SubjectPortability {
  std::string subject;
  std::string portability{kUnknownPortability};  // "verified", "partial", "unsupported", "suspect", ...
  std::optional<std::string> portability_notes;
  std::vector<std::string> save_exclude;
  bool multi_save = false;
  bool operator==(const SubjectPortability&) const = default;
};
constexpr auto json_describe(json::Of<SubjectPortability>) {
  using R = SubjectPortability;
  return json::record<R>("SubjectPortability", json::required("subject", &R::subject),
                         json::defaulted("portability", &R::portability, UnknownPortability{}),
                         json::defaulted("portability_notes", &R::portability_notes),
                         json::defaulted("save_exclude", &R::save_exclude),
                         json::defaulted("multi_save", &R::multi_save));
}

// The save-profile catalogue; an empty object is a whole answer.
struct SaveProfilesResponse {
  std::uint32_t schema_version = 0;
  std::vector<EmulatorInfo> emulators;
  std::vector<SaveProfile> profiles;
  std::vector<SubjectPortability> subjects;
  json::Object extra;
  bool operator==(const SaveProfilesResponse&) const = default;
};
constexpr auto json_describe(json::Of<SaveProfilesResponse>) {
  using R = SaveProfilesResponse;
  return json::record<R>("SaveProfilesResponse", json::defaulted("schema_version", &R::schema_version),
                         json::defaulted("emulators", &R::emulators), json::defaulted("profiles", &R::profiles),
                         json::defaulted("subjects", &R::subjects), json::extra(&R::extra));
}

// The ranking answer of "/cloud-saves/candidates/rank": per title, a score
// for each template the request sent (higher is better). Read only.
struct RankedCandidate {
  std::string path_template;
  double score = 0;
  bool operator==(const RankedCandidate&) const = default;
};
constexpr auto json_describe(json::Of<RankedCandidate>) {
  using R = RankedCandidate;
  return json::record<R>("RankedCandidate", json::required("path_template", &R::path_template),
                         json::required("score", &R::score));
}

struct RankedSubject {
  std::string subject;
  std::vector<RankedCandidate> candidates;
  bool operator==(const RankedSubject&) const = default;
};
constexpr auto json_describe(json::Of<RankedSubject>) {
  using R = RankedSubject;
  return json::record<R>("RankedSubject", json::required("subject", &R::subject),
                         json::defaulted("candidates", &R::candidates));
}

struct RankResponse {
  std::string engine;  // the ranking model, kept in the row
  std::vector<RankedSubject> subjects;
  bool operator==(const RankResponse&) const = default;
};
constexpr auto json_describe(json::Of<RankResponse>) {
  using R = RankResponse;
  return json::record<R>("RankResponse", json::defaulted("engine", &R::engine),
                         json::defaulted("subjects", &R::subjects));
}

}  // namespace pq::save_sync

PQ_JSON_DECLARE_CODEC(pq::save_sync::ExternalGameInstall);
PQ_JSON_DECLARE_CODEC(pq::save_sync::SaveProfile);
PQ_JSON_DECLARE_CODEC(pq::save_sync::EmulatorInfo);
PQ_JSON_DECLARE_CODEC(pq::save_sync::SubjectPortability);
PQ_JSON_DECLARE_CODEC(pq::save_sync::SaveProfilesResponse);
PQ_JSON_DECLARE_CODEC(pq::save_sync::RankedCandidate);
PQ_JSON_DECLARE_CODEC(pq::save_sync::RankedSubject);
PQ_JSON_DECLARE_CODEC(pq::save_sync::RankResponse);

PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::ExternalGameInstall);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::SaveProfile);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::EmulatorInfo);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::SubjectPortability);
