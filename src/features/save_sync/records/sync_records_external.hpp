#pragma once
// A game of the external library as the backend mirrors it: found in another
// launcher, a folder or an emulator, with its installs on the user's
// machines, its known save locations, what the other stores say about their
// cloud saves, and its own cloud save. Every key it does not name is kept in
// `extra` and written back after the named ones, in key order, so a key the
// backend adds survives the local mirror and reaches the web interface.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"
#include "json/value.hpp"
#include "records/mirror_entry.hpp"
#include "save_sync/records/cloud_records.hpp"
#include "save_sync/records/cloud_records_profiles.hpp"
#include "save_sync/records/sync_records.hpp"

namespace pq::save_sync {

struct ExternalGame {
  std::string id;  // the backend's id; the subject is "external:" and this
  records::LibrarySource source = records::LibrarySource::Manual;
  std::string external_id;
  std::string title;
  std::optional<std::string> custom_title;
  std::optional<std::string> scanned_title;
  std::optional<std::string> identity_id;
  std::optional<std::string> cover_url;
  std::optional<std::string> hero_url;
  std::vector<std::string> screenshot_urls;
  std::optional<std::string> emulator_kind;
  std::optional<std::string> emulator_key;
  std::optional<std::string> system;
  std::optional<std::string> rom_file;
  bool cloud_save_excluded = false;
  std::optional<bool> cloud_save_override;
  std::optional<bool> store_cloud_reported;
  std::vector<SaveProfile> save_profiles;
  StoreCloud store_cloud;
  std::string portability{kUnknownPortability};
  std::optional<std::string> portability_notes;
  std::vector<std::string> save_exclude;
  bool multi_save = false;
  std::vector<ExternalGameInstall> installs;
  std::optional<CloudSaveSummary> cloud_save;
  std::optional<std::int64_t> playtime_seconds;
  std::optional<std::string> last_played_at;
  std::optional<std::string> created_at;
  json::Object extra;
  bool operator==(const ExternalGame&) const = default;
};

constexpr auto json_describe(json::Of<ExternalGame>) {
  using R = ExternalGame;
  return json::record<R>(
      "ExternalGame", json::required("id", &R::id), json::required("source", &R::source),
      json::required("external_id", &R::external_id), json::required("title", &R::title),
      json::defaulted("custom_title", &R::custom_title), json::defaulted("scanned_title", &R::scanned_title),
      json::defaulted("identity_id", &R::identity_id), json::defaulted("cover_url", &R::cover_url),
      json::defaulted("hero_url", &R::hero_url), json::defaulted("screenshot_urls", &R::screenshot_urls),
      json::defaulted("emulator_kind", &R::emulator_kind), json::defaulted("emulator_key", &R::emulator_key),
      json::defaulted("system", &R::system), json::defaulted("rom_file", &R::rom_file),
      json::required("cloud_save_excluded", &R::cloud_save_excluded),
      json::defaulted("cloud_save_override", &R::cloud_save_override),
      json::defaulted("store_cloud_reported", &R::store_cloud_reported),
      json::defaulted("save_profiles", &R::save_profiles), json::defaulted("store_cloud", &R::store_cloud),
      json::defaulted("portability", &R::portability, UnknownPortability{}),
      json::defaulted("portability_notes", &R::portability_notes), json::defaulted("save_exclude", &R::save_exclude),
      json::defaulted("multi_save", &R::multi_save), json::defaulted("installs", &R::installs),
      json::defaulted("cloud_save", &R::cloud_save), json::defaulted("playtime_seconds", &R::playtime_seconds),
      json::defaulted("last_played_at", &R::last_played_at), json::defaulted("created_at", &R::created_at),
      json::extra(&R::extra));
}

// The backend's answer to the external-library sync (PUT
// "/library/external/sync") and to reading the account's external library
// (GET "/library/external"): its games, to merge into the mirror, and the
// mirror keys ("{source}:{external_id}") to drop first. Only ever read.
struct SyncResponse {
  std::vector<ExternalGame> games;
  std::vector<std::string> removed;
  bool operator==(const SyncResponse&) const = default;
};

constexpr auto json_describe(json::Of<SyncResponse>) {
  using R = SyncResponse;
  return json::record<R>("SyncResponse", json::required("games", &R::games), json::defaulted("removed", &R::removed));
}

}  // namespace pq::save_sync

PQ_JSON_DECLARE_CODEC(pq::save_sync::ExternalGame);
PQ_JSON_DECLARE_CODEC(pq::save_sync::SyncResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::save_sync::ExternalGame);
