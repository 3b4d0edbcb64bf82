// Paying in the development service: a seeded wallet balance, purchases of
// the cart or an edition paid from the wallet or by card (a card token
// "tok_region_mismatch" is refused for its region, "tok_requires_action"
// asks for authentication first), deposits, product keys and promo codes
// (valid and spent ones; the checkout code "SPRING" takes 10 % off a cart or
// an edition), the supported creator, and a premium plan with a scheduled
// change. A purchase is paid only while it is the one open (a new opening
// ends the one before), once its preparation covers every item it opened
// with, and once the signatures attached to it verify, with the buyer's
// enrolled key, over every payload its preparation gave, at amounts adding up
// to its total (an empty preparation pays only a free purchase).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

#include "account_keys/records.hpp"
#include "checkout/plan_records.hpp"
#include "checkout/records.hpp"
#include "core/encoding.hpp"
#include "core/time.hpp"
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
// The demo's checkout promo code and its share off the price, in percent.
constexpr std::string_view kCheckoutPromo = "SPRING";
constexpr std::int64_t kCheckoutPromoPercent = 10;

bool promo_refused(const std::optional<std::string>& code) { return code && *code != kCheckoutPromo; }

// What the checkout code takes off a total (none without a code), rounded
// to the nearest minor unit.
std::int64_t promo_discount(const std::optional<std::string>& code, std::int64_t total) {
  if (!code || *code != kCheckoutPromo || total <= 0) return 0;
  return (total * kCheckoutPromoPercent + 50) / 100;
}

std::int64_t number_of(const json::Value* v, std::int64_t fallback) {
  return v && v->is_number() ? static_cast<std::int64_t>(v->as_number().as_f64()) : fallback;
}

// The seeded users start from the seeded balance; an account made on its
// first sign-in from nothing.
std::int64_t balance_of(DevRequest& r) {
  return number_of(dev_user_part(r, "checkout").find("balance"), dev_seeded_user(*r.user) ? kSeededBalance : 0);
}

void set_number(DevRequest& r, const char* key, std::int64_t value) {
  dev_user_part(r, "checkout")[key] = json::Value(static_cast<long long>(value));
  r.service.save();
}

// What one id of a purchase is: a catalogue asset (a game, an add-on, an
// edition) or a used copy's listing, named and priced as the store shows it.
struct Bought {
  std::string asset;  // what the acquisition names: the asset, or a used copy's game or add-on
  std::string title;
  std::int64_t price = 0;
  std::vector<std::string> grants;  // the games and add-ons it adds to the library
};
Bought bought_of(DevRequest& r, const std::string& id) {
  if (auto a = dev_priced_asset(r, id)) return {id, a->title, a->price, a->grants};
  if (auto copy = dev_used_copy(r, id)) {
    auto a = dev_priced_asset(r, copy->asset_id);
    return {copy->asset_id, a ? a->title : copy->asset_id, copy->price, {copy->asset_id}};
  }
  return {id, "Item " + id, kAssetPrice, {}};
}

// The ids of a purchase, kept until it completes: the games join the
// library, every asset is announced to the launcher.
void keep_pending(DevRequest& r, const std::vector<std::string>& ids) {
  json::Array games, assets;
  for (const auto& id : ids)
    for (const auto& g : bought_of(r, id).grants) {
      // Made in place: a temporary moved in trips the optimiser's
      // uninitialised-use warning.
      assets.emplace_back(g);
      if (auto n = seed_game_number(r.seed, g)) games.emplace_back(static_cast<long long>(*n));
    }
  dev_user_part(r, "checkout")["pending_games"] = json::Value(std::move(games));
  dev_user_part(r, "checkout")["pending_assets"] = json::Value(std::move(assets));
  r.service.save();
}

// The completed purchase's games join the user's library; the launcher
// hears of each asset as the backend's real-time "asset_purchased".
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
  std::vector<std::string> announced;
  if (const json::Value* assets = dev_user_part(r, "checkout").find("pending_assets"); assets && assets->is_array())
    for (const auto& a : assets->as_array())
      if (a.is_string()) announced.push_back(a.as_string());
  dev_user_part(r, "checkout")["pending_games"] = json::Value(json::Array{});
  dev_user_part(r, "checkout")["pending_assets"] = json::Value(json::Array{});
  r.service.save();
  for (const auto& id : announced) {
    json::Object event;
    event["asset_id"] = json::Value(id);
    r.service.push_event("asset_purchased", json::Value(std::move(event)));
  }
}

// The tax a price of this country holds: VAT at 20 % in France, none elsewhere.
std::int64_t included_tax(const std::string& country, std::int64_t total) {
  return country == "FR" ? total - static_cast<std::int64_t>(std::llround(static_cast<double>(total) / 1.2)) : 0;
}

