// In-game stores and devices in the development service. Every catalogue
// game but every fifth has an in-game store: a soft currency with a balance
// that purchases lower, items in four categories, a featured deal, top-up
// packs (they go into the store cart), three membership tiers and a season
// pass, laid out on a grid (even games; two panels share a cell there, the
// page moves them apart) or in the older span form (odd games). The user's
// devices list a seeded one and this computer once its hardware is stored;
// a game's frame rate is known on a device whose hardware is stored.
// Kept per user in the sections "in_game" and "devices".
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "account_keys/records.hpp"
#include "fakes/dev_body.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "in_game/devices.hpp"
#include "in_game/records.hpp"
#include "store/records.hpp"

namespace pq::testing {

// A namespace of its own: the development service's files are compiled in
// batches, where anonymous namespaces meet.
namespace in_game_seed {

namespace ig = in_game;

// The balance a user has in a game until a purchase stores one. Both the catalogue and a purchase
// fall back to it, so the amount shown and the amount checked agree.
constexpr std::int32_t kSeededCrowns = 1200;

// One line of the item store. An item's id is also what a purchase appends to the user's "owned"
// list, so after a rename earlier buyers no longer count as owners.
struct SeedItem {
  const char* id;
  const char* name;
  const char* cat;
  const char* rarity;
  const char* color;
  std::int32_t price;
  // Null when the item carries no label; the catalogue then leaves the tag and both its colours
  // unset.
  const char* tag;
};
// With the starting 1200 crowns the blade (900) can be bought and leaves 300, while the crown
// (1500) is refused for want of balance. The ids must stay unique, since lookups take the first
// match.
constexpr SeedItem kItems[] = {
    {"blade", "Ember Blade", "Weapons", "Legendary", "#f5a524", 900, "New"},
    {"bow", "Whisper Bow", "Weapons", "Epic", "#a970ff", 450, nullptr},
    {"axe", "Frost Axe", "Weapons", "Rare", "#3d9df3", 300, nullptr},
    {"hammer", "Storm Hammer", "Weapons", "Common", "#9aa4b2", 120, nullptr},
    {"cloak", "Night Cloak", "Outfits", "Epic", "#a970ff", 600, "-20%"},
    {"crown", "Gilded Crown", "Outfits", "Legendary", "#f5a524", 1500, nullptr},
    {"boots", "Trail Boots", "Outfits", "Common", "#9aa4b2", 80, nullptr},
    {"mask", "Fox Mask", "Outfits", "Rare", "#3d9df3", 250, nullptr},
    {"xp", "Double XP (1h)", "Boosts", "Common", "#9aa4b2", 60, nullptr},
    {"luck", "Lucky Charm", "Boosts", "Rare", "#3d9df3", 200, nullptr},
    {"haste", "Haste Tonic", "Boosts", "Common", "#9aa4b2", 40, nullptr},
    {"banner", "Guild Banner", "Outfits", "Epic", "#a970ff", 700, nullptr},
};
// A top-up paid in real money: the amount is in crowns, the price in cents. The bonus is display
// text and is not added to the amount.
struct SeedPack {
  const char* id;
  std::int32_t amount, price_cents;
  const char* bonus;
  bool highlighted;
};
// These ids must not contain a dash: the cart endpoint splits "pack-game" at the first one.
constexpr SeedPack kPacks[] = {
    {"p500", 500, 499, nullptr, false},
    {"p1200", 1200, 999, "+20% bonus", true},
    {"p2600", 2600, 1999, "+30% bonus", false},
    {"p6500", 6500, 4999, "+40% bonus", false},
};
struct SeedTier {
  const char* id;
  const char* name;
  // In cents, although a double: it is cast to whole cents for the purchase history. Zero marks a
  // free tier, which needs no payment step.
  double price;
  bool popular;
};
constexpr SeedTier kTiers[] = {
    {"scout", "Scout", 0, false},
    {"ranger", "Ranger", 499, true},
    {"legend", "Legend", 999, false},
};
// Both shown in the deal and charged by a purchase. It has to fit the deal's other figures: 1000
// less 30 percent is 700.
constexpr std::int32_t kFeaturedPrice = 700;
// In crowns. The catalogue's price text is made from it, but the approximate dollar text beside it
// is fixed and has to be changed by hand.
constexpr std::int32_t kPassPrice = 950;

// Gives the game's number, or nothing for an unknown id or a game without a store. Numbers 4, 9
// and 14 have none, as their remainder by 5 is 4. The endpoints answer both cases with the same
// 404.
std::optional<int> store_game(DevRequest& r) {
  auto n = seed_game_number(r.seed, r.params.at(0));
  if (!n || *n % 5 == 4) return std::nullopt;
  return n;
}

// Returns the user's stored state for the game named in the path, creating empty objects on the
// way, so even a read may add an entry. Callers write through the reference; nothing is persisted
// until the service's save is called.
json::Value& game_state(DevRequest& r) {
  json::Value& games = dev_user_part(r, "in_game")["games"];
  if (!games.is_object()) games = json::Value(json::Object{});
  json::Value& game = games[r.params.at(0)];
  if (!game.is_object()) game = json::Value(json::Object{});
  return game;
}

// Takes the stored number cut to a whole one; an absent value or one of another type gives the
// fallback.
std::int32_t int_of(const json::Value* v, std::int32_t fallback) {
  return v && v->is_number() ? static_cast<std::int32_t>(v->as_number().as_f64()) : fallback;
}
// Only a stored true counts; an absent value or one that is not a boolean reads as false.
bool flag_of(const json::Value* v) { return v && v->is_bool() && v->as_bool(); }
// Text or nothing, so callers treat a missing field and a field of the wrong type alike.
std::optional<std::string> text_of(const json::Value* v) {
  return v && v->is_string() ? std::optional<std::string>(v->as_string()) : std::nullopt;
}
// Looks without creating the list, unlike list_in: a user who has bought nothing simply owns
// nothing.
bool owns(json::Value& game, const std::string& id) {
  const json::Value* owned = game.find("owned");
  if (!owned || !owned->is_array()) return false;
  return std::ranges::any_of(owned->as_array(),
                             [&](const json::Value& v) { return v.is_string() && v.as_string() == id; });
}
// Returns the array under the key, ready to append to. A missing value, or one that is not an
// array, is replaced by an empty array first.
json::Array& list_in(json::Value& object, const char* key) {
  json::Value& list = object[key];
  if (!list.is_array()) list = json::Value(json::Array{});
  return list.as_array();
}

// Builds the whole page anew from the seed tables and the user's state on every call. Endpoints
// that change the state must therefore call it after the change, or the reply would show the old
// tier or status.
ig::InGameStoreCatalog catalogue(DevRequest& r, int n) {
  json::Value& state = game_state(r);
  const std::string title = seed_game(r.seed, n, r.origin).title;
  ig::InGameStoreCatalog c;
  c.soft_currency = {"Crowns", std::nullopt, int_of(state.find("balance"), kSeededCrowns)};
  // The items carry the label ("Weapons") in their category field, not the lower-case id.
  c.categories = {{"all", "All"}, {"weapons", "Weapons"}, {"outfits", "Outfits"}, {"boosts", "Boosts"}};
  for (const SeedItem& s : kItems) {
    ig::InGameItem item;
    item.id = s.id;
    item.name = s.name;
    item.cat = s.cat;
    item.rarity = s.rarity;
    item.rarityColor = s.color;
    item.cover = r.origin + "/media/games/" + std::to_string(n) + "/cover.png";
    item.price = s.price;
    item.owned = owns(state, s.id);
    // Compared as a string because the id is a plain character pointer, where != would compare
    // addresses. A purchase refuses the same id, so the two checks have to change together.
    item.buyable = std::string(s.id) != "banner";  // a reward, not for sale
    if (s.tag) {
      item.tag = s.tag;
      item.tagBg = "#f5a524";
      item.tagFg = "#1a1a1a";
    }
    item.desc = std::string(s.name) + " for " + title + ".";
    c.items.push_back(std::move(item));
  }
  ig::InGameFeaturedDeal deal;
  // A purchase of the deal reports an id built the same way; keep both in step.
  deal.id = "featured-" + std::to_string(n);
  deal.title = "Founder's Bundle";
  deal.desc = "Three outfits and a mount, this week only.";
  deal.img = r.origin + "/media/games/" + std::to_string(n) + "/cover.png";
  deal.discount = 30;
  deal.was = 1000;
  deal.now = kFeaturedPrice;
  deal.endsIn = "2d 4h";
  deal.owned = flag_of(state.find("featured"));
  c.featured = deal;
  // Pack ids are unique across games: the seeded pack and the game's id.
  for (const SeedPack& p : kPacks)
    c.packs.push_back({std::string(p.id) + "-" + r.params.at(0), p.amount, p.price_cents,
                       p.bonus ? std::optional<std::string>(p.bonus) : std::nullopt, p.highlighted});
  // Empty until a tier is held, and an empty optional equals none of the ids, so no tier is then
  // marked as the current one.
  const std::optional<std::string> tier = text_of(state.find("tier"));
  // The perks follow from the price. Scout (0) gets the weekly reward and member chat, Ranger
  // (499) monthly crowns and member chat, and Legend (999) monthly crowns and early access, being
  // the one above 500.
  for (const SeedTier& t : kTiers)
    c.tiers.push_back({t.id,
                       t.name,
                       t.price,
                       t.popular,
                       tier == t.id,
                       {std::string(t.name) + " badge", t.price > 0 ? "Monthly crowns" : "Weekly reward",
                        t.price > 500 ? "Early access to events" : "Member chat"}});
  ig::InGamePass pass;
  pass.id = "pass-" + std::to_string(n);
  pass.name = "Season of Embers";
  pass.season = "Season 3";
  pass.level = 12;
  pass.tiersTotal = 50;
  pass.xpPct = 64;
  pass.xpStr = "640 / 1000 XP";
  pass.daysLeft = 23;
  pass.premiumStr = std::to_string(kPassPrice);
  pass.premiumApproxStr = "≈ $9.49";
  pass.premium_owned = flag_of(state.find("premium"));
  c.pass = pass;
  // A canceled membership keeps its tier, so it still appears here, with the status "canceled". A
  // stored tier id that is no longer in the table yields no subscription.
  if (tier) {
    const auto found = std::ranges::find_if(kTiers, [&](const SeedTier& t) { return *tier == t.id; });
    if (found != std::end(kTiers))
      c.active_sub = ig::InGameActiveSub{found->name, *tier, found->price, "2027-01-19",
                                         text_of(state.find("status")).value_or("active")};
  }
  c.game_title = title;
  ig::InGameLayout layout;
  if (n % 2 == 0) {
    // "pass" and "featured" claim the same cell; "membership" is 1.5 rows high.
    layout.columns = 3;
    // Each entry is the panel's name, column, row, width and height. The item store fills rows 1
    // and 2 over all three columns, so membership and subscription start in row 3.
    layout.items = std::vector<ig::InGameLayoutItem>{{"currency", 0, 0, 1, 1},     {"featured", 1, 0, 2, 1},
                                                     {"pass", 1, 0, 2, 1},         {"itemstore", 0, 1, 3, 2},
                                                     {"membership", 0, 3, 2, 1.5}, {"subscription", 2, 3, 1, 1}};
    // The twelve items then take two pages, 8 and 4; the span form's page size of 6 gives two full
    // ones.
    layout.itemstore_page_size = 8;
  } else {
    // The span form has no positions: panels come in this order, each with a width and a height.
    // The subscription panel is not part of it.
    layout.order = std::vector<std::string>{"featured", "currency", "itemstore", "pass", "membership"};
    layout.featured = ig::InGameLayoutSpan{2, 1};
    layout.currency = ig::InGameLayoutSpan{1, 1};
    layout.itemstore = ig::InGameLayoutSpan{3, 2};
    layout.pass = ig::InGameLayoutSpan{2, 1};
    layout.membership = ig::InGameLayoutSpan{1, 1};
    layout.itemstore_page_size = 6;
  }
  c.layout = std::move(layout);
  return c;
}

// Adds an entry to the game's history and saves. The save also persists what the caller changed
// before, so balance, ownership or tier must be written before this call. Purchases in crowns pass
// the soft amount, memberships the cents.
void note_purchase(DevRequest& r, json::Value& state, const std::string& kind, const std::string& title,
                   std::optional<std::int32_t> soft, std::optional<std::int32_t> cents) {
  ig::InGamePurchaseHistoryEntry e;
  // The list's length is part of the id, so two purchases within the same second still differ: the
  // first ends in "-0", the next in "-1".
  e.id = "h-" + std::to_string(dev_now_seconds()) + "-" + std::to_string(list_in(state, "history").size());
  e.kind = kind;
  e.spend_category = kind == "membership" ? "subscription" : "in_game_store";
  e.title = title;
  e.soft_amount = soft;
  e.fiat_amount_cents = cents;
  // Tests for presence, not for a value above zero: a free tier is recorded with 0 cents and still
  // gets a currency.
  if (cents) e.fiat_currency = "usd";
  e.created_at = dev_now_text();
  // Inserted at the front, so the history endpoint can return the list as stored, newest first.
  list_in(state, "history").insert(list_in(state, "history").begin(), json::build_value(e));
  r.service.save();
}

// Buys an item, the featured deal or the season pass with crowns. Each check comes before the
// first change to balance or ownership, so a refused purchase costs nothing and leaves no history
// entry.
FakeReply buy(DevRequest& r) {
  auto n = store_game(r);
  if (!n) return dev_error(404, "IN_GAME_STORE_NOT_FOUND");
  auto body = dev_read_body<ig::InGameBuyBody>(r);
  if (!body) return dev_error(400, "invalid_body");
  json::Value& state = game_state(r);
  const std::int32_t balance = int_of(state.find("balance"), kSeededCrowns);
  std::int32_t price = 0;
  std::string title;
  ig::InGameBuyResponse out;
  // Each branch sets the price, the title and exactly one id in the reply. Which id is set later
  // decides what is recorded as owned.
  if (body->kind == "item") {
    const auto found = std::ranges::find_if(kItems, [&](const SeedItem& s) { return body->id == s.id; });
    if (found == std::end(kItems)) return dev_error(404, "ITEM_NOT_FOUND");
    if (std::string(found->id) == "banner") return dev_error(400, "ITEM_NOT_BUYABLE");
    if (owns(state, found->id)) return dev_error(409, "ALREADY_OWNED");
    price = found->price;
    title = found->name;
    out.item_id = found->id;
  } else if (body->kind == "featured") {
    if (flag_of(state.find("featured"))) return dev_error(409, "ALREADY_OWNED");
    price = kFeaturedPrice;
    title = "Founder's Bundle";
    out.featured_id = "featured-" + std::to_string(*n);
  } else if (body->kind == "pass") {
    if (flag_of(state.find("premium"))) return dev_error(409, "ALREADY_OWNED");
    price = kPassPrice;
    title = "Season of Embers premium";
    out.pass_id = "pass-" + std::to_string(*n);
  } else {
    return dev_error(400, "UNKNOWN_KIND");
  }
  // A balance equal to the price is enough and leaves 0. Ownership was checked earlier, so buying
  // something twice answers ALREADY_OWNED even when the balance is also too low.
  if (balance < price) return dev_error(400, "INSUFFICIENT_BALANCE");
  state["balance"] = json::Value(static_cast<long long>(balance - price));
  if (out.item_id) list_in(state, "owned").push_back(json::Value(*out.item_id));
  if (out.featured_id) state["featured"] = json::Value(true);
  if (out.pass_id) state["premium"] = json::Value(true);
  // Must follow the writes above, because it does the saving.
  note_purchase(r, state, body->kind, title, price, std::nullopt);
  out.purchase_id = "igp-" + std::to_string(dev_now_seconds());
  out.balance = balance - price;
  out.soft_amount = price;
  return dev_answer(out);
}

// An unreadable body and an unknown tier id both give null, hence the same 404. The pointer refers
// to the static table, so it stays valid after the temporary body is gone.
const SeedTier* tier_named(const std::optional<ig::SetInGameMembershipBody>& body) {
  if (!body) return nullptr;
  const auto found = std::ranges::find_if(kTiers, [&](const SeedTier& t) { return body->tier_id == t.id; });
  return found == std::end(kTiers) ? nullptr : &*found;
}

// Makes the tier current and its status active again, which also undoes an earlier cancellation,
// then records and saves it through note_purchase.
void hold_tier(DevRequest& r, json::Value& state, const SeedTier& tier) {
  state["tier"] = json::Value(std::string(tier.id));
  state["status"] = json::Value(std::string("active"));
  note_purchase(r, state, "membership", std::string(tier.name) + " membership", std::nullopt,
                static_cast<std::int32_t>(tier.price));
}

// ---- the devices ----

json::Value& devices_part(DevRequest& r) { return dev_user_part(r, "devices"); }

// Turns the reported hardware into the stored record, with scores made up from the lengths of the
// model names, so the same computer always scores the same.
ig::DeviceHardwareResponse stored_hardware(const ig::UpsertDeviceHardwareBody& b) {
  ig::DeviceHardwareResponse out;
  // The first 12 characters of the device id; a shorter id is used whole.
  out.id = "ud-" + b.device_id.substr(0, std::min<std::size_t>(b.device_id.size(), 12));
  out.device_id = b.device_id;
  out.device_name = "This computer";
  out.cpu_model = b.cpu_model;
  out.gpu_model = b.gpu_model;
  out.ram_gb = b.ram_gb;
  out.storage_type = b.storage_type;
  out.os_name = b.os_name;
  out.is_laptop = b.is_laptop;
  // Multiplied first, then reduced: a 40-character name gives 3880, remainder 880, score 4880. The
  // range is 4000 to 6999.
  out.cpu_score = 4000 + static_cast<std::int32_t>(b.cpu_model.size() * 97 % 3000);
  // Likewise 6000 to 10999: 40 characters give 5240, remainder 240, score 6240.
  out.gpu_score = 6000 + static_cast<std::int32_t>(b.gpu_model.size() * 131 % 5000);
  out.hardware_updated_at = dev_now_text();
  return out;
}

// The store cart's lines for the packs put into it.
std::vector<store::CartEntry> cart_lines(DevRequest& r) {
  // The cart stores only the two ids; amount, price and title are looked up on each read, so a
  // change in the pack table shows in existing carts. Lines that are malformed or name an unknown
  // pack or game are skipped but stay stored.
  std::vector<store::CartEntry> out;
  for (const json::Value& line : dev_user_list(r, "store", "in_game_packs")) {
    if (!line.is_object()) continue;
    const auto game = text_of(line.find("game_id")), pack = text_of(line.find("pack_id"));
    if (!game || !pack) continue;
    const auto found = std::ranges::find_if(kPacks, [&](const SeedPack& p) { return *pack == p.id; });
    const auto n = seed_game_number(r.seed, *game);
    if (found == std::end(kPacks) || !n) continue;
    store::CartInGamePack p;
    p.id = *pack + "-" + *game;
    p.game_id = *game;
    p.game_title = seed_game(r.seed, *n, r.origin).title;
    p.amount = found->amount;
    p.price_cents = found->price_cents;
    if (found->bonus) p.bonus_str = found->bonus;
    p.spend_category = "in_game_store";
    // The line's id puts the game before the pack, the reverse of the pack's own id. remove_pack
    // rebuilds this exact text to find the line.
    out.push_back({"igp-" + *game + "-" + *pack, "2026-12-17T08:00:00Z", std::nullopt, std::nullopt, p});
  }
  return out;
}

// Takes a pack's line out of the cart; false when the id names none.
bool remove_pack(DevRequest& r, const std::string& line_id) {
  // Edits the user's list in place and does not save, so a caller that wants the removal kept has
  // to do that.
  auto& list = dev_user_list(r, "store", "in_game_packs");
  const auto before = list.size();
  std::erase_if(list, [&](const json::Value& line) {
    const auto game = text_of(line.find("game_id")), pack = text_of(line.find("pack_id"));
    return game && pack && "igp-" + *game + "-" + *pack == line_id;
  });
  return list.size() != before;
}

void add_endpoints(DevService& s) {
  s.add("GET", "/api/store/game/{}/in-game", [](DevRequest& r) {
    auto n = store_game(r);
    if (!n) return dev_error(404, "IN_GAME_STORE_NOT_FOUND");
    return dev_answer(catalogue(r, *n));
  });
  s.add("GET", "/api/store/game/{}/in-game/history", [](DevRequest& r) {
    if (!store_game(r)) return dev_error(404, "IN_GAME_STORE_NOT_FOUND");
    // A game without purchases answers an empty array, since list_in creates the list.
    return dev_json(200, json::to_text(json::Value(list_in(game_state(r), "history"))));
  });
  s.add("POST", "/api/store/game/{}/in-game/buy", buy);
  s.add("POST", "/api/store/game/{}/in-game/subscribe", [](DevRequest& r) {
    auto n = store_game(r);
    if (!n) return dev_error(404, "IN_GAME_STORE_NOT_FOUND");
    const SeedTier* tier = tier_named(dev_read_body<ig::SetInGameMembershipBody>(r));
    if (!tier) return dev_error(404, "TIER_NOT_FOUND");
    json::Value& state = game_state(r);
    ig::InGameSubscribeResponse out;
    // A free tier, or a switch by someone who already has a tier, takes effect at once and returns
    // the new catalogue: Ranger to Legend answers "changed". Otherwise the reply carries payment
    // details and the current tier stays unset.
    if (tier->price == 0 || text_of(state.find("tier"))) {
      out.mode = tier->price == 0 ? "free" : "changed";
      hold_tier(r, state, *tier);
      out.catalog = catalogue(r, *n);
    } else {
      // A first paid tier: the card form confirms it.
      out.mode = "payment";
      out.client_secret = "seti_dev_" + std::to_string(*n) + "_secret_demo";
      out.subscription_id = "sub_dev_" + std::to_string(*n);
      state["pending_tier"] = json::Value(std::string(tier->id));
      r.service.save();
    }
    return dev_answer(out);
  });
  s.add("PUT", "/api/store/game/{}/in-game/membership", [](DevRequest& r) {
    auto n = store_game(r);
    if (!n) return dev_error(404, "IN_GAME_STORE_NOT_FOUND");
    const SeedTier* tier = tier_named(dev_read_body<ig::SetInGameMembershipBody>(r));
    if (!tier) return dev_error(404, "TIER_NOT_FOUND");
    // A paid tier is taken out through the card form (subscribe) only.
    if (tier->price > 0) return dev_error(402, "payment_required");
    hold_tier(r, game_state(r), *tier);
    return dev_answer(catalogue(r, *n));
  });
  s.add("DELETE", "/api/store/game/{}/in-game/membership", [](DevRequest& r) {
    auto n = store_game(r);
    if (!n) return dev_error(404, "IN_GAME_STORE_NOT_FOUND");
    json::Value& state = game_state(r);
    if (!text_of(state.find("tier"))) return dev_error(404, "NO_MEMBERSHIP");
    // The tier itself stays stored; only its status changes, and the catalogue goes on showing it.
    state["status"] = json::Value(std::string("canceled"));
    r.service.save();
    return dev_answer(catalogue(r, *n));
  });
  s.add("POST", "/api/store/cart/in-game-pack", [](DevRequest& r) {
    auto body = dev_read_body<ig::InGamePackCartBody>(r);
    if (!body) return dev_error(400, "invalid_body");
    // Splitting at the first dash keeps a game id that has dashes whole: "p500-a-b" is pack "p500"
    // of game "a-b".
    const auto dash = body->pack_id.find('-');
    const std::string pack = body->pack_id.substr(0, dash);
    const std::string game = dash == std::string::npos ? "" : body->pack_id.substr(dash + 1);
    const auto found = std::ranges::find_if(kPacks, [&](const SeedPack& p) { return pack == p.id; });
    if (found == std::end(kPacks) || !seed_game_number(r.seed, game)) return dev_error(404, "PACK_NOT_FOUND");
    json::Object line;
    line["game_id"] = json::Value(game);
    line["pack_id"] = json::Value(pack);
    auto& list = dev_user_list(r, "store", "in_game_packs");
    // Compares the whole line, so adding the same pack again leaves one line in the cart and still
    // answers 201.
    if (std::ranges::find(list, json::Value(line)) == list.end()) list.push_back(json::Value(std::move(line)));
    r.service.save();
    return dev_json(201, R"({"ok":true})");
  });

  s.add("GET", "/api/wallet/devices", [](DevRequest& r) {
    ig::DevicesResponse out;
    // Set to an empty list so that a user without devices gets a list and not an absent field.
    out.devices = std::vector<ig::DeviceInfo>{};
    // A seeded user has another device of theirs; a new account only this one, once registered.
    if (dev_seeded_user(*r.user))
      out.devices->push_back(
          {"ud-seed-1", "0x5eed0000000000000000000000000000000000a1", "Living-room PC", "2026-03-02T18:20:00Z"});
    bool listed = false;
    if (const json::Value* hw = devices_part(r).find("hardware"); hw && hw->is_object()) {
      // A record that no longer parses counts as not stored, and the search through the account
      // keys below gets its turn.
      auto stored = json::from_value<ig::DeviceHardwareResponse>(*hw);
      if (stored.ok()) {
        const json::Value* at = devices_part(r).find("registered_at");
        out.devices->push_back(
            {stored->id, stored->device_id, stored->device_name,
             at && at->is_string() ? std::optional<std::string>(at->as_string()) : stored->hardware_updated_at});
        listed = true;
      }
    }
    // A computer its user made theirs ("This is my computer": a key kept
    // on it, not a shared machine's session key) is one of their devices
    // from then on, before its hardware is stored.
    if (!listed)
      for (const json::Value& key : dev_user_list(r, "account_keys", "keys")) {
        auto row = json::from_value<account_keys::AccountKeyRow>(key);
        // Skips unreadable rows, session keys and revoked keys.
        if (!row.ok() || row->trust_level == "ephemeral" || row->revoked_at) continue;
        out.devices->push_back({"ud-" + row->id.substr(0, std::min<std::size_t>(row->id.size(), 12)),
                                row->public_key_fpr, std::string("This computer"), row->created_at});
        // One key is enough to stand for this computer; further ones would list it again.
        break;
      }
    return dev_answer(out);
  });
  s.add("PUT", "/api/wallet/devices/me/hardware", [](DevRequest& r) {
    auto body = dev_read_body<ig::UpsertDeviceHardwareBody>(r);
    if (!body) return dev_error(400, "invalid_body");
    const ig::DeviceHardwareResponse out = stored_hardware(*body);
    // This computer is set up when its hardware is first stored; later
    // updates keep that time.
    if (!devices_part(r).find("registered_at")) devices_part(r)["registered_at"] = json::Value(dev_now_text());
    // Replaces the previous record whole: one computer's hardware is kept per user, and storing
    // another's takes its place in the device list.
    devices_part(r)["hardware"] = json::build_value(out);
    r.service.save();
    return dev_answer(out);
  });
  // Answers 200 with null whenever no figure is known: no hardware stored, an unknown game, no
  // device id in the query, or an id other than the stored one. Games without an in-game store
  // have figures too.
  s.add("GET", "/api/wallet/devices/me/games/{}/performance", [](DevRequest& r) {
    const json::Value* hw = devices_part(r).find("hardware");
    const auto device = dev_query_param(r.http, "device_id");
    const auto n = seed_game_number(r.seed, r.params.at(0));
    if (!hw || !hw->is_object() || !n || !device || text_of(hw->find("device_id")) != *device)
      return dev_json(200, "null");
    // Derived from the game's number so that it stays the same between calls: game 7 gives 48 + 49
    // + 0.4 = 97.4, and 12 + 7 = 19 for the next field.
    ig::GamePerformanceResponse out{text_of(hw->find("id")).value_or(""), r.params.at(0), 48.0 + (*n * 7 % 50) + 0.4,
                                    12 + *n % 30, dev_now_text(-3600)};
    return dev_answer(out);
  });
}

}  // namespace in_game_seed

// These three functions are how the rest of the program reaches the code above; the cart's own
// endpoints can list and remove pack lines through the other two.
void add_in_game_endpoints(DevService& s) { in_game_seed::add_endpoints(s); }
std::vector<store::CartEntry> dev_in_game_cart(DevRequest& r) { return in_game_seed::cart_lines(r); }
bool dev_remove_in_game_pack(DevRequest& r, const std::string& line_id) {
  return in_game_seed::remove_pack(r, line_id);
}

}  // namespace pq::testing
