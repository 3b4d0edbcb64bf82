// The store of the development service: the catalogue's home shelves,
// editorial blocks, search and browse, game and DLC pages with editions,
// reviews and tags, and each user's wishlist, cart, reviews, reactions and
// own tags. The catalogue comes from the seed; what users change is kept per
// user in the section "store".
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>
#include <string_view>

#include "core/time.hpp"
#include "fakes/dev_body.hpp"
#include "fakes/dev_seed.hpp"
#include "fakes/dev_service.hpp"
#include "json/codec.hpp"
#include "json/reader.hpp"
#include "store/records.hpp"

namespace pq::testing {

namespace {

namespace st = store;

// The order counts. The home endpoint picks each shelf's games from its index here, and index 3 is
// the shelf that gets player figures.
const char* const kSections[] = {"FEATURED",    "SPECIAL_OFFERS",  "TOP_SELLERS",
                                 "MOST_PLAYED", "MOST_WISHLISTED", "INDIE_GAME_OF_THE_MONTH"};

// Turns dollars into whole hundredths, the unit of the store's prices: 19.99 becomes 1999. The
// rounding removes what the float leaves behind, and a missing price counts as 0.
double minor_units(std::optional<float> dollars) { return std::round(static_cast<double>(dollars.value_or(0)) * 100); }

// Every third game is on sale.
std::optional<double> promo_of(int n) {
  // The result is the share taken off, from 0.1 to 0.5. Game 6 gives 0.1 * (1 + 1) = 0.2 and game
  // 9 gives 0.1 * (1 + 4) = 0.5. Game 0 is on sale too, at 0.1.
  if (n % 3 != 0) return std::nullopt;
  return 0.1 * static_cast<double>(1 + n % 5);
}

// The operating-system families a text names ("Windows 10 or Linux" names two).
std::vector<std::string_view> os_families(std::string_view text) {
  std::string lower(text);
  // The cast to unsigned char is needed, as std::tolower is undefined for the negative values a
  // plain char may hold in non-ASCII text.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"windows", "windows"}, {"macos", "macos"},  {"mac os", "macos"}, {"os x", "macos"},   {"darwin", "macos"},
      {"linux", "linux"},     {"ubuntu", "linux"}, {"debian", "linux"}, {"fedora", "linux"}, {"steamos", "linux"},
  };
  // A family is listed once however many of its words occur: "Ubuntu Linux" gives just "linux".
  // The views point at the constants above and not at the text, so they outlive it.
  std::vector<std::string_view> out;
  for (const auto& [word, family] : kWords)
    if (lower.find(word) != std::string::npos && std::ranges::find(out, family) == out.end()) out.push_back(family);
  return out;
}

std::vector<std::string> tag_names(const records::Game& g) {
  std::vector<std::string> out;
  for (const auto& t : g.tags.value_or(std::vector<records::LibraryGameTag>{})) out.push_back(t.name);
  return out;
}

// Noon UTC `days` from today: the release calendar and the countdowns move
// with the clock so the pages always have something upcoming and running.
std::string days_from_now(int days, int hour = 12) {
  // Only the day is taken from the clock and the time is set to the given hour, so calls on the
  // same UTC day give the same text. Negative days lie in the past.
  const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + std::chrono::hours(24 * days));
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:00:00Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, hour);
}

// Shelves, search, browse and the game page all take their figures from here, so a game looks the
// same wherever it is shown. Everything follows from its number, apart from an upcoming game's
// release day, which moves with the clock.
st::StoreBrowseGame card(DevRequest& r, int n) {
  const records::Game g = seed_game(r.seed, n, r.origin);
  st::StoreBrowseGame c;
  c.id = g.id.to_string();
  c.title = g.title;
  c.description = g.description;
  c.base_us_price = minor_units(g.us_price);
  c.promo = promo_of(n);
  if (c.promo) c.promo_ends_at = "2027-01-31T23:59:59Z";
  c.main_image = g.main_image;
  c.media_path = {g.main_image};
  c.release_date = g.release_date.value_or("2024-01-01T00:00:00Z");
  c.is_anticipated = false;
  c.is_early_access = n % 7 == 3;
  // The multiplication comes before the remainder, so the count runs from 40 to 339. Game 50 has
  // 40 + 350 % 300 = 90 positive reviews and 150 % 40 = 30 negative ones.
  c.positive_count = 40 + n * 7 % 300;
  c.negative_count = n * 3 % 40;
  c.publisher = {g.publisher->id.to_string(), g.publisher->name};
  c.tags = tag_names(g);
  const std::string kind = c.tags.empty() ? "new" : c.tags.front();
  // Picks the article by the tag's first letter: "Indie" gives "An Indie adventure." and "Puzzle"
  // gives "A Puzzle adventure." A game without tags is called "new".
  const bool vowel = !kind.empty() && std::string_view("AEIOUaeiou").find(kind.front()) != std::string_view::npos;
  c.tagline = fmt::format("{} {} adventure.", vowel ? "An" : "A", kind);
  c.developer = st::StoreDeveloper{g.developer->name};
  if (is_upcoming_game(n)) {
    // Not out yet, the same on every page: its day, pre-order on every other.
    const int k = n - kFirstUpcomingGame;
    c.release_date = days_from_now(upcoming_release_days(n));
    c.is_anticipated = true;
    // Replaces the early-access rule above. An upcoming game goes by its place among the upcoming
    // ones, not by its number in the catalogue.
    c.is_early_access = k % 5 == 4;
    c.allows_preorder = k % 2 == 0;
    // Nobody has played it yet: no reviews.
    c.positive_count = 0;
    c.negative_count = 0;
  }
  return c;
}

// The wishlist, seeded on first use with games the user does not own and DLC
// of games the user does, from the cheapest to the dearest.
json::Array& wishlist(DevRequest& r) {
  json::Value& part = dev_user_part(r, "store");
  // This has to be asked before dev_user_list makes the list. A list that exists is used as it is,
  // even an empty one, so a user who removes every entry does not find the seeded ones back.
  if (part.find("wishlist")) return dev_user_list(r, "store", "wishlist");
  json::Array& list = dev_user_list(r, "store", "wishlist");
  const std::vector<int> owned = dev_owned_numbers(r);
  auto is_owned = [&](int n) { return std::find(owned.begin(), owned.end(), n) != owned.end(); };
  std::vector<std::pair<float, std::string>> picks;
  // Steps of three land on the numbers promo_of puts on sale, so the up to six games picked here
  // are discounted.
  for (int n = 0; n < kSeedGames && picks.size() < 6; n += 3)
    if (!is_owned(n)) {
      const records::Game g = seed_game(r.seed, n, r.origin);
      picks.emplace_back(g.us_price.value_or(0), g.id.to_string());
    }
  int dlc_picked = 0;
  for (int n : owned) {
    const records::Game g = seed_game(r.seed, n, r.origin);
    // At most three add-ons are taken over all owned games together, and expansions are passed
    // over.
    for (const auto& d : g.dlc.value_or(std::vector<records::DLC>{}))
      if (dlc_picked < 3 && d.dlc_type == records::DLCType::Dlc) {
        picks.emplace_back(d.base_us_price, d.id.to_string());
        ++dlc_picked;
      }
  }
  // Sorted by list price in dollars, before any sale. Equal prices keep the order of picking, so
  // games stand before add-ons.
  std::stable_sort(picks.begin(), picks.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [price, id] : picks) list.emplace_back(std::move(id));
  return list;
}
// Lists hold plain JSON strings, so the text is wrapped as a value and compared whole. A used
// copy's line with its prefix therefore does not count as the asset itself.
bool list_has(const json::Array& list, const std::string& v) {
  return std::find(list.begin(), list.end(), json::Value(v)) != list.end();
}

