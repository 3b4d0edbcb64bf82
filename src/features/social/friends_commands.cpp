/*
 * Answers the web interface's friend commands by forwarding each one to a backend route through
 * the session in the shared FeatureContext. register_friends_commands binds a command name to a
 * handler and names its arguments; the handler builds the path, sends an authorized request and
 * gives back the decoded answer or the error. Nothing is cached here, so after a change the page
 * has to ask for the lists again.
 */
#include "social/friends_commands.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/decode.hpp"
#include "api/feature_context.hpp"
#include "api/path.hpp"
#include "api/request.hpp"
#include "core/try.hpp"
#include "records/friends.hpp"
#include "store/records.hpp"

namespace pq::social {

using namespace ipc;

namespace {

using records::FriendRequests;
using records::FriendUser;
using records::InviteCodeResponse;
using records::SendFriendRequestBody;
using store::StatusResponse;
using Features = std::shared_ptr<api::FeatureContext>;

constexpr std::string_view kFriends = "/friends";
constexpr std::string_view kFriendRequests = "/friends/requests";
constexpr std::string_view kInviteCode = "/friends/invite-code";
constexpr std::string_view kFriendRequest = "/friends/request";
// The braces take the id, which api_path fills in.
constexpr std::string_view kAccept = "/friends/accept/{}";
constexpr std::string_view kReject = "/friends/reject/{}";
// Takes a user id, whereas kAccept and kReject take a friendship id.
constexpr std::string_view kFriend = "/friends/{}";

// The two presence flags say the same: a friend either one calls online is
// online. `is_online` is left as the backend sent it.
rt::Task<api::ApiResult<std::vector<FriendUser>>> get_friends(Features features) {
  // On a failed request the error is returned from here and the loop below does not run. This
  // handler is a coroutine because it has to look at the answer; the others hand on the request's
  // task as it is.
  PQ_CO_TRY(auto friends,
            co_await api::authorized_get<std::vector<FriendUser>>(features->session, std::string(kFriends)));
  // With online false and is_online true, online becomes true; with online true and is_online
  // false, is_online stays false. The page should therefore read online.
  for (auto& f : friends) f.online = f.online || f.is_online;
  co_return friends;
}

rt::Task<api::ApiResult<FriendRequests>> get_friend_requests(Features features) {
  return api::authorized_get<FriendRequests>(features->session, std::string(kFriendRequests));
}

rt::Task<api::ApiResult<InviteCodeResponse>> get_my_invite_code(Features features) {
  return api::authorized_get<InviteCodeResponse>(features->session, std::string(kInviteCode));
}

rt::Task<api::ApiResult<StatusResponse>> send_friend_request(Features features, SendFriendRequestBody body) {
  return api::authorized_post<StatusResponse>(features->session, std::string(kFriendRequest), body);
}

rt::Task<api::ApiResult<StatusResponse>> accept_friend_request(Features features, std::string friendship_id) {
  // A path that cannot be built ends the command here, before a request is sent.
  PQ_REQUEST_TRY(auto path, api::api_path(kAccept, friendship_id));
  // The path says everything, so this POST carries no body.
  return api::authorized_post<StatusResponse>(features->session, std::move(path));
}

rt::Task<api::ApiResult<StatusResponse>> reject_friend_request(Features features, std::string friendship_id) {
  PQ_REQUEST_TRY(auto path, api::api_path(kReject, friendship_id));
  // Rejecting is a DELETE on the request, while accepting is a POST.
  return api::authorized_delete<StatusResponse>(features->session, std::move(path));
}

rt::Task<api::ApiResult<StatusResponse>> remove_friend(Features features, std::string user_id) {
  // Both ids are plain strings, so passing a friendship id here would compile and address the
  // wrong resource.
  PQ_REQUEST_TRY(auto path, api::api_path(kFriend, user_id));
  return api::authorized_delete<StatusResponse>(features->session, std::move(path));
}

}  // namespace

void register_friends_commands(ipc::CommandTable& table) {
  // One handle serves all the registrations; handlers receive it as their first parameter, a
  // shared_ptr to the context.
  const SharedState<api::FeatureContext> features{"features"};
  table.add_async("get_friends", &get_friends, features);
  table.add_async("get_friend_requests", &get_friend_requests, features);
  table.add_async("get_my_invite_code", &get_my_invite_code, features);
  // The Arg types follow the handler's parameters in order, after the shared state.
  table.add_async("send_friend_request", &send_friend_request, features, Arg<SendFriendRequestBody>{"body"});
  table.add_async("accept_friend_request", &accept_friend_request, features, Arg<std::string>{"friendship_id"});
  table.add_async("reject_friend_request", &reject_friend_request, features, Arg<std::string>{"friendship_id"});
  table.add_async("remove_friend", &remove_friend, features, Arg<std::string>{"user_id"});
}

}  // namespace pq::social
