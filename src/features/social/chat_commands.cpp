/*
 * Makes the chat backend's endpoints callable as named commands. A command's handler builds its
 * path, adds a page query or a body where there is one, and hands back the task of an authorized
 * GET or POST whose template argument is the record type the answer is decoded into. The handlers
 * keep no state of their own; they reach the session through the shared feature context.
 * Registration at the end ties command names and argument names to the handlers.
 */
#include "social/chat_commands.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/decode.hpp"
#include "api/feature_context.hpp"
#include "api/path.hpp"
#include "api/request.hpp"
#include "core/try.hpp"
#include "social/chat_records.hpp"
#include "store/records.hpp"

namespace pq::social {

using namespace ipc;

namespace {

using store::StatusResponse;
using Features = std::shared_ptr<api::FeatureContext>;

constexpr std::string_view kConversations = "/chat/conversations";
// The `{}` is filled with the conversation id by api_path(). Listing and sending share this path
// and differ in the method, GET or POST.
constexpr std::string_view kMessages = "/chat/conversations/{}/messages";
constexpr std::string_view kRead = "/chat/conversations/{}/read";

rt::Task<api::ApiResult<std::vector<ChatConversation>>> get_conversations(Features features) {
  return api::authorized_get<std::vector<ChatConversation>>(features->session, std::string(kConversations));
}

rt::Task<api::ApiResult<ChatConversation>> create_conversation(Features features, CreateConversationBody body) {
  return api::authorized_post<ChatConversation>(features->session, std::string(kConversations), body);
}

// The page's cursor and size, passed on as given: `before` first, then
// `limit`; neither gives the path alone.
std::string messages_query(std::string path, const std::optional<std::string>& before,
                           std::optional<std::int32_t> limit) {
  // Stays empty without a limit, and is then not used. The branches test presence, not value: a
  // limit of 0 is still sent as "0", and `before` "m42" with limit 20 gives the pairs before=m42,
  // limit=20.
  const std::string size = limit ? std::to_string(*limit) : std::string();
  if (before && limit) return api::with_query(std::move(path), {{"before", *before}, {"limit", size}});
  if (before) return api::with_query(std::move(path), {{"before", *before}});
  if (limit) return api::with_query(std::move(path), {{"limit", size}});
  return path;
}

rt::Task<api::ApiResult<std::vector<ChatMessage>>> get_conversation_messages(Features features,
                                                                             std::string conversation_id,
                                                                             std::optional<std::string> before,
                                                                             std::optional<std::int32_t> limit) {
  // The id comes from the caller, so the path is built from it first and the request is made only
  // with the finished path.
  PQ_REQUEST_TRY(auto path, api::api_path(kMessages, conversation_id));
  return api::authorized_get<std::vector<ChatMessage>>(features->session,
                                                       messages_query(std::move(path), before, limit));
}

rt::Task<api::ApiResult<ChatMessage>> send_message(Features features, std::string conversation_id,
                                                   SendMessageBody body) {
  PQ_REQUEST_TRY(auto path, api::api_path(kMessages, conversation_id));
  return api::authorized_post<ChatMessage>(features->session, std::move(path), body);
}

rt::Task<api::ApiResult<StatusResponse>> mark_messages_read(Features features, std::string conversation_id) {
  PQ_REQUEST_TRY(auto path, api::api_path(kRead, conversation_id));
  // Posts without a body: the conversation id in the path says all there is to say.
  return api::authorized_post<StatusResponse>(features->session, std::move(path));
}

}  // namespace

// The bindings after a handler follow the order of its parameters, with the shared context first,
// so a parameter added or moved above must be changed here too. The quoted names are part of the
// interface to the callers: renaming one breaks them, though the code here still compiles.
void register_chat_commands(ipc::CommandTable& table) {
  const SharedState<api::FeatureContext> features{"features"};
  table.add_async("get_conversations", &get_conversations, features);
  table.add_async("create_conversation", &create_conversation, features, Arg<CreateConversationBody>{"body"});
  // `before` and `limit` are bound as optional types, matching the handler, which treats either
  // one as possibly absent.
  table.add_async("get_conversation_messages", &get_conversation_messages, features,
                  Arg<std::string>{"conversation_id"}, Arg<std::optional<std::string>>{"before"},
                  Arg<std::optional<std::int32_t>>{"limit"});
  table.add_async("send_message", &send_message, features, Arg<std::string>{"conversation_id"},
                  Arg<SendMessageBody>{"body"});
  table.add_async("mark_messages_read", &mark_messages_read, features, Arg<std::string>{"conversation_id"});
}

}  // namespace pq::social
