// The used-game marketplace of the development service: seeded listings of
// most catalogue games (some with add-on copies), their tags, a 60-day price
// history and a sale prediction per asset, and each user's own listings
// (those the user made, kept in the section "marketplace").
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>

#include "core/time.hpp"
#include "fakes/dev_ownership.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "json/codec.hpp"
#include "marketplace/records.hpp"
#include "store/records.hpp"

namespace pq::testing {

namespace {

namespace mk = marketplace;

// Gives nullopt for a missing, empty or unparsable value, so a bad price bound switches that
// filter off instead of failing the request. std::stod throws both on text without a number and on
// out-of-range input, and the catch covers both. It reads a leading number, so "12abc" counts as
// 12.
std::optional<double> number_param(const RecordedRequest& http, std::string_view key) {
  auto v = dev_query_param(http, key);
  try {
    return v && !v->empty() ? std::optional<double>(std::stod(*v)) : std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

// The rounding matters because a float such as 19.99f widens to slightly less than 19.99. Times
// 100 it is about 1998.99999, which rounds to 1999 but would truncate to 1998.
double cents(float dollars) { return std::round(static_cast<double>(dollars) * 100); }

// Games with n % 4 == 3 have no copies on sale; the others 1..7 copies.
std::optional<mk::MarketplaceGroupedItem> seeded_item(DevRequest& r, int n) {
  if (n % 4 == 3) return std::nullopt;
  const records::Game g = seed_game(r.seed, n, r.origin);
  // The generator starts from the service seed and the game number alone, so every call rebuilds
  // the same item. The order of the draws below is part of the result: a new draw in between
  // shifts all the values that follow it.
  SeedRandom rnd(r.seed * 7919 + static_cast<std::uint64_t>(n));
  mk::MarketplaceGroupedItem item;
  item.asset_id = g.id.to_string();
  item.title = g.title;
  item.main_image = g.main_image;
  item.original_price = cents(g.us_price.value_or(19.99f));
  // Gives 15 to 69 percent. With an original price of 1999 cents and savings of 40, the lowest
  // price is 1999 * 60 / 100 = 1199.4, rounded to 1199.
  const int savings = 15 + static_cast<int>(rnd.below(55));
  item.lowest_listing_price = std::round(item.original_price * (100 - savings) / 100);
  item.lowest_listing_id = seed_uuid(r.seed, "listing", static_cast<std::uint64_t>(n)).to_string();
  item.available_copies = 1 + static_cast<int>(rnd.below(7));
  item.savings_percent = savings;
  item.positive_count = 20 + static_cast<int>(rnd.below(400));
  item.negative_count = static_cast<int>(rnd.below(60));
  if (g.publisher) {
    item.publisher_id = g.publisher->id.to_string();
    item.publisher_name = g.publisher->name;
  }
  for (const auto& t : g.tags.value_or(std::vector<records::LibraryGameTag>{})) item.tags.push_back(t.name);
  const auto dlcs = g.dlc.value_or(std::vector<records::DLC>{});
  // Only the first three add-ons are considered, and those where game number plus index is odd are
  // skipped before any draw. Game 4 can offer add-ons 0 and 2, game 5 only add-on 1.
  for (std::size_t k = 0; k < dlcs.size() && k < 3; ++k) {
    if ((n + static_cast<int>(k)) % 2 != 0) continue;
    mk::MarketplaceGroupedDlc d;
    d.asset_id = dlcs[k].id.to_string();
    d.title = dlcs[k].title;
    d.original_price = cents(dlcs[k].base_us_price);
    d.lowest_listing_price = std::round(d.original_price * 0.7);
    d.lowest_listing_id = seed_uuid(r.seed, "dlc-listing", static_cast<std::uint64_t>(n), k).to_string();
    d.available_copies = 1 + static_cast<int>(rnd.below(4));
    item.dlcs.push_back(std::move(d));
  }
  return item;
}

// Builds the whole market afresh in catalogue order. Nothing is cached, so callers may change the
// items or move them out.
std::vector<mk::MarketplaceGroupedItem> seeded_market(DevRequest& r) {
  std::vector<mk::MarketplaceGroupedItem> out;
  for (int n = 0; n < kSeedGames; ++n)
    if (auto item = seeded_item(r, n)) out.push_back(std::move(*item));
  return out;
}

// The asset with this id: a catalogue game or one of its add-ons.
struct Asset {
  int game = -1;
  // Index into the game's add-on list; unset means that the asset is the game itself.
  std::optional<std::size_t> dlc;
  std::string title;
  double price = 0;  // cents
};
// Regenerates the games one by one and compares ids as text, a game before its own add-ons. Unlike
// dev_used_copy it also finds assets with no copy on sale, since a user may list any catalogue
// asset.
std::optional<Asset> find_asset(DevRequest& r, std::string_view id) {
  for (int n = 0; n < kSeedGames; ++n) {
    const records::Game g = seed_game(r.seed, n, r.origin);
    if (g.id.to_string() == id) return Asset{n, std::nullopt, g.title, cents(g.us_price.value_or(19.99f))};
    const auto dlcs = g.dlc.value_or(std::vector<records::DLC>{});
    for (std::size_t k = 0; k < dlcs.size(); ++k)
      if (dlcs[k].id.to_string() == id) return Asset{n, k, dlcs[k].title, cents(dlcs[k].base_us_price)};
  }
  return std::nullopt;
}

// Rebuilds the game from the number in the asset, so the asset must come from find_asset under the
// same seed. The add-on index is then valid for the list read here.
mk::MyListing listing_of(DevRequest& r, const Asset& a, std::string id, std::string date) {
  const records::Game g = seed_game(r.seed, a.game, r.origin);
  mk::MyListing l;
  l.id = std::move(id);
  l.date = std::move(date);
  l.asset.id = a.dlc ? g.dlc->at(*a.dlc).id.to_string() : g.id.to_string();
  l.asset.title = a.title;
  l.asset.main_image = a.dlc ? g.dlc->at(*a.dlc).main_image : g.main_image;
  l.asset.marketplace_price = static_cast<std::int32_t>(a.price);
  l.asset.base_us_price = static_cast<std::int32_t>(a.price);
  l.asset.publisher.name = g.publisher ? g.publisher->name : "Pylora";
  // Only an add-on names its parent game and its type; for a game both fields stay as constructed.
  if (a.dlc) {
    l.asset.game = mk::DlcsGame{g.id.to_string(), g.title};
    l.asset.dlc_type = g.dlc->at(*a.dlc).dlc_type == records::DLCType::Expansion ? "expansion" : "dlc";
  }
  // The asking price is 65 percent of the full price: 1999 cents gives 1299.35, stored as 1299.
  l.current_price = static_cast<std::int32_t>(std::round(a.price * 0.65));
  return l;
}

// The user's listings: the seeded one (the last owned game) unless
// cancelled, then the ones the user made.
std::vector<mk::MyListing> own_listings(DevRequest& r) {
  std::vector<mk::MyListing> out;
  json::Value& part = dev_user_part(r, "marketplace");
  // Reads what submit-maker-sig has stored for this user. An entry that does not parse as a
  // listing is left out of the answer but stays in the store, and a user without listings gets an
  // empty vector.
  if (const json::Value* made = part.find("listings"); made && made->is_array())
    for (const auto& v : made->as_array())
      if (auto l = json::from_value<mk::MyListing>(v); l.ok()) out.push_back(std::move(*l));
  return out;
}

}  // namespace

// Accepts either an asset id or a listing id and answers with both, plus the price in whole cents.
// Because seeded_item gives the same values each time, the price is the one the store endpoint
// shows. Games and add-ons without copies on sale are not found.
std::optional<DevUsedCopy> dev_used_copy(DevRequest& r, std::string_view id) {
  for (int n = 0; n < kSeedGames; ++n) {
    const auto item = seeded_item(r, n);
    if (!item) continue;
    if (item->asset_id == id || item->lowest_listing_id == id)
      return DevUsedCopy{item->lowest_listing_id, item->asset_id, std::llround(item->lowest_listing_price)};
    for (const auto& d : item->dlcs)
      if (d.asset_id == id || d.lowest_listing_id == id)
        return DevUsedCopy{d.lowest_listing_id, d.asset_id, std::llround(d.lowest_listing_price)};
  }
  return std::nullopt;
}

// The handlers capture nothing and reach all their state through the request. The two store routes
// are registered as open and touch no user data, while the listing routes work on the part of the
// calling user.
void add_marketplace_endpoints(DevService& s) {
  s.add(
      "GET", "/api/store/marketplace",
      [](DevRequest& r) {
        const int page = std::max(1, dev_int_param(r.http, "page", 1));
        // The lower bound of 1 also protects the page count below from a division by zero.
        const int limit = std::clamp(dev_int_param(r.http, "limit", 10), 1, 50);
        const std::string search = dev_lower(dev_query_param(r.http, "search").value_or(""));
        const std::string kind = dev_query_param(r.http, "kind").value_or("all");
        const std::string sort = dev_query_param(r.http, "sortBy").value_or("best-deal");
        const auto min = number_param(r.http, "priceMin");
        const auto max = number_param(r.http, "priceMax");
        std::vector<std::string> tags;
        // A search that finds no comma is cut back to the text's length, so the last tag is closed
        // too and the next start lies past the end, which stops the loop. Empty pieces are
        // dropped: "rpg,,indie" gives "rpg" and "indie".
        if (auto t = dev_query_param(r.http, "tags"))
          for (std::size_t at = 0; at <= t->size();) {
            const auto comma = std::min(t->find(',', at), t->size());
            if (comma > at) tags.push_back(t->substr(at, comma - at));
            at = comma + 1;
          }
        std::vector<mk::MarketplaceGroupedItem> items;
        for (auto& item : seeded_market(r)) {
          if (!search.empty() && dev_lower(item.title).find(search) == std::string::npos) continue;
          if (kind == "dlc" && item.dlcs.empty()) continue;
          // "games" keeps every game but strips its add-ons, while "dlc" keeps whole entries that
          // have at least one add-on on sale.
          if (kind == "games") item.dlcs.clear();
          // The bounds come in dollars and the listing prices are in cents, hence the division. A
          // price of 1199 compares as 11.99 and passes a maximum of 12; both bounds are inclusive.
          if (min && item.lowest_listing_price / 100 < *min) continue;
          if (max && item.lowest_listing_price / 100 > *max) continue;
          // One shared tag is enough. Tags must match exactly, including case, unlike the title
          // search.
          if (!tags.empty() && std::none_of(tags.begin(), tags.end(), [&](const std::string& t) {
                return std::find(item.tags.begin(), item.tags.end(), t) != item.tags.end();
              }))
            continue;
          items.push_back(std::move(item));
        }
        // A stable sort leaves ties in catalogue order, so an item keeps its place from one page
        // request to the next. An unknown sort name falls through to the largest savings first.
        std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) {
          if (sort == "price-asc") return a.lowest_listing_price < b.lowest_listing_price;
          if (sort == "price-desc") return a.lowest_listing_price > b.lowest_listing_price;
          if (sort == "most-available") return a.available_copies > b.available_copies;
          return a.savings_percent > b.savings_percent;
        });
        mk::MarketplacePaginatedResponse out;
        out.total = static_cast<std::int32_t>(items.size());
        out.page = page;
        // Rounds up: 23 items at 10 a page give (23 + 9) / 10 = 3 pages, and no items give 0.
        out.total_pages = static_cast<std::int32_t>((items.size() + static_cast<std::size_t>(limit) - 1) /
                                                    static_cast<std::size_t>(limit));
        int savings = 0;
        // The totals cover every item that passed the filters, not just the page, so they must be
        // taken before the loop below moves items out.
        for (const auto& i : items) {
          out.total_listings += i.available_copies;
          savings += i.savings_percent;
        }
        out.avg_savings_percent = items.empty() ? 0 : savings / static_cast<int>(items.size());
        // Page 3 at 10 a page starts at index 20. A page past the end yields no items but still
        // carries the totals.
        const std::size_t from = static_cast<std::size_t>((page - 1) * limit);
        for (std::size_t i = from; i < items.size() && i < from + static_cast<std::size_t>(limit); ++i)
          out.items.push_back(std::move(items[i]));
        return dev_json(200, json::to_text(out));
      },
      DevAccess::Open);
  s.add(
      "GET", "/api/store/marketplace/tags",
      [](DevRequest& r) {
        // The ordered map returns the tags sorted by name. Only games with copies on sale are
        // counted, as the others are not in the seeded market.
        std::map<std::string, int> counts;
        for (const auto& item : seeded_market(r))
          for (const auto& t : item.tags) ++counts[t];
        std::vector<store::TagCount> out;
        for (const auto& [name, count] : counts) out.push_back({name, count});
        return dev_json(200, json::to_text(out));
      },
      DevAccess::Open);

