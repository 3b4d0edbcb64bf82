#pragma once
// What the cloud-save side of the library hands the web interface: a scan's
// answer, a new share link, a title's cloud-save status inside a library item, how an external
// game starts and a conflict's outcome; and
// the restore-outcome body sent to the backend. All travel outwards only.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"
#include "records/owned_game.hpp"
#include "save_blocks/cloud_save_version.hpp"
#include "save_sync/records/cloud_records.hpp"
#include "save_sync/records/events.hpp"
#include "save_sync/records/sync_records.hpp"
#include "save_sync/records/sync_records_external.hpp"

namespace pq::save_sync {

// The answer of a library scan: the last progress event's four fields, and
// the folders in which the scan stopped looking at its entry limit (what
// lies further in is not listed).
struct ScanSummary {
  std::string step;
  std::uint32_t found = 0;
  std::vector<ScanSourceCount> sources;
  bool done = false;
  std::vector<std::string> cut_short;
  bool operator==(const ScanSummary&) const = default;
};

constexpr auto json_describe(json::Of<ScanSummary>) {
  using R = ScanSummary;
  return json::record<R>("ScanSummary", json::required("step", &R::step), json::required("found", &R::found),
                         json::required("sources", &R::sources), json::required("done", &R::done),
                         json::required("cut_short", &R::cut_short));
}

// The answer of a new share link: the share and how it is claimed.
struct CloudSaveShareLink {
  CloudSaveShare share;
  std::string token;
  std::string claim_url;
  bool operator==(const CloudSaveShareLink&) const = default;
};

constexpr auto json_describe(json::Of<CloudSaveShareLink>) {
  using R = CloudSaveShareLink;
  return json::record<R>("CloudSaveShareLink", json::required("share", &R::share), json::required("token", &R::token),
                         json::required("claim_url", &R::claim_url));
}

// The cloud-save status of one library item.
struct LibraryCloud {
  SyncState state = SyncState::Never;
  std::uint32_t progress = 0;
  std::optional<std::string> message;
  std::string subject;
  std::optional<save_blocks::CloudSaveVersion> head;
  std::int64_t stored_bytes = 0;
  std::int32_t versions_kept = 0;
  bool off_quota = false;
  bool excluded = false;
  std::optional<std::string> save_path;
  std::optional<std::string> state_path;
  std::optional<std::string> last_backup_at;
  std::string detection;
  std::optional<std::uint8_t> path_level;
  std::optional<std::string> candidate_path;
  std::optional<std::string> store_cloud;
  std::string portability;
  std::optional<std::string> portability_notes;
  std::vector<std::string> save_exclude;    // left out by the program's rules
  std::vector<std::string> player_exclude;  // left out by the user
  bool sync_anyway = false;
  bool multi_save = false;
  bool multi_save_default = false;
  bool multi_save_available = false;
  std::optional<bool> restore_safe;
  bool operator==(const LibraryCloud&) const = default;
};

constexpr auto json_describe(json::Of<LibraryCloud>) {
  using R = LibraryCloud;
  return json::record<R>(
      "LibraryCloud", json::required("state", &R::state), json::required("progress", &R::progress),
      json::optional("message", &R::message), json::required("subject", &R::subject), json::optional("head", &R::head),
      json::required("stored_bytes", &R::stored_bytes), json::required("versions_kept", &R::versions_kept),
      json::required("off_quota", &R::off_quota), json::required("excluded", &R::excluded),
      json::optional("save_path", &R::save_path), json::optional("state_path", &R::state_path),
      json::optional("last_backup_at", &R::last_backup_at), json::required("detection", &R::detection),
      json::optional("path_level", &R::path_level), json::optional("candidate_path", &R::candidate_path),
      json::optional("store_cloud", &R::store_cloud), json::required("portability", &R::portability),
      json::optional("portability_notes", &R::portability_notes), json::required("save_exclude", &R::save_exclude),
      json::required("player_exclude", &R::player_exclude), json::required("sync_anyway", &R::sync_anyway),
      json::required("multi_save", &R::multi_save), json::required("multi_save_default", &R::multi_save_default),
      json::required("multi_save_available", &R::multi_save_available),
      json::optional("restore_safe", &R::restore_safe));
}

// One entry of the merged library: an owned game, a game of another
// launcher, an emulated or a manually added game.
struct LibraryItem {
  std::string key;
  records::LibrarySource source = records::LibrarySource::Manual;
  std::string title;
  std::optional<std::string> cover_url;
  std::optional<std::string> hero_url;
  std::vector<std::string> screenshot_urls;
  bool installed_here = false;
  std::optional<std::string> install_path;
  std::optional<std::int32_t> hours;
  std::optional<std::string> last_played;
  std::optional<std::int32_t> rating;
  bool launchable = false;
  std::optional<records::OwnedGameShort> pylora;
  std::optional<ExternalGame> external;
  std::optional<LibraryCloud> cloud;
  bool forgotten_here = false;
  bool operator==(const LibraryItem&) const = default;
};

constexpr auto json_describe(json::Of<LibraryItem>) {
  using R = LibraryItem;
  return json::record<R>(
      "LibraryItem", json::required("key", &R::key), json::required("source", &R::source),
      json::required("title", &R::title), json::optional("cover_url", &R::cover_url),
      json::optional("hero_url", &R::hero_url), json::required("screenshot_urls", &R::screenshot_urls),
      json::required("installed_here", &R::installed_here), json::optional("install_path", &R::install_path),
      json::optional("hours", &R::hours), json::optional("last_played", &R::last_played),
      json::optional("rating", &R::rating), json::required("launchable", &R::launchable),
      json::optional("pylora", &R::pylora), json::optional("external", &R::external),
      json::optional("cloud", &R::cloud), json::required("forgotten_here", &R::forgotten_here));
}

// How an external game is started from the library.
struct ExternalLaunch {
  std::optional<std::string> install_path;
  bool install_exists = false;
  std::optional<std::string> app;
  bool app_is_override = false;  // the user picked `app`
  bool launchable = false;
  bool can_pick_app = false;
  bool accepts_args = false;
  bool operator==(const ExternalLaunch&) const = default;
};

constexpr auto json_describe(json::Of<ExternalLaunch>) {
  using R = ExternalLaunch;
  return json::record<R>("ExternalLaunch", json::optional("install_path", &R::install_path),
                         json::required("install_exists", &R::install_exists), json::optional("app", &R::app),
                         json::required("app_is_override", &R::app_is_override),
                         json::required("launchable", &R::launchable), json::required("can_pick_app", &R::can_pick_app),
                         json::required("accepts_args", &R::accepts_args));
}

// The answer of a conflict resolution: where the copy that was not kept went,
// or none when it stays in the cloud history.
struct ConflictResolution {
  std::optional<std::string> kept_copy_path;
  bool operator==(const ConflictResolution&) const = default;
};

constexpr auto json_describe(json::Of<ConflictResolution>) {
  using R = ConflictResolution;
  return json::record<R>("ConflictResolution", json::optional("kept_copy_path", &R::kept_copy_path));
}

// What happened after a restored save, reported to "/cloud-saves/restore-outcomes".
// Built as a value, so its keys go out in byte order.
struct RestoreOutcomeBody {
  std::string subject;
  std::string os;
  std::optional<std::string> game_version_hash;
  std::string outcome;  // "launched", "save_loaded", "rolled_back" or "launch_failed"
  bool operator==(const RestoreOutcomeBody&) const = default;
};

constexpr auto json_describe(json::Of<RestoreOutcomeBody>) {
  using R = RestoreOutcomeBody;
  return json::record<R>("RestoreOutcomeBody", json::required("subject", &R::subject), json::required("os", &R::os),
                         json::optional("game_version_hash", &R::game_version_hash).omit_if_absent(),
                         json::required("outcome", &R::outcome));
}

}  // namespace pq::save_sync

PQ_JSON_DECLARE_CODEC(pq::save_sync::ScanSummary);
PQ_JSON_DECLARE_CODEC(pq::save_sync::CloudSaveShareLink);
PQ_JSON_DECLARE_CODEC(pq::save_sync::LibraryCloud);
PQ_JSON_DECLARE_CODEC(pq::save_sync::LibraryItem);
PQ_JSON_DECLARE_CODEC(pq::save_sync::ExternalLaunch);
PQ_JSON_DECLARE_CODEC(pq::save_sync::ConflictResolution);
PQ_JSON_DECLARE_CODEC(pq::save_sync::RestoreOutcomeBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::ScanSummary);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::CloudSaveShareLink);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::LibraryCloud);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::LibraryItem);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::ExternalLaunch);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::ConflictResolution);