constexpr int kSeedReviews = 12;
constexpr std::int64_t kReviewsUntil = 1'796'040'000;  // 2026-11-30T12:00:00Z

st::StoreReview seed_review(DevRequest& r, int n, int k) {
  st::StoreReview v;
  // Made from the game and the review number, so the id is the same on each request and a reaction
  // kept by review id still finds its review.
  v.id = seed_uuid(r.seed, "review", static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(k)).to_string();
  // One review in four is negative: for game 0 these are reviews 0, 4 and 8. They do not add up to
  // the counts on the card, which are made separately.
  v.is_positive = (n + k) % 4 != 0;
  v.body = v.is_positive ? "Great fun with friends, runs well." : "Too short for the price.";
  v.played_time = 3.5 + k * 11;
  v.purchase_type = "purchase";
  v.language_code = "en";
  // Spread over two years, newest first, a few on the same day.
  v.created_at = format_rfc3339(UtcTime{kReviewsUntil - static_cast<std::int64_t>(k / 3 * 3 + k % 2) * 60 * 86400 -
                                            static_cast<std::int64_t>(n % 7) * 3600,
                                        0});
  v.helpful_yes_count = (n + k * 3) % 17;
  v.helpful_no_count = k % 3;
  v.funny_count = k % 5;
  v.award_count = k % 2;
  // The reviewer depends on the review number alone, so the same players appear under every
  // released game.
  v.user = {seed_uuid(r.seed, "reviewer", static_cast<std::uint64_t>(k)).to_string(), fmt::format("player{}", k + 1),
            std::nullopt, std::nullopt};
  return v;
}

st::StoreDLC store_dlc(const records::DLC& d, int n) {
  st::StoreDLC s;
  s.id = d.id.to_string();
  s.title = d.title;
  s.base_us_price = minor_units(d.base_us_price);
  // An add-on has the sale of its game: n is the game's number, not one of its own.
  s.promo = promo_of(n);
  s.description = d.description;
  s.main_image = d.main_image;
  s.dlc_type = d.dlc_type == records::DLCType::Expansion ? "EXPANSION" : "DLC";
  s.is_buyable = true;
  return s;
}

st::GameDetailsResponse details(DevRequest& r, int n) {
  const records::Game g = seed_game(r.seed, n, r.origin);
  // Shared fields are copied from the card so that the page and the lists cannot disagree on
  // price, sale, release or review counts.
  const st::StoreBrowseGame c = card(r, n);
  st::GameDetailsResponse d;
  d.id = c.id;
  d.title = g.title;
  d.description = fmt::format(
      "{}\n\n## What you do\n\nExplore, fight and build.\n\n"
      "@[video](https://videos.pylora-quenfel.com/watch?v=pq-demo-{})",
      g.description, n);
  d.tagline = c.tagline;
  d.base_us_price = c.base_us_price;
  d.promo = c.promo;
  d.main_image = g.main_image;
  d.media_path = {g.main_image, g.main_image};
  d.markdown_zip_path = "";
  d.release_date = c.release_date;
  d.is_anticipated = c.is_anticipated;
  d.is_early_access = c.is_early_access;
  if (d.is_early_access) d.early_access_answers = {{"why_early_access", "To shape it with players."}};
  d.positive_count = c.positive_count;
  d.negative_count = c.negative_count;
  d.publisher = {g.publisher->id.to_string(), g.publisher->name};
  d.developer = {g.developer->id.to_string(), g.developer->name};
  d.game_requirements = {
      {"SSD", 20, 8, "Quad-core 3 GHz", "GTX 1060", 30, 16, "Eight-core 3.5 GHz", "RTX 3060", "Windows 10 or Linux"}};
  d.languages = {{"English", true, true, true},  {"French", true, true, false},    {"German", true, true, false},
                 {"Spanish", true, true, false}, {"Japanese", true, false, false}, {"Polish", false, true, false},
                 {"Korean", false, true, false}};
  // Kept oldest first. The search for a review's patch below walks this list backwards and depends
  // on that order.
  d.game_updates = {
      {seed_uuid(r.seed, "update", static_cast<std::uint64_t>(n), 1).to_string(), "1.0.0", "2025-02-01T00:00:00Z"},
      {seed_uuid(r.seed, "update", static_cast<std::uint64_t>(n), 2).to_string(), "1.1.0", "2025-06-01T00:00:00Z"},
      {seed_uuid(r.seed, "update", static_cast<std::uint64_t>(n), 3).to_string(), "1.2.0", "2026-12-15T00:00:00Z"}};
  d.achievements = {{"a1", "First steps", "Finish the prologue."}, {"a2", "Completionist", "Find every secret."}};
  // An upcoming game gets no review entries, in line with the zero counts on its card.
  for (int k = 0; k < (is_upcoming_game(n) ? 0 : kSeedReviews); ++k) {
    d.reviews.push_back(seed_review(r, n, k));
    // Each review names the patch that was current when it was written; the
    // oldest come from before the first one.
    const std::string& written = d.reviews.back().created_at;
    // Starts at the newest update and stops at the first one not later than the review. Without
    // the stop, older updates would overwrite it. The times share one layout, so comparing them as
    // text compares them in time.
    for (auto u = d.game_updates.rbegin(); u != d.game_updates.rend(); ++u)
      if (u->date <= written) {
        d.reviews.back().game_update = st::StoreReviewGameUpdate{u->id, u->version, u->date};
        break;
      }
  }
  // The order of the seed is kept, because the DLC endpoint finds its entry here by the position
  // dlc_number returns.
  for (const auto& dlc : g.dlc.value_or(std::vector<records::DLC>{})) d.dlcs.push_back(store_dlc(dlc, n));
  // A game with add-ons sells a Deluxe Edition of the game and all of them,
  // and with two or more also a bundle of the game and its first add-on; a
  // game without add-ons has nothing to sell beside itself.
  if (!d.dlcs.empty()) {
    std::vector<st::EditionDLC> included;
    double addons = 0;
    for (const auto& a : d.dlcs) {
      included.push_back({a.id, a.title, a.main_image, a.description, a.dlc_type});
      addons += a.base_us_price;
    }
    st::StoreEdition deluxe;
    deluxe.id = seed_uuid(r.seed, "edition", static_cast<std::uint64_t>(n)).to_string();
    deluxe.body = "Deluxe Edition";
    // The add-ons are a quarter cheaper inside the edition. With a game at 2000 and add-ons at 500
    // and 999, this is 2000 + round(1124.25) = 3124. The game's sale then applies to that whole
    // sum.
    deluxe.base_us_price = d.base_us_price + std::round(addons * 0.75);
    deluxe.promo = d.promo;
    deluxe.popular = true;
    deluxe.dlc = included;
    d.editions.push_back(std::move(deluxe));
    if (included.size() >= 2) {
      st::StoreEdition bundle;
      // The extra 1 sets this id apart from the Deluxe Edition's. dev_priced_asset tries the
      // numbers 0 and 1 to find an edition again, so another edition here needs another number
      // there.
      bundle.id = seed_uuid(r.seed, "edition", static_cast<std::uint64_t>(n), 1).to_string();
      bundle.body = "Starter bundle";
      // The first add-on counts for 80 percent: a game at 2000 with an add-on at 500 makes a
      // bundle of 2400.
      bundle.base_us_price = d.base_us_price + std::round(d.dlcs.front().base_us_price * 0.8);
      bundle.promo = d.promo;
      bundle.is_edition = false;
      bundle.dlc = {included.front()};
      d.editions.push_back(std::move(bundle));
    }
  }
  d.tags = c.tags;
  // Every account pays in the catalogue's dollars, in-game packs included.
  d.display_currency = st::StoreDisplayCurrency{"usd", "$", std::nullopt};
  // The page is open to callers without an account, so there may be no user whose tags could be
  // read.
  if (r.user) {
    // The user's tags for all games lie in one list of [game id, tag] pairs; only those with this
    // game's id belong on the page.
    for (const auto& t : dev_user_list(r, "store", "tags"))
      if (t.is_array() && t.as_array().size() == 2 && t.as_array()[0] == json::Value(d.id))
        d.my_tags.push_back(t.as_array()[1].as_string());
  }
  for (const auto& t : d.tags) d.tag_votes.push_back({t, 12 + n % 9, std::nullopt});
  d.similar_titles = {};
  // Goes on in steps of seven and wraps at the end of the catalogue, so the number always names a
  // seeded game. Game 5 starts with game 12.
  for (int k = 1; k <= 4; ++k) {
    const st::StoreBrowseGame o = card(r, (n + k * 7) % kSeedGames);
    d.similar_titles.push_back({o.id, o.title, o.main_image, std::nullopt, std::nullopt, o.base_us_price, o.promo,
                                "usd", o.publisher, o.developer ? std::optional(o.developer->name) : std::nullopt});
  }
  return d;
}

