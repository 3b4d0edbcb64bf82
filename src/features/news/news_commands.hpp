#pragma once
// The news commands: the trending news and a game's news, one article with
// its comments, reactions and the user's own reactions, adding and deleting
// a comment. Each call is one authenticated backend request; who may react,
// comment or delete is the backend's to decide.
#include "ipc/dispatcher.hpp"

namespace pq::news {

// get_trending_news, get_game_news, get_news_detail, react_to_news,
// get_my_news_reactions, add_news_comment and delete_news_comment; all
// asynchronous, on the api::FeatureContext managed by the application.
void register_news_commands(ipc::CommandTable& table);

}  // namespace pq::news
