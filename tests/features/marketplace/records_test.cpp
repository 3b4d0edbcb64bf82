// The marketplace's records read exactly and reach the page with every key:
// defaults of absent keys only, the one camelCase key, the prepare answer's
// second key for the listing id, array forms and the failure texts.
#include "marketplace/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pq::marketplace {
namespace {

struct Case {
  std::string input, expected;  // expected: the written record, or "error: " + the text's start
};

template <class T>
Result<T> read(std::string_view text) {
  if constexpr (std::is_same_v<T, PrepareSellResponse>) {
    return read_prepare_sell(text);
  } else {
    return json::from_text<T>(text);
  }
}

template <class T>
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto r = read<T>(c.input);
    const std::string got = r.ok() ? json::to_text(*r) : "error: " + r.error();
    if (c.expected.rfind("error: ", 0) == 0) {
      EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.input << " -> " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.input;
    }
  }
}

const std::string kDlc = R"({"asset_id":"d","title":"D","original_price":500,"lowest_listing_price":250.5,)"
                         R"("lowest_listing_id":"l2","available_copies":1})";
const std::string kDlcOut = R"({"asset_id":"d","title":"D","original_price":500.0,"lowest_listing_price":250.5,)"
                            R"("currency":"usd","lowest_listing_id":"l2","available_copies":1})";

std::string item(const std::string& extra = "", const std::string& dlcs = "[]") {
  return R"({"asset_id":"a","title":"T","main_image":"m","original_price":1999,"lowest_listing_price":999,)"
         R"("lowest_listing_id":"l","available_copies":3,"savings_percent":50,"positive_count":1,)"
         R"("negative_count":0,"publisher_id":"p","publisher_name":"P","tags":["RPG"],"dlcs":)" +
         dlcs + extra + "}";
}
std::string item_out(const std::string& currency = "usd", const std::string& dlcs = "[]") {
  return R"({"asset_id":"a","title":"T","main_image":"m","original_price":1999.0,"lowest_listing_price":999.0,)"
         R"("currency":")" +
         currency +
         R"(","lowest_listing_id":"l","available_copies":3,"savings_percent":50,"positive_count":1,)"
         R"("negative_count":0,"publisher_id":"p","publisher_name":"P","tags":["RPG"],"dlcs":)" +
         dlcs + "}";
}

TEST(MarketplaceRecords, ListingPages) {
  check<MarketplacePaginatedResponse>({
      {R"({"items":[)" + item("", "[" + kDlc + "]") + R"(],"total":1,"page":1,"totalPages":1})",
       R"({"items":[)" + item_out("usd", "[" + kDlcOut + "]") +
           R"(],"total":1,"page":1,"totalPages":1,"total_listings":0,"avg_savings_percent":0})"},
      {R"({"items":[)" + item(R"(,"currency":"eur")") + R"(],"total":1,"page":1,"totalPages":1,"x":{"y":[1]}})",
       R"({"items":[)" + item_out("eur") +
           R"(],"total":1,"page":1,"totalPages":1,"total_listings":0,"avg_savings_percent":0})"},
      {R"([[],0,1,0])", R"({"items":[],"total":0,"page":1,"totalPages":0,"total_listings":0,"avg_savings_percent":0})"},
      {R"({"items":[],"total":0,"page":1,"total_pages":1})", "error: missing field `totalPages`"},
      {R"({"items":[)" + item(R"(,"currency":null)") + R"(],"total":1,"page":1,"totalPages":1})",
       "error: invalid type: null, expected a string"},
      {R"({"items":[)" + item(R"(,"savings_percent":12.5)") + R"(],"total":1,"page":1,"totalPages":1})",
       "error: duplicate field `savings_percent`"},
      {R"({"items":[],"total":2147483648,"page":1,"totalPages":1})", "error: invalid value: integer `2147483648`"},
      {R"({"items":[],"total":1.0,"page":1,"totalPages":1})", "error: invalid type: floating point `1.0`"},
      {R"({"items":[],"total":0,"page":1,"totalPages":1} x)", "error: trailing characters"},
      {"null", "error: invalid type: null, expected struct MarketplacePaginatedResponse"},
      {R"([[],0,1])", "error: invalid length 3, expected struct MarketplacePaginatedResponse with 6 elements"},
  });
}

