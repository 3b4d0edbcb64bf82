#pragma once
// The mod catalogue of a game with the user's install state, one mod's
// detail and reviews, and the bodies of the install, order, profile and
// review requests. Every record goes to the page as the backend sent it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"

namespace pq::mods {

struct ModReview {
  std::string id;
  std::string user;
  std::optional<std::string> avatar;
  bool recommend = false;
  std::string date;
  std::string text;
  std::int32_t helpful = 0;
  bool voted = false;
};

struct Mod {
  std::string id;
  std::string title;
  std::string author;
  std::string category;
  bool verified = false;
  std::string cover;
  std::vector<std::string> shots;
  std::int32_t positive = 0;
  std::int32_t reviews = 0;
  std::int32_t downloads = 0;
  float size = 0;
  std::string version;
  std::string updated;
  bool installed = false;
  bool active = false;
  std::optional<std::int32_t> order;
  bool updateAvailable = false;
  std::optional<std::string> requires_;
  std::vector<std::string> conflicts;
  std::string short_;
  std::string long_;
  std::string changelog;
  std::vector<ModReview> reviewsList;
};

struct ModDetail {
  std::string id;
  std::string long_;
  std::string changelog;
  std::vector<ModReview> reviewsList;
};

struct TrendingMod {
  std::string id;
  std::string title;
  std::string author;
  std::string cover;
  std::int32_t downloads = 0;
  std::string game_id;
  std::string game_title;
};

// The trending answer; the page receives its list alone.
struct TrendingModsResponse {
  std::vector<TrendingMod> mods;
};

struct ModInstallState {
  std::string id;
  bool installed = false;
  bool active = false;
  std::optional<std::int32_t> order;
  bool updateAvailable = false;
};

struct SetActiveBody {
  bool active = false;
};

struct ReorderBody {
  std::vector<std::string> order;
};

struct ProfileBody {
  std::vector<std::string> active_ids;
};

struct AddReviewBody {
  bool recommend = false;
  std::string text;
};

struct HelpfulBody {
  bool voted = false;
};

struct AddReviewResponse {
  std::int32_t positive = 0;
  std::int32_t reviews = 0;
  ModReview review;
};

struct HelpfulResponse {
  std::int32_t helpful = 0;
  bool voted = false;
};

constexpr auto json_describe(json::Of<ModReview>) {
  using R = ModReview;
  return json::record<R>("ModReview", json::required("id", &R::id), json::required("user", &R::user),
                         json::optional("avatar", &R::avatar), json::required("recommend", &R::recommend),
                         json::required("date", &R::date), json::defaulted("text", &R::text),
                         json::required("helpful", &R::helpful), json::defaulted("voted", &R::voted));
}

constexpr auto json_describe(json::Of<Mod>) {
  using R = Mod;
  return json::record<R>(
      "Mod", json::required("id", &R::id), json::required("title", &R::title), json::required("author", &R::author),
      json::required("category", &R::category), json::required("verified", &R::verified),
      json::required("cover", &R::cover), json::required("shots", &R::shots), json::required("positive", &R::positive),
      json::required("reviews", &R::reviews), json::required("downloads", &R::downloads),
      json::required("size", &R::size), json::required("version", &R::version), json::required("updated", &R::updated),
      json::required("installed", &R::installed), json::required("active", &R::active),
      json::optional("order", &R::order), json::required("updateAvailable", &R::updateAvailable),
      json::optional("requires", &R::requires_), json::required("conflicts", &R::conflicts),
      json::required("short", &R::short_), json::required("long", &R::long_),
      json::required("changelog", &R::changelog), json::required("reviewsList", &R::reviewsList));
}

constexpr auto json_describe(json::Of<ModDetail>) {
  using R = ModDetail;
  return json::record<R>("ModDetail", json::required("id", &R::id), json::required("long", &R::long_),
                         json::required("changelog", &R::changelog), json::required("reviewsList", &R::reviewsList))
      .doc(
          " Heavy per-mod detail (long description, changelog, review thread), loaded\n"
          " lazily when a mod is opened in the detail pane.");
}

constexpr auto json_describe(json::Of<TrendingMod>) {
  using R = TrendingMod;
  return json::record<R>("TrendingMod", json::required("id", &R::id), json::required("title", &R::title),
                         json::required("author", &R::author), json::required("cover", &R::cover),
                         json::required("downloads", &R::downloads), json::required("game_id", &R::game_id),
                         json::required("game_title", &R::game_title));
}

constexpr auto json_describe(json::Of<TrendingModsResponse>) {
  using R = TrendingModsResponse;
  return json::record<R>("TrendingModsResponse", json::required("mods", &R::mods));
}

constexpr auto json_describe(json::Of<ModInstallState>) {
  using R = ModInstallState;
  return json::record<R>("ModInstallState", json::required("id", &R::id), json::required("installed", &R::installed),
                         json::required("active", &R::active), json::optional("order", &R::order),
                         json::defaulted("updateAvailable", &R::updateAvailable))
      .doc(" Compact per-user state returned by install/active/update mutations.");
}

constexpr auto json_describe(json::Of<SetActiveBody>) {
  using R = SetActiveBody;
  return json::record<R>("SetActiveBody", json::required("active", &R::active));
}

constexpr auto json_describe(json::Of<ReorderBody>) {
  using R = ReorderBody;
  return json::record<R>("ReorderBody", json::required("order", &R::order));
}

constexpr auto json_describe(json::Of<ProfileBody>) {
  using R = ProfileBody;
  return json::record<R>("ProfileBody", json::required("active_ids", &R::active_ids));
}

constexpr auto json_describe(json::Of<AddReviewBody>) {
  using R = AddReviewBody;
  return json::record<R>("AddReviewBody", json::required("recommend", &R::recommend),
                         json::defaulted("text", &R::text));
}

constexpr auto json_describe(json::Of<HelpfulBody>) {
  using R = HelpfulBody;
  return json::record<R>("HelpfulBody", json::required("voted", &R::voted));
}

constexpr auto json_describe(json::Of<AddReviewResponse>) {
  using R = AddReviewResponse;
  return json::record<R>(
      "AddReviewResponse",
      json::required("positive", &R::positive).doc(" Recomputed aggregate positive percentage for the mod."),
      json::required("reviews", &R::reviews).doc(" Recomputed total review count."),
      json::required("review", &R::review).doc(" The review that was just created."));
}

constexpr auto json_describe(json::Of<HelpfulResponse>) {
  using R = HelpfulResponse;
  return json::record<R>("HelpfulResponse", json::required("helpful", &R::helpful), json::required("voted", &R::voted));
}

}  // namespace pq::mods