  s.add("GET", "/api/marketplace/listings/me",
        [](DevRequest& r) { return dev_json(200, json::to_text(own_listings(r))); });
  s.add("DELETE", "/api/marketplace/listings/{}", [](DevRequest& r) {
    const std::string id = r.params.at(0);
    // Only the caller's own part is searched, so the id of another user's listing answers 404.
    json::Value& part = dev_user_part(r, "marketplace");
    json::Value& made = part["listings"];
    if (made.is_array()) {
      auto& list = made.as_array();
      for (auto it = list.begin(); it != list.end(); ++it) {
        const json::Value* lid = it->find("id");
        if (lid && lid->is_string() && lid->as_string() == id) {
          // Erasing invalidates the loop's iterator, so the handler has to return from here and
          // not go on looping.
          list.erase(it);
          r.service.save();
          return dev_json(200, R"({"status":"cancelled"})");
        }
      }
    }
    return dev_error(404, "listing_not_found");
  });
  s.add("POST", "/api/marketplace/listings/{}/prepare-sell", [](DevRequest& r) {
    auto asset = find_asset(r, r.params.at(0));
    if (!asset) return dev_error(404, "asset_not_found");
    json::Value& part = dev_user_part(r, "marketplace");
    json::Value& pending = part["pending"];
    // The pending object maps a listing id to its asset id. It is saved here and is what
    // submit-maker-sig later looks up to finish the listing.
    if (!pending.is_object()) pending = json::Value(json::Object{});
    const std::string listing_id =
        seed_uuid(r.seed, "listing-made", static_cast<std::uint64_t>(r.user->index), pending.as_object().size() + 1)
            .to_string();
    pending[listing_id] = r.params.at(0);
    r.service.save();
    // The bounds are truncated to whole cents: 1999 gives 1099 and 1499. The prediction endpoint
    // uses the same two factors, so change them together to keep both answers in step.
    const auto low = static_cast<std::uint64_t>(asset->price * 0.55);
    const auto high = static_cast<std::uint64_t>(asset->price * 0.75);
    const Uuid license = seed_uuid(r.seed, "license", static_cast<std::uint64_t>(r.user->index),
                                   static_cast<std::uint64_t>(asset->game));
    mk::PrepareSellResponse out;
    out.listing_id = listing_id;
    out.payload_id =
        seed_uuid(r.seed, "sell-payload", static_cast<std::uint64_t>(r.user->index), pending.as_object().size())
            .to_string();
    out.payload_hex =
        resale_order_payload(r.seed, r.user->index, license, parse_uuid(r.params.at(0)).value_or(license), low, high);
    out.signed_hex = "";
    out.license_id = license.to_string();
    // The offset is in seconds, so this lies fifteen minutes ahead.
    out.valid_until = dev_now_text(900);
    out.display = fmt::format("List {} for resale", asset->title);
    out.est_low = static_cast<std::int32_t>(low);
    out.est_high = static_cast<std::int32_t>(high);
    return dev_json(200, json::to_text(out));
  });
  s.add("POST", "/api/marketplace/listings/{}/submit-maker-sig", [](DevRequest& r) {
    json::Value& part = dev_user_part(r, "marketplace");
    json::Value& pending = part["pending"];
    // This works only after prepare-sell: the listing id must still be pending for this user,
    // otherwise the answer is 404.
    const json::Value* asset_id = pending.is_object() ? pending.find(r.params.at(0)) : nullptr;
    if (!asset_id || !asset_id->is_string()) return dev_error(404, "listing_not_found");
    auto asset = find_asset(r, asset_id->as_string());
    if (!asset) return dev_error(404, "asset_not_found");
    json::Value& made = part["listings"];
    if (!made.is_array()) made = json::Value(json::Array{});
    made.as_array().push_back(json::build_value(listing_of(r, *asset, r.params.at(0), dev_now_text())));
    // Dropping the pending entry ends the two-step sale, so a repeated submit finds nothing and
    // adds no second listing.
    pending.as_object().erase(r.params.at(0));
    r.service.save();
    return dev_json(200, R"({"status":"listed"})");
  });
  s.add("GET", "/api/marketplace/sell/prediction/{}", [](DevRequest& r) {
    auto asset = find_asset(r, r.params.at(0));
    if (!asset) return dev_error(404, "asset_not_found");
    mk::MarketPlaceGamePrediction p;
    p.current_price = static_cast<std::int32_t>(asset->price * 0.68);
    p.estimate_low = static_cast<std::int32_t>(asset->price * 0.55);
    p.estimate_high = static_cast<std::int32_t>(asset->price * 0.75);
    // Spreads the games from 0.5 to 28.5 days; game 4 gives 0.5 + 4 * 3.5 = 14.5.
    p.avg_days_to_fill = 0.5 + (asset->game % 9) * 3.5;
    p.last_computed_at = dev_now_text(-3600);
    p.next_compute_at = dev_now_text(3600);
    p.queue_depth = asset->game % 5;
    // The fee is a tenth by integer division, so an estimate of 1099 cents gives 109.
    p.estimate_fee_low = p.estimate_low / 10;
    p.estimate_fee_high = p.estimate_high / 10;
    return dev_json(200, json::to_text(p));
  });
  s.add("GET", "/api/marketplace/history/{}", [](DevRequest& r) {
    auto asset = find_asset(r, r.params.at(0));
    if (!asset) return dev_error(404, "asset_not_found");
    // The curve depends on the seed and the game number, so it repeats on each request. An add-on
    // draws the same numbers as its game but starts from its own price.
    SeedRandom rnd(r.seed * 104729 + static_cast<std::uint64_t>(asset->game));
    std::vector<mk::MarketPlaceGamePoint> out;
    double price = asset->price * 0.8;
    // Runs from 59 days ago to 2 days ago in steps of 3, which gives 20 points, oldest first.
    for (int day = 59; day >= 0; day -= 3) {
      // Each step multiplies the price by 0.97 to 1.019 and never lets it fall below 100 cents.
      // From 1600 a draw of 0 gives 1552.
      price = std::max(100.0, price * (0.97 + static_cast<double>(rnd.below(50)) / 1000));
      out.push_back({static_cast<std::int32_t>(price), dev_now_text(-day * 86400)});
    }
    return dev_json(200, json::to_text(out));
  });
}

}  // namespace pq::testing