TEST(MarketplaceRecords, PrepareAnswerTakesEitherListingKey) {
  const std::string rest =
      R"("payload_id":"p","payload_hex":"00","signed_hex":"s","license_id":"li","valid_until":"v")";
  const std::string out = R"({"listing_id":"L","payload_id":"p","payload_hex":"00","signed_hex":"s",)"
                          R"("license_id":"li","valid_until":"v","display":null,"est_low":null,"est_high":-5})";
  check<PrepareSellResponse>({
      {R"({"listing_id":"L",)" + rest + R"(,"est_high":-5})", out},
      {R"({"listingId":"L",)" + rest + R"(,"est_high":-5,"est_low":null})", out},
      {R"({"listing_id":"L","listingId":"M",)" + rest + "}", "error: duplicate field `listing_id`"},
      {R"({"listingId":"M",)" + rest + R"(,"listing_id":"L"})", "error: duplicate field `listing_id`"},
      {R"({"listing_id":"L","payload_id":"p","payload_hex":"00","signed_hex":"s","license_id":"li"})",
       "error: missing field `valid_until`"},
      {R"({"listing_id":"L",)" + rest + R"(,"est_low":3.0})", "error: invalid type: floating point `3.0`"},
      {R"(["L","p","00","s","li","v"])", R"({"listing_id":"L","payload_id":"p","payload_hex":"00","signed_hex":"s",)"
                                         R"("license_id":"li","valid_until":"v","display":null,"est_low":null,)"
                                         R"("est_high":null})"},
      {R"(["L","p","00","s","li"])", "error: invalid length 5, expected struct PrepareSellResponse with 9 elements"},
  });
}

TEST(MarketplaceRecords, OwnListings) {
  const std::string asset = R"({"id":"a","title":"T","main_image":"m","marketplace_price":1999,"base_us_price":2999,)"
                            R"("publisher":{"name":"P"}})";
  const std::string asset_out = R"({"id":"a","title":"T","main_image":"m","marketplace_price":1999,)"
                                R"("base_us_price":2999,"publisher":{"name":"P"},"game":null,"dlc_type":null})";
  check<MyListing>({
      {R"({"id":"l","date":"d","asset":)" + asset + "}",
       R"({"id":"l","date":"d","asset":)" + asset_out + R"(,"current_price":0,"currency":"usd"})"},
      {R"(["l","d",["a","T","m",-1,0,["P"],["g","G"],"expansion"]])",
       R"({"id":"l","date":"d","asset":{"id":"a","title":"T","main_image":"m","marketplace_price":-1,)"
       R"("base_us_price":0,"publisher":{"name":"P"},"game":{"id":"g","title":"G"},"dlc_type":"expansion"},)"
       R"("current_price":0,"currency":"usd"})"},
      {R"({"id":"l","date":"d","asset":)" + asset + R"(,"current_price":null})",
       "error: invalid type: null, expected i32"},
      {R"({"id":"l","date":"d","asset":{"id":"a","title":"T","main_image":"m","marketplace_price":1,)"
       R"("base_us_price":1,"publisher":{}}})",
       "error: missing field `name`"},
      {R"({"id":"l","date":"d","asset":{"id":"a","title":"T","main_image":"m","marketplace_price":1,)"
       R"("base_us_price":1,"publisher":null}})",
       "error: invalid type: null, expected struct MarketplacePublisher"},
      {R"(["l","d"])", "error: invalid length 2, expected struct MyListing with 5 elements"},
      {R"(["l","d",["a","T","m",1,1,["P"]]])",
       "error: invalid length 6, expected struct MyListingAsset with 8 elements"},
  });
}

TEST(MarketplaceRecords, PredictionAndHistory) {
  check<MarketPlaceGamePrediction>({
      {R"({"current_price":-1,"estimate_low":1,"estimate_high":2,"avg_days_to_fill":4,"last_computed_at":"a",)"
       R"("next_compute_at":"b","queue_depth":0,"estimate_fee_low":3,"estimate_fee_high":4})",
       R"({"current_price":-1,"estimate_low":1,"estimate_high":2,"avg_days_to_fill":4.0,"last_computed_at":"a",)"
       R"("next_compute_at":"b","queue_depth":0,"estimate_fee_low":3,"estimate_fee_high":4})"},
      {R"({"current_price":1,"estimate_low":1,"estimate_high":2,"avg_days_to_fill":0.5,"last_computed_at":"a",)"
       R"("queue_depth":0,"estimate_fee_low":3,"estimate_fee_high":4})",
       "error: missing field `next_compute_at`"},
      {R"({"current_price":1999.5})", "error: invalid type: floating point `1999.5`"},
      {R"({"Current_price":1,"estimate_low":1,"estimate_high":2,"avg_days_to_fill":0.5,"last_computed_at":"a",)"
       R"("next_compute_at":"b","queue_depth":0,"estimate_fee_low":3,"estimate_fee_high":4})",
       "error: missing field `current_price`"},
  });
  check<MarketPlaceGamePoint>({
      {R"([5,"t"])", R"({"computed_price":5,"computed_at":"t"})"},
      {R"([5])", "error: invalid length 1, expected struct MarketPlaceGamePoint with 2 elements"},
  });
}

}  // namespace
}  // namespace pq::marketplace