// Opens a purchase of `prices` (each id at its list price) with the promo
// code's discount taken off: the charged total is what the wallet and the
// card pay, and each id is signed for at its share of it (the discount spread
// by price, the rounding left on the last id).
co::BuyResponse open_purchase(DevRequest& r, const std::vector<std::pair<std::string, std::int64_t>>& prices,
                              const std::optional<std::string>& promo, std::optional<bool> use_wallet) {
  std::int64_t list = 0;
  for (const auto& [id, price] : prices) list += price;
  const std::int64_t discount = promo_discount(promo, list);
  const std::int64_t total = list - discount;
  const std::int64_t wallet = use_wallet.value_or(true) ? std::min(balance_of(r), total) : 0;
  const std::string country = dev_account_country(r);
  co::BuyResponse out;
  // Each opening its own transaction, however quickly they follow.
  const std::int64_t opened = number_of(dev_user_part(r, "checkout").find("opened"), 0) + 1;
  set_number(r, "opened", opened);
  out.payment_transaction_id = "pt-" + std::to_string(dev_now_seconds()) + "-" + std::to_string(opened);
  out.gross_amount = total;
  out.tax_amount = included_tax(country, total);
  out.net_amount = total - out.tax_amount;
  out.wallet_amount = wallet;
  out.stripe_amount = total - wallet;
  if (out.stripe_amount > 0) out.payment_intent = out.payment_transaction_id + "_secret_dev";
  out.currency = "usd";
  out.tax_inclusive_display = true;
  out.region_code = country;
  out.expected_country = country;
  out.customer_email = r.user->name + "@example.test";
  if (discount > 0) {
    out.list_amount = list;
    out.discount_amount = discount;
    out.promotion_code = *promo;
  }
  json::Object charged;
  std::int64_t left = total;
  for (std::size_t i = 0; i < prices.size(); ++i) {
    const auto& [id, price] = prices[i];
    const std::int64_t share = i + 1 == prices.size() ? left : (list > 0 ? price * total / list : 0);
    left -= share;
    charged[id] = json::Value(static_cast<long long>(share));
  }
  json::Value& part = dev_user_part(r, "checkout");
  part["pending"] = json::Value(out.payment_transaction_id);
  // The purchase open before is ended: its preparation and signatures with it.
  part["prepared"] = json::Value();
  part["card_confirmed"] = json::Value();
  part["pending_wallet"] = json::Value(static_cast<long long>(wallet));
  part["pending_card"] = json::Value(static_cast<long long>(total - wallet));
  part["pending_total"] = json::Value(static_cast<long long>(total));
  part["pending_prices"] = json::Value(std::move(charged));
  r.service.save();
  return out;
}

// The price the open purchase charges for `id`, when it holds it.
std::optional<std::int64_t> pending_price(DevRequest& r, const std::string& id) {
  const json::Value* prices = dev_user_part(r, "checkout").find("pending_prices");
  const json::Value* price = prices && prices->is_object() ? prices->find(id) : nullptr;
  if (!price || !price->is_number()) return std::nullopt;
  return number_of(price, 0);
}

// The lines of the open purchase as it charges them: each asset with its
// kind, title, game and the share of the total it was charged.
json::Array pending_lines(DevRequest& r) {
  json::Array lines;
  const json::Value* prices = dev_user_part(r, "checkout").find("pending_prices");
  if (!prices || !prices->is_object()) return lines;
  for (const auto& [id, price] : prices->as_object()) {
    const Bought b = bought_of(r, id);
    const auto asset = dev_priced_asset(r, b.asset);
    const bool game = seed_game_number(r.seed, b.asset).has_value();
    json::Value game_id;
    if (asset) game_id = seed_game(r.seed, asset->game, r.origin).id.to_string();
    const char* kind = game ? "game" : (asset && asset->grants.size() > 1 ? "edition" : "dlc");
    lines.emplace_back(json::Object{{"asset_id", b.asset},
                                    {"kind", kind},
                                    {"title", b.title},
                                    {"game_id", std::move(game_id)},
                                    {"unit_price", static_cast<long long>(number_of(&price, 0))}});
  }
  return lines;
}

// Pays the open purchase `transaction` once: the wallet's part is taken, its
// games join the library and it is listed among the paid purchases (what
// "/api/support/me/purchases" shows). False when that transaction is paid
// already: a payment sent again takes nothing twice.
bool pay_pending(DevRequest& r, const std::string& transaction) {
  for (const json::Value& p : dev_user_list(r, "checkout", "paid")) {
    const json::Value* id = p.is_object() ? p.find("payment_transaction_id") : nullptr;
    if (id && id->is_string() && id->as_string() == transaction) return false;
  }
  const std::int64_t wallet = number_of(dev_user_part(r, "checkout").find("pending_wallet"), 0);
  const std::int64_t total = number_of(dev_user_part(r, "checkout").find("pending_total"), wallet);
  json::Array lines = pending_lines(r);
  set_number(r, "balance", balance_of(r) - wallet);
  dev_user_list(r, "store", "cart").clear();
  grant_pending_games(r);
  dev_user_list(r, "checkout", "paid")
      .push_back(json::Value(json::Object{{"payment_transaction_id", transaction},
                                          {"paid_at", dev_now_text()},
                                          {"amount", static_cast<long long>(total)},
                                          {"currency", "usd"},
                                          {"lines", std::move(lines)}}));
  json::Value& part = dev_user_part(r, "checkout");
  part["pending_wallet"] = json::Value(0LL);
  r.service.save();
  return true;
}

