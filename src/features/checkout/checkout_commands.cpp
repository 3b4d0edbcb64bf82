#include "checkout/checkout_commands.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "account_crypto/key_store.hpp"
#include "account_keys/account_key_commands.hpp"
#include "api/decode.hpp"
#include "api/feature_context.hpp"
#include "api/in_flight.hpp"
#include "api/path.hpp"
#include "api/request.hpp"
#include "checkout/plan_records.hpp"
#include "checkout/records.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "runtime/runtime.hpp"
#include "runtime/serial_jobs.hpp"
#include "store/records.hpp"

namespace pq::checkout {

using namespace ipc;

namespace {

using Features = std::shared_ptr<api::FeatureContext>;
using Guard = std::shared_ptr<api::InFlightGuard>;
using Keys = std::shared_ptr<account_crypto::AccountKeys>;
using store::StatusResponse;
using OptionalText = std::optional<std::string>;
using OptionalBool = std::optional<bool>;

constexpr std::string_view kPaymentBusy = "A payment for this purchase is already being processed.";
constexpr std::string_view kPurchaseBusy = "A purchase is already being started.";

// The card confirmation's own exchange: bounded, unlike the library
// defaults it was once sent with, and never following a redirect (which
// would carry the token elsewhere; the client follows none).
constexpr std::chrono::milliseconds kConfirmConnectTimeout{15'000};
constexpr std::chrono::milliseconds kConfirmTimeLimit{60'000};
constexpr std::size_t kConfirmBodyCap = 1u << 20;
constexpr std::size_t kConfirmPreviewBytes = 512;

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

template <class T, class B>
rt::Task<api::ApiResult<T>> post_per_payment(Features f, Guard guard, std::string command, std::string payment_id,
                                             std::string path, B body) {
  std::string call = command + " " + json::to_text(body);
  std::function<rt::Task<api::ApiResult<T>>()> start = [f, path, body]() {
    return api::authorized_post<T>(f->session, path, body);
  };
  auto task = guarded<T>(guard, payment_key(payment_id), std::move(call), kPaymentBusy, std::move(start));
  co_return co_await std::move(task);
}

// Opening a payment: one at a time per account. The guard belongs to the
// signed-in user, so a session that does not name its account yet is still
// guarded (under the empty name); without a session the request road answers
// as always ("User not authenticated").
template <class T, class B>
rt::Task<api::ApiResult<T>> post_per_account(Features f, Guard guard, std::string scope, std::string command,
                                             std::string path, B body) {
  const std::string account = f->session.account_id().value_or("");
  std::string call = command + " " + json::to_text(body);
  std::function<rt::Task<api::ApiResult<T>>()> start = [f, path, body]() {
    return api::authorized_post<T>(f->session, path, body);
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

rt::Task<api::ApiResult<BuyResponse>> checkout_edition(Features f, Guard guard, std::string edition_id,
                                                       OptionalBool use_wallet, OptionalText promotion_code) {
  EditionCheckoutBody body{std::move(edition_id), use_wallet, std::move(promotion_code)};
  co_return co_await post_per_account<BuyResponse>(f, guard, "purchase", "checkout_edition", "/store/checkout/edition",
                                                   std::move(body));
}

rt::Task<api::ApiResult<BuyResponse>> buy_self(Features f, Guard guard, BuyBody assets) {
  co_return co_await post_per_account<BuyResponse>(f, guard, "purchase", "buy_self", "/store/buy", std::move(assets));
}

// ---- preparing, paying, abandoning ----

rt::Task<api::ApiResult<PrepareAssetsResponse>> prepare_assets(Features f, BuyBody assets) {
  return api::authorized_post<PrepareAssetsResponse>(f->session, "/store/prepare-assets", assets);
}

rt::Task<api::ApiResult<PrepareAssetsResponse>> prepare_edition(Features f, std::string edition_id) {
  const EditionIdBody body{std::move(edition_id)};
  return api::authorized_post<PrepareAssetsResponse>(f->session, "/store/checkout/edition/prepare", body);
}

// A 409 that names a region mismatch, in its error (first) or its status,
// is an answer; any other 409 and every other failed status an error.
api::ApiResult<ConfirmStorePaymentResponse> read_confirmation(std::uint16_t status, const std::string& body) {
  const std::string_view text = api::answer_json_text(body);
  if (status == 409) {
    auto read = json::from_text<ConfirmStorePaymentResponse>(text);
    if (read.ok() && (read->error == "region_mismatch" || read->status == "region_mismatch")) {
      ConfirmStorePaymentResponse refused;
      refused.status = "region_mismatch";
      refused.expected_country = read->expected_country;
      refused.card_country = read->card_country;
      refused.message = read->message ? read->message : read->error;
      refused.error = "region_mismatch";
      return refused;
    }
    return make_err(api::Error::http(status, body));
  }
  if (status < 200 || status > 299) return make_err(api::Error::http(status, body));
  auto read = json::from_text<ConfirmStorePaymentResponse>(text);
  if (read.ok()) return std::move(read).value();
  // The preview is the body's first 512 bytes on a character boundary,
  // with nothing after it.
  std::string message = "Failed to parse JSON response: " + read.error() +
                        ". Response preview: " + std::string(utf8_prefix(text, kConfirmPreviewBytes));
  return make_err(api::Error::decode(read.error(), text).with_text(std::move(message)));
}

rt::Task<api::ApiResult<ConfirmStorePaymentResponse>> send_confirmation(Features f, ConfirmStorePaymentBody body) {
  std::optional<std::string> token = co_await f->session.valid_access_token(false);
  if (!token) co_return make_err(api::Error::unauthorized());
  api::Backend& backend = f->session.backend();
  api::ClientLimits limits = backend.client().limits();
  limits.connect_timeout = std::min(limits.connect_timeout, kConfirmConnectTimeout);
  limits.total_timeout = kConfirmTimeLimit;
  limits.max_body_bytes = kConfirmBodyCap;
  api::HttpClient client(limits);
  api::HttpRequest request;
  request.method = "POST";
  request.url = backend.url_for("/store/confirm-payment");
  request.headers.push_back({"Authorization", "Bearer " + *token});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json::to_text(body);
  request.time_limit = kConfirmTimeLimit;
  auto sent = co_await client.send(std::move(request));
  if (!sent.ok()) co_return make_err(api::Error::request_failed(sent.error(), false));
  PQ_CO_TRY(auto raw, co_await api::send_request_read_text(std::move(sent).value()));
  co_return read_confirmation(raw.status, raw.body);
}

rt::Task<api::ApiResult<ConfirmStorePaymentResponse>> confirm_store_payment(Features f, Guard guard,
                                                                            std::string payment_transaction_id,
                                                                            std::string confirmation_token) {
  ConfirmStorePaymentBody body{payment_transaction_id, std::move(confirmation_token)};
  // The token's text never reaches a log; it is compared only to join an
  // equal call.
  std::string call = "confirm_store_payment " + json::to_text(body);
  std::function<rt::Task<api::ApiResult<ConfirmStorePaymentResponse>>()> start = [f, body]() {
    return send_confirmation(f, body);
  };
  co_return co_await guarded<ConfirmStorePaymentResponse>(guard, payment_key(payment_transaction_id), std::move(call),
                                                          kPaymentBusy, std::move(start));
}

rt::Task<api::ApiResult<StatusResponse>> execute_purchase(Features f, Guard guard, std::string payment_transaction_id,
                                                          OptionalText payment_provider_id) {
  ExecutePurchaseBody body{payment_transaction_id, std::move(payment_provider_id)};
  co_return co_await post_per_payment<StatusResponse>(f, guard, "execute_purchase", payment_transaction_id,
                                                      "/store/execute-purchase", std::move(body));
}

rt::Task<api::ApiResult<StatusResponse>> delete_payment_transaction(Features f) {
  return api::authorized_delete<StatusResponse>(f->session, "/store/payment-transaction");
}

// Opens the wallet key on the key commands' line, so a PIN attempt never
// overlaps another key command's.
rt::Task<Result<std::string>> local_public_key(Features f, Keys keys, std::string pin) {
  PQ_CO_TRY(auto account, account_crypto::current_account_id(f->session.account_id()));
  auto line = account_keys::key_command_line();
  rt::Runtime* runtime = rt::Runtime::current();
  auto target = [line, runtime](auto job) {
    auto shared = std::make_shared<decltype(job)>(std::move(job));
    line->post(runtime->blocking_pool(), [shared] { (*shared)(); });
  };
  auto unlock = [keys, account, pin]() { return keys->unlock_wallet_address(account, pin); };
  try {
    auto task = rt::detail::run_on(target, std::move(unlock));
    co_return co_await std::move(task);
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

rt::Task<api::ApiResult<ConfirmDepositResponse>> confirm_deposit(Features f, Guard guard,
                                                                 std::string payment_intent_id) {
  ConfirmDepositBody body{payment_intent_id};
  co_return co_await post_per_payment<ConfirmDepositResponse>(f, guard, "confirm_wallet_deposit", payment_intent_id,
                                                              "/wallet/deposit/confirm", std::move(body));
}

rt::Task<api::ApiResult<CompleteWalletPaymentResponse>> complete_wallet_payment(Features f, Guard guard,
                                                                                std::string payment_transaction_id) {
  CompleteWalletPaymentBody body{payment_transaction_id};
  co_return co_await post_per_payment<CompleteWalletPaymentResponse>(
      f, guard, "complete_wallet_payment", payment_transaction_id, "/store/complete-wallet-payment", std::move(body));
}

// ---- product keys ----

rt::Task<api::ApiResult<ActivationPreview>> preview_activation(Features f, std::string code) {
  const ActivationCodeBody body{std::move(code)};
  return api::authorized_post<ActivationPreview>(f->session, "/keys/preview", body);
}

rt::Task<api::ApiResult<ActivationResult>> activate_code(Features f, std::string code, bool accept_no_resale) {
  const ActivateCodeBody body{std::move(code), accept_no_resale};
  return api::authorized_post<ActivationResult>(f->session, "/keys/activate", body);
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

rt::Task<api::ApiResult<PlanCheckout>> subscribe_plan(Features f, Guard guard, std::string tier, std::string interval,
                                                      OptionalText promotion_code, OptionalBool immediate_start) {
  PlanSelectionBody body{std::move(tier), std::move(interval), std::move(promotion_code), immediate_start};
  co_return co_await post_per_account<PlanCheckout>(f, guard, "plan", "subscribe_plan", "/plan/subscribe",
                                                    std::move(body));
}

// The plan's actions without a body: a POST with no body at all.
rt::Task<api::ApiResult<Plan>> resume_plan(Features f) {
  return api::authorized_post<Plan>(f->session, "/plan/resume");
}

rt::Task<api::ApiResult<Plan>> cancel_plan(Features f, OptionalText feedback, OptionalText comment) {
  const CancelPlanBody body{std::move(feedback), std::move(comment)};
  return api::authorized_post<Plan>(f->session, "/plan/cancel", body);
}

rt::Task<api::ApiResult<PlanWithdrawal>> withdraw_plan(Features f) {
  const WithdrawPlanBody body{true};
  return api::authorized_post<PlanWithdrawal>(f->session, "/plan/withdraw", body);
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

rt::Task<api::ApiResult<PlanPaymentRetry>> retry_plan_payment(Features f) {
  co_return co_await api::authorized_post<PlanPaymentRetry>(f->session, "/plan/retry-payment");
}

}  // namespace

void register_checkout_commands(ipc::CommandTable& table) {
  // The bodies the commands send to the backend.
  table.add_types<EditionIdBody, EditionPreviewBody, EditionCheckoutBody, ExecutePurchaseBody,
                  ConfirmStorePaymentBody>();
  const SharedState<api::FeatureContext> features{"features"};
  const SharedState<api::InFlightGuard> guard{"in_flight"};
  const Arg<std::string> code{"code"};
  const Arg<std::string> transaction{"payment_transaction_id"};

  table.add_async("get_game_pricing", &game_pricing, features, Arg<std::string>{"game_id"});
  table.add_async("buy_self", &buy_self, features, guard, Arg<BuyBody>{"assets"});
  table.add_async("preview_edition_checkout", &preview_edition, features, Arg<std::string>{"edition_id"},
                  Arg<OptionalText>{"promotion_code"});
  table.add_async("checkout_edition", &checkout_edition, features, guard, Arg<std::string>{"edition_id"},
                  Arg<OptionalBool>{"use_wallet"}, Arg<OptionalText>{"promotion_code"});
  table.add_async("prepare_edition_checkout", &prepare_edition, features, Arg<std::string>{"edition_id"});
  table
      .add_async("confirm_store_payment", &confirm_store_payment, features, guard, transaction,
                 Arg<std::string>{"confirmation_token"})
      .doc(" Validate card issuer country against the priced region, then confirm the PaymentIntent.");
  table.add_async("delete_payment_transaction", &delete_payment_transaction, features);
  table.add_async("prepare_assets", &prepare_assets, features, Arg<BuyBody>{"assets"});
  table
      .add_async("get_local_public_key", &local_public_key, features, SharedState<account_crypto::AccountKeys>{"keys"},
                 Arg<std::string>{"pin"})
      .doc(" Returns the local device address (used to identify this machine for hardware).");

  table.add_async("preview_activation_code", &preview_activation, features, code);
  table.add_async("activate_code", &activate_code, features, code, Arg<bool>{"accept_no_resale"});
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
  table.add_async("complete_wallet_payment", &complete_wallet_payment, features, guard, transaction)
      .doc(" POST /store/complete-wallet-payment — finalize wallet-only purchase.");
  table.add_async("execute_purchase", &execute_purchase, features, guard, transaction,
                  Arg<OptionalText>{"payment_provider_id"});

  table.add_async("get_plan", &get_plan, features);
  table.add_async("subscribe_plan", &subscribe_plan, features, guard, Arg<std::string>{"tier"},
                  Arg<std::string>{"interval"}, Arg<OptionalText>{"promotion_code"},
                  Arg<OptionalBool>{"immediate_start"});
  table.add_async("preview_plan_change", &preview_plan, features, Arg<std::string>{"tier"},
                  Arg<std::string>{"interval"}, Arg<OptionalText>{"promotion_code"});
  table.add_async("cancel_premium_plan", &cancel_plan, features, Arg<OptionalText>{"feedback"},
                  Arg<OptionalText>{"comment"});
  table.add_async("withdraw_premium_plan", &withdraw_plan, features);
  table.add_async("cancel_scheduled_plan_change", &cancel_scheduled_change, features);
  table.add_async("start_payment_method_update", &start_payment_method_update, features);
  table.add_async("confirm_payment_method_update", &confirm_payment_method_update, features,
                  Arg<std::string>{"setup_intent_id"});
  table.add_async("retry_plan_payment", &retry_plan_payment, features);
  table.add_async("get_plan_history", &plan_history, features);
  table.add_async("resume_premium_plan", &resume_plan, features);
}

}  // namespace pq::checkout
