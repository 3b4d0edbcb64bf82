/*
 * Maps guide commands from the page onto backend requests. Each handler builds its path, picks the
 * HTTP method and names the record the answer is read as; `register_guide_commands` then binds the
 * handlers to command names and arguments. Handlers share no state beyond the `FeatureContext`
 * whose session they send through. A path that cannot be built, or an image that is too large,
 * ends the call before a request is made.
 */
#include "guides/guide_commands.hpp"

#include <algorithm>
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
#include "guides/records.hpp"

namespace pq::guides {

using namespace ipc;

namespace {

using Features = std::shared_ptr<api::FeatureContext>;

// The popular list: 3 when not asked, never fewer than 1 nor more than 20.
std::int32_t popular_limit(std::optional<std::int32_t> limit) { return std::clamp(limit.value_or(3), 1, 20); }

// The coroutines take everything by value: the dispatcher's arguments are
// gone once the first await suspends. Request bodies are named locals.

rt::Task<api::ApiResult<std::vector<Guide>>> game_guides(Features f, std::string game_id) {
  // Ids from the page enter a path only through `api_path`; when it fails, the macro returns that
  // failure and nothing is sent.
  PQ_REQUEST_TRY(auto path, api::api_path("/library/me/{}/guides", game_id));
  return api::authorized_get<std::vector<Guide>>(f->session, std::move(path));
}

// Works signed out as well, hence the optional authorization. The limit is clamped first: none
// asks for 3, 0 for 1 and 50 for 20.
rt::Task<api::ApiResult<std::vector<PopularGuide>>> popular(Features f, std::optional<std::int32_t> limit) {
  std::string path = "/guides/popular?limit=" + std::to_string(popular_limit(limit));
  // The answer wraps the list in an object; it is awaited here so that only the list goes on to
  // the page.
  PQ_CO_TRY(auto answer, co_await api::optional_authorized_get<PopularGuidesResponse>(f->session, std::move(path)));
  co_return std::move(answer.guides);
}

rt::Task<api::ApiResult<GuideDetail>> detail(Features f, std::string guide_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/guides/{}/detail", guide_id));
  return api::authorized_get<GuideDetail>(f->session, std::move(path));
}

// One PUT serves both directions: `saved` states the wanted result, so sending it twice asks for
// the same state.
rt::Task<api::ApiResult<GuideUserState>> set_saved(Features f, std::string guide_id, bool saved) {
  PQ_REQUEST_TRY(auto path, api::api_path("/guides/{}/saved", guide_id));
  SavedBody body{saved};
  return api::authorized_put<GuideUserState>(f->session, std::move(path), body);
}

// `helpful` has three states, and none is a real request that clears the vote, not a missing
// argument to reject.
rt::Task<api::ApiResult<GuideUserState>> vote_helpful(Features f, std::string guide_id, std::optional<bool> helpful) {
  PQ_REQUEST_TRY(auto path, api::api_path("/guides/{}/helpful", guide_id));
  HelpfulBody body{helpful};
  return api::authorized_put<GuideUserState>(f->session, std::move(path), body);
}

// Sends no body; the guide is named by the path alone.
rt::Task<api::ApiResult<GuideViewResult>> register_view(Features f, std::string guide_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/guides/{}/view", guide_id));
  return api::authorized_post<GuideViewResult>(f->session, std::move(path));
}

rt::Task<api::ApiResult<Guide>> create(Features f, CreateGuideInput input) {
  return api::authorized_post<Guide>(f->session, "/guides", input);
}

// Reads a whole `Guide`, header and sections, where `detail` reads the sections only.
rt::Task<api::ApiResult<Guide>> for_edit(Features f, std::string guide_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/guides/{}/edit", guide_id));
  return api::authorized_get<Guide>(f->session, std::move(path));
}

// A PATCH: fields missing from `input` are left out of the body, so the request names only what
// the editor gave.
rt::Task<api::ApiResult<Guide>> update(Features f, std::string guide_id, UpdateGuideInput input) {
  PQ_REQUEST_TRY(auto path, api::api_path("/guides/{}", guide_id));
  return api::authorized_patch<Guide>(f->session, std::move(path), input);
}

// Changes the status through its own route, since `UpdateGuideInput` has no status field.
rt::Task<api::ApiResult<Guide>> publish(Features f, std::string guide_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/guides/{}/publish", guide_id));
  return api::authorized_post<Guide>(f->session, std::move(path));
}

rt::Task<api::ApiResult<Guide>> unpublish(Features f, std::string guide_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/guides/{}/unpublish", guide_id));
  return api::authorized_post<Guide>(f->session, std::move(path));
}

rt::Task<api::ApiResult<GuideDeleted>> remove(Features f, std::string guide_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/guides/{}", guide_id));
  return api::authorized_delete<GuideDeleted>(f->session, std::move(path));
}

// The page refuses files over 4 MiB before it calls; the same bound holds
// here, so no caller can push an unbounded body through the request road.
rt::Task<api::ApiResult<GuideImageUpload>> upload_image(Features f, std::string guide_id, std::string content_type,
                                                        std::string data) {
  // Counts Base64 characters, not decoded bytes: 4 MiB is 4,194,304 bytes, or 1,398,102 groups of
  // three at four characters each, which makes 5,592,408. Exactly that many pass; one more is
  // refused locally, before the path is built.
  if (data.size() > kMaxImageDataChars) return api::FailedRequest{api::Error::local(kImageTooLarge)};
  PQ_REQUEST_TRY(auto path, api::api_path("/guides/{}/images", guide_id));
  GuideImageBody body{std::move(content_type), std::move(data)};
  return api::authorized_post<GuideImageUpload>(f->session, std::move(path), body);
}

}  // namespace

// Fills the table with the commands the page calls by name. The descriptors after each handler
// follow its parameter order, beginning with the shared features, so a changed handler signature
// needs the same change here. Command and argument names are the contract with the page; renaming
// one breaks its callers.
void register_guide_commands(ipc::CommandTable& table) {
  // The bodies the commands send to the backend.
  table.add_types<GuideImageBody, SavedBody, HelpfulBody>();
  const SharedState<api::FeatureContext> features{"features"};
  // One descriptor is reused by every command that acts on a single guide, so they all take the id
  // under the same argument name.
  const Arg<std::string> guide_id{"guide_id"};
  table.add_async("get_game_guides", &game_guides, features, Arg<std::string>{"game_id"})
      .doc(
          " Get the community guides catalog for a game, merged with the current user's\n"
          " saved / helpful state.");
  // The limit is optional here and gets its default in `popular_limit`, not in the table.
  table.add_async("get_popular_guides", &popular, features, Arg<std::optional<std::int32_t>>{"limit"});
  table.add_async("get_guide_detail", &detail, features, guide_id)
      .doc(" Get the heavy body (sections) for a single guide.");
  table.add_async("set_guide_saved", &set_saved, features, guide_id, Arg<bool>{"saved"})
      .doc(" Save / unsave (bookmark) a guide for the current user.");
  // Optional so that the page can pass null to clear the vote.
  table.add_async("vote_guide_helpful", &vote_helpful, features, guide_id, Arg<std::optional<bool>>{"helpful"})
      .doc(" Cast / clear the \"was this guide helpful?\" vote (true / false / null).");
  table.add_async("register_guide_view", &register_view, features, guide_id)
      .doc(" Register a view on a guide (bumps the public view counter).");
  table.add_async("create_guide", &create, features, Arg<CreateGuideInput>{"input"});
  table.add_async("get_guide_for_edit", &for_edit, features, guide_id);
  table.add_async("update_guide", &update, features, guide_id, Arg<UpdateGuideInput>{"input"});
  table.add_async("publish_guide", &publish, features, guide_id);
  table.add_async("unpublish_guide", &unpublish, features, guide_id);
  table.add_async("delete_guide", &remove, features, guide_id);
  table.add_async("upload_guide_image", &upload_image, features, guide_id, Arg<std::string>{"content_type"},
                  Arg<std::string>{"data"});
}

}  // namespace pq::guides
