#pragma once
// Store purchases whose card confirmation (or wallet payment) lost its
// answer: what the backend's purchase list tells of them, the page's view of
// the held ones, and giving one up.
//
// The purchase list (GET "/support/me/purchases") names each purchase by its
// payment transaction: a paid one with the time it was paid, one still open
// (opened, not paid yet) without it, with the items it buys. A transaction it
// does not list is not open any more and was not paid (given up, deleted, or
// replaced by a later opening).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/error.hpp"
#include "api/feature_context.hpp"
#include "api/in_flight.hpp"
#include "bindings/describe.hpp"
#include "ipc/dispatcher.hpp"
#include "json/codec.hpp"
#include "runtime/task.hpp"

namespace pq::checkout {

struct ListedPurchaseLine {
  std::string asset_id;
  std::string title;
};

struct ListedPurchase {
  std::string payment_transaction_id;
  std::optional<std::string> paid_at;
  std::int64_t amount = 0;
  std::string currency;
  std::vector<ListedPurchaseLine> lines;
};

struct ListedPurchases {
  std::vector<ListedPurchase> purchases;
};

// A held purchase as the page shows it: its transaction, what it buys and
// costs (when the backend's list names them), and where it stands: "held"
// (not known yet), or, once in the call that found it out, "paid" or
// "not_paid" (the hold ended).
struct HeldPurchase {
  std::string payment_transaction_id;
  std::string state;
  std::vector<std::string> titles;
  std::optional<std::int64_t> amount;
  std::optional<std::string> currency;
};

// Where the backend's list has `transaction`: paid, still open, or not
// listed (not open any more and not paid).
enum class Listed { Paid, Open, Absent };
rt::Task<api::ApiResult<Listed>> listed_state(std::shared_ptr<api::FeatureContext> f, std::string transaction);

// The store items a transaction buys, as hold items (api::store_item): its
// lines in the backend's list; api::kAnyStoreItem when the list cannot tell.
rt::Task<std::vector<std::string>> purchase_items(std::shared_ptr<api::FeatureContext> f, std::string transaction);

// get_held_purchases (asks the reads about each held purchase first, so it
// is also the page's "Check again") and delete_payment_transaction (the
// page's "Give up this purchase": once the backend answers "deleted", a held
// purchase it no longer lists as open ends as not paid).
void register_held_purchase_commands(ipc::CommandTable& table);

}  // namespace pq::checkout

namespace pq::checkout {
constexpr auto json_describe(json::Of<ListedPurchaseLine>) {
  using R = ListedPurchaseLine;
  return json::record<R>("ListedPurchaseLine", json::required("asset_id", &R::asset_id),
                         json::defaulted("title", &R::title));
}
constexpr auto json_describe(json::Of<ListedPurchase>) {
  using R = ListedPurchase;
  return json::record<R>("ListedPurchase", json::required("payment_transaction_id", &R::payment_transaction_id),
                         json::defaulted("paid_at", &R::paid_at), json::defaulted("amount", &R::amount),
                         json::defaulted("currency", &R::currency), json::defaulted("lines", &R::lines));
}
constexpr auto json_describe(json::Of<ListedPurchases>) {
  using R = ListedPurchases;
  return json::record<R>("ListedPurchases", json::required("purchases", &R::purchases));
}
constexpr auto json_describe(json::Of<HeldPurchase>) {
  using R = HeldPurchase;
  return json::record<R>("HeldPurchase", json::required("payment_transaction_id", &R::payment_transaction_id),
                         json::required("state", &R::state), json::required("titles", &R::titles),
                         json::defaulted("amount", &R::amount), json::defaulted("currency", &R::currency));
}
}  // namespace pq::checkout

PQ_JSON_DECLARE_CODEC(pq::checkout::ListedPurchaseLine);
PQ_JSON_DECLARE_CODEC(pq::checkout::ListedPurchase);
PQ_JSON_DECLARE_CODEC(pq::checkout::ListedPurchases);
PQ_JSON_DECLARE_CODEC(pq::checkout::HeldPurchase);
PQ_BINDINGS_DECLARE_SHAPE(pq::checkout::HeldPurchase);
