#include "checkout/checkout_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account_crypto/key_store.hpp"
#include "account_crypto/payload_view.hpp"
#include "account_keys/key_command_line.hpp"
#include "account_keys/signing_consent.hpp"
#include "api/decode.hpp"
#include "api/feature_context.hpp"
#include "api/in_flight.hpp"
#include "api/path.hpp"
#include "api/request.hpp"
#include "checkout/change_consent.hpp"
#include "checkout/held_purchases.hpp"
#include "checkout/plan_records.hpp"
#include "checkout/records.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/try.hpp"
#include "runtime/blocking_job.hpp"
#include "runtime/runtime.hpp"
#include "store/records.hpp"

namespace pq::checkout {

using namespace ipc;

namespace {

using Features = std::shared_ptr<api::FeatureContext>;
using Guard = std::shared_ptr<api::InFlightGuard>;
using Keys = std::shared_ptr<account_crypto::AccountKeys>;
using account_keys::SigningConsent;
using Consent = std::shared_ptr<SigningConsent>;
using Changes = std::shared_ptr<ChangeConsent>;
using store::StatusResponse;
using OptionalText = std::optional<std::string>;
using OptionalBool = std::optional<bool>;

constexpr std::string_view kPaymentBusy = "A payment for this purchase is already being processed.";
constexpr std::string_view kPurchaseBusy = "A purchase is already being started.";
constexpr std::string_view kOpeningLost =
    "The purchase could not be started: its answer was lost. Nothing was paid; it can be started again.";

// The card confirmation's own limits: its connection, its whole exchange
// and its answer are bounded more tightly than other requests'.
const api::CallLimits kConfirmLimits{std::chrono::milliseconds(15'000), std::chrono::milliseconds(60'000),
                                     std::size_t(1) << 20};

// The coroutines take everything by value: the dispatcher's arguments are
// gone once the first await suspends. Request bodies are named locals, and
// tasks are made before they are awaited (the compiler mishandles closures
// that are temporaries inside a co_await expression).

// ---- one call at a time ----

// Runs `start` under `key`; the call's text is the command and its body, so
// only an equal call joins.
template <class T>
rt::Task<api::ApiResult<T>> guarded(Guard guard, std::string key, std::string call, std::string_view busy,
                                    std::function<rt::Task<api::ApiResult<T>>()> start) {
  auto task = guard->run<T>(std::move(key), std::move(call), std::string(busy), std::move(start));
  co_return co_await std::move(task);
}

// A payment's key: its transaction (or provider payment) id.
std::string payment_key(std::string_view id) { return "payment:" + std::string(id); }

// A purchase's payment goes out only with the user's consent in this run:
// the purchase open now, every item it opened with prepared, every payload
// of that preparation signed through the native dialog, at amounts adding up
// to what it charges. It is asked just before the request is sent, so
// finding out a held payment's outcome still needs none.
using Consented = std::function<Status()>;
using account_keys::Paying;

Consented signed_for(Consent consent, std::string transaction, Paying way) {
  return [consent, transaction, way]() { return consent->may_pay(transaction, way); };
}

template <class T, class B>
rt::Task<api::ApiResult<T>> send_payment(Features f, std::string path, B body, api::CallLimits limits,
                                         Consented consented) {
  if (consented) {
    auto given = consented();
    if (!given.ok()) co_return make_err(api::Error::local(std::move(given).error()));
  }
  PQ_CO_TRY(auto encoded, api::local_result(api::serialize_request_body(body)));
  auto exchange = api::authorized_exchange(f->session, "POST", path, std::move(encoded), limits);
  PQ_CO_TRY(auto raw, co_await std::move(exchange));
  co_return api::decode_api_answer<T>("POST", path, std::move(raw), f->session.backend().api_errors());
}

// ---- what the backend's reads tell of a lost answer ----

template <class T>
using Finding = api::InFlightGuard::Finding<T>;
template <class T>
using FindOut = std::function<rt::Task<Finding<T>>()>;
using Before = api::InFlightGuard::Before;
using Note = std::function<std::optional<api::HeldNote>()>;

// What the disk keeps of a held payment of `command`: what its reads compare
// with, and the items the hold blocks beside its key.
Note note_of(std::string command, json::Value params, std::vector<std::string> items = {}) {
  return [command = std::move(command), params = std::move(params),
          items = std::move(items)]() -> std::optional<api::HeldNote> {
    return api::HeldNote{command, params, items};
  };
}

json::Value transaction_params(const std::string& transaction) {
  json::Value params{json::Object{}};
  params["transaction"] = json::Value(transaction);
  return params;
}

// `answer` when the backend's purchase list shows the transaction paid
// (held_purchases.hpp); when it does not, the payment was not carried out,
// unless `open_tells_nothing` (a card payment the backend completes later on
// its own) and the transaction is still listed as open: then still unknown.
// A transaction no longer listed was not paid and cannot be any more.
template <class T>
rt::Task<Finding<T>> paid_as(Features f, std::string transaction, T answer, bool open_tells_nothing) {
  PQ_CO_TRY(Listed listed, co_await listed_state(f, transaction));
  if (listed == Listed::Paid) co_return std::optional<T>(std::move(answer));
  if (listed == Listed::Open && open_tells_nothing)
    co_return make_err(api::Error::local(std::string(api::kOutcomeUnknown)));
  co_return std::optional<T>();
}

template <class T>
FindOut<T> by_transaction(Features f, std::string transaction, T answer, bool open_tells_nothing = false) {
  return
      [f, transaction, answer, open_tells_nothing]() { return paid_as<T>(f, transaction, answer, open_tells_nothing); };
}

// A payment of `path` with `body`, sent at most once under `key`; when its
// answer is lost `find_out` reads whether it was carried out (the guard's
// pay_once).
template <class T, class B>
rt::Task<api::ApiResult<T>> pay(Features f, Guard guard, std::string key, std::string command, std::string path, B body,
                                FindOut<T> find_out, Note note, Before before = {}, api::CallLimits limits = {},
                                Consented consented = {}) {
  std::string call = command + " " + json::to_text(body);
  std::function<rt::Task<api::ApiResult<T>>()> send = [f, path, body, limits, consented]() {
    return send_payment<T>(f, path, body, limits, consented);
  };
  auto task = guard->pay_once<T>(std::move(key), std::move(call), std::string(kPaymentBusy), std::move(send),
                                 std::move(find_out), std::move(before), std::move(note));
  co_return co_await std::move(task);
}

// Opening a payment: one at a time per account. The guard belongs to the
// signed-in user, so a session that does not name its account yet is still
// guarded (under the empty name); without a session the request road answers
// as always ("User not authenticated").
// Opening a purchase pays nothing, but none opens while a payment of the
// same items has an unknown outcome (other purchases open); a lost answer is
// told as what it is. The opening ends the purchase open before it, and its
// answer is the purchase open now: what it charges, for the items it was
// asked for.
// The items a hold of an opening's payment would block.
std::vector<std::string> held_items_of(const BuyBody& body) {
  std::vector<std::string> out;
  for (const auto& a : body.assets) out.push_back(api::store_item(a.id));
  return out;
}
std::vector<std::string> held_items_of(const EditionCheckoutBody& body) { return {api::store_item(body.edition_id)}; }

template <class T, class B>
rt::Task<api::ApiResult<T>> open_purchase(Guard guard, Features f, Consent consent, std::vector<std::string> items,
                                          std::string path, B body) {
  auto settled = guard->settle_blocking(held_items_of(body));
  if (!co_await std::move(settled)) co_return make_err(api::Error::local(std::string(api::kHeldElsewhere)));
  consent->opening();
  auto sent = api::authorized_post<T>(f->session, path, body);
  api::ApiResult<T> answer = co_await std::move(sent);
  if (!answer.ok() && answer.error().may_have_taken_effect() && answer.error().kind() != api::ErrorKind::Decode)
    co_return make_err(std::move(answer).error().with_text(std::string(kOpeningLost)));
  if (answer.ok())
    consent->opened({answer->payment_transaction_id, std::move(items), answer->gross_amount, answer->wallet_amount,
                     answer->stripe_amount, answer->list_amount, answer->discount_amount, answer->currency});
  co_return answer;
}

template <class T, class B>
rt::Task<api::ApiResult<T>> post_per_account(Features f, Guard guard, Consent consent, std::vector<std::string> items,
                                             std::string scope, std::string command, std::string path, B body) {
  const std::string account = f->session.account_id().value_or("");
  std::string call = command + " " + json::to_text(body);
  std::function<rt::Task<api::ApiResult<T>>()> start = [guard, f, consent, items, path, body]() {
    return open_purchase<T>(guard, f, consent, items, path, body);
  };
  auto task = guarded<T>(guard, scope + ":" + account, std::move(call), kPurchaseBusy, std::move(start));
  co_return co_await std::move(task);
}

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

// The items a cart's purchase or its preparation asks for, in its order.
std::vector<std::string> items_of(const BuyBody& body) {
  std::vector<std::string> out;
  for (const auto& a : body.assets) out.push_back(a.id);
  return out;
}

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

FindOut<ConfirmStorePaymentResponse> confirmation_found(Features f, std::string transaction) {
  ConfirmStorePaymentResponse succeeded;
  succeeded.status = "succeeded";
  return by_transaction(f, std::move(transaction), succeeded, true);
}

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

// ---- the wallet ----

rt::Task<api::ApiResult<BalanceResponse>> wallet_balance(Features f) {
  return api::authorized_get<BalanceResponse>(f->session, "/wallet/balance");
}

rt::Task<api::ApiResult<DepositResponse>> create_deposit(Features f, std::int64_t amount) {
  const DepositBody body{amount};
  return api::authorized_post<DepositResponse>(f->session, "/wallet/deposit", body);
}

// A top-up whose answer was lost was credited when the balance grew past
// the one read just before it was sent.
struct BalanceBefore {
  std::optional<BalanceResponse> balance;
};

// Read first or send nothing: a hold without the balance before could
// never be found out.
rt::Task<api::ApiStatus> read_balance(Features f, std::shared_ptr<BalanceBefore> before) {
  auto read = co_await api::authorized_get<BalanceResponse>(f->session, "/wallet/balance");
  if (!read.ok()) {
    // Signed out, the payment would not go either: said as the road says it.
    if (read.error().kind() == api::ErrorKind::Unauthorized) co_return make_err(std::move(read).error());
    co_return make_err(api::Error::local(std::string(api::kNotReadBefore)));
  }
  before->balance = std::move(read).value();
  co_return api::ApiStatus{};
}

rt::Task<Finding<ConfirmDepositResponse>> deposit_credited(Features f, std::shared_ptr<const BalanceBefore> before) {
  if (!before->balance) co_return make_err(api::Error::local(std::string(api::kOutcomeUnknown)));
  PQ_CO_TRY(auto now, co_await api::authorized_get<BalanceResponse>(f->session, "/wallet/balance"));
  if (now.balance > before->balance->balance)
    co_return std::optional<ConfirmDepositResponse>(ConfirmDepositResponse{now.balance, now.currency});
  co_return std::optional<ConfirmDepositResponse>();
}

rt::Task<api::ApiResult<ConfirmDepositResponse>> confirm_deposit(Features f, Guard guard,
                                                                 std::string payment_intent_id) {
  ConfirmDepositBody body{payment_intent_id};
  auto before = std::make_shared<BalanceBefore>();
  FindOut<ConfirmDepositResponse> find_out = [f, before]() { return deposit_credited(f, before); };
  Before read_before = [f, before]() { return read_balance(f, before); };
  // Written once the balance before it is read: a later run compares with it.
  Note note = [before]() -> std::optional<api::HeldNote> {
    json::Value params;
    if (before->balance) params = json::build_value(*before->balance);
    return api::HeldNote{"confirm_wallet_deposit", std::move(params), {std::string(api::kWalletItem)}};
  };
  auto task = pay<ConfirmDepositResponse>(f, guard, payment_key(payment_intent_id), "confirm_wallet_deposit",
                                          "/wallet/deposit/confirm", std::move(body), std::move(find_out),
                                          std::move(note), std::move(read_before));
  co_return co_await std::move(task);
}

rt::Task<api::ApiResult<CompleteWalletPaymentResponse>> complete_wallet_payment(Features f, Guard guard,
                                                                                Consent consent,
                                                                                std::string payment_transaction_id) {
  CompleteWalletPaymentBody body{payment_transaction_id};
  const CompleteWalletPaymentResponse completed{"completed"};
  auto task = pay<CompleteWalletPaymentResponse>(
      f, guard, payment_key(payment_transaction_id), "complete_wallet_payment", "/store/complete-wallet-payment",
      std::move(body), by_transaction(f, payment_transaction_id, completed),
      note_of("complete_wallet_payment", transaction_params(payment_transaction_id), {std::string(api::kWalletItem)}),
      {}, {}, signed_for(consent, payment_transaction_id, Paying::Wallet));
  auto paid = co_await std::move(task);
  if (paid.ok()) consent->paid(payment_transaction_id, Paying::Wallet);
  co_return paid;
}

// ---- product keys ----

rt::Task<api::ApiResult<ActivationPreview>> preview_activation(Features f, std::string code) {
  const ActivationCodeBody body{std::move(code)};
  return api::authorized_post<ActivationPreview>(f->session, "/keys/preview", body);
}

// A key whose activation answer was lost: previewed just before, it was
// used when a preview now refuses it (a key that previews still is unused).
struct KeyBefore {
  std::optional<ActivationPreview> preview;
};

// Read first or send nothing: a key that does not preview now is refused as
// the preview refuses it (its activation would be), and a hold without the
// preview could never be found out.
rt::Task<api::ApiStatus> preview_key(Features f, std::string code, std::shared_ptr<KeyBefore> before) {
  const ActivationCodeBody body{std::move(code)};
  auto read = co_await api::authorized_post<ActivationPreview>(f->session, "/keys/preview", body);
  if (!read.ok()) co_return make_err(std::move(read).error());
  before->preview = std::move(read).value();
  co_return api::ApiStatus{};
}

rt::Task<Finding<ActivationResult>> key_used(Features f, std::string code, std::shared_ptr<const KeyBefore> before) {
  if (!before->preview) co_return make_err(api::Error::local(std::string(api::kOutcomeUnknown)));
  const ActivationCodeBody body{std::move(code)};
  auto now = co_await api::authorized_post<ActivationPreview>(f->session, "/keys/preview", body);
  if (now.ok()) co_return std::optional<ActivationResult>();
  if (now.error().kind() != api::ErrorKind::Http || now.error().status() >= 500)
    co_return make_err(std::move(now).error());
  ActivationResult used;
  used.asset_kind = before->preview->asset_kind;
  used.asset_id = before->preview->asset_id;
  used.title = before->preview->title;
  used.activated_at = format_rfc3339(SystemClock::instance().now_utc());
  co_return std::optional<ActivationResult>(std::move(used));
}

rt::Task<api::ApiResult<ActivationResult>> activate_code(Features f, Guard guard, std::string code,
                                                         bool accept_no_resale) {
  ActivateCodeBody body{code, accept_no_resale};
  auto before = std::make_shared<KeyBefore>();
  const std::string key = "key:" + code;
  // A hold an earlier run left for this key: its preview before then is
  // what the reads compare with (only this call, which has the key, asks).
  if (std::optional<json::Value> held = guard->held_params(key)) {
    auto preview = json::from_value<ActivationPreview>(*held);
    if (preview.ok()) before->preview = std::move(preview).value();
  }
  FindOut<ActivationResult> find_out = [f, code, before]() { return key_used(f, code, before); };
  Before read_before = [f, code, before]() { return preview_key(f, code, before); };
  // The key itself stays off the disk: its preview before is kept.
  Note note = [before]() -> std::optional<api::HeldNote> {
    json::Value params;
    if (before->preview) params = json::build_value(*before->preview);
    return api::HeldNote{"activate_code", std::move(params)};
  };
  auto task = pay<ActivationResult>(f, guard, key, "activate_code", "/keys/activate", std::move(body),
                                    std::move(find_out), std::move(note), std::move(read_before));
  co_return co_await std::move(task);
}

// ---- promo codes and the supported creator ----

rt::Task<api::ApiResult<SupportedCreatorResponse>> get_creator(Features f) {
  return api::authorized_get<SupportedCreatorResponse>(f->session, "/account/creator");
}

rt::Task<api::ApiResult<SupportedCreatorResponse>> set_creator(Features f, std::string code) {
  const PromoCodeBody body{std::move(code)};
  return api::authorized_put<SupportedCreatorResponse>(f->session, "/account/creator", body);
}

rt::Task<api::ApiResult<SupportedCreatorResponse>> clear_creator(Features f) {
  return api::authorized_delete<SupportedCreatorResponse>(f->session, "/account/creator");
}

rt::Task<api::ApiResult<FreePlanGrant>> preview_promo(Features f, std::string code) {
  const PromoCodeBody body{std::move(code)};
  return api::authorized_post<FreePlanGrant>(f->session, "/promo/preview", body);
}

rt::Task<api::ApiResult<PromoRedeemResult>> redeem_promo(Features f, std::string code) {
  const PromoCodeBody body{std::move(code)};
  return api::authorized_post<PromoRedeemResult>(f->session, "/promo/redeem", body);
}

// ---- the premium plan ----

rt::Task<api::ApiResult<Plan>> get_plan(Features f) { return api::authorized_get<Plan>(f->session, "/plan"); }

rt::Task<api::ApiResult<PlanHistory>> plan_history(Features f) {
  return api::authorized_get<PlanHistory>(f->session, "/plan/history");
}

rt::Task<api::ApiResult<PlanPreview>> preview_plan(Features f, std::string tier, std::string interval,
                                                   OptionalText promotion_code) {
  const PlanSelectionBody body{std::move(tier), std::move(interval), std::move(promotion_code), std::nullopt};
  return api::authorized_post<PlanPreview>(f->session, "/plan/preview", body);
}

// A subscription whose answer was lost was made when the plan now bills the
// tier and interval asked for (the backend refuses the plan already held),
// or when that change is scheduled for the period's end (a move down): then
// it answers as the backend did, "scheduled", and is never sent again.
bool bills(const Plan& plan, const std::string& tier, const std::string& interval) {
  return plan.billing.tier == tier && plan.billing.interval == interval;
}

bool schedules(const Plan& plan, const std::string& tier, const std::string& interval) {
  const auto& change = plan.billing.scheduled_change;
  // A change that names no interval keeps the current one.
  return change && change->tier == tier && change->interval.value_or(plan.billing.interval.value_or("")) == interval;
}

rt::Task<Finding<PlanCheckout>> plan_changed(Features f, std::string tier, std::string interval) {
  PQ_CO_TRY(auto now, co_await api::authorized_get<Plan>(f->session, "/plan"));
  PlanCheckout made;
  if (schedules(now, tier, interval))
    made.mode = "scheduled";
  else if (bills(now, tier, interval))
    made.mode = "changed";
  else
    co_return std::optional<PlanCheckout>();
  made.scheduled_change = now.billing.scheduled_change;
  made.plan = std::move(now);
  co_return std::optional<PlanCheckout>(std::move(made));
}

rt::Task<api::ApiResult<PlanCheckout>> subscribe_plan(Features f, Guard guard, std::string tier, std::string interval,
                                                      OptionalText promotion_code, OptionalBool immediate_start) {
  PlanSelectionBody body{tier, interval, std::move(promotion_code), immediate_start};
  FindOut<PlanCheckout> find_out = [f, tier, interval]() { return plan_changed(f, tier, interval); };
  const std::string account = f->session.account_id().value_or("");
  json::Value params{json::Object{}};
  params["tier"] = json::Value(tier);
  params["interval"] = json::Value(interval);
  auto task = pay<PlanCheckout>(f, guard, "plan:" + account, "subscribe_plan", "/plan/subscribe", std::move(body),
                                std::move(find_out), note_of("subscribe_plan", std::move(params)));
  co_return co_await std::move(task);
}

// The plan's actions without a body: a POST with no body at all.
rt::Task<api::ApiResult<Plan>> resume_plan(Features f) {
  return api::authorized_post<Plan>(f->session, "/plan/resume");
}

// ---- giving a paid plan up, with the user's native consent ----

// A tier as the plan page names it.
std::string tier_label(std::string_view tier) {
  if (tier == "free") return "Free";
  if (tier == "plus") return "Plus";
  if (tier == "pro") return "Pro";
  return account_crypto::displayable_text(tier);
}

// The plan the account goes back to: the free tier's limits as the plan
// names them, else the plan page's defaults.
PlanTierLimits free_tier(const Plan& plan) {
  for (const PlanTierLimits& t : plan.tiers)
    if (t.plan == "free") return t;
  return PlanTierLimits{"free", 7'000'000'000, 2, std::nullopt, std::nullopt, false};
}

std::string versions_text(const std::optional<std::uint32_t>& versions, const ChangeTexts& t) {
  return versions ? std::to_string(*versions) : std::string(t.unlimited);
}

// A date-time of the backend shown by its date.
std::string date_part(std::string_view at) {
  return at.size() >= 10 && at[4] == '-' && at[7] == '-' ? std::string(at.substr(0, 10)) : std::string(at);
}

// What the move back to the free tier loses, one line each (the current
// value, then the free tier's).
std::vector<platform::ConfirmDetail> lost_lines(const Plan& plan, const ChangeTexts& t) {
  const PlanTierLimits free = free_tier(plan);
  std::vector<platform::ConfirmDetail> out;
  out.push_back({std::string(t.storage), storage_text(plan.quota_bytes) + " \u2192 " + storage_text(free.quota_bytes)});
  out.push_back({std::string(t.versions),
                 versions_text(plan.max_versions, t) + " \u2192 " + versions_text(free.max_versions, t)});
  if (plan.features.save_sharing && !free.save_sharing)
    out.push_back({std::string(t.sharing), std::string(t.yes) + " \u2192 " + std::string(t.no)});
  return out;
}

// Asks the user, natively, before the plan read just now is given up: by
// cancelling at the period's end, or (withdrawing) at once. A plan read that
// fails sends nothing.
rt::Task<api::ApiStatus> consent_to_give_up(Features f, Changes changes, bool at_once) {
  PQ_CO_TRY(auto now, co_await api::authorized_get<Plan>(f->session, "/plan"));
  const ChangeTexts& t = change_texts(f->session.backend().ui_locale());
  const std::string name = tier_label(now.billing.tier.value_or(now.plan));
  const std::string free = tier_label("free");
  const std::string until =
      now.billing.current_period_end ? date_part(*now.billing.current_period_end) : std::string(t.period_end);
  ChangeQuestion question;
  if (at_once) {
    question.title = fmt::format(fmt::runtime(t.withdraw_title), name);
    question.message = fmt::format(fmt::runtime(t.withdraw_message), name, free);
    question.confirm_label = std::string(t.withdraw_confirm);
  } else {
    question.title = fmt::format(fmt::runtime(t.cancel_plan_title), name);
    question.message = fmt::format(fmt::runtime(t.cancel_plan_message), name, until, free);
    question.confirm_label = fmt::format(fmt::runtime(t.cancel_plan_confirm), name);
  }
  question.details = lost_lines(now, t);
  if (!at_once && now.billing.current_period_end)
    question.details.insert(question.details.begin(), {std::string(t.until), until});
  question.cancel_label = fmt::format(fmt::runtime(t.keep), name);
  auto asked = changes->confirm(std::move(question));
  Status given = co_await std::move(asked);
  if (!given.ok()) co_return make_err(api::Error::local(std::move(given).error()));
  co_return api::ApiStatus{};
}

rt::Task<api::ApiResult<Plan>> cancel_plan(Features f, Changes changes, OptionalText feedback, OptionalText comment) {
  const CancelPlanBody body{std::move(feedback), std::move(comment)};
  PQ_CO_TRY_STATUS(co_await consent_to_give_up(f, changes, false));
  co_return co_await api::authorized_post<Plan>(f->session, "/plan/cancel", body);
}

rt::Task<api::ApiResult<PlanWithdrawal>> withdraw_plan(Features f, Changes changes) {
  const WithdrawPlanBody body{true};
  PQ_CO_TRY_STATUS(co_await consent_to_give_up(f, changes, true));
  co_return co_await api::authorized_post<PlanWithdrawal>(f->session, "/plan/withdraw", body);
}

rt::Task<api::ApiResult<Plan>> cancel_scheduled_change(Features f) {
  return api::authorized_post<Plan>(f->session, "/plan/schedule/cancel");
}

rt::Task<api::ApiResult<PaymentMethodSetup>> start_payment_method_update(Features f) {
  return api::authorized_post<PaymentMethodSetup>(f->session, "/plan/payment-method");
}

rt::Task<api::ApiResult<Plan>> confirm_payment_method_update(Features f, std::string setup_intent_id) {
  const ConfirmPaymentMethodBody body{std::move(setup_intent_id)};
  return api::authorized_post<Plan>(f->session, "/plan/payment-method/confirm", body);
}

// A retried plan payment whose answer was lost went through when the plan
// no longer shows a payment problem; while it does, it was not carried out
// (the plan's one unpaid invoice is charged at most once however often it
// is retried).
rt::Task<Finding<PlanPaymentRetry>> plan_paid(Features f) {
  PQ_CO_TRY(auto now, co_await api::authorized_get<Plan>(f->session, "/plan"));
  if (now.billing.payment_state) co_return std::optional<PlanPaymentRetry>();
  PlanPaymentRetry paid;
  paid.mode = "paid";
  paid.plan = std::move(now);
  co_return std::optional<PlanPaymentRetry>(std::move(paid));
}

// One plan payment at a time per account, subscriptions and retries alike.
rt::Task<api::ApiResult<PlanPaymentRetry>> retry_plan_payment(Features f, Guard guard) {
  const std::string account = f->session.account_id().value_or("");
  std::function<rt::Task<api::ApiResult<PlanPaymentRetry>>()> send = [f]() {
    return api::authorized_post<PlanPaymentRetry>(f->session, "/plan/retry-payment");
  };
  FindOut<PlanPaymentRetry> find_out = [f]() { return plan_paid(f); };
  auto task = guard->pay_once<PlanPaymentRetry>("plan:" + account, "retry_plan_payment", std::string(kPaymentBusy),
                                                std::move(send), std::move(find_out), {},
                                                note_of("retry_plan_payment", json::Value(json::Object{})));
  co_return co_await std::move(task);
}

template <class T>
void revive(api::InFlightGuard& guard, std::string kind, std::weak_ptr<api::FeatureContext> features,
            std::function<FindOut<T>(Features, const json::Value&)> make) {
  guard.add_reviver<T>(std::move(kind), [features, make](const json::Value& params) -> FindOut<T> {
    auto f = features.lock();
    if (!f) return {};
    return make(std::move(f), params);
  });
}

std::optional<std::string> text_param(const json::Value& params, std::string_view name) {
  return json::text_member(&params, name);
}

}  // namespace

void add_held_revivers(api::InFlightGuard& guard, std::weak_ptr<api::FeatureContext> features) {
  revive<CompleteWalletPaymentResponse>(
      guard, "complete_wallet_payment", features,
      [](Features f, const json::Value& params) -> FindOut<CompleteWalletPaymentResponse> {
        auto transaction = text_param(params, "transaction");
        if (!transaction) return {};
        return by_transaction(f, *transaction, CompleteWalletPaymentResponse{"completed"});
      });
  revive<StatusResponse>(guard, "execute_purchase", features,
                         [](Features f, const json::Value& params) -> FindOut<StatusResponse> {
                           auto transaction = text_param(params, "transaction");
                           if (!transaction) return {};
                           return by_transaction(f, *transaction, StatusResponse{"completed"});
                         });
  revive<ConfirmStorePaymentResponse>(
      guard, "confirm_store_payment", features,
      [](Features f, const json::Value& params) -> FindOut<ConfirmStorePaymentResponse> {
        auto transaction = text_param(params, "transaction");
        if (!transaction) return {};
        return confirmation_found(f, *transaction);
      });
  revive<ConfirmDepositResponse>(guard, "confirm_wallet_deposit", features,
                                 [](Features f, const json::Value& params) -> FindOut<ConfirmDepositResponse> {
                                   auto balance = json::from_value<BalanceResponse>(params);
                                   if (!balance.ok()) return {};
                                   auto before = std::make_shared<BalanceBefore>();
                                   before->balance = std::move(balance).value();
                                   return [f, before]() { return deposit_credited(f, before); };
                                 });
  revive<PlanCheckout>(guard, "subscribe_plan", features,
                       [](Features f, const json::Value& params) -> FindOut<PlanCheckout> {
                         auto tier = text_param(params, "tier");
                         auto interval = text_param(params, "interval");
                         if (!tier || !interval) return {};
                         return [f, tier = *tier, interval = *interval]() { return plan_changed(f, tier, interval); };
                       });
  revive<PlanPaymentRetry>(
      guard, "retry_plan_payment", features,
      [](Features f, const json::Value&) -> FindOut<PlanPaymentRetry> { return [f]() { return plan_paid(f); }; });
}

void register_checkout_commands(ipc::CommandTable& table) {
  // The bodies the commands send to the backend.
  table.add_types<EditionIdBody, EditionPreviewBody, EditionCheckoutBody, ExecutePurchaseBody,
                  ConfirmStorePaymentBody>();
  const SharedState<api::FeatureContext> features{"features"};
  const SharedState<api::InFlightGuard> guard{"in_flight"};
  const SharedState<SigningConsent> consent{"consent"};
  const Arg<std::string> code{"code"};
  const Arg<std::string> transaction{"payment_transaction_id"};

  table.add_async("get_game_pricing", &game_pricing, features, Arg<std::string>{"game_id"});
  table.add_async("buy_self", &buy_self, features, guard, consent, Arg<BuyBody>{"assets"});
  table.add_async("preview_edition_checkout", &preview_edition, features, Arg<std::string>{"edition_id"},
                  Arg<OptionalText>{"promotion_code"});
  table.add_async("checkout_edition", &checkout_edition, features, guard, consent, Arg<std::string>{"edition_id"},
                  Arg<OptionalBool>{"use_wallet"}, Arg<OptionalText>{"promotion_code"});
  table.add_async("prepare_edition_checkout", &prepare_edition, features, consent, Arg<std::string>{"edition_id"});
  table
      .add_async("confirm_store_payment", &confirm_store_payment, features, guard, consent, transaction,
                 Arg<std::string>{"confirmation_token"})
      .doc(" Validate card issuer country against the priced region, then confirm the PaymentIntent.");
  register_held_purchase_commands(table);
  table.add_async("prepare_assets", &prepare_assets, features, consent, Arg<BuyBody>{"assets"});
  table
      .add_async("get_local_public_key", &local_public_key, features, SharedState<account_crypto::AccountKeys>{"keys"},
                 SharedState<account_keys::KeyCommandLine>{"key_line"}, Arg<std::string>{"pin"})
      .doc(" Returns the local device address (used to identify this machine for hardware).");

  table.add_async("preview_activation_code", &preview_activation, features, code);
  table.add_async("activate_code", &activate_code, features, guard, code, Arg<bool>{"accept_no_resale"});
  table.add_async("preview_promo_code", &preview_promo, features, code);
  table.add_async("redeem_promo_code", &redeem_promo, features, code);
  table.add_async("get_supported_creator", &get_creator, features);
  table.add_async("set_supported_creator", &set_creator, features, code);
  table.add_async("clear_supported_creator", &clear_creator, features);

  table.add_async("get_wallet_balance", &wallet_balance, features)
      .doc(" GET /wallet/balance — in-app fiat balance (centimes).");
  table.add_async("create_wallet_deposit", &create_deposit, features, Arg<std::int64_t>{"amount"})
      .doc(" POST /wallet/deposit — create Stripe PaymentIntent for top-up.");
  table.add_async("confirm_wallet_deposit", &confirm_deposit, features, guard, Arg<std::string>{"payment_intent_id"})
      .doc(" POST /wallet/deposit/confirm — verify Stripe payment and credit balance.");
  table.add_async("complete_wallet_payment", &complete_wallet_payment, features, guard, consent, transaction)
      .doc(" POST /store/complete-wallet-payment — finalize wallet-only purchase.");
  table.add_async("execute_purchase", &execute_purchase, features, guard, consent, transaction,
                  Arg<OptionalText>{"payment_provider_id"});

  table.add_async("get_plan", &get_plan, features);
  table.add_async("subscribe_plan", &subscribe_plan, features, guard, Arg<std::string>{"tier"},
                  Arg<std::string>{"interval"}, Arg<OptionalText>{"promotion_code"},
                  Arg<OptionalBool>{"immediate_start"});
  table.add_async("preview_plan_change", &preview_plan, features, Arg<std::string>{"tier"},
                  Arg<std::string>{"interval"}, Arg<OptionalText>{"promotion_code"});
  const SharedState<ChangeConsent> changes{"changes"};
  table.add_async("cancel_premium_plan", &cancel_plan, features, changes, Arg<OptionalText>{"feedback"},
                  Arg<OptionalText>{"comment"});
  table.add_async("withdraw_premium_plan", &withdraw_plan, features, changes);
  table.add_async("cancel_scheduled_plan_change", &cancel_scheduled_change, features);
  table.add_async("start_payment_method_update", &start_payment_method_update, features);
  table.add_async("confirm_payment_method_update", &confirm_payment_method_update, features,
                  Arg<std::string>{"setup_intent_id"});
  table.add_async("retry_plan_payment", &retry_plan_payment, features, guard);
  table.add_async("get_plan_history", &plan_history, features);
  table.add_async("resume_premium_plan", &resume_plan, features);
}

}  // namespace pq::checkout
