#pragma once
// A game's released updates with their notes, one update with its game and
// publisher, and the recent updates across games. Passed to the page as the
// backend sent them: no date is parsed, no status judged.
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"

namespace pq::updates {

struct GameUpdateSummary {
  std::string id;
  std::string version;
  std::string date;
  std::string status;
  std::string changelog;
  std::string changelog_url;
  std::optional<std::string> portal_title;
};

struct UpdatePublisher {
  std::string id;
  std::string name;
};

struct UpdateGameDetail {
  std::string id;
  std::string title;
  std::string main_image;
  UpdatePublisher publisher;
};

struct GameUpdateDetail {
  std::string id;
  std::string version;
  std::string date;
  std::string status;
  std::string changelog;
  std::string changelog_url;
  UpdateGameDetail game;
};

struct RecentGameUpdate {
  std::string id;
  std::string game_id;
  std::string game_title;
  std::string game_image;
  std::string version;
  std::optional<std::string> title;
  std::string date;
};

// The recent-updates answer; the page receives its list alone.
struct RecentUpdatesResponse {
  std::vector<RecentGameUpdate> updates;
};

constexpr auto json_describe(json::Of<GameUpdateSummary>) {
  using R = GameUpdateSummary;
  return json::record<R>("GameUpdateSummary", json::required("id", &R::id), json::required("version", &R::version),
                         json::required("date", &R::date), json::required("status", &R::status),
                         json::required("changelog", &R::changelog),
                         json::defaulted("changelog_url", &R::changelog_url),
                         json::defaulted("portal_title", &R::portal_title));
}

constexpr auto json_describe(json::Of<UpdatePublisher>) {
  using R = UpdatePublisher;
  return json::record<R>("UpdatePublisher", json::required("id", &R::id), json::required("name", &R::name));
}

constexpr auto json_describe(json::Of<UpdateGameDetail>) {
  using R = UpdateGameDetail;
  return json::record<R>("UpdateGameDetail", json::required("id", &R::id), json::required("title", &R::title),
                         json::required("main_image", &R::main_image), json::required("publisher", &R::publisher));
}

constexpr auto json_describe(json::Of<GameUpdateDetail>) {
  using R = GameUpdateDetail;
  return json::record<R>("GameUpdateDetail", json::required("id", &R::id), json::required("version", &R::version),
                         json::required("date", &R::date), json::required("status", &R::status),
                         json::defaulted("changelog", &R::changelog),
                         json::required("changelog_url", &R::changelog_url), json::required("game", &R::game));
}

constexpr auto json_describe(json::Of<RecentGameUpdate>) {
  using R = RecentGameUpdate;
  return json::record<R>("RecentGameUpdate", json::required("id", &R::id), json::required("game_id", &R::game_id),
                         json::required("game_title", &R::game_title), json::required("game_image", &R::game_image),
                         json::required("version", &R::version), json::optional("title", &R::title),
                         json::required("date", &R::date));
}

constexpr auto json_describe(json::Of<RecentUpdatesResponse>) {
  using R = RecentUpdatesResponse;
  return json::record<R>("RecentUpdatesResponse", json::required("updates", &R::updates));
}

}  // namespace pq::updates

PQ_JSON_DECLARE_CODEC(pq::updates::GameUpdateSummary);
PQ_JSON_DECLARE_CODEC(pq::updates::UpdatePublisher);
PQ_JSON_DECLARE_CODEC(pq::updates::UpdateGameDetail);
PQ_JSON_DECLARE_CODEC(pq::updates::GameUpdateDetail);
PQ_JSON_DECLARE_CODEC(pq::updates::RecentGameUpdate);
PQ_JSON_DECLARE_CODEC(pq::updates::RecentUpdatesResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::updates::GameUpdateSummary);
PQ_BINDINGS_DECLARE_SHAPE(pq::updates::UpdatePublisher);
PQ_BINDINGS_DECLARE_SHAPE(pq::updates::UpdateGameDetail);
PQ_BINDINGS_DECLARE_SHAPE(pq::updates::GameUpdateDetail);
PQ_BINDINGS_DECLARE_SHAPE(pq::updates::RecentGameUpdate);
