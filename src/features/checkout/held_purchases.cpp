#include "checkout/held_purchases.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include "api/request.hpp"
#include "core/try.hpp"
#include "store/records.hpp"

PQ_JSON_DEFINE_CODEC(pq::checkout::ListedPurchaseLine);
PQ_JSON_DEFINE_CODEC(pq::checkout::ListedPurchase);
PQ_JSON_DEFINE_CODEC(pq::checkout::ListedPurchases);
PQ_JSON_DEFINE_CODEC(pq::checkout::HeldPurchase);
PQ_BINDINGS_DEFINE_SHAPE(pq::checkout::HeldPurchase);

namespace pq::checkout {

using namespace ipc;

namespace {

using Features = std::shared_ptr<api::FeatureContext>;
using Guard = std::shared_ptr<api::InFlightGuard>;
using store::StatusResponse;

constexpr std::string_view kListPath = "/support/me/purchases";

rt::Task<api::ApiResult<ListedPurchases>> read_list(Features f) {
  return api::authorized_get<ListedPurchases>(f->session, std::string(kListPath));
}

// The transactions of the held store payments, each once, in the order held.
std::vector<std::string> held_transactions(api::InFlightGuard& guard) {
  std::vector<std::string> out;
  for (const api::HeldNote& note : guard.held_notes()) {
    auto transaction = json::text_member(&note.params, "transaction");
    if (transaction && std::find(out.begin(), out.end(), *transaction) == out.end()) out.push_back(*transaction);
  }
  return out;
}

std::string_view state_of(api::HeldEnd end) {
  switch (end) {
    case api::HeldEnd::Made:
      return "paid";
    case api::HeldEnd::NotMade:
      return "not_paid";
    default:
      return "held";
  }
}

// Asks the reads about each held store payment, then names what each buys
// from one read of the list (a list that cannot be read names nothing).
rt::Task<api::ApiResult<std::vector<HeldPurchase>>> get_held_purchases(Features f, Guard guard) {
  std::vector<HeldPurchase> out;
  for (const std::string& transaction : held_transactions(*guard)) {
    auto asked = guard->ask_held<json::Value>("payment:" + transaction);
    const api::HeldEnd end = co_await std::move(asked);
    if (end == api::HeldEnd::None) continue;
    HeldPurchase held;
    held.payment_transaction_id = transaction;
    held.state = std::string(state_of(end));
    out.push_back(std::move(held));
  }
  if (out.empty()) co_return out;
  auto read = read_list(f);
  auto list = co_await std::move(read);
  if (!list.ok()) co_return out;
  for (HeldPurchase& held : out)
    for (const ListedPurchase& p : list->purchases) {
      if (p.payment_transaction_id != held.payment_transaction_id) continue;
      for (const ListedPurchaseLine& line : p.lines)
        held.titles.push_back(line.title.empty() ? line.asset_id : line.title);
      held.amount = p.amount;
      if (!p.currency.empty()) held.currency = p.currency;
    }
  co_return out;
}

// Abandons the open transaction. Once the backend answers "deleted", each
// held purchase is asked about at once: the one deleted is no longer listed
// as open, and its hold ends as not paid; one the backend still lists (it
// deleted another) stays held.
rt::Task<api::ApiResult<StatusResponse>> delete_payment_transaction(Features f, Guard guard) {
  auto sent = api::authorized_delete<StatusResponse>(f->session, "/store/payment-transaction");
  api::ApiResult<StatusResponse> answer = co_await std::move(sent);
  if (!answer.ok() || answer->status != "deleted") co_return answer;
  for (const std::string& transaction : held_transactions(*guard)) {
    auto asked = guard->ask_held<json::Value>("payment:" + transaction);
    co_await std::move(asked);
  }
  co_return answer;
}

}  // namespace

rt::Task<api::ApiResult<Listed>> listed_state(Features f, std::string transaction) {
  PQ_CO_TRY(auto list, co_await read_list(f));
  for (const ListedPurchase& p : list.purchases)
    if (p.payment_transaction_id == transaction) co_return p.paid_at ? Listed::Paid : Listed::Open;
  co_return Listed::Absent;
}

rt::Task<std::vector<std::string>> purchase_items(Features f, std::string transaction) {
  auto read = read_list(f);
  auto list = co_await std::move(read);
  std::vector<std::string> items;
  if (list.ok())
    for (const ListedPurchase& p : list->purchases)
      if (p.payment_transaction_id == transaction)
        for (const ListedPurchaseLine& line : p.lines) items.push_back(api::store_item(line.asset_id));
  if (items.empty()) items.emplace_back(api::kAnyStoreItem);
  co_return items;
}

void register_held_purchase_commands(ipc::CommandTable& table) {
  const SharedState<api::FeatureContext> features{"features"};
  const SharedState<api::InFlightGuard> guard{"in_flight"};
  table.add_async("delete_payment_transaction", &delete_payment_transaction, features, guard);
  table.add_async("get_held_purchases", &get_held_purchases, features, guard)
      .doc(" The store purchases whose payment's outcome is not known yet, asked about again first.");
}

}  // namespace pq::checkout
