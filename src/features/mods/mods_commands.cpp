/*
 * Binds the mod commands to small functions, each of which builds one backend path and sends one
 * typed request through the api layer. Ids go through api_path, and a path error is returned
 * before anything is sent. Nothing is cached here: install state, load order and votes live with
 * the backend, and its answers go straight to the caller. Only the trending list is unwrapped on
 * the way.
 */
#include "mods/mods_commands.hpp"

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
#include "mods/records.hpp"
#include "store/records.hpp"

namespace pq::mods {

using namespace ipc;

namespace {

using Features = std::shared_ptr<api::FeatureContext>;
using Ids = std::vector<std::string>;
using store::StatusResponse;

// The trending list: 3 when not asked, never fewer than 1 nor more than 20.
std::int32_t trending_limit(std::optional<std::int32_t> limit) { return std::clamp(limit.value_or(3), 1, 20); }

// The coroutines take everything by value: the dispatcher's arguments are
// gone once the first await suspends. Request bodies are named locals.

rt::Task<api::ApiResult<std::vector<Mod>>> game_mods(Features f, std::string game_id) {
  // The id fills the placeholder in the middle of the path. PQ_REQUEST_TRY fits here because the
  // function returns the request's task and is no coroutine.
  PQ_REQUEST_TRY(auto path, api::api_path("/library/me/{}/mods", game_id));
  return api::authorized_get<std::vector<Mod>>(f->session, std::move(path));
}

rt::Task<api::ApiResult<std::vector<TrendingMod>>> trending_mods(Features f, std::optional<std::int32_t> limit) {
  // An absent limit gives 3, 0 gives 1 and 50 gives 20. Only an integer is inserted, so the path
  // needs no encoding.
  std::string path = "/mods/trending?limit=" + std::to_string(trending_limit(limit));
  // Awaits the answer, where the neighbours forward their task, because the list has to be taken
  // out of its wrapper first.
  PQ_CO_TRY(auto answer, co_await api::optional_authorized_get<TrendingModsResponse>(f->session, std::move(path)));
  // The explicit move is needed: a member of a local is not moved implicitly, so without it the
  // whole list would be copied.
  co_return std::move(answer.mods);
}

rt::Task<api::ApiResult<ModDetail>> mod_detail(Features f, std::string mod_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/library/me/mods/{}/detail", mod_id));
  return api::authorized_get<ModDetail>(f->session, std::move(path));
}

rt::Task<api::ApiResult<ModInstallState>> install(Features f, std::string mod_id) {
  // Installing and uninstalling share this path and differ only in the verb, POST here and DELETE
  // below.
  PQ_REQUEST_TRY(auto path, api::api_path("/library/me/mods/{}/install", mod_id));
  return api::authorized_post<ModInstallState>(f->session, std::move(path));
}

rt::Task<api::ApiResult<ModInstallState>> uninstall(Features f, std::string mod_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/library/me/mods/{}/install", mod_id));
  return api::authorized_delete<ModInstallState>(f->session, std::move(path));
}

// The wanted state is sent as given, so the current state need not be known first.
rt::Task<api::ApiResult<ModInstallState>> set_active(Features f, std::string mod_id, bool active) {
  PQ_REQUEST_TRY(auto path, api::api_path("/library/me/mods/{}/active", mod_id));
  SetActiveBody body{active};
  return api::authorized_patch<ModInstallState>(f->session, std::move(path), body);
}

// Names no version; the request carries only the mod's id, in the path.
rt::Task<api::ApiResult<ModInstallState>> apply_update(Features f, std::string mod_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/library/me/mods/{}/update", mod_id));
  return api::authorized_post<ModInstallState>(f->session, std::move(path));
}

// Sends the list exactly as received, without checking for duplicates or missing ids. Its sequence
// is the load order, so it must not be sorted on the way.
rt::Task<api::ApiResult<StatusResponse>> reorder(Features f, std::string game_id, Ids order) {
  PQ_REQUEST_TRY(auto path, api::api_path("/library/me/{}/mods/order", game_id));
  ReorderBody body{std::move(order)};
  return api::authorized_patch<StatusResponse>(f->session, std::move(path), body);
}

// Uses PUT where reorder uses PATCH, as the ids sent are the complete active set. An empty list is
// passed on too and names no active mod.
rt::Task<api::ApiResult<StatusResponse>> set_profile(Features f, std::string game_id, Ids active_ids) {
  PQ_REQUEST_TRY(auto path, api::api_path("/library/me/{}/mods/profile", game_id));
  ProfileBody body{std::move(active_ids)};
  return api::authorized_put<StatusResponse>(f->session, std::move(path), body);
}

// The body arrives ready-made from the caller and is forwarded unchanged. The path lies under
// "/mods", not under the user's library.
rt::Task<api::ApiResult<AddReviewResponse>> add_review(Features f, std::string mod_id, AddReviewBody payload) {
  PQ_REQUEST_TRY(auto path, api::api_path("/mods/{}/reviews", mod_id));
  return api::authorized_post<AddReviewResponse>(f->session, std::move(path), payload);
}

// Addressed by the review's id alone; the mod it belongs to is not needed. `voted` carries the
// state to set, so nothing is flipped here.
rt::Task<api::ApiResult<HelpfulResponse>> vote_helpful(Features f, std::string review_id, bool voted) {
  PQ_REQUEST_TRY(auto path, api::api_path("/mods/reviews/{}/helpful", review_id));
  HelpfulBody body{voted};
  return api::authorized_post<HelpfulResponse>(f->session, std::move(path), body);
}

}  // namespace

// AddReviewBody is not in the list of added types because add_mod_review takes it directly as an
// argument.
void register_mods_commands(ipc::CommandTable& table) {
  // The bodies the commands send to the backend; the commands take their values as plain arguments.
  table.add_types<SetActiveBody, ReorderBody, ProfileBody, HelpfulBody>();
  const SharedState<api::FeatureContext> features{"features"};
  // These two descriptors are reused by several commands, so changing a name here changes the
  // argument of each of them.
  const Arg<std::string> game_id{"game_id"};
  const Arg<std::string> mod_id{"mod_id"};
  table.add_async("get_game_mods", &game_mods, features, game_id)
      .doc(
          " Get the community mods catalog for a game, merged with the current user's\n"
          " install state (installed / active / order / updateAvailable).");
  // The limit may be left out; the range is applied in trending_mods, not at this binding.
  table.add_async("get_trending_mods", &trending_mods, features, Arg<std::optional<std::int32_t>>{"limit"});
  table.add_async("get_mod_detail", &mod_detail, features, mod_id)
      .doc(" Get the heavy detail (long/changelog/reviews) for a single mod.");
  // install, uninstall and apply_update have identical signatures, so binding the wrong one to a
  // name would still compile.
  table.add_async("install_mod", &install, features, mod_id).doc(" Install a mod for the current user.");
  table.add_async("uninstall_mod", &uninstall, features, mod_id).doc(" Uninstall a mod for the current user.");
  table.add_async("set_mod_active", &set_active, features, mod_id, Arg<bool>{"active"})
      .doc(" Enable / disable an installed mod.");
  table.add_async("apply_mod_update", &apply_update, features, mod_id).doc(" Apply the available update for a mod.");
  table.add_async("reorder_mods", &reorder, features, game_id, Arg<Ids>{"order"})
      .doc(" Persist the load order for a game's installed mods (top → bottom).");
  // Has the same parameter types as reorder_mods; only the argument's name tells a set of active
  // ids from a load order.
  table.add_async("set_mods_profile", &set_profile, features, game_id, Arg<Ids>{"active_ids"})
      .doc(" Apply a profile: set exactly which installed mods are active.");
  table.add_async("add_mod_review", &add_review, features, mod_id, Arg<AddReviewBody>{"payload"})
      .doc(" Post a recommend / not-recommend review (with optional text) for a mod.");
  table.add_async("vote_mod_review_helpful", &vote_helpful, features, Arg<std::string>{"review_id"}, Arg<bool>{"voted"})
      .doc(" Toggle the \"helpful\" vote on a mod review.");
}

}  // namespace pq::mods
