// The store's commands: home and shelves, search and browse, game and DLC
// pages, reviews, tags, friends, the compatibility check, wishlist and cart.
// Each call is one backend request (two after a 401 and a refresh) whose
// decoded answer goes back to the page; nothing is kept between calls.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/try.hpp"
#include "store/records.hpp"
#include "store/request.hpp"
#include "store/store_commands.hpp"

namespace pq::store::store_detail {

// An answer that is an object of lists keyed by text, written by its codec
// and described to the web interface as that object.
template <class Map>
struct MapAnswer {
  Map value;
};
// Writes the wrapped map alone, so the page gets the keyed lists with no "value" member around
// them. It stands in the namespace of MapAnswer so that an unqualified call finds it by
// argument-dependent lookup.
template <class Map>
std::string to_json(const MapAnswer<Map>& answer) {
  return json::to_text(answer.value);
}

}  // namespace pq::store::store_detail

namespace pq::bindings {
// Describes the wrapper by the shape of the map it holds. This has to agree with what to_json
// writes: a member added to one and not to the other would leave the web interface with a
// description that differs from the answer.
template <class Map>
struct ShapeOf<store::store_detail::MapAnswer<Map>> {
  static TypeShape build(TypeSet& set) { return shape_of<Map>(set); }
};
}  // namespace pq::bindings