PQ_JSON_DECLARE_CODEC(pq::mods::ModReview);
PQ_JSON_DECLARE_CODEC(pq::mods::Mod);
PQ_JSON_DECLARE_CODEC(pq::mods::ModDetail);
PQ_JSON_DECLARE_CODEC(pq::mods::TrendingMod);
PQ_JSON_DECLARE_CODEC(pq::mods::TrendingModsResponse);
PQ_JSON_DECLARE_CODEC(pq::mods::ModInstallState);
PQ_JSON_DECLARE_CODEC(pq::mods::SetActiveBody);
PQ_JSON_DECLARE_CODEC(pq::mods::ReorderBody);
PQ_JSON_DECLARE_CODEC(pq::mods::ProfileBody);
PQ_JSON_DECLARE_CODEC(pq::mods::AddReviewBody);
PQ_JSON_DECLARE_CODEC(pq::mods::HelpfulBody);
PQ_JSON_DECLARE_CODEC(pq::mods::AddReviewResponse);
PQ_JSON_DECLARE_CODEC(pq::mods::HelpfulResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::mods::ModReview);
PQ_BINDINGS_DECLARE_SHAPE(pq::mods::Mod);
PQ_BINDINGS_DECLARE_SHAPE(pq::mods::ModDetail);
PQ_BINDINGS_DECLARE_SHAPE(pq::mods::TrendingMod);
PQ_BINDINGS_DECLARE_SHAPE(pq::mods::ModInstallState);
PQ_BINDINGS_DECLARE_SHAPE(pq::mods::AddReviewBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::mods::AddReviewResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::mods::HelpfulResponse);
