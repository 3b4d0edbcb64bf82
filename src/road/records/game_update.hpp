#pragma once
// Published builds of a game or DLC, and the achievements one DLC adds.
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "core/time.hpp"
#include "records/game.hpp"

namespace pq::records {

// The release state of an update.
enum class VersionStatus { Stable, Beta, Alpha, Deprecated, Draft, Scheduled, Published };

// One published build: version text, date, release state and change notes.
struct GameUpdate {
  Uuid id;
  std::optional<Game> game;
  UtcTime date;
  std::string version;
  VersionStatus status = VersionStatus::Stable;
  std::string markdown_zip_path;
  std::string changelog;
  std::string changelog_url;
};

// The achievements one DLC adds to an owned game.
struct DlcAchievements {
  Uuid dlc_id;
  std::string dlc_title;
  std::vector<Achievement> achievements;
};

constexpr auto json_describe(json::Of<VersionStatus>) {
  using S = VersionStatus;
  return json::unit_enum<S>("VersionStatus", {{S::Stable, "stable"},
                                              {S::Beta, "beta"},
                                              {S::Alpha, "alpha"},
                                              {S::Deprecated, "deprecated"},
                                              {S::Draft, "draft"},
                                              {S::Scheduled, "scheduled"},
                                              {S::Published, "published"}});
}

// `game` holds its place in the array form (it may be null); the change
// notes may be left off its end.
constexpr auto json_describe(json::Of<GameUpdate>) {
  using R = GameUpdate;
  return json::record<R>(
      "GameUpdate", json::required("id", &R::id), json::optional("game", &R::game), json::required("date", &R::date),
      json::required("version", &R::version), json::required("status", &R::status),
      json::required("markdown_zip_path", &R::markdown_zip_path), json::defaulted("changelog", &R::changelog),
      json::defaulted("changelog_url", &R::changelog_url));
}

constexpr auto json_describe(json::Of<DlcAchievements>) {
  using R = DlcAchievements;
  return json::record<R>("DlcAchievements", json::required("dlc_id", &R::dlc_id),
                         json::required("dlc_title", &R::dlc_title), json::required("achievements", &R::achievements));
}

}  // namespace pq::records

PQ_JSON_DECLARE_CODEC(pq::records::VersionStatus);
PQ_JSON_DECLARE_CODEC(pq::records::GameUpdate);
PQ_JSON_DECLARE_CODEC(pq::records::DlcAchievements);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::VersionStatus);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::GameUpdate);
PQ_BINDINGS_DECLARE_SHAPE(pq::records::DlcAchievements);