namespace pq::store {

using namespace ipc;

namespace {

using store_detail::MapAnswer;

using namespace pq::store;

using Features = std::shared_ptr<api::FeatureContext>;
using GamesFriends = std::map<std::string, std::vector<StoreGameFriend>>;
using OptionalInt = std::optional<std::int32_t>;

// The coroutines take everything by value: the dispatcher's arguments are
// gone once the first await suspends, and the context lives as long as the
// call holds it. Request bodies are named locals, never temporaries inside a
// co_await expression (the compiler mishandles those).

// ---- home and shelves ----

rt::Task<api::ApiResult<MapAnswer<StoreHome>>> home(Features f) {
  PQ_CO_TRY(auto sections, co_await signed_in_or_public_get<StoreHome>(*f, "/store/home"));
  co_return MapAnswer<StoreHome>{std::move(sections)};
}

// Hands back the request's own task, which already has the right result type, so nothing has to be
// unpacked. home above must await instead, because it wraps the decoded answer.
rt::Task<api::ApiResult<StoreHomeEditorial>> home_editorial(Features f) {
  return signed_in_or_public_get<StoreHomeEditorial>(*f, "/store/home/editorial");
}

// A missing limit becomes 60, so the query ends in "limit=60"; a limit that is given goes out as
// it is, so 0 gives "limit=0".
rt::Task<api::ApiResult<UpcomingReleasesResponse>> upcoming(Features f, OptionalInt limit) {
  co_return co_await signed_in_or_public_get<UpcomingReleasesResponse>(
      *f, "/store/upcoming-releases?limit=" + std::to_string(limit.value_or(60)));
}

// Unlike in upcoming, a missing limit or offset gets no default here: both go on to
// collection_path still optional.
rt::Task<api::ApiResult<StoreCollectionPage>> collection(Features f, std::string slug, OptionalInt limit,
                                                         OptionalInt offset) {
  // This function leaves by a plain return and is no coroutine, so a refused path has to leave
  // through PQ_REQUEST_TRY; PQ_CO_TRY is for the bodies that use co_await and co_return.
  PQ_REQUEST_TRY(auto path, collection_path(slug, limit, offset));
  return signed_in_or_public_get<StoreCollectionPage>(*f, std::move(path));
}

// A request of its own through authorized_get, while home and home_editorial go through
// signed_in_or_public_get, so this part of the home page can fail without the others.
rt::Task<api::ApiResult<StoreHomeMe>> home_me(Features f) {
  return api::authorized_get<StoreHomeMe>(f->session, "/store/home/me");
}

rt::Task<api::ApiResult<StoreForYouResponse>> for_you(Features f, OptionalInt limit) {
  return api::authorized_get<StoreForYouResponse>(f->session,
                                                  "/store/for-you?limit=" + std::to_string(limit.value_or(20)));
}

rt::Task<api::ApiResult<StoreMarket>> market(Features f) {
  return api::authorized_get<StoreMarket>(f->session, "/store/market");
}

// ---- search and browse ----

rt::Task<api::ApiResult<std::vector<StoreSearchGame>>> search(Features f, std::string query, std::int32_t limit) {
  // search_path gives the path straight, with no failure to pass on, so it needs no PQ_REQUEST_TRY
  // as the paths built from an id do. The limit is required: no default is filled in as on the
  // shelves.
  return signed_in_or_public_get<std::vector<StoreSearchGame>>(*f, search_path(query, limit));
}

rt::Task<api::ApiResult<BrowseResponse>> browse(Features f, std::int32_t page, std::int32_t limit,
                                                std::optional<BrowseStoreFilters> filters) {
  return signed_in_or_public_get<BrowseResponse>(*f, browse_path(page, limit, filters));
}

// ---- a game's and a DLC's page ----

rt::Task<api::ApiResult<GameDetailsResponse>> game_details(Features f, std::string game_id) {
  // store_path puts the id in place of the "{}", as "/store/game/42" for "42". It can refuse the
  // id, and that error is then the command's answer, with no request made.
  PQ_REQUEST_TRY(auto path, store_path("/store/game/{}", game_id));
  return signed_in_or_public_get<GameDetailsResponse>(*f, std::move(path));
}

// The summary goes by public_get whether or not the user is signed in, unlike the full details
// above, which go by signed_in_or_public_get.
rt::Task<api::ApiResult<GameSummary>> game_summary(Features f, std::string game_id) {
  PQ_REQUEST_TRY(auto path, store_path("/store/game/{}/summary", game_id));
  return public_get<GameSummary>(*f, std::move(path));
}

rt::Task<api::ApiResult<DlcDetailsResponse>> dlc_details(Features f, std::string dlc_id) {
  PQ_REQUEST_TRY(auto path, store_path("/store/dlc/{}", dlc_id));
  return signed_in_or_public_get<DlcDetailsResponse>(*f, std::move(path));
}

rt::Task<api::ApiResult<std::vector<StoreDLC>>> game_dlcs(Features f, std::string game_id) {
  PQ_REQUEST_TRY(auto path, store_path("/store/game/{}/dlcs", game_id));
  return signed_in_or_public_get<std::vector<StoreDLC>>(*f, std::move(path));
}

// ---- friends and compatibility ----

rt::Task<api::ApiResult<std::vector<StoreGameFriend>>> game_friends(Features f, std::string game_id) {
  PQ_REQUEST_TRY(auto path, store_path("/store/game/{}/friends", game_id));
  return api::authorized_get<std::vector<StoreGameFriend>>(f->session, std::move(path));
}

// game_ids is one string for all the games, handed whole to games_friends_path. The answer is a
// map of lists, so it has to be awaited and wrapped in MapAnswer like the home sections.
rt::Task<api::ApiResult<MapAnswer<GamesFriends>>> games_friends(Features f, std::string game_ids) {
  PQ_CO_TRY(auto friends, co_await api::authorized_get<GamesFriends>(f->session, games_friends_path(game_ids)));
  co_return MapAnswer<GamesFriends>{std::move(friends)};
}

// The body goes out with all nine members in their declared order.
rt::Task<api::ApiResult<CompatibilityCheckResponse>> compatibility(Features f, CompatibilityCheckBody body) {
  // The body is turned into text before public_post is called, so that call takes finished JSON,
  // while the authorized calls below are given the struct itself.
  return public_post<CompatibilityCheckResponse>(*f, "/store/compatibility/check", json::to_text(body));
}

// ---- reviews ----

rt::Task<api::ApiResult<MyReviewResponse>> my_review(Features f, std::string game_id) {
  PQ_REQUEST_TRY(auto path, store_path("/store/game/{}/my-review", game_id));
  return api::authorized_get<MyReviewResponse>(f->session, std::move(path));
}

// Sends the review by POST and gives the page only the review member of the answer. The payload is
// a parameter of the coroutine, so it stays in the frame while the request is awaited.
rt::Task<api::ApiResult<SubmittedReview>> submit_review(Features f, std::string game_id, SubmitReviewBody payload) {
  PQ_CO_TRY(auto path, store_path("/store/game/{}/review", game_id));
  PQ_CO_TRY(auto answer, co_await api::authorized_post<SubmitReviewApiResponse>(f->session, std::move(path), payload));
  co_return std::move(answer.review);
}

// Same path and payload type as submit_review; only the method differs, PUT in place of POST. A
// change to the path or to the unpacking of the answer belongs in both.
rt::Task<api::ApiResult<SubmittedReview>> update_review(Features f, std::string game_id, SubmitReviewBody payload) {
  PQ_CO_TRY(auto path, store_path("/store/game/{}/review", game_id));
  PQ_CO_TRY(auto answer, co_await api::authorized_put<SubmitReviewApiResponse>(f->session, std::move(path), payload));
  co_return std::move(answer.review);
}

// Covers a whole game: the id in the path is the game's and the answer is a list, while react
// below takes the id of a single review.
rt::Task<api::ApiResult<std::vector<MyReaction>>> my_reactions(Features f, std::string game_id) {
  PQ_REQUEST_TRY(auto path, store_path("/store/game/{}/my-reactions", game_id));
  return api::authorized_get<std::vector<MyReaction>>(f->session, std::move(path));
}

rt::Task<api::ApiResult<ReactToReviewResponse>> react(Features f, std::string review_id, ReactToReviewBody payload) {
  PQ_REQUEST_TRY(auto path, store_path("/store/review/{}/react", review_id));
  return api::authorized_post<ReactToReviewResponse>(f->session, std::move(path), payload);
}

// ---- tags ----

rt::Task<api::ApiResult<std::vector<std::string>>> all_tags(Features f) {
  return public_get<std::vector<std::string>>(*f, "/store/tags");
}

rt::Task<api::ApiResult<std::vector<TagCount>>> tag_counts(Features f) {
  return public_get<std::vector<TagCount>>(*f, "/store/tags/counts");
}

// The tag's name travels in the body here but in the path in remove_tag, so only the removal
// depends on store_path accepting the name as a part of the path.
rt::Task<api::ApiResult<StatusResponse>> add_tag(Features f, std::string game_id, std::string tag_name) {
  PQ_REQUEST_TRY(auto path, store_path("/store/game/{}/tags", game_id));
  const TagNameBody body{std::move(tag_name)};
  return api::authorized_post<StatusResponse>(f->session, std::move(path), body);
}

rt::Task<api::ApiResult<StatusResponse>> remove_tag(Features f, std::string game_id, std::string tag_name) {
  // The arguments fill the "{}" marks from left to right, so game "42" and tag "rpg" give
  // "/store/game/42/tags/rpg".
  PQ_REQUEST_TRY(auto path, store_path("/store/game/{}/tags/{}", game_id, tag_name));
  return api::authorized_delete<StatusResponse>(f->session, std::move(path));
}

// ---- wishlist ----

rt::Task<api::ApiResult<bool>> is_wishlisted(Features f, std::string id) {
  PQ_CO_TRY(auto path, store_path("/store/wishlist/check/{}", id));
  PQ_CO_TRY(auto check, co_await api::authorized_get<WishlistCheckResponse>(f->session, std::move(path)));
  // The page gets a bare true or false; a failed request has already left as an error above and
  // never reads as "not wishlisted".
  co_return check.wishlisted;
}

// Any JSON answer is success; its content is not read.
rt::Task<api::ApiStatus> add_to_wishlist(Features f, std::string id) {
  const AssetIdBody body{std::move(id)};
  PQ_CO_TRY_STATUS(co_await api::authorized_post<json::Value>(f->session, "/store/wishlist", body));
  co_return api::ApiStatus{};
}

rt::Task<api::ApiResult<StatusResponse>> remove_from_wishlist(Features f, std::string id) {
  PQ_REQUEST_TRY(auto path, store_path("/store/wishlist/{}", id));
  return api::authorized_delete<StatusResponse>(f->session, std::move(path));
}

rt::Task<api::ApiResult<std::vector<WishlistEntry>>> wishlist(Features f) {
  return api::authorized_get<std::vector<WishlistEntry>>(f->session, "/store/wishlist");
}

// ---- cart ----

rt::Task<api::ApiResult<std::vector<CartEntry>>> cart(Features f) {
  return api::authorized_get<std::vector<CartEntry>>(f->session, "/store/cart");
}

// Shared by the two ways into the cart, which differ in the path alone. The answer is decoded as
// any JSON value and dropped, so success means that the request succeeded, not that a certain
// content came back. Being a coroutine, it keeps the body alive in its frame until the request is
// done.
rt::Task<api::ApiStatus> add_to_cart_at(Features f, std::string path, std::string id) {
  const AssetIdBody body{std::move(id)};
  PQ_CO_TRY_STATUS(co_await api::authorized_post<json::Value>(f->session, std::move(path), body));
  co_return api::ApiStatus{};
}

rt::Task<api::ApiStatus> add_to_cart(Features f, std::string id) {
  co_return co_await add_to_cart_at(std::move(f), "/store/cart", std::move(id));
}

rt::Task<api::ApiStatus> add_to_cart_used(Features f, std::string id) {
  co_return co_await add_to_cart_at(std::move(f), "/store/cart/used", std::move(id));
}

rt::Task<api::ApiResult<StatusResponse>> remove_from_cart(Features f, std::string cart_item_id) {
  PQ_REQUEST_TRY(auto path, cart_item_path(cart_item_id));
  return api::authorized_delete<StatusResponse>(f->session, std::move(path));
}

// One DELETE empties the cart in place of a removal for each entry; "all" is a fixed part of the
// path, not an id.
rt::Task<api::ApiResult<StatusResponse>> clear_cart(Features f) {
  return api::authorized_delete<StatusResponse>(f->session, "/store/cart/all");
}

rt::Task<api::ApiResult<std::vector<DLCSuggestionEntry>>> dlc_suggestions(Features f) {
  return api::authorized_get<std::vector<DLCSuggestionEntry>>(f->session, "/store/cart/dlc-suggestions");
}

}  // namespace

// Ties the command names the page calls to their functions. After the function come the
// descriptors in the order of its parameters, the context first. The quoted names are the contract
// with the page: renaming one here means renaming it at the caller, while the C++ functions can be
// renamed freely.
void register_store_commands(ipc::CommandTable& table) {
  const SharedState<api::FeatureContext> features{"features"};
  const Arg<std::string> game_id{"game_id"};
  const Arg<std::string> id{"id"};

  table.add_async("get_store_home", &home, features);
  table.add_async("get_store_home_editorial", &home_editorial, features);
  // Arg<OptionalInt> lets the page leave the limit out, which upcoming then fills with 60;
  // search_store and browse_store use Arg<std::int32_t> for theirs, so they need a number.
  table.add_async("get_upcoming_releases", &upcoming, features, Arg<OptionalInt>{"limit"});
  table.add_async("get_store_collection", &collection, features, Arg<std::string>{"slug"}, Arg<OptionalInt>{"limit"},
                  Arg<OptionalInt>{"offset"});
  table.add_async("get_store_home_me", &home_me, features);
  table.add_async("get_store_for_you", &for_you, features, Arg<OptionalInt>{"limit"});
  table.add_async("get_store_market", &market, features);

  table.add_async("search_store", &search, features, Arg<std::string>{"query"}, Arg<std::int32_t>{"limit"});
  table.add_async("browse_store", &browse, features, Arg<std::int32_t>{"page"}, Arg<std::int32_t>{"limit"},
                  Arg<std::optional<BrowseStoreFilters>>{"filters"});

  table.add_async("get_game_details", &game_details, features, game_id);
  table.add_async("get_game_summary", &game_summary, features, game_id);
  table.add_async("get_dlc_details", &dlc_details, features, Arg<std::string>{"dlc_id"});
  table.add_async("get_game_dlcs", &game_dlcs, features, game_id);

  table.add_async("get_game_friends", &game_friends, features, game_id);
  table.add_async("get_store_games_friends", &games_friends, features, Arg<std::string>{"game_ids"});
  table.add_async("check_game_compatibility", &compatibility, features, Arg<CompatibilityCheckBody>{"body"});

  table.add_async("get_my_review", &my_review, features, game_id);
  table.add_async("submit_review", &submit_review, features, game_id, Arg<SubmitReviewBody>{"payload"});
  table.add_async("update_review", &update_review, features, game_id, Arg<SubmitReviewBody>{"payload"});
  table.add_async("get_my_reactions", &my_reactions, features, game_id);
  table.add_async("react_to_review", &react, features, Arg<std::string>{"review_id"},
                  Arg<ReactToReviewBody>{"payload"});

  table.add_async("get_all_tags", &all_tags, features);
  table.add_async("get_tags_with_counts", &tag_counts, features);
  // game_id and tag_name are both text, so the compiler would not notice them standing in the
  // wrong order; they must follow the parameters of add_tag.
  table.add_async("add_tag_to_game", &add_tag, features, game_id, Arg<std::string>{"tag_name"});
  table.add_async("remove_tag_from_game", &remove_tag, features, game_id, Arg<std::string>{"tag_name"});

  table.add_async("is_wishlisted", &is_wishlisted, features, id);
  table.add_async("add_to_wishlist", &add_to_wishlist, features, id);
  table.add_async("remove_from_wishlist", &remove_from_wishlist, features, id);
  table.add_async("get_wishlist", &wishlist, features);

  table.add_async("get_cart", &cart, features);
  table.add_async("add_to_cart", &add_to_cart, features, id);
  table.add_async("add_to_cart_used", &add_to_cart_used, features, id);
  table.add_async("remove_from_cart", &remove_from_cart, features, Arg<std::string>{"cart_item_id"});
  table.add_async("clear_cart", &clear_cart, features);
  table.add_async("get_dlc_suggestions", &dlc_suggestions, features);
}

}  // namespace pq::store
