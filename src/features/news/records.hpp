#pragma once
// News items of a game and the trending news, one article with its comments
// and the user's own reaction, reactions and comments with their request
// bodies. Reactions are texts both ways; nothing is judged here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"

namespace pq::news {

struct NewsGameSummary {
  std::string id;
  std::string title;
  std::string main_image;
};

struct GameNewsSummary {
  std::string id;
  std::string title;
  std::string excerpt;
  std::string cover_image;
  std::string published_at;
  std::int64_t like_count = 0;
  std::int64_t dislike_count = 0;
  std::int64_t comment_count = 0;
  NewsGameSummary game;
  bool is_owner = false;
  std::optional<std::string> news_type;
};

struct NewsPublisher {
  std::string id;
  std::string name;
};

struct NewsGameDetail {
  std::string id;
  std::string title;
  std::string main_image;
  NewsPublisher publisher;
};

struct NewsCommentUser {
  std::string id;
  std::string pseudo;
};

struct NewsComment {
  std::string id;
  std::string content;
  std::string created_at;
  NewsCommentUser user;
};

struct GameNewsDetail {
  std::string id;
  std::string title;
  std::string excerpt;
  std::string body;
  std::string cover_image;
  std::string published_at;
  std::int64_t like_count = 0;
  std::int64_t dislike_count = 0;
  std::int64_t comment_count = 0;
  NewsGameDetail game;
  std::vector<NewsComment> comments;
  std::optional<std::string> my_reaction;
  bool is_owner = false;
  std::optional<std::string> news_type;
};

struct ToggleReactionResponse {
  bool toggled = false;
};

struct NewsReactionNewsRef {
  std::string id;
};

struct NewsReactionItem {
  std::string reaction_type;
  NewsReactionNewsRef news;
};

struct ReactToNewsBody {
  std::string reaction_type;
};

struct AddNewsCommentBody {
  std::string content;
};

struct AddNewsCommentResponse {
  NewsComment comment;
};

struct DeleteNewsCommentResponse {
  bool success = false;
};

constexpr auto json_describe(json::Of<NewsGameSummary>) {
  using R = NewsGameSummary;
  return json::record<R>("NewsGameSummary", json::required("id", &R::id), json::required("title", &R::title),
                         json::required("main_image", &R::main_image));
}

constexpr auto json_describe(json::Of<GameNewsSummary>) {
  using R = GameNewsSummary;
  return json::record<R>("GameNewsSummary", json::required("id", &R::id), json::required("title", &R::title),
                         json::required("excerpt", &R::excerpt), json::required("cover_image", &R::cover_image),
                         json::required("published_at", &R::published_at), json::required("like_count", &R::like_count),
                         json::required("dislike_count", &R::dislike_count),
                         json::required("comment_count", &R::comment_count), json::required("game", &R::game),
                         json::required("is_owner", &R::is_owner), json::defaulted("news_type", &R::news_type))
      .doc(
          " Category for a news item. Backend may or may not provide this \u2014 when missing,\n"
          " the frontend derives it from the title/excerpt keywords.\n"
          " Values: \"update\" | \"release\" | \"event\" | \"community\"");
}

constexpr auto json_describe(json::Of<NewsPublisher>) {
  using R = NewsPublisher;
  return json::record<R>("NewsPublisher", json::required("id", &R::id), json::required("name", &R::name));
}

constexpr auto json_describe(json::Of<NewsGameDetail>) {
  using R = NewsGameDetail;
  return json::record<R>("NewsGameDetail", json::required("id", &R::id), json::required("title", &R::title),
                         json::required("main_image", &R::main_image), json::required("publisher", &R::publisher));
}

constexpr auto json_describe(json::Of<NewsCommentUser>) {
  using R = NewsCommentUser;
  return json::record<R>("NewsCommentUser", json::required("id", &R::id), json::required("pseudo", &R::pseudo));
}

constexpr auto json_describe(json::Of<NewsComment>) {
  using R = NewsComment;
  return json::record<R>("NewsComment", json::required("id", &R::id), json::required("content", &R::content),
                         json::required("created_at", &R::created_at), json::required("user", &R::user));
}

constexpr auto json_describe(json::Of<GameNewsDetail>) {
  using R = GameNewsDetail;
  return json::record<R>("GameNewsDetail", json::required("id", &R::id), json::required("title", &R::title),
                         json::required("excerpt", &R::excerpt), json::required("body", &R::body),
                         json::required("cover_image", &R::cover_image),
                         json::required("published_at", &R::published_at), json::required("like_count", &R::like_count),
                         json::required("dislike_count", &R::dislike_count),
                         json::required("comment_count", &R::comment_count), json::required("game", &R::game),
                         json::required("comments", &R::comments), json::optional("my_reaction", &R::my_reaction),
                         json::required("is_owner", &R::is_owner), json::defaulted("news_type", &R::news_type));
}

constexpr auto json_describe(json::Of<ToggleReactionResponse>) {
  using R = ToggleReactionResponse;
  return json::record<R>("ToggleReactionResponse", json::required("toggled", &R::toggled));
}

constexpr auto json_describe(json::Of<NewsReactionNewsRef>) {
  using R = NewsReactionNewsRef;
  return json::record<R>("NewsReactionNewsRef", json::required("id", &R::id));
}

constexpr auto json_describe(json::Of<NewsReactionItem>) {
  using R = NewsReactionItem;
  return json::record<R>("NewsReactionItem", json::required("reaction_type", &R::reaction_type),
                         json::required("news", &R::news));
}

constexpr auto json_describe(json::Of<ReactToNewsBody>) {
  using R = ReactToNewsBody;
  return json::record<R>("ReactToNewsBody", json::required("reaction_type", &R::reaction_type));
}

constexpr auto json_describe(json::Of<AddNewsCommentBody>) {
  using R = AddNewsCommentBody;
  return json::record<R>("AddNewsCommentBody", json::required("content", &R::content));
}

constexpr auto json_describe(json::Of<AddNewsCommentResponse>) {
  using R = AddNewsCommentResponse;
  return json::record<R>("AddNewsCommentResponse", json::required("comment", &R::comment));
}

constexpr auto json_describe(json::Of<DeleteNewsCommentResponse>) {
  using R = DeleteNewsCommentResponse;
  return json::record<R>("DeleteNewsCommentResponse", json::required("success", &R::success));
}

}  // namespace pq::news

