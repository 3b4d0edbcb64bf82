/*
 * Turns forum commands into backend requests. Each function builds an endpoint path from its
 * arguments, puts any fields to be written into a body record from records.hpp, and returns the
 * task of one authorized GET, POST or PUT whose type parameter names the record the answer is read
 * into. The functions share only the FeatureContext, from which they use the session.
 * register_forum_commands ties them to command and argument names; being in an unnamed namespace,
 * they are reached from elsewhere only through that table.
 */
#include "forum/forum_commands.hpp"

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
#include "forum/records.hpp"

namespace pq::forum {

using namespace ipc;

namespace {

using Features = std::shared_ptr<api::FeatureContext>;
using Summaries = std::vector<ForumGameSummary>;

// Every id goes into its path as one encoded segment, and the search text and
// the category into an encoded query: an id or a category holding "/", "?" or
// "&" can never reach another endpoint or add a parameter.

// The coroutines take everything by value: the dispatcher's arguments are
// gone once the first await suspends. Request bodies are named locals.

rt::Task<api::ApiResult<Summaries>> following(Features f) {
  // No id goes into this path, so nothing has to be unwrapped before the request.
  return api::authorized_get<Summaries>(f->session, "/forum/following");
}

// A missing limit becomes 20 and a missing offset 0, so both parameters go out with each search.
// For the query "a&b" with neither given, the parameters are q, holding the whole text as one
// encoded value, limit=20 and offset=0; a limit of -1 goes out as -1.
rt::Task<api::ApiResult<Summaries>> search(Features f, std::string query, std::optional<std::int32_t> limit,
                                           std::optional<std::int32_t> offset) {
  // Neither bound is checked: the backend decides what it accepts.
  const std::string limit_text = std::to_string(limit.value_or(20));
  const std::string offset_text = std::to_string(offset.value_or(0));
  std::string path = api::with_query("/forum/search", {{"q", query}, {"limit", limit_text}, {"offset", offset_text}});
  return api::authorized_get<Summaries>(f->session, std::move(path));
}

rt::Task<api::ApiResult<ForumOverview>> overview(Features f, std::string game_id) {
  // When no path can be made from the id, PQ_REQUEST_TRY returns the error as the command's result
  // and no request is sent. The other functions that put an id into a path begin the same way.
  PQ_REQUEST_TRY(auto path, api::api_path("/forum/game/{}/overview", game_id));
  return api::authorized_get<ForumOverview>(f->session, std::move(path));
}

// Only an absent category turns into "all". An empty text counts as given and is sent as it is,
// since value_or looks at presence and not at content.
rt::Task<api::ApiResult<std::vector<ForumThreadSummary>>> threads(Features f, std::string game_id,
                                                                  std::optional<std::string> category) {
  PQ_REQUEST_TRY(auto base, api::api_path("/forum/game/{}/threads", game_id));
  std::string path = api::with_query(std::move(base), {{"category", category.value_or("all")}});
  return api::authorized_get<std::vector<ForumThreadSummary>>(f->session, std::move(path));
}

rt::Task<api::ApiResult<ForumThreadDetail>> thread(Features f, std::string thread_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/forum/threads/{}", thread_id));
  return api::authorized_get<ForumThreadDetail>(f->session, std::move(path));
}

// Posts to the same path that threads reads; only the method tells creating from listing.
rt::Task<api::ApiResult<ForumCreateThreadResult>> create_thread(Features f, std::string game_id, std::string title,
                                                                std::string category_id, std::string body,
                                                                std::optional<std::vector<std::string>> tags) {
  PQ_REQUEST_TRY(auto path, api::api_path("/forum/game/{}/threads", game_id));
  // Filled by position: title, category_id and body are all strings, so a changed member order in
  // CreateThreadBody would still compile and send the texts under the wrong keys.
  CreateThreadBody payload{std::move(title), std::move(category_id), std::move(body), std::move(tags)};
  return api::authorized_post<ForumCreateThreadResult>(f->session, std::move(path), payload);
}

rt::Task<api::ApiResult<ForumCreatePostResult>> create_post(Features f, std::string thread_id, std::string body) {
  PQ_REQUEST_TRY(auto path, api::api_path("/forum/threads/{}/posts", thread_id));
  CreatePostBody payload{std::move(body)};
  return api::authorized_post<ForumCreatePostResult>(f->session, std::move(path), payload);
}

// The request has no body and does not say which state is wanted. The backend picks it, so the
// caller must take `liked` from the answer; repeating the call after a lost answer may undo the
// first one.
rt::Task<api::ApiResult<ForumLikeResult>> toggle_like(Features f, std::string post_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/forum/posts/{}/like", post_id));
  return api::authorized_post<ForumLikeResult>(f->session, std::move(path));
}

// The one PUT among these requests. It names no wanted state either; is_following in the answer
// tells the outcome.
rt::Task<api::ApiResult<ForumFollowResult>> toggle_follow(Features f, std::string game_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/forum/game/{}/follow", game_id));
  return api::authorized_put<ForumFollowResult>(f->session, std::move(path));
}

rt::Task<api::ApiResult<ForumOfficialTab>> official(Features f, std::string game_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/forum/game/{}/official", game_id));
  return api::authorized_get<ForumOfficialTab>(f->session, std::move(path));
}

// The poll is addressed through its game, and only the chosen option goes into the body.
rt::Task<api::ApiResult<ForumPollVoteResult>> vote_poll(Features f, std::string game_id, std::string option_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/forum/game/{}/poll/vote", game_id));
  PollVoteBody payload{std::move(option_id)};
  return api::authorized_post<ForumPollVoteResult>(f->session, std::move(path), payload);
}

rt::Task<api::ApiResult<ForumCommunityTab>> community(Features f, std::string game_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/forum/game/{}/community", game_id));
  return api::authorized_get<ForumCommunityTab>(f->session, std::move(path));
}

rt::Task<api::ApiResult<ForumEventSignupResult>> toggle_event(Features f, std::string event_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/forum/events/{}/signup", event_id));
  return api::authorized_post<ForumEventSignupResult>(f->session, std::move(path));
}

rt::Task<api::ApiResult<ForumLfgJoinResult>> toggle_lfg(Features f, std::string lfg_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/forum/lfg/{}/join", lfg_id));
  return api::authorized_post<ForumLfgJoinResult>(f->session, std::move(path));
}

rt::Task<api::ApiResult<std::vector<ForumCreationSummary>>> creations(Features f, std::string game_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/forum/game/{}/creations", game_id));
  return api::authorized_get<std::vector<ForumCreationSummary>>(f->session, std::move(path));
}

rt::Task<api::ApiResult<ForumCreationDetail>> creation(Features f, std::string creation_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/forum/creations/{}", creation_id));
  return api::authorized_get<ForumCreationDetail>(f->session, std::move(path));
}

// Shares its path with creations, which reads the gallery by GET. The image is passed as a text;
// no image data is sent here.
rt::Task<api::ApiResult<ForumCreateCreationResult>> create_creation(Features f, std::string game_id, std::string title,
                                                                    std::string image_url, std::string category) {
  PQ_REQUEST_TRY(auto path, api::api_path("/forum/game/{}/creations", game_id));
  CreateCreationBody payload{std::move(title), std::move(image_url), std::move(category)};
  return api::authorized_post<ForumCreateCreationResult>(f->session, std::move(path), payload);
}

// The argument is called reaction_type on the command side but goes out as `type`, the key of
// CreationReactBody. Its text is not checked against a list here.
rt::Task<api::ApiResult<ForumReactCreationResult>> react_creation(Features f, std::string creation_id,
                                                                  std::string reaction_type) {
  PQ_REQUEST_TRY(auto path, api::api_path("/forum/creations/{}/react", creation_id));
  CreationReactBody payload{std::move(reaction_type)};
  return api::authorized_post<ForumReactCreationResult>(f->session, std::move(path), payload);
}

// Answers with the whole comment and not just an id, in the same record that a creation's detail
// lists.
rt::Task<api::ApiResult<ForumCreationComment>> comment_creation(Features f, std::string creation_id,
                                                                std::string content) {
  PQ_REQUEST_TRY(auto path, api::api_path("/forum/creations/{}/comments", creation_id));
  CreationCommentBody payload{std::move(content)};
  return api::authorized_post<ForumCreationComment>(f->session, std::move(path), payload);
}

}  // namespace

// Each add_async pairs a command name with a function, followed by one descriptor per parameter in
// the function's own order. The commands take loose arguments and not the body records, so no
// signature mentions those records and they are added to the table by hand.
void register_forum_commands(ipc::CommandTable& table) {
  // The bodies the commands send to the backend.
  table.add_types<CreateThreadBody, CreatePostBody, PollVoteBody, CreateCreationBody, CreationReactBody,
                  CreationCommentBody, ForumStatCard>();
  const SharedState<api::FeatureContext> features{"features"};
  const Arg<std::string> game_id{"game_id"};
  const Arg<std::string> thread_id{"thread_id"};
  const Arg<std::string> creation_id{"creation_id"};
  table.add_async("get_forum_following", &following, features);
  // limit and offset are optional so that search can tell a missing value from a zero and put in
  // its defaults.
  table.add_async("search_forums", &search, features, Arg<std::string>{"query"},
                  Arg<std::optional<std::int32_t>>{"limit"}, Arg<std::optional<std::int32_t>>{"offset"});
  table.add_async("get_forum_overview", &overview, features, game_id);
  table.add_async("get_forum_threads", &threads, features, game_id, Arg<std::optional<std::string>>{"category"});
  table.add_async("get_forum_thread", &thread, features, thread_id);
  // title, category_id and body have the same type, so the compiler cannot notice two of them
  // exchanged; keep them in create_thread's parameter order.
  table.add_async("create_forum_thread", &create_thread, features, game_id, Arg<std::string>{"title"},
                  Arg<std::string>{"category_id"}, Arg<std::string>{"body"},
                  Arg<std::optional<std::vector<std::string>>>{"tags"});
  table.add_async("create_forum_post", &create_post, features, thread_id, Arg<std::string>{"body"});
  table.add_async("toggle_forum_post_like", &toggle_like, features, Arg<std::string>{"post_id"});
  table.add_async("toggle_forum_follow", &toggle_follow, features, game_id);
  table.add_async("get_forum_official", &official, features, game_id);
  table.add_async("vote_forum_poll", &vote_poll, features, game_id, Arg<std::string>{"option_id"});
  table.add_async("get_forum_community", &community, features, game_id);
  table.add_async("toggle_forum_event_signup", &toggle_event, features, Arg<std::string>{"event_id"});
  table.add_async("toggle_forum_lfg_join", &toggle_lfg, features, Arg<std::string>{"lfg_id"});
  table.add_async("get_forum_creations", &creations, features, game_id);
  table.add_async("get_forum_creation", &creation, features, creation_id);
  table.add_async("create_forum_creation", &create_creation, features, game_id, Arg<std::string>{"title"},
                  Arg<std::string>{"image_url"}, Arg<std::string>{"category"});
  table.add_async("react_forum_creation", &react_creation, features, creation_id, Arg<std::string>{"reaction_type"});
  table.add_async("comment_forum_creation", &comment_creation, features, creation_id, Arg<std::string>{"content"});
}

}  // namespace pq::forum