// An id cannot be turned back into numbers, so each candidate is made and compared. The loops
// repeat the seed's rule: every fourth game has add-ons, 1 + n % 3 of them, so game 4 has two and
// game 8 has three. Callers index the game's add-ons with the result unchecked, so this must stay
// in step with seed_game.
std::optional<std::pair<int, int>> dlc_number(DevRequest& r, std::string_view id) {
  for (int n = 0; n < kSeedGames; n += 4)
    for (int d = 0; d < 1 + n % 3; ++d)
      if (seed_uuid(r.seed, "dlc", static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(d)).to_string() == id)
        return std::pair{n, d};
  return std::nullopt;
}

FakeReply ok_status() { return dev_answer(st::StatusResponse{"ok"}); }

// A cart line of a used copy: this prefix before the asset's id.
constexpr std::string_view kUsedLine = "used:";

// Malformed JSON, a body that is no object, a missing key and a value that is no string all give
// nullopt. An empty string is a value and comes through.
std::optional<std::string> body_text(DevRequest& r, const char* key) {
  auto v = json::parse(r.http.body);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  const json::Value* m = v->find(key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->as_string();
}

// A cart line of a game or a DLC; none for an id the catalogue lacks.
std::optional<st::CartAsset> cart_asset(DevRequest& r, const std::string& id) {
  // Games are tried before add-ons. An edition's id is neither, so it finds nothing here and
  // cannot be put in the cart or on the wishlist, although dev_priced_asset can price it.
  if (auto n = seed_game_number(r.seed, id)) {
    const st::StoreBrowseGame c = card(r, *n);
    st::CartAsset a;
    a.id = c.id;
    a.title = c.title;
    a.base_us_price = c.base_us_price;
    a.promo = c.promo;
    a.main_image = c.main_image;
    a.media_path = c.media_path;
    a.publisher = c.publisher;
    a.release_date = c.release_date;
    a.positive_count = c.positive_count;
    a.negative_count = c.negative_count;
    a.spend_category = "game";
    return a;
  }
  if (auto nd = dlc_number(r, id)) {
    const records::Game g = seed_game(r.seed, nd->first, r.origin);
    const st::StoreDLC d = store_dlc((*g.dlc)[static_cast<std::size_t>(nd->second)], nd->first);
    st::CartAsset a;
    a.id = d.id;
    a.title = d.title;
    a.base_us_price = d.base_us_price;
    a.promo = d.promo;
    a.main_image = d.main_image;
    a.publisher = {g.publisher->id.to_string(), g.publisher->name};
    // Set for add-ons only, so that a cart line can name the game it belongs to.
    a.game = st::CartDLCGame{g.id.to_string(), g.title};
    a.spend_category = "dlc";
    return a;
  }
  return std::nullopt;
}

}  // namespace

// What game n costs now in the store: its price, less its sale.
std::int64_t dev_game_price(DevRequest& r, int n) {
  // Answers whole hundredths: a list price of 1999 with 40 percent off is 1199.4 and becomes 1199.
  // Chat cards take their sale price from here as well.
  const records::Game g = seed_game(r.seed, n, r.origin);
  const double list = minor_units(g.us_price);
  const auto promo = promo_of(n);
  return static_cast<std::int64_t>(std::llround(promo ? list * (1 - *promo) : list));
}

// Prices a game, an add-on or an edition, and lists in "grants" the ids that come with it. For a
// game or an add-on that is the asset alone. An id that is none of the three gives nullopt.
std::optional<DevPricedAsset> dev_priced_asset(DevRequest& r, std::string_view id) {
  // Rounds just as dev_game_price does, so add-ons and editions cannot differ from games by a
  // hundredth.
  const auto now = [](double list, std::optional<double> promo) {
    return static_cast<std::int64_t>(std::llround(promo ? list * (1 - *promo) : list));
  };
  if (auto n = seed_game_number(r.seed, id)) {
    const st::StoreBrowseGame c = card(r, *n);
    return DevPricedAsset{c.id, c.title, dev_game_price(r, *n), *n, {c.id}};
  }
  if (auto nd = dlc_number(r, id)) {
    const records::Game g = seed_game(r.seed, nd->first, r.origin);
    const st::StoreDLC d = store_dlc((*g.dlc)[static_cast<std::size_t>(nd->second)], nd->first);
    return DevPricedAsset{d.id, d.title, now(d.base_us_price, d.promo), nd->first, {d.id}};
  }
  // Editions come last because they cost most to find: ids are tried for the whole catalogue, and
  // the full page is built only on a match.
  for (int n = 0; n < kSeedGames; ++n)
    for (std::uint64_t k : {0u, 1u})
      if (seed_uuid(r.seed, "edition", static_cast<std::uint64_t>(n), k).to_string() == id) {
        const st::GameDetailsResponse d = details(r, n);
        for (const auto& e : d.editions) {
          // The id can match while the page has no such edition, for instance the bundle of a game
          // with one add-on. The search then goes on and ends in nullopt.
          if (e.id != id) continue;
          DevPricedAsset out{
              e.id, d.title + " " + e.body.value_or("Edition"), now(e.base_us_price, e.promo), n, {d.id}};
          // An edition grants the game, already in the list, and then each add-on it includes. The
          // Deluxe Edition of a game with two add-ons grants three ids.
          for (const auto& a : e.dlc) out.grants.push_back(a.id);
          return out;
        }
      }
  return std::nullopt;
}