PQ_JSON_DECLARE_CODEC(pq::news::NewsGameSummary);
PQ_JSON_DECLARE_CODEC(pq::news::GameNewsSummary);
PQ_JSON_DECLARE_CODEC(pq::news::NewsPublisher);
PQ_JSON_DECLARE_CODEC(pq::news::NewsGameDetail);
PQ_JSON_DECLARE_CODEC(pq::news::NewsCommentUser);
PQ_JSON_DECLARE_CODEC(pq::news::NewsComment);
PQ_JSON_DECLARE_CODEC(pq::news::GameNewsDetail);
PQ_JSON_DECLARE_CODEC(pq::news::ToggleReactionResponse);
PQ_JSON_DECLARE_CODEC(pq::news::NewsReactionNewsRef);
PQ_JSON_DECLARE_CODEC(pq::news::NewsReactionItem);
PQ_JSON_DECLARE_CODEC(pq::news::ReactToNewsBody);
PQ_JSON_DECLARE_CODEC(pq::news::AddNewsCommentBody);
PQ_JSON_DECLARE_CODEC(pq::news::AddNewsCommentResponse);
PQ_JSON_DECLARE_CODEC(pq::news::DeleteNewsCommentResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::news::NewsGameSummary);
PQ_BINDINGS_DECLARE_SHAPE(pq::news::GameNewsSummary);
PQ_BINDINGS_DECLARE_SHAPE(pq::news::NewsPublisher);
PQ_BINDINGS_DECLARE_SHAPE(pq::news::NewsGameDetail);
PQ_BINDINGS_DECLARE_SHAPE(pq::news::NewsCommentUser);
PQ_BINDINGS_DECLARE_SHAPE(pq::news::NewsComment);
PQ_BINDINGS_DECLARE_SHAPE(pq::news::GameNewsDetail);
PQ_BINDINGS_DECLARE_SHAPE(pq::news::ToggleReactionResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::news::NewsReactionNewsRef);
PQ_BINDINGS_DECLARE_SHAPE(pq::news::NewsReactionItem);
PQ_BINDINGS_DECLARE_SHAPE(pq::news::AddNewsCommentResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::news::DeleteNewsCommentResponse);
