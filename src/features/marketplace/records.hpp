/*
 * Pairs each record with a json_describe overload that ties JSON keys to members and marks them
 * required, defaulted or optional. The macros at the end declare codecs and binding shapes for
 * these types, and the matching definitions are split over two source files. A new field therefore
 * needs both a member and an entry in the description, and a new record also needs its macro
 * lines.
 */
#pragma once
// The used-game marketplace's records: a page of grouped listings, the
// user's own listings, a game's sale prediction and price history, and the
// resale listing's prepare answer and request bodies. The native side reads
// none of their fields except the three of the prepare answer that the
// listing goes on with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/describe.hpp"
#include "core/result.hpp"
#include "json/codec.hpp"

namespace pq::marketplace {

// The currency an amount is in when the backend names none.
inline std::string default_currency() { return "usd"; }

// ---- the grouped listing page ----

struct MarketplaceGroupedDlc {
  // The id of the DLC itself; the item that holds this record has an asset_id of its own.
  std::string asset_id;
  std::string title;
  // Prices on the grouped page are floating point, while the user's own listings and the
  // predictions use 32-bit integers. Do not mix the two without checking their units.
  double original_price = 0;
  double lowest_listing_price = 0;
  // The initializer and the defaulted entry below share default_currency, so a record built in
  // code and one read without the key both say "usd".
  std::string currency = default_currency();
  std::string lowest_listing_id;
  std::int32_t available_copies = 0;
};
// The unnamed json::Of parameter carries no data; its type alone selects the overload for this
// record.
constexpr auto json_describe(json::Of<MarketplaceGroupedDlc>) {
  using R = MarketplaceGroupedDlc;
  // Keys are string literals, separate from the member names, so renaming a member leaves the JSON
  // unchanged.
  return json::record<R>("MarketplaceGroupedDlc", json::required("asset_id", &R::asset_id),
                         json::required("title", &R::title), json::required("original_price", &R::original_price),
                         json::required("lowest_listing_price", &R::lowest_listing_price),
                         json::defaulted("currency", &R::currency, default_currency),
                         json::required("lowest_listing_id", &R::lowest_listing_id),
                         json::required("available_copies", &R::available_copies));
}

// Repeats the price and copy fields of MarketplaceGroupedDlc and adds the catalogue details of the
// item, with its DLCs nested inside.
struct MarketplaceGroupedItem {
  std::string asset_id;
  std::string title;
  std::string main_image;
  double original_price = 0;
  double lowest_listing_price = 0;
  std::string currency = default_currency();
  std::string lowest_listing_id;
  std::int32_t available_copies = 0;
  std::int32_t savings_percent = 0;
  std::int32_t positive_count = 0;
  std::int32_t negative_count = 0;
  std::string publisher_id;
  std::string publisher_name;
  std::vector<std::string> tags;
  // Each entry carries its own lowest price, listing id and currency, independent of those of the
  // item.
  std::vector<MarketplaceGroupedDlc> dlcs;
};
constexpr auto json_describe(json::Of<MarketplaceGroupedItem>) {
  using R = MarketplaceGroupedItem;
  // Only currency has a fallback. Tags and dlcs are marked required, so an item with none is
  // described as carrying an empty array, not as lacking the key.
  return json::record<R>(
      "MarketplaceGroupedItem", json::required("asset_id", &R::asset_id), json::required("title", &R::title),
      json::required("main_image", &R::main_image), json::required("original_price", &R::original_price),
      json::required("lowest_listing_price", &R::lowest_listing_price),
      json::defaulted("currency", &R::currency, default_currency),
      json::required("lowest_listing_id", &R::lowest_listing_id),
      json::required("available_copies", &R::available_copies), json::required("savings_percent", &R::savings_percent),
      json::required("positive_count", &R::positive_count), json::required("negative_count", &R::negative_count),
      json::required("publisher_id", &R::publisher_id), json::required("publisher_name", &R::publisher_name),
      json::required("tags", &R::tags), json::required("dlcs", &R::dlcs));
}

// The answer type of the get_marketplace command, passed on whole to its caller.
struct MarketplacePaginatedResponse {
  std::vector<MarketplaceGroupedItem> items;
  std::int32_t total = 0;
  std::int32_t page = 0;
  std::int32_t total_pages = 0;
  // Zero can mean either that nothing is on sale or that the answer left the key out, because the
  // entry is defaulted. The same goes for avg_savings_percent.
  std::int32_t total_listings = 0;
  std::int32_t avg_savings_percent = 0;
};
constexpr auto json_describe(json::Of<MarketplacePaginatedResponse>) {
  using R = MarketplacePaginatedResponse;
  // "totalPages" is camel case while the newer-looking neighbours use underscores. The spellings
  // are the wire format, so they must not be made uniform here alone.
  return json::record<R>("MarketplacePaginatedResponse", json::required("items", &R::items),
                         json::required("total", &R::total), json::required("page", &R::page),
                         json::required("totalPages", &R::total_pages),
                         json::defaulted("total_listings", &R::total_listings)
                             .doc(" Copies on sale across the whole filtered market, not just this page."),
                         json::defaulted("avg_savings_percent", &R::avg_savings_percent)
                             .doc(" Mean discount off retail across the whole filtered market, not just this page."));
}

// ---- the resale listing ----

struct PrepareSellResponse {
  // Goes into the path of the submit request, which is how the signature reaches the right
  // listing.
  std::string listing_id;
  // Sent back beside the signature, so the backend can tell which prepared payload was signed.
  std::string payload_id;
  // The one source for the type check, the consent text and the signature in list_game; all three
  // must keep using the same string.
  std::string payload_hex;
  std::string signed_hex;
  std::string license_id;
  // Kept as text; the listing flow does not parse it or compare it with the clock.
  std::string valid_until;
  std::optional<std::string> display;
  // Being optional, a missing estimate stays distinct from an estimate of 0.
  std::optional<std::int32_t> est_low;
  std::optional<std::int32_t> est_high;
};
constexpr auto json_describe(json::Of<PrepareSellResponse>) {
  using R = PrepareSellResponse;
  // The alias applies to the listing id alone; the other keys are accepted under one spelling.
  return json::record<R>("PrepareSellResponse", json::required("listing_id", &R::listing_id).alias("listingId"),
                         json::required("payload_id", &R::payload_id), json::required("payload_hex", &R::payload_hex),
                         json::required("signed_hex", &R::signed_hex), json::required("license_id", &R::license_id),
                         json::required("valid_until", &R::valid_until), json::defaulted("display", &R::display),
                         json::defaulted("est_low", &R::est_low), json::defaulted("est_high", &R::est_high));
}

// Reads the prepare answer. Its listing id also comes as "listingId"; an
// answer with both keys fails as a duplicate named by "listing_id".
Result<PrepareSellResponse> read_prepare_sell(std::string_view json_text);

// Names the enrolled key that will sign. list_game passes the same id to sign_with_account_key, so
// the prepared payload and the signature refer to one key.
struct PrepareSellBody {
  std::string signer_key_id;
};
constexpr auto json_describe(json::Of<PrepareSellBody>) {
  using R = PrepareSellBody;
  return json::record<R>("PrepareSellBody", json::required("signer_key_id", &R::signer_key_id));
}

// Filled by position in list_game with two strings, so swapping these members would compile and
// send each value under the wrong key. The listing id is not repeated here because the path
// carries it.
struct SubmitMakerSigBody {
  std::string payload_id;
  std::string signature_hex;
};
constexpr auto json_describe(json::Of<SubmitMakerSigBody>) {
  using R = SubmitMakerSigBody;
  return json::record<R>("SubmitMakerSigBody", json::required("payload_id", &R::payload_id),
                         json::required("signature_hex", &R::signature_hex));
}

// ---- the user's own listings ----

struct MarketplacePublisher {
  // A single name, nested as an object under "publisher"; the grouped page instead has flat
  // publisher_id and publisher_name keys.
  std::string name;
};
constexpr auto json_describe(json::Of<MarketplacePublisher>) {
  using R = MarketplacePublisher;
  return json::record<R>("MarketplacePublisher", json::required("name", &R::name));
}

// The game an asset refers to, reduced to id and title. MyListingAsset holds it as an optional.
struct DlcsGame {
  std::string id;
  std::string title;
};
constexpr auto json_describe(json::Of<DlcsGame>) {
  using R = DlcsGame;
  return json::record<R>("DlcsGame", json::required("id", &R::id), json::required("title", &R::title));
}

struct MyListingAsset {
  std::string id;
  std::string title;
  std::string main_image;
  // The ceiling, not the price the listing stands at; that is current_price in MyListing.
  std::int32_t marketplace_price = 0;
  std::int32_t base_us_price = 0;
  MarketplacePublisher publisher;
  // Test it before use: both this and dlc_type may be empty, and nothing here ties the presence of
  // one to the other.
  std::optional<DlcsGame> game;
  std::optional<std::string> dlc_type;
};
constexpr auto json_describe(json::Of<MyListingAsset>) {
  using R = MyListingAsset;
  return json::record<R>("MyListingAsset", json::required("id", &R::id), json::required("title", &R::title),
                         json::required("main_image", &R::main_image),
                         json::required("marketplace_price", &R::marketplace_price),
                         json::required("base_us_price", &R::base_us_price), json::required("publisher", &R::publisher),
                         json::optional("game", &R::game), json::optional("dlc_type", &R::dlc_type));
}

// One entry of the array that get_owner_listings returns. The listing's id is separate from the id
// of the asset inside it.
struct MyListing {
  std::string id;
  std::string date;
  MyListingAsset asset;
  // A value of 0 may stand for a missing key, since the entry is defaulted.
  std::int32_t current_price = 0;
  std::string currency = default_currency();
};
constexpr auto json_describe(json::Of<MyListing>) {
  using R = MyListing;
  return json::record<R>(
      "MyListing", json::required("id", &R::id), json::required("date", &R::date), json::required("asset", &R::asset),
      json::defaulted("current_price", &R::current_price)
          .doc(" Live resale price from pricing-service (centimes). Not `marketplace_price` (ceiling)."),
      json::defaulted("currency", &R::currency, default_currency));
}

// ---- prediction and history ----

struct MarketPlaceGamePrediction {
  // The prices, estimates and fees are integers. Nothing here checks that a low bound is below its
  // high bound.
  std::int32_t current_price = 0;
  std::int32_t estimate_low = 0;
  std::int32_t estimate_high = 0;
  // The one fractional number in this record, so an average such as 2.5 days is kept.
  double avg_days_to_fill = 0;
  // Both times stay as the text the backend sent, so comparing them as times needs parsing first.
  std::string last_computed_at;
  std::string next_compute_at;
  std::int32_t queue_depth = 0;
  std::int32_t estimate_fee_low = 0;
  std::int32_t estimate_fee_high = 0;
};
// All nine keys are marked required; unlike the prepare answer, this record has no fallback for a
// missing estimate.
constexpr auto json_describe(json::Of<MarketPlaceGamePrediction>) {
  using R = MarketPlaceGamePrediction;
  return json::record<R>(
      "MarketPlaceGamePrediction", json::required("current_price", &R::current_price),
      json::required("estimate_low", &R::estimate_low), json::required("estimate_high", &R::estimate_high),
      json::required("avg_days_to_fill", &R::avg_days_to_fill),
      json::required("last_computed_at", &R::last_computed_at), json::required("next_compute_at", &R::next_compute_at),
      json::required("queue_depth", &R::queue_depth), json::required("estimate_fee_low", &R::estimate_fee_low),
      json::required("estimate_fee_high", &R::estimate_fee_high));
}

// One sample of the price history, which get_game_history returns as a list.
struct MarketPlaceGamePoint {
  std::int32_t computed_price = 0;
  std::string computed_at;
};
constexpr auto json_describe(json::Of<MarketPlaceGamePoint>) {
  using R = MarketPlaceGamePoint;
  return json::record<R>("MarketPlaceGamePoint", json::required("computed_price", &R::computed_price),
                         json::required("computed_at", &R::computed_at));
}

}  // namespace pq::marketplace

