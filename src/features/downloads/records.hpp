/*
 * Pairs plain structs with constexpr json_describe overloads that map JSON names to members, so
 * one description serves both reading and writing. The json::Of<T> argument carries no data; it
 * only selects the overload for T. Nested types are described before the records that hold them.
 * The quoted names are the contract with the saved files, the web interface and the backend: a
 * member can be renamed freely, while a changed string no longer matches what the other side
 * writes or what is already on disk.
 */
#pragma once
// The records of the download and install road: the job as the web interface
// sees it and as "downloads.json" keeps it, an install folder's state file,
// the backend's target, manifest, chunk-URL and install-mark answers with
// their request bodies, and the answers about a local install.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "events/event.hpp"
#include "json/codec.hpp"

namespace pq::downloads {

enum class DownloadJobStatus { Queued, Downloading, Updating, Paused, Completed, Failed, Cancelled };

// A new status needs its text here and a decision in is_active and is_finished, which answer false
// for any status they do not name. The texts are also what saved jobs hold, so changing one
// affects files already written.
constexpr auto json_describe(json::Of<DownloadJobStatus>) {
  using S = DownloadJobStatus;
  return json::unit_enum<S>("DownloadJobStatus", {{S::Queued, "queued"},
                                                  {S::Downloading, "downloading"},
                                                  {S::Updating, "updating"},
                                                  {S::Paused, "paused"},
                                                  {S::Completed, "completed"},
                                                  {S::Failed, "failed"},
                                                  {S::Cancelled, "cancelled"}});
}

// Queued, downloading and updating jobs: a start of the same build answers
// with the running job instead of starting another.
constexpr bool is_active(DownloadJobStatus s) {
  return s == DownloadJobStatus::Queued || s == DownloadJobStatus::Downloading || s == DownloadJobStatus::Updating;
}
// Completed and cancelled jobs: the ones clearing the list removes.
constexpr bool is_finished(DownloadJobStatus s) {
  // Paused and failed jobs belong to neither group: is_active and is_finished are both false for
  // them, so they stay when the list is cleared and do not count as running.
  return s == DownloadJobStatus::Completed || s == DownloadJobStatus::Cancelled;
}

// One job as the web interface sees it.
struct DownloadProgressEvent {
  std::string id;
  std::string game_id;
  std::string owned_game_id;
  std::string title;
  std::string cover;
  DownloadJobStatus status = DownloadJobStatus::Queued;
  double progress = 0;
  // Byte counts are 64-bit because a game can be larger than the 4,294,967,295 bytes a 32-bit
  // count reaches.
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  // Progress and both speeds have no place in PersistedJob, so a job read back from disk has to
  // work them out again or start them from 0.
  double current_speed_bps = 0;
  double peak_speed_bps = 0;
  // No value means no error, which is distinct from an error with an empty text.
  std::optional<std::string> error;
  bool is_update = false;
  // Compares every member, the speeds included, so two events that differ only in
  // current_speed_bps are unequal.
  bool operator==(const DownloadProgressEvent&) const = default;
};

constexpr auto json_describe(json::Of<DownloadProgressEvent>) {
  using R = DownloadProgressEvent;
  // A member left out of this list still compiles but is missing from the JSON, so a new field has
  // to be added in both places.
  return json::record<R>(
      "DownloadProgressEvent", json::required("id", &R::id), json::required("game_id", &R::game_id),
      json::required("owned_game_id", &R::owned_game_id), json::required("title", &R::title),
      json::required("cover", &R::cover), json::required("status", &R::status),
      json::required("progress", &R::progress), json::required("downloaded_bytes", &R::downloaded_bytes),
      json::required("total_bytes", &R::total_bytes), json::required("current_speed_bps", &R::current_speed_bps),
      json::required("peak_speed_bps", &R::peak_speed_bps), json::optional("error", &R::error),
      json::required("is_update", &R::is_update));
}

// The payload type is part of the event's own type, which ties what is sent under this name to
// DownloadProgressEvent. Being inline, it is one object shared by the files that include this
// header.
inline constexpr events::Event<DownloadProgressEvent> kDownloadProgress{
    "download-progress", " A download job changed: its status, or the bytes it has so far."};
inline constexpr events::EventList kDownloadRecordEvents{kDownloadProgress};

// One job as "downloads.json" keeps it.
struct PersistedJob {
  std::string id;
  std::string game_id;
  std::string owned_game_id;
  std::string title;
  std::string cover;
  // The build this job fetches. The event for the web interface leaves it out, so it can be
  // recovered only from here.
  std::string build_id;
  DownloadJobStatus status = DownloadJobStatus::Queued;
  bool is_update = false;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::optional<std::string> error;
  bool operator==(const PersistedJob&) const = default;
};

constexpr auto json_describe(json::Of<PersistedJob>) {
  using R = PersistedJob;
  return json::record<R>("PersistedJob", json::required("id", &R::id), json::required("game_id", &R::game_id),
                         json::required("owned_game_id", &R::owned_game_id), json::required("title", &R::title),
                         json::required("cover", &R::cover), json::required("build_id", &R::build_id),
                         json::required("status", &R::status), json::required("is_update", &R::is_update),
                         json::required("downloaded_bytes", &R::downloaded_bytes),
                         json::required("total_bytes", &R::total_bytes), json::optional("error", &R::error));
}

// What an install folder holds: the build and each finished file's digest.
struct InstallState {
  std::string build_id;
  // Keyed by file path, so a path has at most one digest. A path that is absent counts as not
  // finished: verify_game_integrity erases damaged files from this map so that the next install or
  // update fetches them again.
  std::map<std::string, std::string> files;
  bool operator==(const InstallState&) const = default;
};

constexpr auto json_describe(json::Of<InstallState>) {
  using R = InstallState;
  return json::record<R>("InstallState", json::required("build_id", &R::build_id), json::required("files", &R::files));
}

struct TargetBuild {
  // verify_game_integrity falls back to this id when the install folder does not name its build.
  std::string id;
  std::uint64_t total_bytes = 0;
};

constexpr auto json_describe(json::Of<TargetBuild>) {
  using R = TargetBuild;
  return json::record<R>("TargetBuild", json::required("id", &R::id), json::required("total_bytes", &R::total_bytes));
}

// Which build to install for a game; "update" as `action` makes an update.
struct TargetResponse {
  std::string owned_game_id;
  std::string game_id;
  // Kept as text rather than an enum, so a word this code does not know can still be read.
  std::string action;
  TargetBuild target_build;
};

constexpr auto json_describe(json::Of<TargetResponse>) {
  using R = TargetResponse;
  // The build is a nested object, as in
  // {"owned_game_id":"o1","game_id":"g1","action":"update","target_build":{"id":"b7","total_bytes":1000}}.
  return json::record<R>("TargetResponse", json::required("owned_game_id", &R::owned_game_id),
                         json::required("game_id", &R::game_id), json::required("action", &R::action),
                         json::required("target_build", &R::target_build));
}

// A manifest chunk: a bare hash (the old form) or the full description.
struct ManifestChunkObject {
  std::string hash;
  std::string raw_hash;
  // Both sizes are optional so that a size the manifest leaves out is not mistaken for a size of
  // 0.
  std::optional<std::uint64_t> raw_size;
  std::optional<std::uint64_t> stored_size;
  // This default covers objects built in code, and IdentityEncoding covers JSON without the field.
  // The two texts have to stay equal, or the same chunk would differ by how it was made.
  std::string encoding = "identity";
};

// A named default rather than a lambda: a lambda's mangled name can differ
// between libraries, so another library could not link to this codec.
struct IdentityEncoding {
  // The view points at a string literal, which lives as long as the program, so returning it
  // leaves nothing dangling.
  constexpr std::string_view operator()() const { return "identity"; }
};

constexpr auto json_describe(json::Of<ManifestChunkObject>) {
  using R = ManifestChunkObject;
  return json::variant_record<R>("ManifestChunk::Object", json::required("hash", &R::hash),
                                 json::required("raw_hash", &R::raw_hash), json::optional("raw_size", &R::raw_size),
                                 json::optional("stored_size", &R::stored_size),
                                 json::defaulted("encoding", &R::encoding, IdentityEncoding{}));
}

// Code that reads a chunk has to handle both alternatives. A default-made chunk holds the first
// one, an empty string.
struct ManifestChunk {
  std::variant<std::string, ManifestChunkObject> value;
};

constexpr auto json_describe(json::Of<ManifestChunk>) {
  // Untagged means the JSON carries no marker for the form, and its shape decides: "ab12" becomes
  // the string, while {"hash":"ab12","raw_hash":"cd34"} becomes a ManifestChunkObject whose
  // encoding is "identity".
  return json::untagged<ManifestChunk>("ManifestChunk", &ManifestChunk::value);
}

struct ManifestFile {
  // Relative to the install folder. verify_game_integrity runs it through is_safe_manifest_path
  // before joining, because joining an absolute path with std::filesystem drops the folder in
  // front of it.
  std::string path;
  std::uint64_t size = 0;  // 0: not given
  // The vector keeps the chunks in the manifest's order.
  std::vector<ManifestChunk> chunks;
};

constexpr auto json_describe(json::Of<ManifestFile>) {
  using R = ManifestFile;
  return json::record<R>("ManifestFile", json::required("path", &R::path), json::required("size", &R::size),
                         json::required("chunks", &R::chunks));
}

struct ManifestResponse {
  std::string build_id;
  std::uint64_t total_bytes = 0;
  // No value means the manifest did not state it, so it needs a check before use in sums or
  // comparisons.
  std::optional<std::uint64_t> total_stored_bytes;
  std::vector<ManifestFile> files;
};

constexpr auto json_describe(json::Of<ManifestResponse>) {
  using R = ManifestResponse;
  return json::record<R>(
      "ManifestResponse", json::required("build_id", &R::build_id), json::required("total_bytes", &R::total_bytes),
      json::optional("total_stored_bytes", &R::total_stored_bytes), json::required("files", &R::files));
}

struct ChunkUrlsBody {
  // Wrapped in an object, so the body reads {"hashes":["ab12","cd34"]} and not a bare array.
  std::vector<std::string> hashes;
};

constexpr auto json_describe(json::Of<ChunkUrlsBody>) {
  return json::record<ChunkUrlsBody>("ChunkUrlsBody", json::required("hashes", &ChunkUrlsBody::hashes));
}

// Carries its hash beside the URL, so an entry can be matched to a requested chunk without relying
// on the order of the answer.
struct ChunkUrlEntry {
  std::string hash;
  std::string url;
};

constexpr auto json_describe(json::Of<ChunkUrlEntry>) {
  using R = ChunkUrlEntry;
  return json::record<R>("ChunkUrlEntry", json::required("hash", &R::hash), json::required("url", &R::url));
}

struct ChunkUrlsResponse {
  std::vector<ChunkUrlEntry> urls;
};

constexpr auto json_describe(json::Of<ChunkUrlsResponse>) {
  return json::record<ChunkUrlsResponse>("ChunkUrlsResponse", json::required("urls", &ChunkUrlsResponse::urls));
}

struct MarkInstalledBody {
  std::string build_id;
};

constexpr auto json_describe(json::Of<MarkInstalledBody>) {
  return json::record<MarkInstalledBody>("MarkInstalledBody", json::required("build_id", &MarkInstalledBody::build_id));
}

// Only the success of the request counts; the fields are read, not used.
struct MarkInstalledResponse {
  std::string id;
  // Starts false, so an object that was never filled in does not claim an install.
  bool installed = false;
};

constexpr auto json_describe(json::Of<MarkInstalledResponse>) {
  using R = MarkInstalledResponse;
  return json::record<R>("MarkInstalledResponse", json::required("id", &R::id),
                         json::required("installed", &R::installed));
}

// The outcome of checking an install's files against its manifest.
struct VerifyIntegrityResult {
  // Starts false and is set only at the end of a check, when failed and missing are both 0. A
  // manifest without files therefore gives ok with checked at 0.
  bool ok = false;
  // Counts every file handled, whatever its outcome. With 10 files, of which 2 fail and 1 is
  // missing, checked is 10 and the remaining 7 are intact.
  std::uint32_t checked = 0;
  std::uint32_t failed = 0;
  std::uint32_t missing = 0;
  // Grows only by files that pass, so a damaged file adds nothing even though its bytes were read.
  std::uint64_t bytes_checked = 0;
  bool operator==(const VerifyIntegrityResult&) const = default;
};

constexpr auto json_describe(json::Of<VerifyIntegrityResult>) {
  using R = VerifyIntegrityResult;
  return json::record<R>("VerifyIntegrityResult", json::required("ok", &R::ok), json::required("checked", &R::checked),
                         json::required("failed", &R::failed), json::required("missing", &R::missing),
                         json::required("bytes_checked", &R::bytes_checked));
}

// An owned game's install folder, whether or not it is there.
struct GameInstallPath {
  std::string path;
  bool exists = false;
};

constexpr auto json_describe(json::Of<GameInstallPath>) {
  using R = GameInstallPath;
  return json::record<R>("GameInstallPath", json::required("path", &R::path), json::required("exists", &R::exists));
}

struct GameInstallSize {
  std::uint64_t bytes = 0;
  // Tells an empty folder from an absent one, since bytes can be 0 for both.
  bool exists = false;
};

constexpr auto json_describe(json::Of<GameInstallSize>) {
  using R = GameInstallSize;
  return json::record<R>("GameInstallSize", json::required("bytes", &R::bytes), json::required("exists", &R::exists));
}

}  // namespace pq::downloads

// These stand outside the namespace and so use full names. A type listed here needs its matching
// definition in records.cpp.
PQ_JSON_DECLARE_CODEC(pq::downloads::DownloadProgressEvent);
PQ_JSON_DECLARE_CODEC(pq::downloads::PersistedJob);
PQ_JSON_DECLARE_CODEC(pq::downloads::InstallState);
PQ_JSON_DECLARE_CODEC(pq::downloads::TargetResponse);
PQ_JSON_DECLARE_CODEC(pq::downloads::ManifestResponse);
PQ_JSON_DECLARE_CODEC(pq::downloads::ChunkUrlsBody);
PQ_JSON_DECLARE_CODEC(pq::downloads::ChunkUrlsResponse);
PQ_JSON_DECLARE_CODEC(pq::downloads::MarkInstalledBody);
PQ_JSON_DECLARE_CODEC(pq::downloads::MarkInstalledResponse);
PQ_JSON_DECLARE_CODEC(pq::downloads::VerifyIntegrityResult);
PQ_JSON_DECLARE_CODEC(pq::downloads::GameInstallPath);
PQ_JSON_DECLARE_CODEC(pq::downloads::GameInstallSize);
