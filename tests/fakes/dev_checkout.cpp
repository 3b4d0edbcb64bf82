// Paying in the development service: a seeded wallet balance, purchases of
// the cart or an edition paid from the wallet or by card (a card token
// "tok_region_mismatch" is refused for its region, "tok_requires_action"
// asks for authentication first), deposits, product keys and promo codes
// (valid and spent ones), the supported creator, and a premium plan with a
// scheduled change.
#include <algorithm>
#include <cstdint>
#include <string>

#include "checkout/plan_records.hpp"
#include "checkout/records.hpp"
#include "core/uuid.hpp"
#include "fakes/dev_body.hpp"
#include "fakes/dev_ownership.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "store/records.hpp"

namespace pq::testing {

namespace {

namespace co = checkout;

constexpr std::int64_t kSeededBalance = 5000;  // 50.00 usd
constexpr std::int64_t kAssetPrice = 1999;

std::int64_t number_of(const json::Value* v, std::int64_t fallback) {
  return v && v->is_number() ? static_cast<std::int64_t>(v->as_number().as_f64()) : fallback;
}

std::int64_t balance_of(DevRequest& r) {
  return number_of(dev_user_part(r, "checkout").find("balance"), kSeededBalance);
}

void set_number(DevRequest& r, const char* key, std::int64_t value) {
  dev_user_part(r, "checkout")[key] = json::Value(static_cast<long long>(value));
  r.service.save();
}

// The catalogue games of a purchase, kept until it completes.
void keep_pending_games(DevRequest& r, const std::vector<std::string>& ids) {
  json::Array games;
  for (const auto& id : ids)
    if (auto n = seed_game_number(r.seed, id)) games.push_back(json::Value(static_cast<long long>(*n)));
  dev_user_part(r, "checkout")["pending_games"] = json::Value(std::move(games));
  r.service.save();
}

// The completed purchase's games join the user's library.
void grant_pending_games(DevRequest& r) {
  // The list first: adding its key may move the part's other values.
  json::Array& bought = dev_user_list(r, "checkout", "bought");
  const std::vector<int> owned = dev_owned_numbers(r);
  json::Value& part = dev_user_part(r, "checkout");
  const json::Value* pending = part.find("pending_games");
  if (!pending || !pending->is_array()) return;
  for (const auto& v : pending->as_array()) {
    const int n = static_cast<int>(number_of(&v, -1));
    if (n >= 0 && std::find(owned.begin(), owned.end(), n) == owned.end())
      bought.push_back(json::Value(static_cast<long long>(n)));
  }
  dev_user_part(r, "checkout")["pending_games"] = json::Value(json::Array{});
  r.service.save();
}

// The store's price of a catalogue game; any other asset costs kAssetPrice.
std::int64_t price_of(DevRequest& r, const std::string& id) {
  const auto n = seed_game_number(r.seed, id);
  return n ? dev_game_price(r, *n) : kAssetPrice;
}

co::BuyResponse open_purchase(DevRequest& r, std::int64_t total, std::optional<bool> use_wallet) {
  const std::int64_t wallet = use_wallet.value_or(true) ? std::min(balance_of(r), total) : 0;
  co::BuyResponse out;
  out.payment_transaction_id = "pt-" + std::to_string(dev_now_seconds());
  out.gross_amount = out.net_amount = total;
  out.wallet_amount = wallet;
  out.stripe_amount = total - wallet;
  if (out.stripe_amount > 0) out.payment_intent = out.payment_transaction_id + "_secret_dev";
  out.currency = "usd";
  out.tax_inclusive_display = true;
  out.region_code = "US";
  out.expected_country = "US";
  out.customer_email = r.user->name + "@example.test";
  json::Value& part = dev_user_part(r, "checkout");
  part["pending"] = json::Value(out.payment_transaction_id);
  part["pending_wallet"] = json::Value(static_cast<long long>(wallet));
  r.service.save();
  return out;
}

co::PrepareAssetsResponse prepared(DevRequest& r, const std::vector<std::string>& ids) {
  co::PrepareAssetsResponse out;
  const json::Value* pending = dev_user_part(r, "checkout").find("pending");
  out.payment_transaction_id = pending && pending->is_string() ? pending->as_string() : "";
  std::uint64_t k = 0;
  for (const auto& id : ids) {
    out.assets.push_back({id, "Game " + id, "game", static_cast<double>(price_of(r, id)) / 100.0, "tx-" + id});
    // One acquisition per asset for the buyer's key to sign.
    const auto user = static_cast<std::uint64_t>(r.user->index);
    const Uuid asset = parse_uuid(id).value_or(seed_uuid(r.seed, "asset", user, ++k));
    const Uuid license = seed_uuid(r.seed, "bought-license", user, k + dev_now_seconds());
    co::OwnershipPreparePayload p;
    p.payload_id = seed_uuid(r.seed, "buy-payload", user, k + dev_now_seconds()).to_string();
    p.asset_id = id;
    p.license_id = license.to_string();
    p.payload_hex = acquire_payload(r.seed, r.user->index, license, asset, static_cast<std::uint64_t>(price_of(r, id)));
    p.display = "Buy a game licence";
    out.payloads.push_back(std::move(p));
  }
  return out;
}

co::Plan plan_of(DevRequest& r) {
  const json::Value* tier = dev_user_part(r, "checkout").find("plan");
  co::Plan p;
  p.plan = tier && tier->is_string() ? tier->as_string() : "plus";
  p.quota_bytes = p.plan == "free" ? 1'073'741'824 : 53'687'091'200;
  p.features.save_sharing = p.plan != "free";
  p.tiers = {{"free", 1'073'741'824, 1, 7, 1, false},
             {"plus", 53'687'091'200, 10, 90, 3, true},
             {"pro", 214'748'364'800, std::nullopt, std::nullopt, std::nullopt, true}};
  p.billing.available = true;
  p.billing.market_available = true;
  p.billing.region = "US";
  p.billing.offers = {{"plus", "month", 499, "usd", true, 14},
                      {"plus", "year", 4990, "usd", true, std::nullopt},
                      {"pro", "month", 999, "usd", true, std::nullopt},
                      {"pro", "year", 9990, "usd", true, std::nullopt}};
  if (p.plan != "free") {
    p.billing.status = "active";
    p.billing.tier = p.plan;
    p.billing.interval = "month";
    p.billing.current_period_end = dev_now_text(20 * 86400);
    const json::Value* cancelled = dev_user_part(r, "checkout").find("cancelled");
    p.billing.cancel_at_period_end = cancelled && cancelled->is_bool() && cancelled->as_bool();
    const json::Value* dropped = dev_user_part(r, "checkout").find("schedule_dropped");
    if (!(dropped && dropped->is_bool() && dropped->as_bool()))
      p.billing.scheduled_change = co::ScheduledPlanChange{"pro", "year", dev_now_text(20 * 86400)};
  }
  return p;
}

void set_flag(DevRequest& r, const char* key, json::Value value) {
  dev_user_part(r, "checkout")[key] = std::move(value);
  r.service.save();
}

}  // namespace

std::vector<int> dev_owned_numbers(DevRequest& r) {
  std::vector<int> out = owned_game_numbers(r.seed, *r.user);
  for (const auto& v : dev_user_list(r, "checkout", "bought")) out.push_back(static_cast<int>(number_of(&v, 0)));
  return out;
}

void add_checkout_endpoints(DevService& s) {
  // ---- the wallet ----
  s.add("GET", "/api/wallet/balance", [](DevRequest& r) {
    return dev_answer(co::BalanceResponse{static_cast<double>(balance_of(r)), "usd"});
  });
  s.add("POST", "/api/wallet/deposit", [](DevRequest& r) {
    auto body = dev_read_body<co::DepositBody>(r);
    if (!body || body->amount < 100) return dev_error(400, "amount_too_small");
    set_number(r, "deposit", body->amount);
    co::DepositResponse out;
    out.client_secret = "pi_dev_deposit_secret";
    out.currency = "usd";
    out.amount = body->amount;
    return dev_answer(out);
  });
  s.add("POST", "/api/wallet/deposit/confirm", [](DevRequest& r) {
    const std::int64_t amount = number_of(dev_user_part(r, "checkout").find("deposit"), 0);
    set_number(r, "balance", balance_of(r) + amount);
    set_number(r, "deposit", 0);
    return dev_answer(co::ConfirmDepositResponse{static_cast<double>(balance_of(r)), "usd"});
  });

  // ---- purchases ----
  s.add("GET", "/api/store/game/{}/pricing", [](DevRequest&) {
    return dev_answer(co::GamePricingResponse{kAssetPrice, "usd", true, "US"});
  });
  s.add("POST", "/api/store/buy", [](DevRequest& r) {
    auto body = dev_read_body<co::BuyBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    if (body->promotion_code && *body->promotion_code != "SPRING") return dev_error(400, "invalid_promotion_code");
    std::int64_t total = 0;
    std::vector<std::string> ids;
    for (const auto& a : body->assets) {
      ids.push_back(a.id);
      total += price_of(r, a.id);
    }
    keep_pending_games(r, ids);
    return dev_answer(open_purchase(r, total, body->use_wallet));
  });
  s.add("POST", "/api/store/checkout/edition/preview", [](DevRequest& r) {
    auto body = dev_read_body<co::EditionPreviewBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    co::EditionCheckoutPreviewResponse out;
    out.edition_id = body->edition_id;
    out.missing_asset_ids = {body->edition_id};
    out.package_price = out.missing_sum = out.total_price = kAssetPrice / 100.0;
    out.currency = "usd";
    out.tax_inclusive_display = true;
    out.region_code = "US";
    out.assets = {{body->edition_id, "Edition " + body->edition_id, kAssetPrice / 100.0, std::nullopt}};
    return dev_answer(out);
  });
  s.add("POST", "/api/store/checkout/edition", [](DevRequest& r) {
    auto body = dev_read_body<co::EditionCheckoutBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    keep_pending_games(r, {body->edition_id});
    return dev_answer(open_purchase(r, kAssetPrice, body->use_wallet));
  });
  s.add("POST", "/api/store/prepare-assets", [](DevRequest& r) {
    auto body = dev_read_body<co::BuyBody>(r);
    std::vector<std::string> ids;
    if (body)
      for (const auto& a : body->assets) ids.push_back(a.id);
    return dev_answer(prepared(r, ids));
  });
  s.add("POST", "/api/store/checkout/edition/prepare", [](DevRequest& r) {
    auto body = dev_read_body<co::EditionIdBody>(r);
    return dev_answer(prepared(r, {body ? body->edition_id : ""}));
  });
  s.add("POST", "/api/store/complete-wallet-payment", [](DevRequest& r) {
    const std::int64_t wallet = number_of(dev_user_part(r, "checkout").find("pending_wallet"), 0);
    set_number(r, "balance", balance_of(r) - wallet);
    dev_user_list(r, "store", "cart").clear();
    grant_pending_games(r);
    return dev_answer(co::CompleteWalletPaymentResponse{"completed"});
  });
  s.add("POST", "/api/store/confirm-payment", [](DevRequest& r) {
    auto body = dev_read_body<co::ConfirmStorePaymentBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    co::ConfirmStorePaymentResponse out;
    if (body->confirmation_token == "tok_region_mismatch") {
      out.status = "blocked";
      out.error = "region_mismatch";
      out.message = "This card was issued in FR; the price was set for US.";
      out.expected_country = "US";
      out.card_country = "FR";
      return dev_json(409, json::to_text(out));
    }
    const bool action = body->confirmation_token == "tok_requires_action";
    out.status = action ? "requires_action" : "succeeded";
    out.payment_intent_id = "pi_" + body->payment_transaction_id;
    if (action) out.client_secret = out.payment_intent_id.value() + "_secret";
    return dev_answer(out);
  });
  s.add("POST", "/api/store/execute-purchase", [](DevRequest& r) {
    const std::int64_t wallet = number_of(dev_user_part(r, "checkout").find("pending_wallet"), 0);
    set_number(r, "balance", balance_of(r) - wallet);
    dev_user_list(r, "store", "cart").clear();
    grant_pending_games(r);
    return dev_answer(pq::store::StatusResponse{"completed"});
  });
  s.add("DELETE", "/api/store/payment-transaction", [](DevRequest& r) {
    set_flag(r, "pending", json::Value());
    return dev_answer(pq::store::StatusResponse{"deleted"});
  });

  // ---- product keys, promo codes, the supported creator ----
  s.add("POST", "/api/keys/preview", [](DevRequest& r) {
    auto body = dev_read_body<co::ActivationCodeBody>(r);
    if (!body || body->code != "DEMO-KEY-0001") return dev_error(404, "key_not_found");
    return dev_answer(co::ActivationPreview{
        "game", "demo-game", "Demo Game", std::nullopt, {}, "PROMO", std::nullopt, false, std::nullopt});
  });
  s.add("POST", "/api/keys/activate", [](DevRequest& r) {
    auto body = dev_read_body<co::ActivateCodeBody>(r);
    if (!body || body->code == "DEMO-KEY-USED") return dev_error(409, "key_already_redeemed");
    if (body->code != "DEMO-KEY-0001") return dev_error(404, "key_not_found");
    if (!body->accept_no_resale) return dev_error(400, "resale_warning_not_accepted");
    return dev_answer(
        co::ActivationResult{"game", "demo-game", "Demo Game", {{"game", "demo-game", "lic-demo"}}, dev_now_text()});
  });
  s.add("POST", "/api/promo/preview", [](DevRequest& r) {
    auto body = dev_read_body<co::PromoCodeBody>(r);
    if (body && body->code == "EXPIRED") return dev_error(400, "promo_code_expired");
    if (!body || body->code != "FREE30") return dev_error(404, "invalid_promotion_code");
    return dev_answer(co::FreePlanGrant{"FREE30", "Launch month", "plus", 30, dev_now_text(30 * 86400)});
  });
  s.add("POST", "/api/promo/redeem", [](DevRequest& r) {
    auto body = dev_read_body<co::PromoCodeBody>(r);
    if (body && body->code == "EXPIRED") return dev_error(400, "promo_code_expired");
    if (!body || body->code != "FREE30") return dev_error(404, "invalid_promotion_code");
    return dev_answer(
        co::PromoRedeemResult{co::FreePlanGrant{"FREE30", "Launch month", "plus", 30, dev_now_text(30 * 86400)}});
  });
  auto creator = [](DevRequest& r) {
    co::SupportedCreatorResponse out;
    const json::Value* c = dev_user_part(r, "checkout").find("creator");
    if (c && c->is_string())
      out.creator = co::SupportedCreator{c->as_string(), "Creator " + c->as_string(), dev_now_text(-86400),
                                         dev_now_text(29 * 86400)};
    return dev_answer(out);
  };
  s.add("GET", "/api/account/creator", creator);
  s.add("PUT", "/api/account/creator", [creator](DevRequest& r) {
    auto body = dev_read_body<co::PromoCodeBody>(r);
    if (!body || body->code.empty()) return dev_error(404, "creator_not_found");
    set_flag(r, "creator", json::Value(body->code));
    return creator(r);
  });
  s.add("DELETE", "/api/account/creator", [creator](DevRequest& r) {
    set_flag(r, "creator", json::Value());
    return creator(r);
  });

  // ---- the premium plan ----
  s.add("GET", "/api/plan", [](DevRequest& r) { return dev_answer(plan_of(r)); });
  s.add("GET", "/api/plan/history", [](DevRequest&) {
    return dev_answer(co::PlanHistory{
        {{"ch-1", "free", "plus", "checkout", std::nullopt, std::nullopt, std::nullopt, "2026-10-01T10:00:00Z"}}});
  });
  s.add("POST", "/api/plan/preview", [](DevRequest& r) {
    auto body = dev_read_body<co::PlanSelectionBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    const std::int64_t amount = body->tier == "pro" ? (body->interval == "year" ? 9990 : 999) : 499;
    co::PlanPreview out;
    out.kind = plan_of(r).plan == "free" ? "new" : "change";
    out.applies = "now";
    out.currency = "usd";
    out.amount_due_now = out.subtotal = amount;
    out.next_amount = amount;
    out.next_at = dev_now_text(30 * 86400);
    return dev_answer(out);
  });
  s.add("POST", "/api/plan/subscribe", [](DevRequest& r) {
    auto body = dev_read_body<co::PlanSelectionBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    set_flag(r, "plan", json::Value(body->tier));
    set_flag(r, "cancelled", json::Value(false));
    co::PlanCheckout out;
    out.mode = "changed";
    out.subscription_id = "sub_dev";
    out.plan = plan_of(r);
    return dev_answer(out);
  });
  s.add("POST", "/api/plan/resume", [](DevRequest& r) {
    set_flag(r, "cancelled", json::Value(false));
    return dev_answer(plan_of(r));
  });
  s.add("POST", "/api/plan/cancel", [](DevRequest& r) {
    set_flag(r, "cancelled", json::Value(true));
    return dev_answer(plan_of(r));
  });
  s.add("POST", "/api/plan/withdraw", [](DevRequest& r) {
    set_flag(r, "plan", json::Value("free"));
    return dev_answer(co::PlanWithdrawal{plan_of(r), {499, "usd"}});
  });
  s.add("POST", "/api/plan/schedule/cancel", [](DevRequest& r) {
    set_flag(r, "schedule_dropped", json::Value(true));
    return dev_answer(plan_of(r));
  });
  s.add("POST", "/api/plan/payment-method", [](DevRequest&) {
    return dev_answer(co::PaymentMethodSetup{"seti_dev_secret", "cuss_dev_secret"});
  });
  s.add("POST", "/api/plan/payment-method/confirm", [](DevRequest& r) { return dev_answer(plan_of(r)); });
  s.add("POST", "/api/plan/retry-payment", [](DevRequest& r) {
    return dev_answer(co::PlanPaymentRetry{"nothing_due", std::nullopt, std::nullopt, plan_of(r)});
  });
}

}  // namespace pq::testing