// The macros stand outside the namespace and take fully qualified names. Each declaration needs
// its matching definition: the first six codecs are defined in records.cpp, the other six in
// records_listings.cpp.
PQ_JSON_DECLARE_CODEC(pq::marketplace::MarketplaceGroupedDlc);
PQ_JSON_DECLARE_CODEC(pq::marketplace::MarketplaceGroupedItem);
PQ_JSON_DECLARE_CODEC(pq::marketplace::MarketplacePaginatedResponse);
PQ_JSON_DECLARE_CODEC(pq::marketplace::PrepareSellResponse);
PQ_JSON_DECLARE_CODEC(pq::marketplace::PrepareSellBody);
PQ_JSON_DECLARE_CODEC(pq::marketplace::SubmitMakerSigBody);
PQ_JSON_DECLARE_CODEC(pq::marketplace::MarketplacePublisher);
PQ_JSON_DECLARE_CODEC(pq::marketplace::DlcsGame);
PQ_JSON_DECLARE_CODEC(pq::marketplace::MyListingAsset);
PQ_JSON_DECLARE_CODEC(pq::marketplace::MyListing);
PQ_JSON_DECLARE_CODEC(pq::marketplace::MarketPlaceGamePrediction);
PQ_JSON_DECLARE_CODEC(pq::marketplace::MarketPlaceGamePoint);
// Shapes cover the ten types that describe answers. PrepareSellBody and SubmitMakerSigBody have
// codecs only, as list_game builds them internally and no command takes or returns them.
PQ_BINDINGS_DECLARE_SHAPE(pq::marketplace::MarketplaceGroupedDlc);
PQ_BINDINGS_DECLARE_SHAPE(pq::marketplace::MarketplaceGroupedItem);
PQ_BINDINGS_DECLARE_SHAPE(pq::marketplace::MarketplacePaginatedResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::marketplace::PrepareSellResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::marketplace::MarketplacePublisher);
PQ_BINDINGS_DECLARE_SHAPE(pq::marketplace::DlcsGame);
PQ_BINDINGS_DECLARE_SHAPE(pq::marketplace::MyListingAsset);
PQ_BINDINGS_DECLARE_SHAPE(pq::marketplace::MyListing);
PQ_BINDINGS_DECLARE_SHAPE(pq::marketplace::MarketPlaceGamePrediction);
PQ_BINDINGS_DECLARE_SHAPE(pq::marketplace::MarketPlaceGamePoint);
