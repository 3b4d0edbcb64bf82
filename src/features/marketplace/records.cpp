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
  // A key given twice under its two spellings is named by the reader as
  // declared ("listing_id"), whichever came second.
  return json::from_text<PrepareSellResponse>(json_text);
}

}  // namespace pq::marketplace
