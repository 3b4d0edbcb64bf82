#include "checkout/purchase_commands.hpp"

#include <chrono>
#include <cstddef>

#include "account_crypto/key_store.hpp"
#include "account_crypto/payload_view.hpp"
#include "api/path.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"

namespace pq::checkout::detail {

namespace {

// The card confirmation's own limits: its connection, its whole exchange
// and its answer are bounded more tightly than other requests'.
const api::CallLimits kConfirmLimits{std::chrono::milliseconds(15'000), std::chrono::milliseconds(60'000),
                                     std::size_t(1) << 20};

}  // namespace

// ---- pricing and opening a purchase ----

rt::Task<api::ApiResult<GamePricingResponse>> game_pricing(Features f, std::string game_id) {
  PQ_REQUEST_TRY(auto path, api::api_path("/store/game/{}/pricing", game_id));
  return api::authorized_get<GamePricingResponse>(f->session, std::move(path));
}

rt::Task<api::ApiResult<EditionCheckoutPreviewResponse>> preview_edition(Features f, std::string edition_id,
                                                                         OptionalText promotion_code) {
  const EditionPreviewBody body{std::move(edition_id), std::move(promotion_code)};
  return api::authorized_post<EditionCheckoutPreviewResponse>(f->session, "/store/checkout/edition/preview", body);
}

namespace {

// The items a cart's purchase or its preparation asks for, in its order.
std::vector<std::string> items_of(const BuyBody& body) {
  std::vector<std::string> out;
  for (const auto& a : body.assets) out.push_back(a.id);
  return out;
}

}  // namespace

rt::Task<api::ApiResult<BuyResponse>> checkout_edition(Features f, Guard guard, Consent consent, std::string edition_id,
                                                       OptionalBool use_wallet, OptionalText promotion_code) {
  std::vector<std::string> items{edition_id};
  EditionCheckoutBody body{std::move(edition_id), use_wallet, std::move(promotion_code)};
  co_return co_await post_per_account<BuyResponse>(f, guard, consent, std::move(items), "purchase", "checkout_edition",
                                                   "/store/checkout/edition", std::move(body));
}

rt::Task<api::ApiResult<BuyResponse>> buy_self(Features f, Guard guard, Consent consent, BuyBody assets) {
  std::vector<std::string> items = items_of(assets);
  co_return co_await post_per_account<BuyResponse>(f, guard, consent, std::move(items), "purchase", "buy_self",
                                                   "/store/buy", std::move(assets));
}

// ---- preparing, paying, abandoning ----

namespace {

// The prepared purchase's payloads are the only acquisitions the signing
// dialog admits for it, each named by the name the backend gave its item,
// and its payment waits until every one of them was signed there. A
// preparation that is sent ends the one before it, whatever its answer.
void keep_prepared(SigningConsent& consent, std::vector<std::string> items,
                   const api::ApiResult<PrepareAssetsResponse>& prepared) {
  if (!prepared.ok()) return;
  account_keys::PreparedPurchase purchase;
  purchase.transaction = prepared->payment_transaction_id;
  for (const auto& p : prepared->payloads) purchase.payload_hex.push_back(p.payload_hex);
  for (const auto& a : prepared->assets) purchase.names.emplace_back(a.id, a.title);
  purchase.items = std::move(items);
  consent.prepared(purchase);
}

}  // namespace

rt::Task<api::ApiResult<PrepareAssetsResponse>> prepare_assets(Features f, Consent consent, BuyBody assets) {
  consent->preparing();
  auto prepared = co_await api::authorized_post<PrepareAssetsResponse>(f->session, "/store/prepare-assets", assets);
  keep_prepared(*consent, items_of(assets), prepared);
  co_return prepared;
}

rt::Task<api::ApiResult<PrepareAssetsResponse>> prepare_edition(Features f, Consent consent, std::string edition_id) {
  std::vector<std::string> items{edition_id};
  const EditionIdBody body{std::move(edition_id)};
  consent->preparing();
  auto prepared =
      co_await api::authorized_post<PrepareAssetsResponse>(f->session, "/store/checkout/edition/prepare", body);
  keep_prepared(*consent, std::move(items), prepared);
  co_return prepared;
}

namespace {

// A 409 that names a region mismatch, in its error (first) or its status,
// is an answer; every other answer is read as the road reads any other.
api::ApiResult<ConfirmStorePaymentResponse> read_confirmation(Features f, std::string path, api::RawApiResponse raw) {
  if (raw.status == 409) {
    auto read = json::from_text<ConfirmStorePaymentResponse>(api::answer_json_text(raw.body));
    if (read.ok() && (read->error == "region_mismatch" || read->status == "region_mismatch")) {
      ConfirmStorePaymentResponse refused;
      refused.status = "region_mismatch";
      refused.expected_country = read->expected_country;
      refused.card_country = read->card_country;
      refused.message = read->message ? read->message : read->error;
      refused.error = "region_mismatch";
      return refused;
    }
  }
  return api::decode_api_answer<ConfirmStorePaymentResponse>("POST", path, std::move(raw),
                                                             f->session.backend().api_errors());
}

rt::Task<api::ApiResult<ConfirmStorePaymentResponse>> send_confirmation(Features f, Consent consent,
                                                                        ConfirmStorePaymentBody body) {
  auto given = consent->may_pay(body.payment_transaction_id, Paying::CardConfirmation);
  if (!given.ok()) co_return make_err(api::Error::local(std::move(given).error()));
  const std::string path = "/store/confirm-payment";
  PQ_CO_TRY(auto encoded, api::local_result(api::serialize_request_body(body)));
  auto exchange = api::authorized_exchange(f->session, "POST", path, std::move(encoded), kConfirmLimits);
  PQ_CO_TRY(auto raw, co_await std::move(exchange));
  co_return read_confirmation(f, path, std::move(raw));
}

}  // namespace

FindOut<ConfirmStorePaymentResponse> confirmation_found(Features f, std::string transaction) {
  ConfirmStorePaymentResponse succeeded;
  succeeded.status = "succeeded";
  return by_transaction(f, std::move(transaction), succeeded, true);
}

namespace {

// The items a card confirmation's hold blocks: what its transaction buys, read
// just before it is sent (every store item when that cannot be read).
struct ItemsBefore {
  std::vector<std::string> items;
};

rt::Task<api::ApiStatus> read_items(Features f, std::string transaction, std::shared_ptr<ItemsBefore> before) {
  auto read = purchase_items(f, std::move(transaction));
  before->items = co_await std::move(read);
  co_return api::ApiStatus{};
}

}  // namespace

// A card payment is confirmed, then completed (by execute_purchase, or by
// the backend on its own): a confirmation whose answer was lost went
// through once its purchase is listed; until then it is not known.
rt::Task<api::ApiResult<ConfirmStorePaymentResponse>> confirm_store_payment(Features f, Guard guard, Consent consent,
                                                                            std::string payment_transaction_id,
                                                                            std::string confirmation_token) {
  ConfirmStorePaymentBody body{payment_transaction_id, std::move(confirmation_token)};
  // The token's text never reaches a log; it is compared only to join an
  // equal call.
  std::string call = "confirm_store_payment " + json::to_text(body);
  std::function<rt::Task<api::ApiResult<ConfirmStorePaymentResponse>>()> send = [f, consent, body]() {
    return send_confirmation(f, consent, body);
  };
  auto items = std::make_shared<ItemsBefore>();
  Before read_before = [f, payment_transaction_id, items]() { return read_items(f, payment_transaction_id, items); };
  Note note = [payment_transaction_id, items]() -> std::optional<api::HeldNote> {
    return api::HeldNote{"confirm_store_payment", transaction_params(payment_transaction_id), items->items};
  };
  auto task = guard->pay_once<ConfirmStorePaymentResponse>(
      payment_key(payment_transaction_id), std::move(call), std::string(kPaymentBusy), std::move(send),
      confirmation_found(f, payment_transaction_id), std::move(read_before), std::move(note));
  auto confirmed = co_await std::move(task);
  if (confirmed.ok() && (confirmed->status == "succeeded" || confirmed->status == "processing"))
    consent->paid(payment_transaction_id, Paying::CardConfirmation);
  co_return confirmed;
}

rt::Task<api::ApiResult<StatusResponse>> execute_purchase(Features f, Guard guard, Consent consent,
                                                          std::string payment_transaction_id,
                                                          OptionalText payment_provider_id) {
  ExecutePurchaseBody body{payment_transaction_id, std::move(payment_provider_id)};
  const StatusResponse completed{"completed"};
  auto task =
      pay<StatusResponse>(f, guard, payment_key(payment_transaction_id), "execute_purchase", "/store/execute-purchase",
                          std::move(body), by_transaction(f, payment_transaction_id, completed),
                          note_of("execute_purchase", transaction_params(payment_transaction_id)), {}, {},
                          signed_for(consent, payment_transaction_id, Paying::CardCompletion));
  auto completed_now = co_await std::move(task);
  if (completed_now.ok()) consent->paid(payment_transaction_id, Paying::CardCompletion);
  co_return completed_now;
}

// Opens the wallet key on the key commands' line, so a PIN attempt never
// overlaps another key command's.
rt::Task<Result<std::string>> local_public_key(Features f, Keys keys,
                                               std::shared_ptr<account_keys::KeyCommandLine> line, std::string pin) {
  PQ_CO_TRY(auto account, account_crypto::current_account_id(f->session.account_id()));
  auto unlock = [keys, account, pin]() { return keys->unlock_wallet_address(account, pin); };
  try {
    co_return co_await rt::run_serial(*line, std::move(unlock));
  } catch (const std::exception& e) {
    co_return make_err(std::string("The background task failed: ") + e.what());
  }
}

}  // namespace pq::checkout::detail
