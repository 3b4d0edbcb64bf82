// The codecs and catalogue shapes of the listing page and the prepare answer.
#include "marketplace/records.hpp"

PQ_JSON_DEFINE_CODEC(pq::marketplace::MarketplaceGroupedDlc);
PQ_JSON_DEFINE_CODEC(pq::marketplace::MarketplaceGroupedItem);
PQ_JSON_DEFINE_CODEC(pq::marketplace::MarketplacePaginatedResponse);
PQ_JSON_DEFINE_CODEC(pq::marketplace::PrepareSellResponse);
PQ_JSON_DEFINE_CODEC(pq::marketplace::PrepareSellBody);
PQ_JSON_DEFINE_CODEC(pq::marketplace::SubmitMakerSigBody);
PQ_BINDINGS_DEFINE_SHAPE(pq::marketplace::MarketplaceGroupedDlc);
PQ_BINDINGS_DEFINE_SHAPE(pq::marketplace::MarketplaceGroupedItem);
PQ_BINDINGS_DEFINE_SHAPE(pq::marketplace::MarketplacePaginatedResponse);
PQ_BINDINGS_DEFINE_SHAPE(pq::marketplace::PrepareSellResponse);

namespace pq::marketplace {

Result<PrepareSellResponse> read_prepare_sell(std::string_view json_text) {
  auto read = json::from_text<PrepareSellResponse>(json_text);
  if (read.ok()) return read;
  // The reader names the key it met second; both name the one field.
  constexpr std::string_view kSecondKey = "duplicate field `listingId`";
  std::string text = std::move(read).error();
  if (text.rfind(kSecondKey, 0) == 0) text = "duplicate field `listing_id`" + text.substr(kSecondKey.size());
  return make_err(std::move(text));
}

}  // namespace pq::marketplace
