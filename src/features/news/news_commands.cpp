#include "news/news_commands.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/feature_context.hpp"
#include "api/path.hpp"
#include "api/request.hpp"
#include "core/try.hpp"
#include "news/records.hpp"

namespace pq::news {

using namespace ipc;

namespace {

using Features = std::shared_ptr<api::FeatureContext>;
using NewsList = std::vector<GameNewsSummary>;

// The trending list asks for 20 unless told; any other number goes out as given.
rt::Task<api::ApiResult<NewsList>> trending_news(Features f, std::optional<std::int32_t> limit) {
  std::string path = "/news/trending?limit=" + std::to_string(limit.value_or(20));
  return api::authorized_get<NewsList>(f->session, std::move(path));
}

rt::Task<api::ApiResult<NewsList>> game_news(Features f, std::string game_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/news/game/{}", game_id));
  return api::authorized_get<NewsList>(f->session, std::move(path));
}

rt::Task<api::ApiResult<GameNewsDetail>> news_detail(Features f, std::string news_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/news/{}", news_id));
  return api::authorized_get<GameNewsDetail>(f->session, std::move(path));
}

rt::Task<api::ApiResult<ToggleReactionResponse>> react(Features f, std::string news_id, std::string reaction_type) {
  PQ_REQUEST_TRY(auto path, api::api_path("/news/{}/react", news_id));
  ReactToNewsBody body{std::move(reaction_type)};
  return api::authorized_post<ToggleReactionResponse>(f->session, std::move(path), body);
}

rt::Task<api::ApiResult<std::vector<NewsReactionItem>>> my_reactions(Features f, std::string game_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/news/game/{}/my-reactions", game_id));
  return api::authorized_get<std::vector<NewsReactionItem>>(f->session, std::move(path));
}

rt::Task<api::ApiResult<AddNewsCommentResponse>> add_comment(Features f, std::string news_id, std::string content) {
  PQ_REQUEST_TRY(auto path, api::api_path("/news/{}/comments", news_id));
  AddNewsCommentBody body{std::move(content)};
  return api::authorized_post<AddNewsCommentResponse>(f->session, std::move(path), body);
}

// The backend's verdict goes to the page as it came: a false `success` is an
// answer, which the page treats as a deletion that did not happen.
rt::Task<api::ApiResult<DeleteNewsCommentResponse>> delete_comment(Features f, std::string news_id,
                                                                   std::string comment_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/news/{}/comments/{}", news_id, comment_id));
  return api::authorized_delete<DeleteNewsCommentResponse>(f->session, std::move(path));
}

}  // namespace

void register_news_commands(ipc::CommandTable& table) {
  // The bodies the commands send to the backend.
  table.add_types<ReactToNewsBody, AddNewsCommentBody>();
  const SharedState<api::FeatureContext> features{"features"};
  const Arg<std::string> news_id{"news_id"};
  const Arg<std::string> game_id{"game_id"};
  table.add_async("get_trending_news", &trending_news, features, Arg<std::optional<std::int32_t>>{"limit"});
  table.add_async("get_game_news", &game_news, features, game_id);
  table.add_async("get_news_detail", &news_detail, features, news_id);
  table.add_async("get_my_news_reactions", &my_reactions, features, game_id);
  table.add_async("react_to_news", &react, features, news_id, Arg<std::string>{"reaction_type"});
  table.add_async("add_news_comment", &add_comment, features, news_id, Arg<std::string>{"content"});
  table.add_async("delete_news_comment", &delete_comment, features, news_id, Arg<std::string>{"comment_id"});
}

}  // namespace pq::news
