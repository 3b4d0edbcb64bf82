#pragma once
// How the store reaches the backend: the three roads every store command
// takes (signed in when a session yields a token and public otherwise,
// public only, signed in only), and the paths and query strings it sends.
//
//   PQ_CO_TRY(auto path, store::game_path("/store/game/{}/dlcs", game_id));
//   co_return co_await store::signed_in_or_public_get<std::vector<StoreDLC>>(context, std::move(path));
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/decode.hpp"
#include "api/feature_context.hpp"
#include "api/path.hpp"
#include "api/request.hpp"
#include "core/result.hpp"
#include "json/codec.hpp"
#include "store/records.hpp"

namespace pq::api {

// Answers that are one JSON object of lists keyed by text (the home's
// sections, the friends of many games).
template <class V>
struct AnswerReader<std::map<std::string, std::vector<V>>> {
  static Result<std::map<std::string, std::vector<V>>> read(std::string_view json_text) {
    return json::from_text<std::map<std::string, std::vector<V>>>(json_text);
  }
};

}  // namespace pq::api

namespace pq::store {

// ---- the roads ----

// A read that serves signed-out users too: signed in when the session yields
// a token, otherwise public; the choice is made once and never retried.
template <class T>
rt::Task<api::ApiResult<T>> signed_in_or_public_get(api::FeatureContext& context, std::string path) {
  return api::optional_authorized_get<T>(context.session, std::move(path));
}

// A read that never carries the user's token, signed in or not.
template <class T>
rt::Task<api::ApiResult<T>> public_get(api::FeatureContext& context, std::string path) {
  return api::send_public_request<T>(context.session, std::move(path));
}

// A POST that never carries the user's token; `body_json` goes out as is.
template <class T>
rt::Task<api::ApiResult<T>> public_post(api::FeatureContext& context, std::string path, std::string body_json) {
  return api::send_public_post<T>(context.session, std::move(path), std::move(body_json));
}

// ---- paths and queries ----

// A double in plain decimal with the fewest digits that read back the same:
// no exponent and no fraction when whole (10.0 is "10", 1e-7 "0.0000001").
std::string plain_decimal(double value);

// A path with every id as one percent-encoded segment; an empty id is
// refused ("Invalid identifier for the request path").
template <class... A>
Result<std::string> store_path(std::string_view pattern, const A&... ids) {
  return api::api_path(pattern, ids...);
}

// The one cart line a removal names. "all" is refused like an empty id: it
// would reach the route that empties the whole cart.
Result<std::string> cart_item_path(std::string_view cart_item_id);

std::string search_path(std::string_view query, std::int32_t limit);
std::string browse_path(std::int32_t page, std::int32_t limit, const std::optional<BrowseStoreFilters>& filters);
// The collection's page size is kept within 1..48 (24 when not given) and
// its offset at 0 or more (0 when not given).
Result<std::string> collection_path(std::string_view slug, std::optional<std::int32_t> limit,
                                    std::optional<std::int32_t> offset);
// Each id of the comma-separated list encoded on its own; the commas stay.
std::string games_friends_path(std::string_view game_ids);

}  // namespace pq::store
