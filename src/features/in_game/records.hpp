/*
 * Each record is a plain struct that owns its values, paired with a constexpr `json_describe` that
 * ties every JSON key to a member and says whether the key must be there. The macros at the end
 * declare a codec for each struct and a bindings shape for all but the three request bodies;
 * records.cpp defines them. A new field therefore needs a member and a descriptor entry, and a new
 * type needs its macro lines in both files as well. Small records come before the ones that hold
 * them by value, ending in InGameStoreCatalog, because a member's type must be complete.
 */
#pragma once
// A game's in-game store as the backend sends it (soft currency, items, the
// featured deal, top-up packs, membership tiers, the season pass, the held
// membership and the page layout), the answers of its purchases, and the
// bodies its commands send. Read and written back to the page unchanged:
// the merchandising keys keep the backend's camelCase beside its snake_case.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"

namespace pq::in_game {

// A held membership that does not say otherwise is active.
inline std::string default_active_status() { return "active"; }
// A store that does not say otherwise is open, and a deal buyable.
inline bool enabled_by_default() { return true; }

// ---- items ----

struct InGameSoftCurrency {
  std::string name;
  std::optional<std::string> logo_url;
  // Signed and 32 bits wide, as are the prices below. Widen before adding or multiplying such
  // values, since signed overflow is undefined in C++.
  std::int32_t balance = 0;
};

struct InGameCategory {
  std::string id;
  std::string name;
};

struct InGameItem {
  std::string id;
  std::string name;
  std::string cat;
  std::string rarity;
  // The key is spelled exactly like the member, camelCase included. The descriptor holds the key
  // as its own string, so renaming the member alone leaves the JSON as it was, while changing the
  // string changes what is read and written.
  std::string rarityColor;
  std::string cover;
  std::int32_t price = 0;
  bool owned = false;
  // Starts false, unlike the deal's `buyable`, and its key is required, so an item has to say
  // outright whether it can be bought. It is separate from `owned`; nothing here derives one from
  // the other.
  bool buyable = false;
  std::optional<std::string> tag;
  std::optional<std::string> tagBg;
  std::optional<std::string> tagFg;
  std::string desc;
};

struct InGameFeaturedDeal {
  // Optional, so a deal can be shown without an id. Check it before using it to name the deal in a
  // purchase.
  std::optional<std::string> id;
  std::string title;
  std::string desc;
  std::string img;
  // `discount`, `was` and `now` arrive as three separate numbers. Nothing here works one out from
  // the others, so use `now` as sent and don't recompute it.
  std::int32_t discount = 0;
  std::int32_t was = 0;
  std::int32_t now = 0;
  std::string endsIn;
  bool owned = false;
  // This initialiser covers a deal built in C++, while `enabled_by_default` in the descriptor
  // covers one read from JSON. Change both together, or the two ways of making a deal will differ.
  bool buyable = true;
};

// ---- packs, tiers, pass and the held membership ----

struct InGameTopUpPack {
  std::string id;
  std::int32_t amount = 0;
  // Whole cents, so 499 stands for 4.99.
  std::int32_t price_cents = 0;
  std::optional<std::string> bonusStr;
  bool highlighted = false;
};

struct InGameMembershipTier {
  std::string id;
  std::string name;
  // A double that can hold a fraction such as 4.99, unlike the whole cents of
  // InGameTopUpPack::price_cents. Convert before comparing or adding the two.
  double pricePerMonth = 0;
  bool popular = false;
  bool current = false;
  std::vector<std::string> perks;
};

struct InGamePass {
  std::optional<std::string> id;
  std::string name;
  std::string season;
  std::int32_t level = 0;
  std::int32_t tiersTotal = 0;
  std::int32_t xpPct = 0;
  // Text beside the numeric `xpPct`. The two are read independently, and nothing here builds the
  // one from the other.
  std::string xpStr;
  std::int32_t daysLeft = 0;
  std::string premiumStr;
  std::string premiumApproxStr;
  bool premium_owned = false;
  bool premium_buyable = true;
};

struct InGameActiveSub {
  std::string tier;
  std::optional<std::string> tier_slug;
  double pricePerMonth = 0;
  // Kept as the text that was sent; nothing here parses it as a date or checks its form.
  std::string renews;
  // A plain string, so values other than the two documented ones can be held too. Testing for
  // "active" alone would end a canceled membership before its `renews` date.
  std::string status = default_active_status();
};

// ---- the catalogue and its layout ----

struct InGameLayoutItem {
  std::string id;
  // Doubles, because an item may cover part of a grid unit: one at y 0 with h 1.5 ends at 1.5, and
  // the next may start there. Cut to whole numbers, the height would become 1 and the start 1, and
  // the layout would change.
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

struct InGameLayoutSpan {
  // Whole columns and rows, so a span cannot carry the fractions an InGameLayoutItem can.
  std::int32_t cols = 0;
  std::int32_t rows = 0;
};

struct InGameLayout {
  // Every field of the layout is optional, which keeps "not sent" apart from a sent zero or an
  // empty list. Test for a value before reading one.
  std::optional<std::int32_t> columns;
  // An empty list still counts as set: `items.has_value()` is true for [] and false when there is
  // no list.
  std::optional<std::vector<InGameLayoutItem>> items;
  std::optional<std::vector<std::string>> order;
  std::optional<InGameLayoutSpan> currency;
  std::optional<InGameLayoutSpan> itemstore;
  std::optional<InGameLayoutSpan> featured;
  std::optional<InGameLayoutSpan> pass;
  std::optional<InGameLayoutSpan> membership;
  // Unsigned, so it has no negative values, but zero can be held. Check for it before dividing by
  // a page size.
  std::optional<std::uint32_t> itemstore_page_size;
  std::optional<std::uint32_t> pass_page_size;
};

struct InGameStoreCatalog {
  InGameSoftCurrency soft_currency;
  std::vector<InGameCategory> categories;
  std::vector<InGameItem> items;
  // Featured deal, pass, held membership and layout may each be missing from a valid catalogue,
  // whereas the lists beside them are always there and may be empty.
  std::optional<InGameFeaturedDeal> featured;
  std::vector<InGameTopUpPack> packs;
  std::vector<InGameMembershipTier> tiers;
  std::optional<InGamePass> pass;
  std::optional<InGameActiveSub> active_sub;
  std::optional<std::string> game_title;
  // Must agree with the `enabled_by_default` given in the descriptor, for the same reason as the
  // deal's `buyable`.
  bool enabled = true;
  std::optional<InGameLayout> layout;
};

// ---- purchases ----

struct InGameBuyResponse {
  std::string purchase_id;
  std::int32_t balance = 0;
  std::optional<std::int32_t> soft_amount;
  // Three separate optionals for what was bought. The type does not enforce that exactly one is
  // set, so test each before use.
  std::optional<std::string> item_id;
  std::optional<std::string> featured_id;
  std::optional<std::string> pass_id;
};

struct InGamePurchaseHistoryEntry {
  std::string id;
  std::string kind;
  std::optional<std::string> spend_category;
  std::string title;
  // Soft-currency and money amounts have separate fields, and an entry may lack either. A missing
  // amount is not the same as zero.
  std::optional<std::int32_t> soft_amount;
  std::optional<std::int32_t> fiat_amount_cents;
  // Needed to make sense of `fiat_amount_cents`, yet optional on its own, so an amount can come
  // without a currency.
  std::optional<std::string> fiat_currency;
  std::string created_at;
};

struct InGameSubscribeResponse {
  // Free text rather than an enum, so code that branches on it needs a path for a value it does
  // not know.
  std::string mode;
  std::optional<std::string> client_secret;
  std::optional<std::string> customer_session_client_secret;
  std::optional<std::string> subscription_id;
  // A whole catalogue held by value, and only when one was sent; without it the answer says
  // nothing about the store's new state.
  std::optional<InGameStoreCatalog> catalog;
};

// ---- request bodies ----

struct InGameBuyBody {
  std::string kind;
  std::optional<std::string> id;
};

struct SetInGameMembershipBody {
  std::string tier_id;
};

struct InGamePackCartBody {
  std::string pack_id;
};

// ---- descriptors ----

constexpr auto json_describe(json::Of<InGameSoftCurrency>) {
  using R = InGameSoftCurrency;
  // Only `name` is required: {"name":"Gold"} reads as no logo and a balance of 0. A zero balance
  // can therefore also mean that the key was missing.
  return json::record<R>("InGameSoftCurrency", json::required("name", &R::name),
                         json::defaulted("logo_url", &R::logo_url), json::defaulted("balance", &R::balance));
}
constexpr auto json_describe(json::Of<InGameCategory>) {
  using R = InGameCategory;
  return json::record<R>("InGameCategory", json::required("id", &R::id), json::required("name", &R::name));
}
constexpr auto json_describe(json::Of<InGameItem>) {
  using R = InGameItem;
  return json::record<R>(
      "InGameItem", json::required("id", &R::id), json::required("name", &R::name), json::required("cat", &R::cat),
      json::required("rarity", &R::rarity), json::required("rarityColor", &R::rarityColor),
      json::required("cover", &R::cover), json::required("price", &R::price), json::required("owned", &R::owned),
      json::required("buyable", &R::buyable), json::defaulted("tag", &R::tag), json::defaulted("tagBg", &R::tagBg),
      json::defaulted("tagFg", &R::tagFg), json::required("desc", &R::desc));
}
constexpr auto json_describe(json::Of<InGameFeaturedDeal>) {
  using R = InGameFeaturedDeal;
  // With `endsIn`, `owned` and `buyable` left out, a deal reads as an empty string, false and
  // true. The last needs `enabled_by_default`, since a bool's own default is false.
  return json::record<R>(
      "InGameFeaturedDeal", json::defaulted("id", &R::id), json::required("title", &R::title),
      json::required("desc", &R::desc), json::required("img", &R::img), json::required("discount", &R::discount),
      json::required("was", &R::was), json::required("now", &R::now), json::defaulted("endsIn", &R::endsIn),
      json::defaulted("owned", &R::owned), json::defaulted("buyable", &R::buyable, &enabled_by_default));
}
constexpr auto json_describe(json::Of<InGameTopUpPack>) {
  using R = InGameTopUpPack;
  return json::record<R>("InGameTopUpPack", json::required("id", &R::id), json::required("amount", &R::amount),
                         json::required("price_cents", &R::price_cents), json::defaulted("bonusStr", &R::bonusStr),
                         json::defaulted("highlighted", &R::highlighted));
}
constexpr auto json_describe(json::Of<InGameMembershipTier>) {
  using R = InGameMembershipTier;
  // `perks` is required even for a tier that has none, which sends an empty list.
  return json::record<R>("InGameMembershipTier", json::required("id", &R::id), json::required("name", &R::name),
                         json::required("pricePerMonth", &R::pricePerMonth), json::defaulted("popular", &R::popular),
                         json::defaulted("current", &R::current), json::required("perks", &R::perks));
}
constexpr auto json_describe(json::Of<InGamePass>) {
  using R = InGamePass;
  return json::record<R>("InGamePass", json::defaulted("id", &R::id), json::required("name", &R::name),
                         json::required("season", &R::season), json::required("level", &R::level),
                         json::required("tiersTotal", &R::tiersTotal), json::required("xpPct", &R::xpPct),
                         json::required("xpStr", &R::xpStr), json::required("daysLeft", &R::daysLeft),
                         json::required("premiumStr", &R::premiumStr),
                         json::required("premiumApproxStr", &R::premiumApproxStr),
                         json::defaulted("premium_owned", &R::premium_owned),
                         json::defaulted("premium_buyable", &R::premium_buyable, &enabled_by_default));
}
constexpr auto json_describe(json::Of<InGameActiveSub>) {
  using R = InGameActiveSub;
  // The default is passed as a function, not as a std::string, so the descriptor stays a
  // compile-time constant and the string is made when it is needed.
  return json::record<R>("InGameActiveSub", json::required("tier", &R::tier),
                         json::defaulted("tier_slug", &R::tier_slug),
                         json::required("pricePerMonth", &R::pricePerMonth), json::required("renews", &R::renews),
                         json::defaulted("status", &R::status, &default_active_status)
                             .doc(" `active` | `canceled` — canceled keeps access until `renews`."));
}
constexpr auto json_describe(json::Of<InGameLayoutItem>) {
  using R = InGameLayoutItem;
  return json::record<R>(
      "InGameLayoutItem", json::required("id", &R::id),
      json::required("x", &R::x).doc(" Grid units — fractional values allowed (e.g. membership `h: 1.5`)."),
      json::required("y", &R::y), json::required("w", &R::w), json::required("h", &R::h));
}
constexpr auto json_describe(json::Of<InGameLayoutSpan>) {
  using R = InGameLayoutSpan;
  return json::record<R>("InGameLayoutSpan", json::required("cols", &R::cols), json::required("rows", &R::rows));
}
constexpr auto json_describe(json::Of<InGameLayout>) {
  using R = InGameLayout;
  return json::record<R>(
      "InGameLayout", json::defaulted("columns", &R::columns), json::defaulted("items", &R::items),
      json::defaulted("order", &R::order)
          .doc(" Legacy fields (portal / older catalogs) — ignored by desktop CSS grid when `items` is set."),
      json::defaulted("currency", &R::currency), json::defaulted("itemstore", &R::itemstore),
      json::defaulted("featured", &R::featured), json::defaulted("pass", &R::pass),
      json::defaulted("membership", &R::membership), json::defaulted("itemstore_page_size", &R::itemstore_page_size),
      json::defaulted("pass_page_size", &R::pass_page_size));
}
constexpr auto json_describe(json::Of<InGameStoreCatalog>) {
  using R = InGameStoreCatalog;
  // The nested records are read through their own descriptors, so a required key missing deep
  // inside, such as one item's `price`, concerns the whole catalogue and not just that item.
  return json::record<R>("InGameStoreCatalog", json::required("soft_currency", &R::soft_currency),
                         json::required("categories", &R::categories), json::required("items", &R::items),
                         json::defaulted("featured", &R::featured), json::required("packs", &R::packs),
                         json::required("tiers", &R::tiers), json::defaulted("pass", &R::pass),
                         json::defaulted("active_sub", &R::active_sub), json::defaulted("game_title", &R::game_title),
                         json::defaulted("enabled", &R::enabled, &enabled_by_default)
                             .doc(" Master switch from portal CMS. Missing → treat as enabled (legacy)."),
                         json::defaulted("layout", &R::layout))
      .doc(
          " Live in-game store catalog (`GET /store/game/:id/in-game`).\n Nested merchandising fields keep camelCase "
          "to "
          "match the CMS DTO.");
}
constexpr auto json_describe(json::Of<InGameBuyResponse>) {
  using R = InGameBuyResponse;
  return json::record<R>("InGameBuyResponse", json::required("purchase_id", &R::purchase_id),
                         json::required("balance", &R::balance), json::defaulted("soft_amount", &R::soft_amount),
                         json::defaulted("item_id", &R::item_id), json::defaulted("featured_id", &R::featured_id),
                         json::defaulted("pass_id", &R::pass_id));
}
constexpr auto json_describe(json::Of<InGamePurchaseHistoryEntry>) {
  using R = InGamePurchaseHistoryEntry;
  return json::record<R>(
      "InGamePurchaseHistoryEntry", json::required("id", &R::id), json::required("kind", &R::kind),
      json::defaulted("spend_category", &R::spend_category).doc(" game | dlc | in_game_store | subscription"),
      json::required("title", &R::title), json::defaulted("soft_amount", &R::soft_amount),
      json::defaulted("fiat_amount_cents", &R::fiat_amount_cents), json::defaulted("fiat_currency", &R::fiat_currency),
      json::required("created_at", &R::created_at));
}
constexpr auto json_describe(json::Of<InGameSubscribeResponse>) {
  using R = InGameSubscribeResponse;
  return json::record<R>(
      "InGameSubscribeResponse", json::required("mode", &R::mode), json::defaulted("client_secret", &R::client_secret),
      json::defaulted("customer_session_client_secret", &R::customer_session_client_secret),
      json::defaulted("subscription_id", &R::subscription_id), json::defaulted("catalog", &R::catalog));
}
constexpr auto json_describe(json::Of<InGameBuyBody>) {
  using R = InGameBuyBody;
  // An absent `id` is left out rather than written as null: kind "k" alone gives {"kind":"k"}, and
  // with id "42" it gives {"kind":"k","id":"42"}. An optional holding an empty string is not
  // absent.
  return json::record<R>("InGameBuyBody", json::required("kind", &R::kind),
                         json::optional("id", &R::id).omit_if_absent().optional_in_catalogue());
}
constexpr auto json_describe(json::Of<SetInGameMembershipBody>) {
  using R = SetInGameMembershipBody;
  return json::record<R>("SetInGameMembershipBody", json::required("tier_id", &R::tier_id));
}
constexpr auto json_describe(json::Of<InGamePackCartBody>) {
  using R = InGamePackCartBody;
  return json::record<R>("InGamePackCartBody", json::required("pack_id", &R::pack_id));
}

}  // namespace pq::in_game

// These stand after the namespace closes, hence the fully qualified names, and after the
// descriptors, whose `auto` return types cannot be used before their bodies have been seen.
PQ_JSON_DECLARE_CODEC(pq::in_game::InGameSoftCurrency);
PQ_JSON_DECLARE_CODEC(pq::in_game::InGameCategory);
PQ_JSON_DECLARE_CODEC(pq::in_game::InGameItem);
PQ_JSON_DECLARE_CODEC(pq::in_game::InGameFeaturedDeal);
PQ_JSON_DECLARE_CODEC(pq::in_game::InGameTopUpPack);
PQ_JSON_DECLARE_CODEC(pq::in_game::InGameMembershipTier);
PQ_JSON_DECLARE_CODEC(pq::in_game::InGamePass);
PQ_JSON_DECLARE_CODEC(pq::in_game::InGameActiveSub);
PQ_JSON_DECLARE_CODEC(pq::in_game::InGameLayoutItem);
PQ_JSON_DECLARE_CODEC(pq::in_game::InGameLayoutSpan);
PQ_JSON_DECLARE_CODEC(pq::in_game::InGameLayout);
PQ_JSON_DECLARE_CODEC(pq::in_game::InGameStoreCatalog);
PQ_JSON_DECLARE_CODEC(pq::in_game::InGameBuyResponse);
PQ_JSON_DECLARE_CODEC(pq::in_game::InGamePurchaseHistoryEntry);
PQ_JSON_DECLARE_CODEC(pq::in_game::InGameSubscribeResponse);
PQ_JSON_DECLARE_CODEC(pq::in_game::InGameBuyBody);
PQ_JSON_DECLARE_CODEC(pq::in_game::SetInGameMembershipBody);
PQ_JSON_DECLARE_CODEC(pq::in_game::InGamePackCartBody);
// The list stops at InGameSubscribeResponse; the request bodies have codecs only.
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::InGameSoftCurrency);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::InGameCategory);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::InGameItem);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::InGameFeaturedDeal);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::InGameTopUpPack);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::InGameMembershipTier);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::InGamePass);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::InGameActiveSub);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::InGameLayoutItem);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::InGameLayoutSpan);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::InGameLayout);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::InGameStoreCatalog);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::InGameBuyResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::InGamePurchaseHistoryEntry);
PQ_BINDINGS_DECLARE_SHAPE(pq::in_game::InGameSubscribeResponse);