// An edition's price for this user: the package price, capped by what the
// items still missing would cost apart.
co::EditionCheckoutPreviewResponse edition_preview(DevRequest& r, const std::string& id,
                                                   const std::optional<std::string>& promo = std::nullopt) {
  co::EditionCheckoutPreviewResponse out;
  out.edition_id = id;
  out.currency = "usd";
  out.tax_inclusive_display = true;
  out.region_code = dev_account_country(r);
  const Bought edition = bought_of(r, id);
  const std::vector<int> owned = dev_owned_numbers(r);
  std::int64_t missing = 0;
  for (const auto& g : edition.grants) {
    const auto n = seed_game_number(r.seed, g);
    if (n && std::find(owned.begin(), owned.end(), *n) != owned.end()) {
      out.owned_asset_ids.push_back(g);
      continue;
    }
    out.missing_asset_ids.push_back(g);
    missing += bought_of(r, g).price;
  }
  const std::int64_t list = std::min(edition.price, missing);
  const std::int64_t discount = promo_discount(promo, list);
  const std::int64_t total = list - discount;
  out.package_price = static_cast<double>(edition.price);
  out.missing_sum = static_cast<double>(missing);
  out.total_price = static_cast<double>(total);
  out.assets = {{id, edition.title, static_cast<double>(total), std::nullopt}};
  if (discount > 0) {
    out.list_price = static_cast<double>(list);
    out.discount_amount = static_cast<double>(discount);
    out.promotion_code = *promo;
    out.assets.front().list_price = static_cast<double>(list);
  }
  return out;
}

// The payloads to sign for a purchase: one acquisition per id, at the price
// the opening charged (PRICES names the ids priced otherwise than alone).
co::PrepareAssetsResponse prepared(DevRequest& r, const std::vector<std::string>& ids,
                                   const std::map<std::string, std::int64_t>& prices = {}) {
  co::PrepareAssetsResponse out;
  const json::Value* pending = dev_user_part(r, "checkout").find("pending");
  out.payment_transaction_id = pending && pending->is_string() ? pending->as_string() : "";
  std::uint64_t k = 0;
  for (const auto& id : ids) {
    const Bought item = bought_of(r, id);
    const std::int64_t price = prices.contains(id) ? prices.at(id) : pending_price(r, id).value_or(item.price);
    out.assets.push_back({item.asset, item.title, "game", static_cast<double>(price), "tx-" + id});
    // One acquisition per asset for the buyer's key to sign.
    const auto user = static_cast<std::uint64_t>(r.user->index);
    const Uuid asset = parse_uuid(item.asset).value_or(seed_uuid(r.seed, "asset", user, ++k));
    const Uuid license = seed_uuid(r.seed, "bought-license", user, k + dev_now_seconds());
    co::OwnershipPreparePayload p;
    p.payload_id = seed_uuid(r.seed, "buy-payload", user, k + dev_now_seconds()).to_string();
    p.asset_id = item.asset;
    p.license_id = license.to_string();
    p.payload_hex = acquire_payload(r.seed, r.user->index, license, asset, static_cast<std::uint64_t>(price));
    p.display = "Buy " + item.title;
    out.payloads.push_back(std::move(p));
  }
  return out;
}

// What a preparation gave to sign, kept until the next one or the next
// opening: the transaction, each payload by its id, what they add up to, and
// whether their signatures were attached and verified.
void keep_prepared(DevRequest& r, const co::PrepareAssetsResponse& out) {
  json::Array payloads;
  for (const auto& p : out.payloads)
    payloads.emplace_back(json::Object{{"payload_id", p.payload_id}, {"payload_hex", p.payload_hex}});
  std::int64_t amount = 0;
  for (const auto& a : out.assets) amount += std::llround(a.price);
  dev_user_part(r, "checkout")["prepared"] = json::Value(json::Object{{"transaction", out.payment_transaction_id},
                                                                      {"payloads", std::move(payloads)},
                                                                      {"amount", static_cast<long long>(amount)},
                                                                      {"signed", false}});
  r.service.save();
}

// The open purchase's items: the ids it was opened with.
std::vector<std::string> pending_items(DevRequest& r) {
  std::vector<std::string> out;
  const json::Value* prices = dev_user_part(r, "checkout").find("pending_prices");
  if (prices && prices->is_object())
    for (const auto& [id, price] : prices->as_object()) out.push_back(id);
  std::sort(out.begin(), out.end());
  return out;
}

// The refusal of a payment of anything but the open purchase, or of one
// that lacks its verified signatures over a preparation of its whole total.
std::optional<FakeReply> unsigned_payment(DevRequest& r, const std::string& transaction) {
  json::Value& part = dev_user_part(r, "checkout");
  const json::Value* open = part.find("pending");
  if (!open || !open->is_string() || open->as_string() != transaction)
    return dev_error(404, "payment_transaction_not_found");
  const json::Value* prepared = part.find("prepared");
  const json::Value* id = prepared && prepared->is_object() ? prepared->find("transaction") : nullptr;
  if (!id || !id->is_string() || id->as_string() != transaction) return dev_error(403, "ownership_signatures_required");
  const std::int64_t total = number_of(part.find("pending_total"), 0);
  const json::Value* payloads = prepared->find("payloads");
  const bool nothing_to_sign = !payloads || !payloads->is_array() || payloads->as_array().empty();
  // A free purchase with nothing to sign is paid as it is; a priced one
  // never without signatures.
  if (nothing_to_sign) {
    if (total != 0) return dev_error(403, "ownership_signatures_required");
    return std::nullopt;
  }
  const json::Value* done = prepared->find("signed");
  if (!done || !done->is_bool() || !done->as_bool()) return dev_error(403, "ownership_signatures_required");
  if (number_of(prepared->find("amount"), -1) != total) return dev_error(409, "signed_amount_mismatch");
  return std::nullopt;
}