// Handlers registered as Open work from the catalogue and the request. The one place where they
// reach kept user data is details, which first checks that there is a user. The other handlers may
// use the user's lists directly.
void add_store_endpoints(DevService& s) {
  // ---- shelves ----
  s.add(
      "GET", "/api/store/home",
      [](DevRequest& r) {
        st::StoreHome home;
        for (std::size_t k = 0; k < std::size(kSections); ++k) {
          auto& entries = home[kSections[k]];
          for (int i = 0; i < 8; ++i) {
            // Shelves start eleven games apart and take every third game: shelf 1 begins with 11,
            // 14 and 17. The remainder keeps the number inside the catalogue.
            const int n = static_cast<int>((k * 11 + static_cast<std::size_t>(i) * 3) % kSeedGames);
            st::StoreHomeEntry e;
            e.store_section = kSections[k];
            e.position = i + 1;
            e.expires_at = "2027-01-31T23:59:59Z";
            e.game = card(r, n);
            // value_or hands over a vector of its own, so the loop does not read from the
            // temporary game it was taken from.
            for (const auto& t : seed_game(r.seed, n, r.origin).tags.value_or(std::vector<records::LibraryGameTag>{}))
              e.tags.push_back({{t.id.to_string(), t.name}});
            // Only the "MOST_PLAYED" shelf has figures. The first two fall with the position, from
            // 12000 and 70000, so the order on the shelf agrees with them.
            if (k == 3) e.chart_stats = st::StoreChartStats{12000 - i * 900, 70000 - i * 5000, 300 + i, 9000 - i * 80};
            entries.push_back(std::move(e));
          }
        }
        return dev_answer(home);
      },
      DevAccess::Open);
  s.add(
      "GET", "/api/store/home/editorial",
      [](DevRequest& r) {
        st::StoreHomeEditorial e;
        // Game 9 is one that promo_of puts on sale, at half price, so the deal shows a discount.
        // The end time given here is replaced further down.
        e.daily_deal = st::StoreDailyDeal{"2026-12-17", "2026-12-18T00:00:00Z", false, card(r, 9)};
        // Field by field: a braced whole of optionals trips the optimiser's
        // uninitialised-use warning.
        st::StoreSpotlight& spot = e.spotlight.emplace();
        spot.month = "2026-12";
        spot.game = card(r, 14);
        spot.studio = {"Small Lantern", "A team of four.", 4, "Lyon", true};
        spot.quote = "We wanted a game you can finish on a winter evening.";
        spot.quote_author = "Camille, lead designer";
        spot.diary_news_id = seed_uuid(r.seed, "news", 14).to_string();
        spot.last_update = st::StoreGameLastUpdate{"1.1.0", "2026-11-20T00:00:00Z"};
        st::StoreHomeEvent ev;
        ev.id = seed_uuid(r.seed, "event", 1).to_string();
        ev.slug = "winter-festival";
        ev.title = "Winter Festival";
        ev.headline = "Long nights, short prices";
        ev.body = "Two weeks of deals on cozy games.";
        ev.phase = "live";
        ev.starts_at = days_from_now(-3, 17);
        ev.ends_at = days_from_now(4, 17);
        // The event began three days ago, counted as day 1, so today is day 4. The two change
        // together.
        ev.day = 4;
        ev.days = 14;
        ev.games_on_sale = 120;
        ev.max_discount_percent = 80;
        ev.cta_collection_slug = "cozy";
        e.event = std::move(ev);
        const char* const kinds[] = {"free_weekend", "update", "live"};
        // The update opens its patch notes, the game's first news post.
        const char* const links[] = {"game", "news", ""};
        // The three kinds and links are read by the same index. Entry 1 is the update, and it
        // links to a news id such as "news-21-0" where the others link to the game.
        for (int k = 0; k < 3; ++k) {
          st::StoreHappening h;
          h.id = seed_uuid(r.seed, "happening", static_cast<std::uint64_t>(k)).to_string();
          h.kind = kinds[k];
          h.game = card(r, 20 + k);
          h.title = fmt::format("{}: {}", h.kind == "update" ? "New season" : "This weekend", h.game->title);
          if (*links[k]) h.link_kind = links[k];
          h.link_id = k == 1 ? fmt::format("news-{}-0", 20 + k) : h.game->id;
          h.starts_at = days_from_now(-1);
          h.ends_at = days_from_now(2);
          e.happenings.push_back(std::move(h));
        }
        for (int k = 0; k < 2; ++k) {
          st::StoreCreatorShelf shelf;
          shelf.id = seed_uuid(r.seed, "shelf", static_cast<std::uint64_t>(k)).to_string();
          shelf.creator = {seed_uuid(r.seed, "creator", static_cast<std::uint64_t>(k)).to_string(),
                           k ? "Mira Plays" : "Tomasz Builds", std::nullopt};
          shelf.supporters = 1200 + k * 300;
          shelf.blurb = k ? "Games I keep coming back to." : "Builders and planners.";
          for (int i = 0; i < 4; ++i) shelf.games.push_back(card(r, (30 + k * 5 + i) % kSeedGames));
          shelf.code = k ? "MIRA" : "TOMASZ";
          // The two shelves show the two forms of a discount: one sets 15 and no currency, the
          // other sets 500 with "usd".
          shelf.discount = k ? st::StoreShelfDiscount{15.0, std::nullopt, std::nullopt}
                             : st::StoreShelfDiscount{std::nullopt, 500.0, std::string("usd")};
          e.creator_shelves.push_back(std::move(shelf));
        }
        for (const char* mood : {"cozy", "tense", "epic"})
          e.collections.moods.push_back(
              {mood, "mood", fmt::format("Feeling {}", mood), std::nullopt, std::nullopt, 12});
        // A genre is titled as the tag of the same name is.
        for (auto [slug, title] : {std::pair{"rpg", "RPG"}, {"strategy", "Strategy"}, {"racing", "Racing"}})
          e.collections.genres.push_back({slug, "genre", title, std::nullopt, std::nullopt, 20});
        // Set last, to the coming midnight UTC, so the countdown is always running and never
        // longer than a day.
        e.daily_deal->ends_at = days_from_now(1, 0);
        return dev_answer(e);
      },
      DevAccess::Open);
  s.add("GET", "/api/store/home/me", [](DevRequest& r) {
    st::StoreHomeMe me;
    // What changed follows the game: not out yet (on pre-order or not), on
    // sale, else a new update.
    for (const auto& id : wishlist(r))
      if (auto n = seed_game_number(r.seed, id.as_string())) {
        // Wishlisted add-ons do not get this far, as their ids are not game numbers.
        const st::StoreBrowseGame c = card(r, *n);
        // The order of the tests decides. An upcoming game that also has a promo is shown as a
        // pre-order or a release, not as a sale.
        const char* kind = c.is_anticipated ? (c.allows_preorder ? "preorder" : "releasing")
                           : c.promo        ? "on_sale"
                                            : "updated";
        // The last update is given for "updated" alone. The kind is a character pointer, so it is
        // made a string_view to compare the text and not the address.
        me.wishlist_watch.push_back({kind, c,
                                     std::string_view(kind) == "updated"
                                         ? std::optional(st::StoreGameLastUpdate{"1.1.0", "2026-11-20T00:00:00Z"})
                                         : std::nullopt});
      }
    // The circle names the user's friends, the other users of the service
    // (the friends list's), in turn; the last line counts them all. A friend
    // is "playing" only while their launcher's presence names a game of the
    // catalogue, as the friends list shows them.
    const char* const circle_kinds[] = {"playing", "recommended", "wishlisted_on_sale", "owned"};
    std::vector<DevUser> friends = r.service.users();
    // Works on a copy of the service's users. The user who asks drops out as well, because
    // dev_are_friends is false for a user and themselves.
    std::erase_if(friends, [&](const DevUser& u) { return !dev_are_friends(r.service, *r.user, u); });
    for (const DevUser& f : friends) {
      // Reads the presence the friends code keeps. The entry may not be an object for a user it
      // has not touched yet, hence the check before the lookup.
      const json::Value& play = r.service.section("play")[f.user_id];
      const json::Value* game = play.is_object() ? play.find("presence") : nullptr;
      const auto n = game && game->is_string() ? seed_game_number(r.seed, game->as_string()) : std::nullopt;
      if (!n) continue;
      st::StoreCircleItem c;
      c.kind = "playing";
      c.friend_ = st::StoreCircleFriend{f.user_id, f.name, std::nullopt};
      c.friend_count = 1;
      c.game = card(r, *n);
      me.circle.push_back(std::move(c));
      // One playing friend is enough for the circle, so the first one found ends the search. If
      // nobody is playing, the line is missing.
      break;
    }
    // Starts at 1 because kind 0, "playing", is handled above. Without friends the loop does not
    // run, which also keeps the remainder below from dividing by zero.
    for (int k = 1; k < 4 && !friends.empty(); ++k) {
      st::StoreCircleItem c;
      c.kind = circle_kinds[k];
      const DevUser& f = friends[static_cast<std::size_t>(k) % friends.size()];
      if (k < 3) c.friend_ = st::StoreCircleFriend{f.user_id, f.name, std::nullopt};
      c.friend_count = k == 3 ? static_cast<std::int32_t>(friends.size()) : 1;
      c.game = card(r, 40 + k * 2);
      me.circle.push_back(std::move(c));
    }
    return dev_answer(me);
  });
  auto list_of = [](int from, int step) {
    // The start and step are captured by value, since the handler lives on after list_of has
    // returned.
    return [from, step](DevRequest& r) {
      // A negative limit gives an empty list, and a huge one at most as many entries as the
      // catalogue has games.
      const int limit = std::clamp(dev_int_param(r.http, "limit", 20), 0, kSeedGames);
      st::StoreForYouResponse out;
      for (int i = 0; i < limit; ++i) out.games.push_back(card(r, (from + i * step) % kSeedGames));
      return dev_answer(out);
    };
  };
  s.add("GET", "/api/store/for-you", list_of(3, 7));
  s.add(
      "GET", "/api/store/upcoming-releases",
      [](DevRequest& r) {
        const int limit = std::clamp(dev_int_param(r.http, "limit", 20), 0, kSeedGames);
        st::UpcomingReleasesResponse out;
        // The games not out yet, from today to about three months ahead, two a day.
        // Here a game's positive count is how many wish for it: it has no
        // reviews before it is out.
        for (int n = kFirstUpcomingGame; n < kSeedGames && static_cast<int>(out.games.size()) < limit; ++n) {
          out.games.push_back(card(r, n));
          out.games.back().positive_count = 40 + n * 7 % 300;
        }
        return dev_answer(out);
      },
      DevAccess::Open);
  s.add(
      "GET", "/api/store/collections/{}",
      [](DevRequest& r) {
        st::StoreCollectionPage page;
        page.collection = {r.params.at(0), "mood", r.params.at(0), std::nullopt, std::nullopt, 12};
        page.total = 12;
        const int offset = dev_int_param(r.http, "offset", 0), limit = dev_int_param(r.http, "limit", 24);
        // Any collection name gives the same twelve games in steps of five. An offset of 10 with a
        // limit of 24 stops at 12 and answers two games, numbers 50 and 55 before the wrap.
        for (int i = offset; i < std::min(12, offset + limit); ++i) page.games.push_back(card(r, i * 5 % kSeedGames));
        return dev_answer(page);
      },
      DevAccess::Open);
  // The market follows the account's country; every account pays in the
  // catalogue's dollars. Only an account in "AQ" finds the store unsold.
  s.add("GET", "/api/store/market", [](DevRequest& r) {
    const std::string country = dev_account_country(r);
    if (country == "AQ")
      return dev_answer(st::StoreMarket{"AQ", "other", "usd", "exclusive", false, "market_unavailable"});
    // Outside "AQ" only the country code differs from account to account; the other fields stay
    // the same.
    return dev_answer(st::StoreMarket{country, "eu", "usd", "inclusive", true, ""});
  });

  // ---- search and browse ----
  auto matches = [](DevRequest& r, int n, const std::string& text) {
    // No text means no restriction, so a search without "q" lists the catalogue from its start and
    // browse is left to its other filters.
    if (text.empty()) return true;
    std::string title = seed_game(r.seed, n, r.origin).title;
    std::string needle = text;
    for (auto* s : {&title, &needle})
      std::transform(s->begin(), s->end(), s->begin(), [](unsigned char c) { return std::tolower(c); });
    // Finds the text anywhere in the title, with both in lower case, so "QUEST" also finds
    // "Dragonquest".
    return title.find(needle) != std::string::npos;
  };
  s.add(
      "GET", "/api/store/search",
      [matches](DevRequest& r) {
        const std::string q = dev_query_param(r.http, "q").value_or("");
        const int limit = dev_int_param(r.http, "limit", 20);
        std::vector<st::StoreSearchGame> hits;
        // Stops as soon as the limit is reached, so hits come in catalogue order and not by how
        // well they fit.
        for (int n = 0; n < kSeedGames && static_cast<int>(hits.size()) < limit; ++n) {
          if (!matches(r, n, q)) continue;
          const st::StoreBrowseGame c = card(r, n);
          hits.push_back({c.id, c.title, c.base_us_price, c.promo, c.currency, c.main_image, std::nullopt, std::nullopt,
                          c.release_date, c.positive_count, c.negative_count, c.publisher});
        }
        return dev_answer(hits);
      },
      DevAccess::Open);
  s.add(
      "GET", "/api/store/browse",
      [matches](DevRequest& r) {
        const int page = std::max(1, dev_int_param(r.http, "page", 1));
        // At least 1, because the limit is the divisor when the pages are counted. The page is
        // held to 1 for a like reason: the first index is worked out from page - 1.
        const int limit = std::max(1, dev_int_param(r.http, "limit", 20));
        const std::string q = dev_query_param(r.http, "q").value_or("");
        const std::string tags = dev_query_param(r.http, "tags").value_or("");
        // The two flags count by being present; their value is not read.
        const bool discounted = dev_query_param(r.http, "onlyDiscounted").has_value();
        const bool anticipated = dev_query_param(r.http, "onlyAnticipated").has_value();
        // Price bounds are in major units and inclusive; the rating is the positive share on 0 to 5.
        auto number = [&](const char* key) -> std::optional<double> {
          const auto v = dev_query_param(r.http, key);
          if (!v) return std::nullopt;
          try {
            // std::stod throws on text that is no number or is out of range. The bound is then
            // dropped as if it had not been sent, and the request goes on.
            return std::stod(*v);
          } catch (const std::exception&) {
            return std::nullopt;
          }
        };
        const auto price_min = number("priceMin"), price_max = number("priceMax"), min_rating = number("minRating");
        std::vector<st::StoreBrowseGame> all;
        for (int n = 0; n < kSeedGames; ++n) {
          if (!matches(r, n, q)) continue;
          st::StoreBrowseGame c = card(r, n);
          if (discounted && !c.promo) continue;
          if (anticipated && !c.is_anticipated) continue;
          // The sale price is rounded in hundredths first and then put into dollars. A price of
          // 1999 with 40 percent off gives 11.99, so a "priceMax" of 11.99 still includes it.
          const double sale = std::round(c.base_us_price * (1 - c.promo.value_or(0))) / 100.0;
          if ((price_min && sale < *price_min) || (price_max && sale > *price_max)) continue;
          const int reviews = c.positive_count + c.negative_count;
          // With 90 positive and 30 negative reviews the rating is 5 * 90 / 120 = 3.75. A game
          // without reviews has no rating and drops out whenever a minimum is given, even 0;
          // testing that first also avoids dividing by zero.
          if (min_rating && (reviews == 0 || 5.0 * c.positive_count / reviews < *min_rating)) continue;
          if (!tags.empty()) {
            bool any = false;
            // One common tag is enough. The commas around both sides make whole names match, so
            // "RPG" does not find "JRPG". Letter case counts.
            for (const auto& t : c.tags) any = any || ("," + tags + ",").find("," + t + ",") != std::string::npos;
            if (!any) continue;
          }
          all.push_back(std::move(c));
        }
        const std::string sort = dev_query_param(r.http, "sortBy").value_or("");
        auto price = [](const st::StoreBrowseGame& c) { return c.base_us_price * (1 - c.promo.value_or(0)); };
        // Filtering is done by now, so sorting and paging see matching games only. The sorts are
        // stable, so equal games stay in catalogue order, and an unknown or missing "sortBy"
        // leaves that order as it is.
        if (sort == "price_asc")
          std::stable_sort(all.begin(), all.end(), [&](auto& a, auto& b) { return price(a) < price(b); });
        if (sort == "price_desc")
          std::stable_sort(all.begin(), all.end(), [&](auto& a, auto& b) { return price(a) > price(b); });
        if (sort == "title")
          std::stable_sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.title < b.title; });
        // Rating is the positive share, popularity the number of reviews, the
        // release date newest first.
        auto share = [](const st::StoreBrowseGame& c) {
          const int reviews = c.positive_count + c.negative_count;
          // Without reviews the share is 0, which puts upcoming games at the end and avoids
          // dividing by zero.
          return reviews ? static_cast<double>(c.positive_count) / reviews : 0.0;
        };
        if (sort == "rating")
          std::stable_sort(all.begin(), all.end(), [&](auto& a, auto& b) { return share(a) > share(b); });
        if (sort == "popularity")
          std::stable_sort(all.begin(), all.end(), [](auto& a, auto& b) {
            return a.positive_count + a.negative_count > b.positive_count + b.negative_count;
          });
        if (sort == "release_date")
          std::stable_sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.release_date > b.release_date; });
        st::BrowseResponse out;
        out.total = static_cast<std::int32_t>(all.size());
        out.page = page;
        // Rounds up: 41 games at 20 a page make (41 + 19) / 20 = 3 pages, and no games make 0
        // pages.
        out.total_pages = (out.total + limit - 1) / limit;
        // The last page stops at the total: page 3 of those 41 games holds only index 40. A page
        // past the end is empty and not an error.
        for (int i = (page - 1) * limit; i < std::min<int>(out.total, page * limit); ++i) out.games.push_back(all[i]);
        return dev_answer(out);
      },
      DevAccess::Open);

  // ---- game and DLC pages ----
  s.add(
      "GET", "/api/store/game/{}",
      [](DevRequest& r) {
        auto n = seed_game_number(r.seed, r.params.at(0));
        if (!n) return dev_error(404, "GAME_NOT_FOUND");
        return dev_answer(details(r, *n));
      },
      DevAccess::Open);
  s.add(
      "GET", "/api/store/game/{}/summary",
      [](DevRequest& r) {
        auto n = seed_game_number(r.seed, r.params.at(0));
        if (!n) return dev_error(404, "GAME_NOT_FOUND");
        const st::StoreBrowseGame c = card(r, *n);
        return dev_answer(st::GameSummary{c.id, c.title, c.main_image});
      },
      DevAccess::Open);
  s.add(
      "GET", "/api/store/game/{}/dlcs",
      [](DevRequest& r) {
        auto n = seed_game_number(r.seed, r.params.at(0));
        if (!n) return dev_error(404, "GAME_NOT_FOUND");
        return dev_answer(details(r, *n).dlcs);
      },
      DevAccess::Open);
  s.add(
      "GET", "/api/store/dlc/{}",
      [](DevRequest& r) {
        auto nd = dlc_number(r, r.params.at(0));
        if (!nd) return dev_error(404, "DLC_NOT_FOUND");
        const st::GameDetailsResponse g = details(r, nd->first);
        // The position comes from dlc_number and the list from details, which agree because both
        // follow the seed's order. at() would throw if they ever did not.
        const st::StoreDLC d = g.dlcs.at(static_cast<std::size_t>(nd->second));
        st::DlcDetailsResponse out;
        out.id = d.id;
        out.title = d.title;
        out.description = d.description;
        out.base_us_price = d.base_us_price;
        out.promo = d.promo;
        out.main_image = d.main_image;
        out.media_path = {d.main_image};
        out.dlc_type = d.dlc_type;
        out.is_buyable = true;
        out.publisher = g.publisher;
        // An add-on has no tags, languages or publisher of its own here; the page shows its
        // game's.
        out.tags = g.tags;
        out.languages = g.languages;
        out.game = {g.id,
                    g.title,
                    g.main_image,
                    g.release_date,
                    g.positive_count,
                    g.negative_count,
                    std::nullopt,
                    g.publisher,
                    g.developer,
                    g.reviews,
                    {}};
        return dev_answer(out);
      },
      DevAccess::Open);
  s.add("GET", "/api/store/game/{}/friends", [](DevRequest&) { return dev_json(200, "[]"); });
  s.add("GET", "/api/store/games/friends", [](DevRequest&) { return dev_json(200, "{}"); });
  s.add(
      "POST", "/api/store/compatibility/check",
      [](DevRequest& r) {
        // The backend's words: each part "above" (the recommended), "meets"
        // (the minimum) or "below", and the verdict "ready", "playable" or
        // "below" from them. The memory is judged by the figures sent; the
        // processor and graphics meet the recommended, as no benchmark runs here.
        auto body = dev_read_body<st::CompatibilityCheckBody>(r);
        if (!body) return dev_error(400, "invalid_body");
        const st::StoreGameRequirements& needs = body->requirements;
        auto level = [](std::int64_t have, std::int64_t low, std::int64_t high) {
          // A figure equal to a bound reaches it. With a minimum of 8 and a recommended 16, having
          // 16 is "above", 12 is "meets" and 4 is "below".
          return have >= high ? "above" : have >= low ? "meets" : "below";
        };
        st::CompatibilityCheckResponse v;
        v.cpu = v.gpu = st::ComponentCompatibility{"above"};
        v.ram = st::ComponentCompatibility{level(body->ram_gb, needs.min_ram, needs.reco_ram)};
        // The system is below when both name their family and the machine's is
        // not among those the game runs on; otherwise it is taken to fit.
        const auto have = os_families(body->os_name.value_or(""));
        const auto runs_on = os_families(needs.os);
        // For a game that names "Windows 10 or Linux", a machine reporting "Ubuntu" fits and one
        // reporting "macOS" does not. A system name without a known word, or none at all, fits as
        // well.
        const bool fits = have.empty() || runs_on.empty() || std::ranges::any_of(have, [&](auto f) {
                            return std::ranges::find(runs_on, f) != runs_on.end();
                          });
        v.os = {fits ? "above" : "below"};
        // A body that does not tell the free space is judged as if it had 200.
        const std::int32_t free_gb = body->user_free_space_gb.value_or(200);
        const std::string space = level(free_gb, needs.min_storage_size, needs.reco_storage_size);
        v.storage = {space,
                     "above",
                     space,
                     body->user_storage_type.value_or("SSD"),
                     needs.storage_type,
                     static_cast<double>(free_gb),
                     needs.min_storage_size,
                     needs.reco_storage_size};
        // Processor and graphics are left out because they are always "above" here and could not
        // change the verdict.
        const std::string parts[] = {v.os.status, v.ram.status, v.storage.status};
        // The worst part decides, so "below" is looked for before "meets". Enough memory with too
        // little free space is still "below".
        v.verdict = std::ranges::any_of(parts, [](auto& p) { return p == "below"; })   ? "below"
                    : std::ranges::any_of(parts, [](auto& p) { return p == "meets"; }) ? "playable"
                                                                                       : "ready";
        return dev_answer(v);
      },
      DevAccess::Open);

  // ---- tags ----
  s.add(
      "GET", "/api/store/tags",
      [](DevRequest&) { return dev_json(200, R"(["Action","Adventure","Co-op","Indie","Puzzle","RPG","Strategy"])"); },
      DevAccess::Open);
  s.add(
      "GET", "/api/store/tags/counts",
      [](DevRequest& r) {
        // A map keeps its keys sorted, so the tags come out by name and the answer is the same
        // each time.
        std::map<std::string, std::int32_t> counts;
        for (int n = 0; n < kSeedGames; ++n)
          for (const auto& t : tag_names(seed_game(r.seed, n, r.origin))) ++counts[t];
        std::vector<st::TagCount> out;
        for (const auto& [name, count] : counts) out.push_back({name, count});
        return dev_answer(out);
      },
      DevAccess::Open);
  s.add("POST", "/api/store/game/{}/tags", [](DevRequest& r) {
    auto tag = body_text(r, "tag_name");
    if (!tag) return dev_error(400, "FST_ERR_VALIDATION");
    // Kept as a pair of game id and tag, the form details looks for when it fills in the user's
    // own tags.
    dev_user_list(r, "store", "tags")
        .push_back(json::Value(json::Array{json::Value(r.params.at(0)), json::Value(*tag)}));
    r.service.save();
    return ok_status();
  });
  s.add("DELETE", "/api/store/game/{}/tags/{}", [](DevRequest& r) {
    auto& tags = dev_user_list(r, "store", "tags");
    const json::Value pair(json::Array{json::Value(r.params.at(0)), json::Value(r.params.at(1))});
    // The pair built above equals what the POST endpoint stored, so comparing whole values finds
    // it. A tag the user never gave removes nothing and is still answered ok.
    tags.erase(std::remove(tags.begin(), tags.end(), pair), tags.end());
    r.service.save();
    return ok_status();
  });

  // ---- reviews ----
  s.add("GET", "/api/store/game/{}/my-review", [](DevRequest& r) {
    st::MyReviewResponse out;
    const auto n = seed_game_number(r.seed, r.params.at(0));
    const std::vector<int> owned = dev_owned_numbers(r);
    // An id the catalogue does not know counts as not owned and is not an error.
    out.owned = n && std::find(owned.begin(), owned.end(), *n) != owned.end();
    const json::Value* mine = dev_user_part(r, "store")["reviews"].find(r.params.at(0));
    if (mine) {
      auto review = json::from_value<st::MyReviewReview>(*mine);
      // A kept review that can no longer be read is answered as if there were none, so the request
      // does not fail on it.
      if (review.ok()) out.review = *review;
    }
    return dev_answer(out);
  });
  // Serves both POST and PUT: reviews are kept by game id, so writing again replaces the earlier
  // one.
  auto write_review = [](DevRequest& r) {
    auto body = dev_read_body<st::SubmitReviewBody>(r);
    if (!body) return dev_error(400, "FST_ERR_VALIDATION");
    st::MyReviewReview review{seed_uuid(r.seed, "my-review", static_cast<std::uint64_t>(r.user->index)).to_string(),
                              body->is_positive,
                              body->body,
                              12.5,
                              "purchase",
                              body->language_code,
                              "2026-12-01T10:00:00Z",
                              std::nullopt};
    json::Value& reviews = dev_user_part(r, "store")["reviews"];
    if (!reviews.is_object()) reviews = json::Value(json::Object{});
    reviews[r.params.at(0)] = json::build_value(review);
    r.service.save();
    return dev_answer(st::SubmitReviewApiResponse{{review.id}});
  };
  s.add("POST", "/api/store/game/{}/review", write_review);
  s.add("PUT", "/api/store/game/{}/review", write_review);
  s.add("GET", "/api/store/game/{}/my-reactions", [](DevRequest& r) {
    std::vector<st::MyReaction> out;
    for (const auto& v : dev_user_list(r, "store", "reactions"))
      if (v.is_array() && v.as_array().size() == 2)
        out.push_back({{v.as_array()[0].as_string()}, v.as_array()[1].as_string()});
    return dev_answer(out);
  });
  s.add("POST", "/api/store/review/{}/react", [](DevRequest& r) {
    auto type = body_text(r, "reaction_type");
    if (!type) return dev_error(400, "FST_ERR_VALIDATION");
    auto& reactions = dev_user_list(r, "store", "reactions");
    // The pair holds the review id and the kind of reaction, so one user can have several kinds on
    // the same review, each switched on and off separately.
    const json::Value pair(json::Array{json::Value(r.params.at(0)), json::Value(*type)});
    const bool had = std::find(reactions.begin(), reactions.end(), pair) != reactions.end();
    if (had)
      reactions.erase(std::remove(reactions.begin(), reactions.end(), pair), reactions.end());
    else
      reactions.push_back(pair);
    r.service.save();
    // Tells the state after the call: true when the reaction was just added, false when the same
    // one was there and has been taken away.
    return dev_answer(st::ReactToReviewResponse{!had});
  });

  // ---- wishlist ----
  s.add("GET", "/api/store/wishlist/check/{}",
        [](DevRequest& r) { return dev_answer(st::WishlistCheckResponse{list_has(wishlist(r), r.params.at(0))}); });
  s.add("GET", "/api/store/wishlist", [](DevRequest& r) {
    std::vector<st::WishlistEntry> out;
    for (const auto& id : wishlist(r)) {
      auto a = cart_asset(r, id.as_string());
      // An id the catalogue does not have is left out of the answer and stays in the kept list.
      if (!a) continue;
      out.push_back({"w-" + a->id,
                     {a->id, a->title, a->base_us_price, a->promo, a->currency, a->main_image, a->media_path,
                      a->publisher, a->release_date, a->positive_count, a->negative_count, a->game}});
    }
    return dev_answer(out);
  });
  s.add("POST", "/api/store/wishlist", [](DevRequest& r) {
    auto id = body_text(r, "id");
    // A body without an id and an id nobody sells get the same 404, before the user's list is
    // touched.
    if (!id || !cart_asset(r, *id)) return dev_error(404, "ASSET_NOT_FOUND");
    auto& list = wishlist(r);
    // Adding something twice keeps one entry and answers 201 again. The save that follows also
    // stores the seeded entries if this was the list's first use.
    if (!list_has(list, *id)) list.push_back(json::Value(*id));
    r.service.save();
    return dev_json(201, "");
  });
  s.add("DELETE", "/api/store/wishlist/{}", [](DevRequest& r) {
    // Going through wishlist() seeds the list first, so removing one entry on first use leaves the
    // other seeded ones in place.
    auto& list = wishlist(r);
    list.erase(std::remove(list.begin(), list.end(), json::Value(r.params.at(0))), list.end());
    r.service.save();
    return ok_status();
  });

  // ---- cart ----
  s.add("GET", "/api/store/cart/dlc-suggestions", [](DevRequest& r) {
    std::vector<st::DLCSuggestionEntry> out;
    for (const auto& line : dev_user_list(r, "store", "cart")) {
      auto n = seed_game_number(r.seed, line.as_string());
      // Lines for add-ons and used copies are not game ids, so they bring no suggestions.
      if (!n) continue;
      const records::Game g = seed_game(r.seed, *n, r.origin);
      for (const auto& d : g.dlc.value_or(std::vector<records::DLC>{})) {
        const st::StoreDLC s = store_dlc(d, *n);
        // An add-on that already has its own line in the cart is not suggested again.
        if (!list_has(dev_user_list(r, "store", "cart"), s.id))
          out.push_back({s.id,
                         s.title,
                         s.base_us_price,
                         s.promo,
                         s.currency,
                         s.main_image,
                         s.dlc_type,
                         {g.id.to_string(), g.title}});
      }
    }
    return dev_answer(out);
  });
  s.add("GET", "/api/store/cart", [](DevRequest& r) {
    std::vector<st::CartEntry> out;
    for (const auto& line : dev_user_list(r, "store", "cart")) {
      // A used copy's line holds its asset with the listing reserved for the user.
      const std::string& id = line.as_string();
      // Searching backwards from position 0 can only match at the start, so this asks whether the
      // line begins with the prefix. "used:X" is then looked up as asset "X".
      const bool used = id.rfind(kUsedLine, 0) == 0;
      const std::string asset_id = used ? id.substr(kUsedLine.size()) : id;
      auto a = cart_asset(r, asset_id);
      if (!a) continue;
      std::optional<st::CartListing> listing;
      if (used) {
        const auto copy = dev_used_copy(r, asset_id);
        // When no copy is for sale any more, the line is missing from the answer but stays in the
        // kept cart.
        if (!copy) continue;
        a->marketplace_price = static_cast<double>(copy->price);
        const json::Value* until = dev_user_part(r, "store").find("reserved_until");
        const json::Value* at = until && until->is_object() ? until->find(asset_id) : nullptr;
        // Uses the end of the reservation kept when the copy was added; if none is kept, it is
        // counted from now.
        listing = st::CartListing{copy->listing_id, at && at->is_string() ? at->as_string() : dev_now_text(900)};
      }
      // The entry's id is "c-" and the whole line, prefix included, so a new and a used copy of
      // one asset have different ids. The DELETE endpoint takes the "c-" off again.
      out.push_back({"c-" + id, "2026-12-17T08:00:00Z", std::move(listing), *a, std::nullopt});
    }
    // Packs are kept apart from the other lines and are answered after them.
    for (auto& pack : dev_in_game_cart(r)) out.push_back(std::move(pack));
    return dev_answer(out);
  });
  auto add_line = [](DevRequest& r) {
    auto id = body_text(r, "id");
    if (!id || !cart_asset(r, *id)) return dev_error(404, "ASSET_NOT_FOUND");
    auto& list = dev_user_list(r, "store", "cart");
    // The cart has no quantities: a second request for the same asset leaves one line and is
    // answered as a success.
    if (!list_has(list, *id)) list.push_back(json::Value(*id));
    r.service.save();
    return dev_json(201, R"({"ok":true})");
  };
  s.add("POST", "/api/store/cart", add_line);
  // A used copy: the cheapest listing of the asset, held for the user a
  // quarter of an hour.
  s.add("POST", "/api/store/cart/used", [](DevRequest& r) {
    auto id = body_text(r, "id");
    if (!id || !cart_asset(r, *id)) return dev_error(404, "ASSET_NOT_FOUND");
    if (!dev_used_copy(r, *id)) return dev_error(409, "no_copy_for_sale");
    auto& list = dev_user_list(r, "store", "cart");
    // The prefix lets the cart hold a new and a used copy of the same asset side by side, and the
    // duplicate check applies to each separately.
    const std::string line = std::string(kUsedLine) + *id;
    if (!list_has(list, line)) list.push_back(json::Value(line));
    json::Value& store = dev_user_part(r, "store");
    if (!store.find("reserved_until") || !store.find("reserved_until")->is_object())
      store["reserved_until"] = json::Value(json::Object{});
    // Written on every request, also when the line was there already, so asking again renews the
    // reservation without adding a second line.
    store["reserved_until"][*id] = json::Value(dev_now_text(900));
    r.service.save();
    return dev_json(201, R"({"ok":true})");
  });
  s.add("DELETE", "/api/store/cart/all", [](DevRequest& r) {
    dev_user_list(r, "store", "cart").clear();
    // Packs lie in a list of their own, so an empty cart needs both lists cleared.
    dev_user_list(r, "store", "in_game_packs").clear();
    r.service.save();
    return ok_status();
  });
  s.add("DELETE", "/api/store/cart/{}", [](DevRequest& r) {
    std::string id = r.params.at(0);
    // Packs are tried first, with the id exactly as it came in, before any prefix is cut off.
    if (dev_remove_in_game_pack(r, id)) {
      r.service.save();
      return ok_status();
    }
    // Accepts the entry id the cart answered as well as the bare line: "c-used:X" and "used:X"
    // both remove the used copy, and "X" removes the new one.
    if (id.rfind("c-", 0) == 0) id = id.substr(2);
    auto& list = dev_user_list(r, "store", "cart");
    // A line that is not in the cart removes nothing, and the answer is still ok, so a repeated
    // request does no harm.
    list.erase(std::remove(list.begin(), list.end(), json::Value(id)), list.end());
    r.service.save();
    return ok_status();
  });
}

}  // namespace pq::testing
