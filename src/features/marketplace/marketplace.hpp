#pragma once
// How the marketplace reaches the backend: the page query, and listing an
// owned game or DLC for resale in one step (prepare, the user's consent,
// local signing, submit).
#include <cstdint>
#include <optional>
#include <string>

#include "account_crypto/key_store.hpp"
#include "account_keys/signing_consent.hpp"
#include "api/feature_context.hpp"
#include "api/request.hpp"
#include "runtime/task.hpp"

namespace pq::marketplace {

struct MarketplaceQuery {
  std::int32_t page = 1;
  std::int32_t limit = 10;
  std::optional<std::string> tags;
  std::optional<double> price_min;
  std::optional<double> price_max;
  std::optional<std::string> search;
  std::optional<std::string> sort_by;
  std::optional<std::string> kind;  // exactly "all" adds no filter
};

// "/store/marketplace?page=..&limit=.." with the present filters in a fixed
// order; texts percent-encoded, price bounds in plain decimal.
std::string marketplace_path(const MarketplaceQuery& query);

// The refusal when the backend prepared anything but a resale order.
inline constexpr std::string_view kNotAResaleOrder = "Signing error: Prepared payload is not a resale order";

// Prepares the listing with this device's enrolled key, shows the resale
// order's own description for the user's "Sign", signs it and submits the
// signature. Nothing is submitted when the payload is not a resale order,
// when the user declines or when signing fails.
rt::Task<api::ApiStatus> list_game(api::FeatureContext& context, account_crypto::AccountKeys& keys,
                                   account_keys::SigningConsent& consent, std::string asset_id, std::string pin);

}  // namespace pq::marketplace