// The signatures of the open purchase: one for each payload it was given to
// sign, each verified with the signer's enrolled key over that payload.
FakeReply attach_signatures(DevRequest& r) {
  auto body = dev_read_body<account_keys::AttachOwnershipSignaturesBody>(r);
  if (!body) return dev_error(400, "FST_ERR_VALIDATION");
  json::Value& prepared = dev_user_part(r, "checkout")["prepared"];
  const json::Value* id = prepared.is_object() ? prepared.find("transaction") : nullptr;
  const json::Value* payloads = prepared.is_object() ? prepared.find("payloads") : nullptr;
  if (!id || !id->is_string() || id->as_string() != body->payment_transaction_id || !payloads || !payloads->is_array())
    return dev_error(404, "payment_transaction_not_found");
  if (body->signatures.size() != payloads->as_array().size()) return dev_error(400, "signatures_incomplete");
  for (const json::Value& p : payloads->as_array()) {
    const json::Value* payload_id = p.find("payload_id");
    const json::Value* hex = p.find("payload_hex");
    if (!payload_id || !payload_id->is_string() || !hex || !hex->is_string()) return dev_error(500, "bad_state");
    const auto given = std::find_if(body->signatures.begin(), body->signatures.end(),
                                    [&](const auto& s) { return s.payload_id == payload_id->as_string(); });
    if (given == body->signatures.end()) return dev_error(400, "signatures_incomplete");
    const auto bytes = hex_decode(hex->as_string());
    if (!bytes || !dev_signature_verifies(r, body->signer_key_id, *bytes, given->signature_hex))
      return dev_error(400, "invalid_signature");
  }
  prepared["signed"] = json::Value(true);
  r.service.save();
  return dev_json(200, R"({"status":"ok"})");
}
// The premium plan, kept per account in the "checkout" part: "plan" and
// "interval" (the tier paid for), "period_end" (when the paid period ends),
// "scheduled" (a change waiting for that date), "pending_plan" (a
// subscription waiting for its first payment) and "plan_changes" (its
// history). The first seeded user pays for Plus monthly with a move to Pro
// annual scheduled, until the account changes its plan; everyone else
// starts free.
const char* text_of(const json::Value* v) { return v && v->is_string() ? v->as_string().c_str() : nullptr; }

// The first seeded user's plan, written down at its first read so that its
// dates stay what they were first shown.
void keep_seeded_plan(DevRequest& r) {
  if (r.user->index != 0 || dev_user_part(r, "checkout").find("plan")) return;
  const std::string end = dev_now_text(20 * 86400);
  json::Value& part = dev_user_part(r, "checkout");
  part["plan"] = json::Value("plus");
  part["interval"] = json::Value("month");
  part["period_end"] = json::Value(end);
  part["scheduled"] = json::Value(json::Object{{"tier", "pro"}, {"interval", "year"}, {"at", end}});
  r.service.save();
}

std::int64_t plan_price(const std::string& tier, const std::string& interval) {
  if (tier == "pro") return interval == "year" ? 9990 : 999;
  if (tier == "plus") return interval == "year" ? 4990 : 499;
  return 0;
}
int tier_rank(const std::string& tier) { return tier == "pro" ? 2 : tier == "plus" ? 1 : 0; }
int period_seconds(const std::string& interval) { return interval == "year" ? 365 * 86400 : 30 * 86400; }

