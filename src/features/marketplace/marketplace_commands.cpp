/*
 * Binds the marketplace commands to thin functions that build a path and hand the request to the
 * api layer. Shared state and caller arguments come in through the command table, and results go
 * back as api results. Only listing a game involves more than one step, and that work is left to
 * list_game.
 */
#include "marketplace/marketplace_commands.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account_crypto/key_store.hpp"
#include "account_keys/signing_consent.hpp"
#include "api/path.hpp"
#include "core/try.hpp"
#include "json/value.hpp"
#include "marketplace/marketplace.hpp"
#include "marketplace/records.hpp"
#include "store/records.hpp"

namespace pq::marketplace {

using namespace ipc;

namespace {

using Features = std::shared_ptr<api::FeatureContext>;
using Keys = std::shared_ptr<account_crypto::AccountKeys>;
using Consent = std::shared_ptr<account_keys::SigningConsent>;
using OptionalText = std::optional<std::string>;
using OptionalNumber = std::optional<double>;

// The coroutines take everything by value: the dispatcher's arguments are
// gone once the first await suspends.

rt::Task<api::ApiResult<MarketplacePaginatedResponse>> page(Features f, std::int32_t page, std::int32_t limit,
                                                            OptionalText tags, OptionalNumber price_min,
                                                            OptionalNumber price_max, OptionalText search,
                                                            OptionalText sort_by, OptionalText kind) {
  // Filled by position, so the order must follow the members of MarketplaceQuery. Swapping the two
  // price bounds, or two of the texts, would still compile.
  const MarketplaceQuery query{
      page, limit, std::move(tags), price_min, price_max, std::move(search), std::move(sort_by), std::move(kind)};
  // A plain return passes on the request's own task, so this function is not itself a coroutine.
  return api::optional_authorized_get<MarketplacePaginatedResponse>(f->session, marketplace_path(query));
}

// Uses the public request helper, where the listing page uses the optionally authorized one.
rt::Task<api::ApiResult<std::vector<store::TagCount>>> tags(Features f) {
  return api::send_public_request<std::vector<store::TagCount>>(f->session, "/store/marketplace/tags");
}

// Has to be a coroutine: list_game takes references, and this frame holds the shared pointers that
// keep their targets alive until it finishes.
rt::Task<api::ApiStatus> list(Features f, Keys keys, Consent consent, std::string asset_id, std::string pin) {
  co_return co_await list_game(*f, *keys, *consent, std::move(asset_id), std::move(pin));
}

rt::Task<api::ApiResult<std::vector<MyListing>>> own_listings(Features f) {
  return api::authorized_get<std::vector<MyListing>>(f->session, "/marketplace/listings/me");
}

// Takes the id before the features, unlike its neighbours, and the registration below follows that
// order. The DELETE answer is read as plain JSON and dropped, leaving only a status.
rt::Task<api::ApiStatus> cancel(std::string listing_id, Features f) {
  PQ_CO_TRY(auto path, api::api_path("/marketplace/listings/{}", listing_id));
  PQ_CO_TRY_STATUS(co_await api::authorized_delete<json::Value>(f->session, std::move(path)));
  co_return api::ApiStatus{};
}

rt::Task<api::ApiResult<MarketPlaceGamePrediction>> prediction(Features f, std::string game_id) {
  // A path that cannot be built returns its error here, before a request is made. PQ_REQUEST_TRY
  // serves functions with a plain return, which cannot hold the co_return of a coroutine.
  PQ_REQUEST_TRY(auto path, api::api_path("/marketplace/sell/prediction/{}", game_id));
  return api::authorized_get<MarketPlaceGamePrediction>(f->session, std::move(path));
}

// The points are handed on in the order the backend sends them; nothing here sorts them.
rt::Task<api::ApiResult<std::vector<MarketPlaceGamePoint>>> history(Features f, std::string game_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/marketplace/history/{}", game_id));
  return api::authorized_get<std::vector<MarketPlaceGamePoint>>(f->session, std::move(path));
}

}  // namespace

// Each entry lists its state and arguments in the order of the bound function's parameters, so a
// change to a signature has to be repeated here.
void register_marketplace_commands(ipc::CommandTable& table) {
  // The backend's answer to preparing a sale, which the listing flow reads.
  table.add_types<PrepareSellResponse>();
  const SharedState<api::FeatureContext> features{"features"};
  const Arg<std::string> game_id{"game_id"};

  // Page and limit are plain integers, while the filters are optional. The defaults 1 and 10 in
  // MarketplaceQuery play no part here, since both values are passed in.
  table.add_async("get_marketplace", &page, features, Arg<std::int32_t>{"page"}, Arg<std::int32_t>{"limit"},
                  Arg<OptionalText>{"tags"}, Arg<OptionalNumber>{"price_min"}, Arg<OptionalNumber>{"price_max"},
                  Arg<OptionalText>{"search"}, Arg<OptionalText>{"sort_by"}, Arg<OptionalText>{"kind"});
  table.add_async("get_marketplace_tags_with_counts", &tags, features);
  table.add_async("get_owner_listings", &own_listings, features);
  table.add_async("get_game_prediction", &prediction, features, game_id);
  table.add_async("get_game_history", &history, features, game_id);
  // Keys and consent are shared state like the features, so the caller supplies just the asset id
  // and the PIN.
  table
      .add_async("list_game", &list, features, SharedState<account_crypto::AccountKeys>{"keys"},
                 SharedState<account_keys::SigningConsent>{"consent"}, Arg<std::string>{"asset_id"},
                 Arg<std::string>{"pin"})
      .doc(
          " List a game on the marketplace in one step:\n"
          " prepare listing → sign resale_order payload locally → submit signature.");
  table.add_async("cancel_listing", &cancel, Arg<std::string>{"listing_id"}, features);
}

}  // namespace pq::marketplace