co::Plan plan_of(DevRequest& r) {
  keep_seeded_plan(r);
  const json::Value& part = dev_user_part(r, "checkout");
  const char* tier = text_of(part.find("plan"));
  const char* comped = text_of(part.find("comped_until"));
  co::Plan p;
  p.plan = tier ? tier : "free";
  p.features.save_sharing = p.plan != "free";
  p.tiers = {{"free", 1'073'741'824, 1, 7, 1, false},
             {"plus", 53'687'091'200, 10, 90, 3, true},
             {"pro", 214'748'364'800, std::nullopt, std::nullopt, std::nullopt, true}};
  // The storage of the tier the account is on, as the tiers list it.
  for (const auto& t : p.tiers)
    if (t.plan == p.plan) p.quota_bytes = t.quota_bytes;
  p.billing.available = true;
  p.billing.market_available = true;
  p.billing.region = dev_account_country(r);
  p.billing.offers = {{"plus", "month", 499, "usd", true, 14},
                      {"plus", "year", 4990, "usd", true, std::nullopt},
                      {"pro", "month", 999, "usd", true, std::nullopt},
                      {"pro", "year", 9990, "usd", true, std::nullopt}};
  if (comped && p.plan != "free") {
    // A plan code's free months: granted, nothing billed.
    p.billing.comped = true;
    p.billing.comped_until = std::string(comped);
  } else if (p.plan != "free") {
    p.billing.status = "active";
    p.billing.tier = p.plan;
    const char* interval = text_of(part.find("interval"));
    p.billing.interval = interval ? interval : "month";
    const char* end = text_of(part.find("period_end"));
    p.billing.current_period_end = end ? std::string(end) : dev_now_text(20 * 86400);
    const json::Value* cancelled = part.find("cancelled");
    p.billing.cancel_at_period_end = cancelled && cancelled->is_bool() && cancelled->as_bool();
    const json::Value* scheduled = part.find("scheduled");
    if (scheduled && scheduled->is_object() && text_of(scheduled->find("tier")))
      p.billing.scheduled_change = co::ScheduledPlanChange{
          text_of(scheduled->find("tier")),
          text_of(scheduled->find("interval")) ? text_of(scheduled->find("interval")) : "month",
          text_of(scheduled->find("at")) ? text_of(scheduled->find("at")) : *p.billing.current_period_end};
  }
  return p;
}

void set_flag(DevRequest& r, const char* key, json::Value value) {
  dev_user_part(r, "checkout")[key] = std::move(value);
  r.service.save();
}

// What asking for `tier` billed by `interval` does to the account's plan: a
// new subscription or a move up is paid now (the time left on a paid plan
// credited), a move down is scheduled for the end of the paid period, the
// plan it is on already is refused.
struct PlanStep {
  std::string kind;  // "new" or "change"
  bool scheduled = false;
  std::string at;  // when a scheduled change applies
  std::int64_t credit = 0;
  std::int64_t due = 0;
  std::optional<FakeReply> refused;
};
PlanStep plan_step(DevRequest& r, const std::string& tier, const std::string& interval) {
  PlanStep step;
  const co::Plan p = plan_of(r);
  const std::int64_t price = plan_price(tier, interval);
  if (price == 0) {
    step.refused = dev_error(400, "FST_ERR_VALIDATION");
    return step;
  }
  // Granted months are no subscription: paying starts one.
  const bool paying = p.billing.status == "active";
  step.kind = paying ? "change" : "new";
  if (!paying) {
    step.due = price;
    return step;
  }
  const std::string current = p.billing.tier.value_or(p.plan);
  const std::string current_interval = p.billing.interval.value_or("month");
  if (current == tier && current_interval == interval) {
    step.refused = dev_error(409, "already_subscribed");
    return step;
  }
  const bool down = tier_rank(tier) < tier_rank(current) || (tier == current && interval == "month");
  if (down) {
    step.scheduled = true;
    step.at = p.billing.current_period_end.value_or(dev_now_text(30 * 86400));
    return step;
  }
  // The unused share of the paid period, by the days left in it.
  const auto end = parse_rfc3339(p.billing.current_period_end.value_or(""));
  const std::int64_t left = end.ok() ? std::max<std::int64_t>(0, end->secs - dev_now_seconds()) : 0;
  const std::int64_t period = period_seconds(current_interval);
  step.credit = std::min(plan_price(current, current_interval),
                         plan_price(current, current_interval) * std::min(left, period) / period);
  step.due = std::max<std::int64_t>(0, price - step.credit);
  return step;
}

// The payment of a waiting subscription is in (the card form paid its
// secret, which the development service has no provider to hear from, so
// it takes the next read of the plan as the provider's word): the account
// moves to the tier, its own period starting now, a move down scheduled
// before it dropped.
void settle_pending_plan(DevRequest& r) {
  json::Value& part = dev_user_part(r, "checkout");
  const json::Value* pending = part.find("pending_plan");
  if (!pending || !pending->is_object() || !text_of(pending->find("tier"))) return;
  const std::string tier = text_of(pending->find("tier"));
  const std::string interval = text_of(pending->find("interval")) ? text_of(pending->find("interval")) : "month";
  const std::string from = text_of(pending->find("from")) ? text_of(pending->find("from")) : "free";
  const std::string subscription = text_of(pending->find("subscription")) ? text_of(pending->find("subscription")) : "";
  part["plan"] = json::Value(tier);
  part["interval"] = json::Value(interval);
  part["period_end"] = json::Value(dev_now_text(period_seconds(interval)));
  part["scheduled"] = json::Value();
  part["cancelled"] = json::Value(false);
  part["comped_until"] = json::Value();
  part["pending_plan"] = json::Value();
  json::Array& changes = dev_user_list(r, "checkout", "plan_changes");
  changes.push_back(json::Value(json::Object{{"id", "ch-" + std::to_string(dev_now_seconds())},
                                             {"from", from},
                                             {"to", tier},
                                             {"subscription", subscription},
                                             {"at", dev_now_text()}}));
  r.service.save();
}

// The demo's product key: five groups of five characters of the keys'
// alphabet. The backend reads a key without its dashes, in any case.
constexpr std::string_view kDemoKey = "DEMKY-GAME0-00001-PQ2Y7-R4ZTW";
std::string key_code(std::string_view typed) {
  std::string out;
  for (char c : typed)
    if (c != '-' && c != ' ') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}
bool key_spent(DevRequest& r) {
  const json::Value* spent = dev_user_part(r, "checkout").find("key_spent");
  return spent && spent->is_bool() && spent->as_bool();
}
// What the key grants this user: the first released catalogue game the
// user does not own yet.
std::optional<DevPricedAsset> key_game(DevRequest& r) {
  const std::vector<int> owned = dev_owned_numbers(r);
  for (int n = 0; n < kFirstUpcomingGame; ++n)
    if (std::find(owned.begin(), owned.end(), n) == owned.end())
      return dev_priced_asset(r, seed_game(r.seed, n, r.origin).id.to_string());
  return std::nullopt;
}

}  // namespace

void dev_complete_confirmed_card(DevRequest& r) {
  const json::Value* confirmed = dev_user_part(r, "checkout").find("card_confirmed");
  const json::Value* pending = dev_user_part(r, "checkout").find("pending");
  if (!confirmed || !confirmed->is_string() || !pending || !pending->is_string() || *confirmed != *pending) return;
  const std::string transaction = confirmed->as_string();
  set_flag(r, "card_confirmed", json::Value());
  pay_pending(r, transaction);
}

std::optional<json::Value> dev_open_purchase(DevRequest& r) {
  const json::Value* pending = dev_user_part(r, "checkout").find("pending");
  if (!pending || !pending->is_string()) return std::nullopt;
  const std::string transaction = pending->as_string();
  for (const json::Value& p : dev_user_list(r, "checkout", "paid")) {
    const json::Value* id = p.is_object() ? p.find("payment_transaction_id") : nullptr;
    if (id && id->is_string() && id->as_string() == transaction) return std::nullopt;
  }
  json::Array lines = pending_lines(r);
  const std::int64_t total = number_of(dev_user_part(r, "checkout").find("pending_total"), 0);
  return json::Value(json::Object{{"payment_transaction_id", transaction},
                                  {"amount", static_cast<long long>(total)},
                                  {"currency", "usd"},
                                  {"lines", std::move(lines)}});
}

DevPlanStorage dev_plan_storage(DevRequest& r) {
  const co::Plan p = plan_of(r);
  return DevPlanStorage{p.plan, p.quota_bytes};
}

std::vector<int> dev_owned_numbers(DevRequest& r) {
  std::vector<int> out = owned_game_numbers(r.seed, *r.user);
  // A large library (the service's --library): the first user's games past
  // the catalogue's, numbered from its end.
  if (r.user->index == 0 && r.service.library_games() > static_cast<int>(out.size())) {
    const int more = r.service.library_games() - static_cast<int>(out.size());
    out.reserve(out.size() + static_cast<std::size_t>(more));
    for (int k = 0; k < more; ++k) out.push_back(kSeedGames + k);
  }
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
  s.add("GET", "/api/store/game/{}/pricing", [](DevRequest& r) {
    return dev_answer(co::GamePricingResponse{bought_of(r, r.params.at(0)).price, "usd", true, dev_account_country(r)});
  });
  s.add("POST", "/api/store/buy", [](DevRequest& r) {
    auto body = dev_read_body<co::BuyBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    if (promo_refused(body->promotion_code)) return dev_error(400, "invalid_promotion_code");
    std::vector<std::pair<std::string, std::int64_t>> prices;
    std::vector<std::string> ids;
    for (const auto& a : body->assets) {
      ids.push_back(a.id);
      prices.emplace_back(a.id, bought_of(r, a.id).price);
    }
    keep_pending(r, ids);
    return dev_answer(open_purchase(r, prices, body->promotion_code, body->use_wallet));
  });
  s.add("POST", "/api/store/checkout/edition/preview", [](DevRequest& r) {
    auto body = dev_read_body<co::EditionPreviewBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    if (promo_refused(body->promotion_code)) return dev_error(400, "invalid_promotion_code");
    return dev_answer(edition_preview(r, body->edition_id, body->promotion_code));
  });
  s.add("POST", "/api/store/checkout/edition", [](DevRequest& r) {
    auto body = dev_read_body<co::EditionCheckoutBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    if (promo_refused(body->promotion_code)) return dev_error(400, "invalid_promotion_code");
    const auto preview = edition_preview(r, body->edition_id);
    keep_pending(r, preview.missing_asset_ids);
    return dev_answer(open_purchase(r, {{body->edition_id, std::llround(preview.total_price)}}, body->promotion_code,
                                    body->use_wallet));
  });
  // The payloads are the open purchase's own, every item of it: an item it
  // does not hold, or one of its items left out, is refused, so what is
  // signed for is what the purchase charges.
  s.add("POST", "/api/store/prepare-assets", [](DevRequest& r) {
    auto body = dev_read_body<co::BuyBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    const json::Value* open = dev_user_part(r, "checkout").find("pending");
    if (!open || !open->is_string()) return dev_error(404, "payment_transaction_not_found");
    std::vector<std::string> ids;
    for (const auto& a : body->assets) {
      if (!pending_price(r, a.id)) return dev_error(409, "asset_not_in_purchase");
      ids.push_back(a.id);
    }
    std::vector<std::string> asked = ids;
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    if (asked != pending_items(r)) return dev_error(409, "purchase_not_covered");
    auto out = prepared(r, ids);
    keep_prepared(r, out);
    return dev_answer(out);
  });
  s.add("POST", "/api/store/checkout/edition/prepare", [](DevRequest& r) {
    auto body = dev_read_body<co::EditionIdBody>(r);
    const std::string id = body ? body->edition_id : "";
    // The edition is signed for at what this user pays for it: the open
    // purchase's price (a promo code's discount taken off).
    const std::optional<std::int64_t> price = pending_price(r, id);
    if (!price) return dev_error(409, "asset_not_in_purchase");
    auto out = prepared(r, {id}, {{id, *price}});
    keep_prepared(r, out);
    return dev_answer(out);
  });
  s.add("POST", "/api/store/complete-wallet-payment", [](DevRequest& r) {
    auto body = dev_read_body<co::CompleteWalletPaymentBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    if (auto refused = unsigned_payment(r, body->payment_transaction_id)) return std::move(*refused);
    // The balance pays only a purchase it pays whole: a card's part is paid by card.
    if (number_of(dev_user_part(r, "checkout").find("pending_card"), 0) > 0)
      return dev_error(409, "card_payment_required");
    if (!pay_pending(r, body->payment_transaction_id)) return dev_error(409, "payment_already_completed");
    return dev_answer(co::CompleteWalletPaymentResponse{"completed"});
  });
  s.add("POST", "/api/store/confirm-payment", [](DevRequest& r) {
    auto body = dev_read_body<co::ConfirmStorePaymentBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    if (auto refused = unsigned_payment(r, body->payment_transaction_id)) return std::move(*refused);
    // The card form's test cards name their outcome in the token: "_foreign_"
    // (issued abroad), "_3ds_" (the bank asks to confirm), "_lost_" (the
    // confirmation is lost on its way: the connection drops and nothing is
    // done, so the purchase stays open until given up).
    const std::string& token = body->confirmation_token;
    const auto names = [&](std::string_view a, std::string_view b) {
      return token == a || token.find(b) != std::string::npos;
    };
    if (names("tok_lost", "_lost_")) return FakeReply::reset();
    co::ConfirmStorePaymentResponse out;
    if (names("tok_region_mismatch", "_foreign_")) {
      const std::string country = dev_account_country(r);
      out.status = "blocked";
      out.error = "region_mismatch";
      out.card_country = country == "DE" ? "FR" : "DE";
      out.expected_country = country;
      out.message = "This card was issued in " + *out.card_country + "; the price was set for " + country + ".";
      return dev_json(409, json::to_text(out));
    }
    const bool action = names("tok_requires_action", "_3ds_");
    out.status = action ? "requires_action" : "succeeded";
    if (!action) set_flag(r, "card_confirmed", json::Value(body->payment_transaction_id));
    out.payment_intent_id = "pi_" + body->payment_transaction_id;
    if (action) out.client_secret = out.payment_intent_id.value() + "_secret";
    return dev_answer(out);
  });
  s.add("POST", "/api/store/execute-purchase", [](DevRequest& r) {
    auto body = dev_read_body<co::ExecutePurchaseBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    if (auto refused = unsigned_payment(r, body->payment_transaction_id)) return std::move(*refused);
    if (!pay_pending(r, body->payment_transaction_id)) return dev_error(409, "payment_already_completed");
    return dev_answer(pq::store::StatusResponse{"completed"});
  });
  s.add("POST", "/api/store/attach-signatures", &attach_signatures);
  s.add("DELETE", "/api/store/payment-transaction", [](DevRequest& r) {
    set_flag(r, "pending", json::Value());
    set_flag(r, "prepared", json::Value());
    return dev_answer(pq::store::StatusResponse{"deleted"});
  });

  // ---- product keys, promo codes, the supported creator ----
  s.add("POST", "/api/keys/preview", [](DevRequest& r) {
    auto body = dev_read_body<co::ActivationCodeBody>(r);
    if (!body || key_code(body->code) != key_code(kDemoKey) || key_spent(r)) return dev_error(404, "code_invalid");
    const auto game = key_game(r);
    if (!game) return dev_error(409, "already_owned");
    return dev_answer(co::ActivationPreview{
        "game", game->id, game->title, std::nullopt, {}, "PROMO", std::nullopt, false, std::nullopt});
  });
  s.add("POST", "/api/keys/activate", [](DevRequest& r) {
    auto body = dev_read_body<co::ActivateCodeBody>(r);
    if (!body || key_code(body->code) != key_code(kDemoKey) || key_spent(r)) return dev_error(404, "code_invalid");
    if (!body->accept_no_resale) return dev_error(400, "resale_warning_not_accepted");
    const auto game = key_game(r);
    if (!game) return dev_error(409, "already_owned");
    dev_user_list(r, "checkout", "bought").push_back(json::Value(static_cast<long long>(game->game)));
    set_flag(r, "key_spent", json::Value(true));
    return dev_answer(co::ActivationResult{
        "game", game->id, game->title, {{"game", game->id, "lic-key-" + game->id}}, dev_now_text()});
  });
  // "FREE30" grants a month of Plus to an account that pays for no plan;
  // "EXPIRED" is past its date.
  auto promo_refusal = [](DevRequest& r, const std::optional<co::PromoCodeBody>& body) -> std::optional<FakeReply> {
    if (body && body->code == "EXPIRED") return dev_error(400, "promo_code_expired");
    if (!body || body->code != "FREE30") return dev_error(404, "invalid_promotion_code");
    if (plan_of(r).billing.status == "active") return dev_error(409, "already_subscribed");
    return std::nullopt;
  };
  s.add("POST", "/api/promo/preview", [promo_refusal](DevRequest& r) {
    auto body = dev_read_body<co::PromoCodeBody>(r);
    if (auto refused = promo_refusal(r, body)) return std::move(*refused);
    return dev_answer(co::FreePlanGrant{"FREE30", "Launch month", "plus", 30, dev_now_text(30 * 86400)});
  });
  s.add("POST", "/api/promo/redeem", [promo_refusal](DevRequest& r) {
    auto body = dev_read_body<co::PromoCodeBody>(r);
    if (auto refused = promo_refusal(r, body)) return std::move(*refused);
    const co::FreePlanGrant grant{"FREE30", "Launch month", "plus", 30, dev_now_text(30 * 86400)};
    set_flag(r, "plan", json::Value(grant.tier));
    set_flag(r, "comped_until", json::Value(grant.granted_until));
    return dev_answer(co::PromoRedeemResult{grant});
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
  s.add("GET", "/api/plan", [](DevRequest& r) {
    settle_pending_plan(r);
    return dev_answer(plan_of(r));
  });
  s.add("GET", "/api/plan/history", [](DevRequest& r) {
    co::PlanHistory out;
    if (r.user->index == 0)
      out.changes.push_back(
          {"ch-1", "free", "plus", "checkout", std::nullopt, std::nullopt, std::nullopt, "2026-10-01T10:00:00Z"});
    for (const auto& c : dev_user_list(r, "checkout", "plan_changes")) {
      if (!c.is_object()) continue;
      const auto field = [&](const char* key) { return std::string(text_of(c.find(key)) ? text_of(c.find(key)) : ""); };
      out.changes.push_back({field("id"), field("from"), field("to"), "checkout", std::nullopt, std::nullopt,
                             field("subscription"), field("at")});
    }
    return dev_answer(out);
  });
  s.add("POST", "/api/plan/preview", [](DevRequest& r) {
    auto body = dev_read_body<co::PlanSelectionBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    const PlanStep step = plan_step(r, body->tier, body->interval);
    if (step.refused) return std::move(*step.refused);
    co::PlanPreview out;
    out.kind = step.kind;
    out.applies = step.scheduled ? "period_end" : "now";
    out.currency = "usd";
    out.subtotal = plan_price(body->tier, body->interval);
    out.proration_credit = step.credit;
    out.amount_due_now = step.due;
    // "SPRING20" takes a fifth off the first payment; the review names it.
    if (body->promotion_code == "SPRING20") {
      out.discount = co::PlanDiscount{"SPRING20", 20.0, std::nullopt, std::nullopt, "once", std::nullopt};
      out.amount_due_now = step.due - step.due / 5;
    }
    // The price includes its tax, as the games' prices do.
    out.tax = included_tax(dev_account_country(r), out.amount_due_now);
    out.next_amount = out.subtotal;
    if (step.scheduled) {
      out.effective_at = step.at;
      out.next_at = step.at;
    } else {
      out.next_at = dev_now_text(period_seconds(body->interval));
    }
    return dev_answer(out);
  });
  s.add("POST", "/api/plan/subscribe", [](DevRequest& r) {
    auto body = dev_read_body<co::PlanSelectionBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    if (dev_premium_consent_missing(r)) return dev_error(403, "premium_parental_consent_required");
    const PlanStep step = plan_step(r, body->tier, body->interval);
    if (step.refused) return std::move(*step.refused);
    co::PlanCheckout out;
    out.subscription_id = "sub_dev_" + std::to_string(r.user->index);
    if (step.scheduled) {
      // A move down waits for the end of the paid period; nothing is paid now.
      set_flag(r, "scheduled",
               json::Value(json::Object{{"tier", body->tier}, {"interval", body->interval}, {"at", step.at}}));
      out.mode = "scheduled";
      out.plan = plan_of(r);
      out.scheduled_change = out.plan.billing.scheduled_change;
      return dev_answer(out);
    }
    // A new subscription or a move up is paid first: the plan stays as it
    // is until the payment the card form makes with this secret is in. A
    // move the credit pays whole changes at once.
    const std::string intent = "pi_plan_" + std::to_string(r.user->index) + "_" + std::to_string(dev_now_seconds());
    set_flag(r, "pending_plan",
             json::Value(json::Object{{"tier", body->tier},
                                      {"interval", body->interval},
                                      {"intent", intent},
                                      {"from", plan_of(r).plan},
                                      {"subscription", out.subscription_id}}));
    if (step.due == 0) {
      settle_pending_plan(r);
      out.mode = "changed";
      out.plan = plan_of(r);
      return dev_answer(out);
    }
    out.mode = "payment";
    out.client_secret = intent + "_secret_dev";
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
    set_flag(r, "scheduled", json::Value());
    return dev_answer(co::PlanWithdrawal{plan_of(r), {499, "usd"}});
  });
  s.add("POST", "/api/plan/schedule/cancel", [](DevRequest& r) {
    if (!plan_of(r).billing.scheduled_change) return dev_error(409, "no_scheduled_change");
    set_flag(r, "scheduled", json::Value());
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
