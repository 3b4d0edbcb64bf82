/*
 * Models the store's JSON as plain structs, smaller pieces first, so that larger records can hold
 * them by value. The descriptors follow as a second pass in the same order: each json_describe
 * ties key names to members and marks a key as required, optional or defaulted. Request bodies use
 * the same scheme as answers. Prices on games, DLC, editions and packs share one currency
 * fallback, written both in the member initializers and in the descriptors. The closing blocks
 * declare a codec and a shape for every record, so a new one needs a struct, a descriptor and a
 * line in each block.
 */
#pragma once
// The store's records: game and DLC pages, home shelves, browse and search
// results, wishlist, cart, reviews, tags and the compatibility check. They
// are read from the backend's answers and written back to the web interface
// as they came, less the keys they do not declare.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "json/codec.hpp"

namespace pq::store {

// An absent `currency` on every store price is US dollars.
inline std::string default_currency() { return "usd"; }
// An offer that does not say otherwise is an edition of the game.
inline bool edition_by_default() { return true; }

// ---- shared pieces ----

struct StorePublisher {
  // Used by the compact records: browse and search cards, similar titles, wishlist and cart.
  std::string id;
  std::string name;
};

// Has the same two keys as StorePublisher but is a type of its own, with its own name in the
// catalogue. The game and DLC pages use it, and it also describes the developer there. Merging the
// two types would rename a shape the web interface sees.
struct StorePublisherFull {
  std::string id;
  std::string name;
};

// Has no id, so a developer given this way can be shown but not looked up by id. StoreBrowseGame
// uses it; GameDetailsResponse has a StorePublisherFull in the same role and SimilarTitle a bare
// string.
struct StoreDeveloper {
  std::string name;
};

// A friend as listed on a home entry.
struct StoreGameFriend {
  std::string id;
  std::string pseudo;
  std::optional<std::string> avatar_url;
  // Free text, not an enum, so a value the launcher does not know passes through instead of
  // failing to decode.
  std::string status;
  // Empty means that no figure came, which is not the same as 0 hours.
  std::optional<std::int32_t> hours_played;
};

// One set of minimum figures and one of recommended figures for a single os. A game page holds a
// vector of these, and CompatibilityCheckBody sends one along with the machine's own data.
struct StoreGameRequirements {
  // One storage type covers both sets; only the sizes are split into minimum and recommended.
  std::string storage_type;
  // Whole numbers: int32_t leaves no place for a fraction such as 1.5.
  std::int32_t min_storage_size = 0;
  std::int32_t min_ram = 0;
  std::string min_cpu;
  std::string min_gpu;
  std::int32_t reco_storage_size = 0;
  std::int32_t reco_ram = 0;
  std::string reco_cpu;
  std::string reco_gpu;
  std::string os;
};

// The three flags are independent: a language with menus and subtitles but no voices is true,
// true, false.
struct StoreGameLanguage {
  std::string name;
  bool interface = false;
  bool subtitles = false;
  bool full_audio = false;
};

// Describes the achievement itself and holds nothing about whether the user has unlocked it.
struct StoreAchievement {
  std::string id;
  std::string title;
  std::string description;
};

// Part of a game page's feature list, which may be empty.
struct StoreGameFeature {
  std::string id;
  std::string name;
  std::string icon;
  std::string category;
  // Features sent without a sort_order all get 0 and so tie; a sort by this field has to be stable
  // to keep the order they came in.
  std::int32_t sort_order = 0;
};

// A tag known by name, with its votes. It has no id, unlike Tag, so it is matched to the plain
// strings in tags and my_tags by text.
struct StoreTagVote {
  std::string name;
  std::int32_t votes = 0;
  std::optional<std::string> source;
};

// One line of an update list, used by the game page and by a DLC's parent game.
// StoreGameLastUpdate is the same without the id.
struct StoreGameUpdateSummary {
  std::string id;
  std::string version;
  std::string date;
};

// Has the same four keys as the chat's ChatMember but is a separate type, so either can change
// without the other.
struct ReviewUser {
  std::string id;
  std::string pseudo;
  std::optional<std::string> logto_id;
  std::optional<std::string> avatar_url;
};

// The game version a review was written about, as a review carries it.
struct StoreReviewGameUpdate {
  std::string id;
  std::string version;
  // Optional here, although StoreGameUpdateSummary requires its date, so test it before showing
  // it.
  std::optional<std::string> date;
};

// Another user's review as the pages list it. MyReviewReview is the signed-in user's own, without
// the reaction counts, the author and the game update.
struct StoreReview {
  std::string id;
  bool is_positive = false;
  // A review may be a bare thumbs up or down, with no text.
  std::optional<std::string> body;
  double played_time = 0;
  std::string purchase_type;
  std::string language_code;
  std::string created_at;
  std::optional<std::string> updated_at;
  // The four counts are required by the descriptor, so a decoded 0 is a real zero and not a
  // missing key.
  std::int32_t helpful_yes_count = 0;
  std::int32_t helpful_no_count = 0;
  std::int32_t funny_count = 0;
  std::int32_t award_count = 0;
  ReviewUser user;
  // Empty when the review is not tied to an update.
  std::optional<StoreReviewGameUpdate> game_update;
};

// A DLC as its game's page lists it. The DLC's own page is DlcDetailsResponse, which adds media,
// tags, languages and the parent game.
struct StoreDLC {
  std::string id;
  std::string title;
  double base_us_price = 0;
  // Empty when no promotion came, so a reader has to handle that before doing arithmetic on the
  // price.
  std::optional<double> promo;
  // Set here as well as in the descriptor, so that a record built in C++ and not read from JSON
  // also starts at usd.
  std::string currency = default_currency();
  std::optional<double> marketplace_price;
  std::string description;
  std::string main_image;
  std::string dlc_type;
  bool is_buyable = false;
};

// A DLC inside an edition. It has no price of its own, as the edition is priced as a whole, and
// nothing but id and title is certain to be there.
struct EditionDLC {
  std::string id;
  std::string title;
  std::optional<std::string> main_image;
  std::optional<std::string> description;
  std::optional<std::string> dlc_type;
};

// One offer on a game page: the price, its text and picture, and the DLC that comes with it.
struct StoreEdition {
  std::string id;
  std::optional<std::string> body;
  double base_us_price = 0;
  std::optional<double> promo;
  std::string currency = default_currency();
  std::optional<std::string> release_date;
  // Starts at true, in agreement with edition_by_default; change the two together or records built
  // in C++ and decoded ones will differ.
  bool is_edition = true;
  bool popular = false;
  std::optional<std::string> image_url;
  // Tells no list at all (empty optional) from a list without lines (empty vector).
  std::optional<std::vector<std::string>> feature_lines;
  // May be empty, for an offer that includes no DLC.
  std::vector<EditionDLC> dlc;
};

// How to write a currency on the page: a code with an optional symbol and picture. With no symbol,
// the code is what remains to show.
struct StoreDisplayCurrency {
  std::string code;
  std::optional<std::string> symbol;
  std::optional<std::string> logo_url;
};

// Has a name but no code, so it cannot stand in for a price's currency field.
struct StoreSoftCurrency {
  std::string name;
  std::optional<std::string> logo_url;
};

// A card for a neighbouring title. It carries enough to show a picture, a preview and a price, but
// no release date, counts or tags; those need the title's own page.
struct SimilarTitle {
  std::string id;
  std::string title;
  std::string main_image;
  std::optional<std::string> preview_video_url;
  std::optional<std::string> preview_poster_url;
  double base_us_price = 0;
  std::optional<double> promo;
  std::string currency = default_currency();
  StorePublisher publisher;
  // A bare name, not a StoreDeveloper object as in StoreBrowseGame, so the two cannot be decoded
  // with one type.
  std::optional<std::string> developer;
};

// ---- a game's page ----

struct GameDetailsResponse {
  // The widest record here: one answer fills the whole page, with DLC, editions, reviews and
  // similar titles nested inside it.
  std::string id;
  std::string title;
  std::string description;
  std::optional<std::string> tagline;
  std::optional<std::string> short_title;
  double base_us_price = 0;
  std::optional<double> promo;
  std::string currency = default_currency();
  std::optional<double> marketplace_price;
  std::string main_image;
  // The pictures and clips besides main_image, in the order they came.
  std::vector<std::string> media_path;
  std::optional<std::string> preview_video_url;
  std::optional<std::string> preview_poster_url;
  std::string markdown_zip_path;
  std::string release_date;
  // Independent flags: nothing here stops a game from being both anticipated and in early access.
  bool is_anticipated = false;
  bool is_early_access = false;
  // std::map sorts by key, so the answers come out in key order and not in the order the backend
  // wrote them.
  std::map<std::string, std::string> early_access_answers;
  std::int32_t positive_count = 0;
  std::int32_t negative_count = 0;
  // Taken from the answer, not worked out from the two counts. It can be empty, as for a game with
  // no votes, where 0 / 0 would have no result.
  std::optional<double> approval_rate;
  StorePublisherFull publisher;
  StorePublisherFull developer;
  // Can hold several entries, told apart by their os; an empty vector means no requirements are
  // known.
  std::vector<StoreGameRequirements> game_requirements;
  std::vector<StoreGameLanguage> languages;
  std::vector<StoreAchievement> achievements;
  std::vector<StoreReview> reviews;
  std::vector<StoreDLC> dlcs;
  std::vector<StoreEdition> editions;
  // Plain names, as are my_tags; tag_votes repeats names together with counts.
  std::vector<std::string> tags;
  std::vector<std::string> my_tags;
  std::vector<StoreTagVote> tag_votes;
  std::vector<StoreGameFeature> features;
  std::vector<StoreGameUpdateSummary> game_updates;
  // Changes how prices look and not what they are; the amount stays in the units of currency.
  std::optional<StoreDisplayCurrency> display_currency;
  std::optional<StoreSoftCurrency> soft_currency;
  std::vector<SimilarTitle> similar_titles;
};

// The smallest description of a game: what a row with a picture needs.
struct GameSummary {
  std::string id;
  std::string title;
  std::string main_image;
};

// The game a DLC belongs to, cut down to what the DLC's page shows about it. For the full page,
// use its id.
struct DlcParentGame {
  std::string id;
  std::string title;
  std::string main_image;
  std::string release_date;
  std::int32_t positive_count = 0;
  std::int32_t negative_count = 0;
  std::optional<double> approval_rate;
  StorePublisherFull publisher;
  StorePublisherFull developer;
  // These are the reviews of the game. DlcDetailsResponse has no review list of its own, so the
  // page must not present them as reviews of the DLC.
  std::vector<StoreReview> reviews;
  std::vector<StoreGameUpdateSummary> game_updates;
};

struct DlcDetailsResponse {
  // Resembles GameDetailsResponse but has no editions, requirements or votes; what concerns the
  // base game sits inside game.
  std::string id;
  std::string title;
  std::string description;
  double base_us_price = 0;
  std::optional<double> promo;
  std::string currency = default_currency();
  std::optional<double> marketplace_price;
  std::string main_image;
  std::vector<std::string> media_path;
  std::string markdown_zip_path;
  std::string dlc_type;
  // False lets the page describe a DLC that cannot be bought at the moment.
  bool is_buyable = false;
  // Empty when no path came, so it has to be tested before use.
  std::optional<std::string> files_path;
  StorePublisherFull publisher;
  std::vector<StoreAchievement> achievements;
  std::vector<std::string> tags;
  std::vector<StoreGameLanguage> languages;
  // Held by value and required, so a decoded DLC page has its parent game.
  DlcParentGame game;
};

// ---- compatibility check ----

struct CompatibilityCheckBody {
  // Both models go out as plain text for the backend to match; the names it settled on come back
  // in ComponentCompatibility.
  std::string cpu_model;
  std::string gpu_model;
  // Whole gigabytes, so the caller must round: 15.8 has to become 15 or 16 before it is stored
  // here.
  std::int32_t ram_gb = 0;
  std::optional<std::string> os_name;
  std::optional<std::string> user_storage_type;
  // Empty means that the free space is not known, which is different from 0, a full disk.
  std::optional<std::int32_t> user_free_space_gb;
  // Has three states: laptop, not a laptop, and not known.
  std::optional<bool> is_laptop;
  std::optional<std::string> game_id;
  // The requirements travel with the request, so they have to be filled in even when game_id is
  // set.
  StoreGameRequirements requirements;
};

// The verdict on one part. The response uses the same record for cpu, gpu and ram.
struct ComponentCompatibility {
  std::string status;
  // The three scores can be missing independently. Comparing std::optional values directly would
  // count an empty one as lower than any number, so check that both are set first.
  std::optional<double> user_score;
  std::optional<double> min_score;
  std::optional<double> reco_score;
  // What the given hardware text was matched to; showing it lets the user see when the match is
  // wrong.
  std::optional<std::string> matched_user_name;
  std::optional<std::string> matched_min_name;
  std::optional<std::string> matched_reco_name;
  std::optional<std::string> confidence;
};

// For a part with a yes-or-no style answer and no scores; the response uses it for os.
struct SimpleCompatibility {
  std::string status;
};

// Judges storage on two grounds, the kind of drive and the room on it, and gives each a status
// besides the overall one.
struct StorageCompatibility {
  std::string status;
  std::string type_status;
  std::string space_status;
  std::optional<std::string> user_type;
  std::optional<std::string> required_type;
  // A double, while the request sends the free space as a whole number; empty is possible here,
  // whereas the two required sizes below are plain integers.
  std::optional<double> user_free_gb;
  std::int32_t min_space_gb = 0;
  std::int32_t reco_space_gb = 0;
};

// Gathers the result for each part with one verdict for all. The verdict comes from the backend
// and is not derived here from the statuses.
struct CompatibilityCheckResponse {
  ComponentCompatibility cpu;
  ComponentCompatibility gpu;
  ComponentCompatibility ram;
  SimpleCompatibility os;
  StorageCompatibility storage;
  std::string verdict;
  // Belongs with the sample count below: an average over 2 machines says much less than one over
  // 200. The two are separate optionals, so one may be set without the other.
  std::optional<double> similar_config_avg_fps;
  std::optional<std::int32_t> similar_config_sample_count;
};

// ---- the game card, the home, browse and search ----

struct StoreBrowseGame {
  // The common game card. Browse, upcoming releases, the home's entries, deals, shelves and
  // collections all embed it, so a key made required here would be demanded in every one of those
  // answers.
  std::string id;
  std::string title;
  std::string description;
  // Despite its name the amount is in currency, which need not be usd; do not label it with a
  // dollar sign without looking there.
  double base_us_price = 0;
  std::optional<double> promo;
  // Separate from promo: a promotion may come without an end, so no countdown can be assumed.
  std::optional<std::string> promo_ends_at;
  std::string currency = default_currency();
  std::string main_image;
  std::vector<std::string> media_path;
  std::optional<std::string> preview_video_url;
  std::optional<std::string> preview_poster_url;
  std::string release_date;
  bool is_anticipated = false;
  bool is_early_access = false;
  bool allows_preorder = false;
  std::int32_t positive_count = 0;
  std::int32_t negative_count = 0;
  StorePublisher publisher;
  // Plain tag names; a StoreHomeEntry has a second list beside its game, made of GameTag objects.
  std::vector<std::string> tags;
  std::optional<std::string> tagline;
  std::optional<StoreDeveloper> developer;
};

// A tag with an id, as the home entries send it.
struct Tag {
  std::string id;
  std::string name;
};

// A wrapper with one member that mirrors the nesting of the JSON:
// {"tag":{"id":"t1","name":"Racing"}}. Flattening it would stop the home's tags from being read.
struct GameTag {
  Tag tag;
};

// Popularity figures of one game, over a day, over seven days and in total.
struct StoreChartStats {
  // Sixty-four bits, unlike the 32-bit counts elsewhere in these records.
  std::int64_t players_24h = 0;
  std::int64_t players_7d = 0;
  std::int64_t wishlists_7d = 0;
  std::int64_t wishlists_total = 0;
};

// One game's place in a home section. StoreHome groups these in a std::map, so the sections are
// ordered by name; the order inside a section is that of the vector.
struct StoreHomeEntry {
  // Repeats the section inside the entry, so an entry can be understood apart from the map that
  // holds it.
  std::string store_section;
  // Empty when the backend gave no rank; this is not position 0.
  std::optional<std::int32_t> position;
  std::string expires_at;
  StoreBrowseGame game;
  std::vector<GameTag> tags;
  std::vector<StoreGameFriend> friends;
  // Present only for entries that come with figures, so it is an optional object and not a row of
  // zeros.
  std::optional<StoreChartStats> chart_stats;
};

// The home answer: section name to its entries.
using StoreHome = std::map<std::string, std::vector<StoreHomeEntry>>;

// A slimmer card than StoreBrowseGame for search results: no description, media list, tags or
// developer.
struct StoreSearchGame {
  std::string id;
  std::string title;
  double base_us_price = 0;
  std::optional<double> promo;
  std::string currency = default_currency();
  std::string main_image;
  std::optional<std::string> preview_video_url;
  std::optional<std::string> preview_poster_url;
  std::string release_date;
  std::int32_t positive_count = 0;
  std::int32_t negative_count = 0;
  StorePublisher publisher;
};

// One page of a browse, with the figures needed to move through the rest.
struct BrowseResponse {
  std::vector<StoreBrowseGame> games;
  // Counts the whole result and not this page: with 45 hits and 20 games to a page, total is 45
  // while the last page holds 5.
  std::int32_t total = 0;
  std::int32_t page = 0;
  std::int32_t total_pages = 0;
};

// The same list of cards as in BrowseResponse but without paging, so the answer is complete as it
// stands.
struct StoreForYouResponse {
  std::vector<StoreBrowseGame> games;
};

// Has the same single key as StoreForYouResponse; the separate type gives the answer its own name
// in the catalogue.
struct UpcomingReleasesResponse {
  std::vector<StoreBrowseGame> games;
};

// The filters of a browse, from the web interface.
struct BrowseStoreFilters {
  // A single string and not a list, so several tags have to be packed into one text before they
  // get here.
  std::optional<std::string> tags;
  // An empty bound leaves that side open. Nothing in the record checks that price_min is not above
  // price_max.
  std::optional<double> price_min;
  std::optional<double> price_max;
  std::optional<double> min_rating;
  std::optional<std::string> sort_by;
  // Unset and false are kept apart, so a reader has to decide what each means; testing the
  // optional alone would treat a set false as a yes.
  std::optional<bool> only_discounted;
  std::optional<bool> only_anticipated;
  std::optional<std::string> search;
};

// ---- the editorial home ----

struct StoreCollectionCard {
  // A collection's card, used for the home's moods and genres and again as the heading of
  // StoreCollectionPage.
  std::string slug;
  std::string kind;
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> cover_url;
  // A count without the games themselves; they come with StoreCollectionPage.
  std::int32_t game_count = 0;
};

// A sale or similar event at the top of the home, with its texts, its dates and how far along it
// is.
struct StoreHomeEvent {
  std::string id;
  std::string slug;
  std::string title;
  std::string headline;
  std::optional<std::string> body;
  std::optional<std::string> banner_url;
  // Sent ready-made, so the page need not work out the phase from the dates and the user's clock.
  std::string phase;
  std::optional<std::string> teaser_starts_at;
  std::string starts_at;
  std::string ends_at;
  // The day reached and the length in days, as in day 3 of 10. Both come from the backend and are
  // not computed from starts_at and ends_at.
  std::int32_t day = 0;
  std::int32_t days = 0;
  std::int32_t games_on_sale = 0;
  // A whole percentage, so 75 means 75 and not 0.75.
  std::int32_t max_discount_percent = 0;
  // The slug of the collection to open; empty when the event leads nowhere.
  std::optional<std::string> cta_collection_slug;
};

// A dated item on the home that may show a game, point elsewhere, or do neither.
struct StoreHappening {
  std::string id;
  std::string kind;
  std::string title;
  std::optional<std::string> subtitle;
  // A whole card held by value inside an optional, so there is no pointer to own or free.
  std::optional<StoreBrowseGame> game;
  // link_kind says what link_id refers to, so the pair is useful only when both are set; the type
  // does not enforce that.
  std::optional<std::string> link_kind;
  std::optional<std::string> link_id;
  std::optional<std::string> cta_label;
  std::string starts_at;
  std::string ends_at;
};

// The studio behind a spotlight game. Everything apart from the name may be missing.
struct StoreSpotlightStudio {
  std::string name;
  std::optional<std::string> blurb;
  // Empty when the size is not known, so it should not be shown as a team of 0.
  std::optional<std::int32_t> team_size;
  std::optional<std::string> location;
  bool first_game = false;
};

// The newest update as a version and a date, without an id to open it by.
struct StoreGameLastUpdate {
  std::string version;
  std::string date;
};

// The game featured for a month, with its studio and some optional editorial extras.
struct StoreSpotlight {
  std::string month;
  StoreBrowseGame game;
  StoreSpotlightStudio studio;
  // quote and quote_author are separate optionals, so a quote can come without a name beneath it.
  std::optional<std::string> quote;
  std::optional<std::string> quote_author;
  std::optional<std::string> diary_news_id;
  std::optional<StoreGameLastUpdate> last_update;
};

// The deal for one day, with the moment it ends.
struct StoreDailyDeal {
  std::string day;
  std::string ends_at;
  // False as well when the key is missing, so the two cases cannot be told apart here.
  bool scheduled = false;
  StoreBrowseGame game;
};

// Groups the collection cards into two rows that share one card type; the row a card belongs to is
// given by the vector holding it.
struct StoreHomeCollections {
  std::vector<StoreCollectionCard> moods;
  std::vector<StoreCollectionCard> genres;
};

// The creator who runs a shelf. Uses display_name where the friend records use pseudo.
struct StoreShelfCreator {
  std::string id;
  std::string display_name;
  std::optional<std::string> avatar_url;
};

// A reduction given either as a percentage or as an amount. Both members are optional, so the type
// allows neither or both, and a reader has to test them.
struct StoreShelfDiscount {
  std::optional<double> percent_off;
  // In minor units: 500 is 5.00 in a currency with two decimals.
  std::optional<double> amount_off_minor;
  // No usd fallback here, unlike on prices: an amount without a currency stays that way, and a
  // percentage does not need one.
  std::optional<std::string> currency;
};

// A creator's picks on the home, with an optional code and the discount that may go with it.
struct StoreCreatorShelf {
  std::string id;
  StoreShelfCreator creator;
  std::int32_t supporters = 0;
  std::optional<std::string> blurb;
  std::vector<StoreBrowseGame> games;
  // Separate from discount: a code may come without one, so do not take the one's presence as
  // proof of the other.
  std::optional<std::string> code;
  std::optional<StoreShelfDiscount> discount;
};

// The curated half of the home in one answer; StoreHomeMe is the personal half.
struct StoreHomeEditorial {
  std::optional<StoreHomeEvent> event;
  std::vector<StoreHappening> happenings;
  std::optional<StoreSpotlight> spotlight;
  std::optional<StoreDailyDeal> daily_deal;
  // Not an optional, unlike spotlight and daily_deal: when missing it is an object with two empty
  // rows.
  StoreHomeCollections collections;
  std::vector<StoreCreatorShelf> creator_shelves;
};

// ---- the personal home and collections ----

struct StoreCircleFriend {
  // The friend behind a circle item. It has neither the status nor the hours of StoreGameFriend.
  std::string id;
  std::string pseudo;
  std::optional<std::string> avatar_url;
};

// A game shown because of friends' activity, with one of them named.
struct StoreCircleItem {
  std::string kind;
  // The underscore is needed because friend is a C++ keyword; the JSON key has none.
  std::optional<StoreCircleFriend> friend_;
  // Says how many friends are involved while friend_ names at most one, so a text such as "and 4
  // others" has to subtract the named one: 5 - 1.
  std::int32_t friend_count = 0;
  StoreBrowseGame game;
};

// A wishlisted game with some news about it, and kind saying which news.
struct StoreWishlistWatchItem {
  std::string kind;
  StoreBrowseGame game;
  // Stays empty when the item is not about an update.
  std::optional<StoreGameLastUpdate> last_update;
};

// The part of the home that depends on the user's friends and wishlist.
struct StoreHomeMe {
  std::vector<StoreCircleItem> circle;
  std::vector<StoreWishlistWatchItem> wishlist_watch;
};

// A collection opened: its card as the heading, then its games.
struct StoreCollectionPage {
  StoreCollectionCard collection;
  std::vector<StoreBrowseGame> games;
  // Sent apart from games, so it may be larger than games.size() when not all of them are in the
  // answer.
  std::int32_t total = 0;
};

// Where the user shops: the market the backend places the account in.
struct StoreMarket {
  // May be missing although region is required, so choose by region when a value is needed.
  std::optional<std::string> country;
  std::string region;
  std::string currency;
  std::string tax_mode;
  // When this is false, reason is the place to look for why.
  bool available = false;
  std::string reason;
};

// The one-member acknowledgement of a change.
struct StatusResponse {
  // Also the answer type of the friend commands, so a change here reaches beyond the store.
  std::string status;
};

// ---- wishlist and cart ----

struct WishlistCheckResponse {
  // A single flag for one asset, which saves reading the whole wishlist to find out.
  bool wishlisted = false;
};

// The game a DLC belongs to, by id and title. Wishlist and cart assets hold it as an optional, DLC
// suggestions as a required member.
struct CartDLCGame {
  std::string id;
  std::string title;
};

// What a wishlist entry points at, which may be a game or a DLC.
struct WishlistAsset {
  std::string id;
  std::string title;
  double base_us_price = 0;
  std::optional<double> promo;
  std::string currency = default_currency();
  std::string main_image;
  std::vector<std::string> media_path;
  StorePublisher publisher;
  std::optional<std::string> release_date;
  // Optional, unlike the plain counts on StoreBrowseGame, so missing figures are not shown as 0
  // votes.
  std::optional<std::int32_t> positive_count;
  std::optional<std::int32_t> negative_count;
  // Names the parent game when there is one; an empty value means the asset stands by itself.
  std::optional<CartDLCGame> game;
};

// Has two ids, the entry's own and the asset's. They are both strings, so the compiler will not
// notice if one is used for the other.
struct WishlistEntry {
  std::string id;
  WishlistAsset asset;
};

// The buyable behind a cart entry. Close to WishlistAsset, with a marketplace price and two
// classifying texts added.
struct CartAsset {
  std::string id;
  std::string title;
  double base_us_price = 0;
  std::optional<double> promo;
  std::string main_image;
  std::vector<std::string> media_path;
  // Separate from base_us_price; empty when no marketplace price came.
  std::optional<double> marketplace_price;
  StorePublisher publisher;
  std::string currency = default_currency();
  std::optional<std::string> release_date;
  std::optional<std::int32_t> positive_count;
  std::optional<std::int32_t> negative_count;
  std::optional<CartDLCGame> game;
  std::optional<std::string> spend_category;
  std::optional<std::string> kind;
};

// A marketplace offer held for the user. It has no price or title, so those have to come from the
// entry's asset.
struct CartListing {
  std::string id;
  // The hold has an end, so a cart left open can outlive it. The time is kept as text and not
  // checked here.
  std::string reserved_until;
};

// A pack of in-game currency in the cart. It brings the game's id and title itself, as it has no
// CartAsset beside it to name them.
struct CartInGamePack {
  std::string id;
  std::string game_id;
  std::string game_title;
  // How much the pack gives in the game, not how many packs are bought.
  std::int32_t amount = 0;
  // An integer in cents, while asset prices are doubles: 499 is 4.99. Convert on purpose when
  // adding up a mixed cart.
  std::int32_t price_cents = 0;
  std::optional<std::string> bonus_str;
  std::string currency = default_currency();
  std::optional<std::string> spend_category;
};

// One line of the cart.
struct CartEntry {
  std::string id;
  std::optional<std::string> added_at;
  // listing, asset and in_game_pack are three independent optionals. The type does not say that
  // one of them is set, so test each before use and be ready for a line with none.
  std::optional<CartListing> listing;
  std::optional<CartAsset> asset;
  std::optional<CartInGamePack> in_game_pack;
};

// A DLC offered beside the cart. Its game is required, so the page can say what the DLC is for.
struct DLCSuggestionEntry {
  std::string id;
  std::string title;
  double base_us_price = 0;
  std::optional<double> promo;
  std::string currency = default_currency();
  std::string main_image;
  std::string dlc_type;
  CartDLCGame game;
};

// ---- reviews and tags ----

struct MyReviewReview {
  // Used both to show the user's own review and to fill the form when it is edited.
  std::string id;
  bool is_positive = false;
  std::optional<std::string> body;
  double played_time = 0;
  std::string purchase_type;
  std::string language_code;
  std::string created_at;
  // Empty while the review has never been changed.
  std::optional<std::string> updated_at;
};

// Answers two questions at once: whether the user owns the game, and what they wrote about it.
struct MyReviewResponse {
  bool owned = false;
  // Empty together with owned true is a normal state: the user has the game but has not reviewed
  // it.
  std::optional<MyReviewReview> review;
};

// Just the new review's id; the text is what the page has sent itself.
struct SubmittedReview {
  std::string id;
};

// Keeps the nesting of the answer: in {"review":{"id":"r1"}} the id is reached as review.id.
struct SubmitReviewApiResponse {
  SubmittedReview review;
};

// Points to a review by id and nothing more, so the reaction has to be joined to a StoreReview by
// that id.
struct MyReactionReview {
  std::string id;
};

// One reaction of the signed-in user to one review.
struct MyReaction {
  MyReactionReview review;
  std::string reaction_type;
};

// Says which way the toggle went and gives no new counts, so the page has to adjust or reload
// those of the review.
struct ReactToReviewResponse {
  bool toggled = false;
};

// A tag name with its total. StoreTagVote differs in the key, which is votes there and count here,
// so the two do not decode each other's JSON.
struct TagCount {
  std::string name;
  std::int32_t count = 0;
};

// ---- request bodies ----

// Written with every member, in this order; no text goes out as null.
struct SubmitReviewBody {
  bool is_positive = false;
  // A thumbs up without text goes out as {"is_positive":true,"body":null,"language_code":"en"}.
  std::optional<std::string> body;
  std::string language_code;
};

// Carries the kind of reaction only; the review it is for is not in the body.
struct ReactToReviewBody {
  std::string reaction_type;
};

// The one-member body of the cart and wishlist adds.
struct AssetIdBody {
  // Holds a bare id and does not say whether it belongs to a game or a DLC.
  std::string id;
};

// Sends the tag by name and not by the id that Tag has.
struct TagNameBody {
  std::string tag_name;
};

// ---- descriptors ----

#define PQ_STORE_CURRENCY json::defaulted("currency", &R::currency, &default_currency)

// Found by argument-dependent lookup through json::Of<StorePublisher>, so this and the overloads
// below must stay in pq::store. The argument is only a tag that picks the overload. The return
// type is deduced, so the body has to be visible wherever a descriptor is used.
constexpr auto json_describe(json::Of<StorePublisher>) {
  using R = StorePublisher;
  return json::record<R>("StorePublisher", json::required("id", &R::id), json::required("name", &R::name));
}
constexpr auto json_describe(json::Of<StorePublisherFull>) {
  using R = StorePublisherFull;
  // The first argument is the record's name and is written by hand, so renaming a struct does not
  // rename its shape; keep the two alike.
  return json::record<R>("StorePublisherFull", json::required("id", &R::id), json::required("name", &R::name));
}
constexpr auto json_describe(json::Of<StoreDeveloper>) {
  using R = StoreDeveloper;
  // The object form with one key; a bare string in its place would not match this record.
  return json::record<R>("StoreDeveloper", json::required("name", &R::name));
}
constexpr auto json_describe(json::Of<StoreGameFriend>) {
  using R = StoreGameFriend;
  // avatar_url and hours_played may be missing; a friend without a status is not accepted.
  return json::record<R>("StoreGameFriend", json::required("id", &R::id), json::required("pseudo", &R::pseudo),
                         json::defaulted("avatar_url", &R::avatar_url), json::required("status", &R::status),
                         json::optional("hours_played", &R::hours_played));
}
constexpr auto json_describe(json::Of<StoreGameRequirements>) {
  using R = StoreGameRequirements;
  // All ten keys are required, in requests as well as answers, so a game with just minimum figures
  // still has to fill the recommended ones.
  return json::record<R>(
      "StoreGameRequirements", json::required("storage_type", &R::storage_type),
      json::required("min_storage_size", &R::min_storage_size), json::required("min_ram", &R::min_ram),
      json::required("min_cpu", &R::min_cpu), json::required("min_gpu", &R::min_gpu),
      json::required("reco_storage_size", &R::reco_storage_size), json::required("reco_ram", &R::reco_ram),
      json::required("reco_cpu", &R::reco_cpu), json::required("reco_gpu", &R::reco_gpu), json::required("os", &R::os));
}
constexpr auto json_describe(json::Of<StoreGameLanguage>) {
  using R = StoreGameLanguage;
  // A missing flag is an error and not a false, although the members start at false.
  return json::record<R>("StoreGameLanguage", json::required("name", &R::name),
                         json::required("interface", &R::interface), json::required("subtitles", &R::subtitles),
                         json::required("full_audio", &R::full_audio));
}
constexpr auto json_describe(json::Of<StoreAchievement>) {
  using R = StoreAchievement;
  return json::record<R>("StoreAchievement", json::required("id", &R::id), json::required("title", &R::title),
                         json::required("description", &R::description));
}
constexpr auto json_describe(json::Of<StoreGameFeature>) {
  using R = StoreGameFeature;
  // sort_order alone may be missing; the rest is needed to draw and group the feature.
  return json::record<R>("StoreGameFeature", json::required("id", &R::id), json::required("name", &R::name),
                         json::required("icon", &R::icon), json::required("category", &R::category),
                         json::defaulted("sort_order", &R::sort_order));
}
constexpr auto json_describe(json::Of<StoreTagVote>) {
  using R = StoreTagVote;
  // source is the one key that may be missing, so an unlabelled vote still decodes.
  return json::record<R>("StoreTagVote", json::required("name", &R::name), json::required("votes", &R::votes),
                         json::optional("source", &R::source));
}
constexpr auto json_describe(json::Of<StoreGameUpdateSummary>) {
  using R = StoreGameUpdateSummary;
  return json::record<R>("StoreGameUpdateSummary", json::required("id", &R::id), json::required("version", &R::version),
                         json::required("date", &R::date));
}
constexpr auto json_describe(json::Of<ReviewUser>) {
  using R = ReviewUser;
  return json::record<R>("ReviewUser", json::required("id", &R::id), json::required("pseudo", &R::pseudo),
                         json::optional("logto_id", &R::logto_id), json::defaulted("avatar_url", &R::avatar_url));
}
constexpr auto json_describe(json::Of<StoreReviewGameUpdate>) {
  using R = StoreReviewGameUpdate;
  // Requiring date here would reject a whole review, and the page around it, over one undated
  // update.
  return json::record<R>("StoreReviewGameUpdate", json::required("id", &R::id), json::required("version", &R::version),
                         json::defaulted("date", &R::date));
}
constexpr auto json_describe(json::Of<StoreReview>) {
  using R = StoreReview;
  // user is required, so a review whose author is null or missing cannot be read; game_update may
  // be left out.
  return json::record<R>("StoreReview", json::required("id", &R::id), json::required("is_positive", &R::is_positive),
                         json::optional("body", &R::body), json::required("played_time", &R::played_time),
                         json::required("purchase_type", &R::purchase_type),
                         json::required("language_code", &R::language_code),
                         json::required("created_at", &R::created_at), json::optional("updated_at", &R::updated_at),
                         json::required("helpful_yes_count", &R::helpful_yes_count),
                         json::required("helpful_no_count", &R::helpful_no_count),
                         json::required("funny_count", &R::funny_count), json::required("award_count", &R::award_count),
                         json::required("user", &R::user), json::defaulted("game_update", &R::game_update));
}
constexpr auto json_describe(json::Of<StoreDLC>) {
  using R = StoreDLC;
  // PQ_STORE_CURRENCY expands to a defaulted "currency" key on the local alias R, so it works only
  // in a function that defines R for a record with a currency member. Without the key, a price of
  // 1999 reads as 1999 in usd.
  return json::record<R>("StoreDLC", json::required("id", &R::id), json::required("title", &R::title),
                         json::required("base_us_price", &R::base_us_price), json::optional("promo", &R::promo),
                         PQ_STORE_CURRENCY, json::optional("marketplace_price", &R::marketplace_price),
                         json::required("description", &R::description), json::required("main_image", &R::main_image),
                         json::required("dlc_type", &R::dlc_type), json::required("is_buyable", &R::is_buyable));
}
constexpr auto json_describe(json::Of<EditionDLC>) {
  using R = EditionDLC;
  // The three descriptive keys are defaulted, so an answer with just id and title still gives a
  // usable entry.
  return json::record<R>("EditionDLC", json::required("id", &R::id), json::required("title", &R::title),
                         json::defaulted("main_image", &R::main_image), json::defaulted("description", &R::description),
                         json::defaulted("dlc_type", &R::dlc_type));
}
constexpr auto json_describe(json::Of<StoreEdition>) {
  using R = StoreEdition;
  // is_edition needs its own default function: a plain defaulted bool, like popular beside it,
  // would give false and turn each unmarked offer into something else.
  return json::record<R>("StoreEdition", json::required("id", &R::id), json::optional("body", &R::body),
                         json::required("base_us_price", &R::base_us_price), json::optional("promo", &R::promo),
                         PQ_STORE_CURRENCY, json::optional("release_date", &R::release_date),
                         json::defaulted("is_edition", &R::is_edition, &edition_by_default),
                         json::defaulted("popular", &R::popular), json::defaulted("image_url", &R::image_url),
                         json::defaulted("feature_lines", &R::feature_lines), json::required("dlc", &R::dlc));
}
constexpr auto json_describe(json::Of<StoreDisplayCurrency>) {
  using R = StoreDisplayCurrency;
  // Only the code is needed; a missing symbol or logo leaves an empty optional.
  return json::record<R>("StoreDisplayCurrency", json::required("code", &R::code),
                         json::defaulted("symbol", &R::symbol), json::defaulted("logo_url", &R::logo_url));
}
constexpr auto json_describe(json::Of<StoreSoftCurrency>) {
  using R = StoreSoftCurrency;
  // Since name is required, a game without a soft currency has to leave out the whole object and
  // not send an empty one.
  return json::record<R>("StoreSoftCurrency", json::required("name", &R::name),
                         json::defaulted("logo_url", &R::logo_url));
}
constexpr auto json_describe(json::Of<SimilarTitle>) {
  using R = SimilarTitle;
  // Missing previews or a missing developer do not spoil the list; a title without a publisher
  // does.
  return json::record<R>(
      "SimilarTitle", json::required("id", &R::id), json::required("title", &R::title),
      json::required("main_image", &R::main_image), json::defaulted("preview_video_url", &R::preview_video_url),
      json::defaulted("preview_poster_url", &R::preview_poster_url), json::required("base_us_price", &R::base_us_price),
      json::optional("promo", &R::promo), PQ_STORE_CURRENCY, json::required("publisher", &R::publisher),
      json::defaulted("developer", &R::developer));
}
constexpr auto json_describe(json::Of<GameDetailsResponse>) {
  using R = GameDetailsResponse;
  return json::record<R>(
      "GameDetailsResponse", json::required("id", &R::id), json::required("title", &R::title),
      json::required("description", &R::description),
      json::defaulted("tagline", &R::tagline).doc(" Marketing blurb under the store cover (portal tagline)."),
      json::defaulted("short_title", &R::short_title).doc(" Abbreviated display title for tight UI frames (e.g. MW3)."),
      json::required("base_us_price", &R::base_us_price), json::optional("promo", &R::promo), PQ_STORE_CURRENCY,
      json::optional("marketplace_price", &R::marketplace_price), json::required("main_image", &R::main_image),
      json::required("media_path", &R::media_path), json::defaulted("preview_video_url", &R::preview_video_url),
      json::defaulted("preview_poster_url", &R::preview_poster_url),
      json::required("markdown_zip_path", &R::markdown_zip_path), json::required("release_date", &R::release_date),
      json::required("is_anticipated", &R::is_anticipated), json::defaulted("is_early_access", &R::is_early_access),
      json::defaulted("early_access_answers", &R::early_access_answers),
      json::required("positive_count", &R::positive_count), json::required("negative_count", &R::negative_count),
      json::optional("approval_rate", &R::approval_rate), json::required("publisher", &R::publisher),
      json::required("developer", &R::developer), json::required("game_requirements", &R::game_requirements),
      json::defaulted("languages", &R::languages), json::required("achievements", &R::achievements),
      json::required("reviews", &R::reviews), json::required("dlcs", &R::dlcs),
      json::required("editions", &R::editions), json::required("tags", &R::tags),
      json::defaulted("my_tags", &R::my_tags), json::defaulted("tag_votes", &R::tag_votes),
      json::defaulted("features", &R::features)
          .doc(" Catalog features from `feature` / `game_feature` (empty \u2192 client derives)."),
      json::defaulted("game_updates", &R::game_updates),
      json::defaulted("display_currency", &R::display_currency)
          .doc(" Display-only fiat chrome (not Stripe charge currency)."),
      json::defaulted("soft_currency", &R::soft_currency),
      json::defaulted("similar_titles", &R::similar_titles)
          .doc(" Neighbor titles from the scoring-engine snapshot (empty when none)."));
}
constexpr auto json_describe(json::Of<GameSummary>) {
  using R = GameSummary;
  // Three required keys, so a game without a main image cannot be given this way except with an
  // empty string.
  return json::record<R>("GameSummary", json::required("id", &R::id), json::required("title", &R::title),
                         json::required("main_image", &R::main_image));
}
constexpr auto json_describe(json::Of<DlcParentGame>) {
  using R = DlcParentGame;
  // reviews must be there even if empty, while game_updates may be missing altogether.
  return json::record<R>("DlcParentGame", json::required("id", &R::id), json::required("title", &R::title),
                         json::required("main_image", &R::main_image), json::required("release_date", &R::release_date),
                         json::required("positive_count", &R::positive_count),
                         json::required("negative_count", &R::negative_count),
                         json::optional("approval_rate", &R::approval_rate), json::required("publisher", &R::publisher),
                         json::required("developer", &R::developer), json::required("reviews", &R::reviews),
                         json::defaulted("game_updates", &R::game_updates));
}
constexpr auto json_describe(json::Of<DlcDetailsResponse>) {
  using R = DlcDetailsResponse;
  // Requires less of the game than its own page does, since it nests a DlcParentGame; languages is
  // the only list here that may be left out.
  return json::record<R>(
      "DlcDetailsResponse", json::required("id", &R::id), json::required("title", &R::title),
      json::required("description", &R::description), json::required("base_us_price", &R::base_us_price),
      json::optional("promo", &R::promo), PQ_STORE_CURRENCY, json::optional("marketplace_price", &R::marketplace_price),
      json::required("main_image", &R::main_image), json::required("media_path", &R::media_path),
      json::required("markdown_zip_path", &R::markdown_zip_path), json::required("dlc_type", &R::dlc_type),
      json::required("is_buyable", &R::is_buyable), json::optional("files_path", &R::files_path),
      json::required("publisher", &R::publisher), json::required("achievements", &R::achievements),
      json::required("tags", &R::tags), json::defaulted("languages", &R::languages), json::required("game", &R::game));
}
constexpr auto json_describe(json::Of<CompatibilityCheckBody>) {
  using R = CompatibilityCheckBody;
  // The two models, the memory and the requirements are mandatory, so the check cannot be asked
  // for before the hardware has been read. The other facts about the machine may be unknown.
  return json::record<R>(
      "CompatibilityCheckBody", json::required("cpu_model", &R::cpu_model), json::required("gpu_model", &R::gpu_model),
      json::required("ram_gb", &R::ram_gb), json::optional("os_name", &R::os_name),
      json::optional("user_storage_type", &R::user_storage_type),
      json::optional("user_free_space_gb", &R::user_free_space_gb), json::optional("is_laptop", &R::is_laptop),
      json::defaulted("game_id", &R::game_id), json::required("requirements", &R::requirements));
}
constexpr auto json_describe(json::Of<ComponentCompatibility>) {
  using R = ComponentCompatibility;
  // Only status is certain, so a part that could not be matched is still a valid answer.
  return json::record<R>(
      "ComponentCompatibility", json::required("status", &R::status), json::optional("user_score", &R::user_score),
      json::optional("min_score", &R::min_score), json::optional("reco_score", &R::reco_score),
      json::optional("matched_user_name", &R::matched_user_name),
      json::optional("matched_min_name", &R::matched_min_name),
      json::optional("matched_reco_name", &R::matched_reco_name), json::defaulted("confidence", &R::confidence));
}
constexpr auto json_describe(json::Of<SimpleCompatibility>) {
  using R = SimpleCompatibility;
  // An object with one key, so more detail can be added later without changing the type of os in
  // the response.
  return json::record<R>("SimpleCompatibility", json::required("status", &R::status));
}
constexpr auto json_describe(json::Of<StorageCompatibility>) {
  using R = StorageCompatibility;
  // The user's side may be unknown and is optional; the two space figures of the game are
  // required.
  return json::record<R>(
      "StorageCompatibility", json::required("status", &R::status), json::required("type_status", &R::type_status),
      json::required("space_status", &R::space_status), json::optional("user_type", &R::user_type),
      json::optional("required_type", &R::required_type), json::optional("user_free_gb", &R::user_free_gb),
      json::required("min_space_gb", &R::min_space_gb), json::required("reco_space_gb", &R::reco_space_gb));
}
constexpr auto json_describe(json::Of<CompatibilityCheckResponse>) {
  using R = CompatibilityCheckResponse;
  // Every part has to be present, even one that was not judged; the two figures from similar
  // machines may be missing.
  return json::record<R>("CompatibilityCheckResponse", json::required("cpu", &R::cpu), json::required("gpu", &R::gpu),
                         json::required("ram", &R::ram), json::required("os", &R::os),
                         json::required("storage", &R::storage), json::required("verdict", &R::verdict),
                         json::defaulted("similar_config_avg_fps", &R::similar_config_avg_fps),
                         json::defaulted("similar_config_sample_count", &R::similar_config_sample_count));
}
constexpr auto json_describe(json::Of<StoreBrowseGame>) {
  using R = StoreBrowseGame;
  // Spells out the currency key in place of PQ_STORE_CURRENCY so that a doc text can be attached;
  // the fallback is the same. is_anticipated is required, but is_early_access and allows_preorder
  // are false when missing.
  return json::record<R>(
      "StoreBrowseGame", json::required("id", &R::id), json::required("title", &R::title),
      json::required("description", &R::description), json::required("base_us_price", &R::base_us_price),
      json::optional("promo", &R::promo), json::defaulted("promo_ends_at", &R::promo_ends_at),
      json::defaulted("currency", &R::currency, &default_currency)
          .doc(" Charge / display currency for `base_us_price` (regional when authenticated)."),
      json::required("main_image", &R::main_image), json::required("media_path", &R::media_path),
      json::defaulted("preview_video_url", &R::preview_video_url),
      json::defaulted("preview_poster_url", &R::preview_poster_url), json::required("release_date", &R::release_date),
      json::required("is_anticipated", &R::is_anticipated), json::defaulted("is_early_access", &R::is_early_access),
      json::defaulted("allows_preorder", &R::allows_preorder), json::required("positive_count", &R::positive_count),
      json::required("negative_count", &R::negative_count), json::required("publisher", &R::publisher),
      json::defaulted("tags", &R::tags),
      json::defaulted("tagline", &R::tagline).doc(" Marketing blurb for featured / indie spotlight cards."),
      json::defaulted("developer", &R::developer));
}
constexpr auto json_describe(json::Of<Tag>) {
  using R = Tag;
  return json::record<R>("Tag", json::required("id", &R::id), json::required("name", &R::name));
}
constexpr auto json_describe(json::Of<GameTag>) {
  using R = GameTag;
  // The list that holds these is required in a StoreHomeEntry, yet it may be empty.
  return json::record<R>("GameTag", json::required("tag", &R::tag));
}
constexpr auto json_describe(json::Of<StoreChartStats>) {
  using R = StoreChartStats;
  // Required as a group: a game without figures has to leave out chart_stats as a whole, since a
  // partial object does not decode.
  return json::record<R>("StoreChartStats", json::required("players_24h", &R::players_24h),
                         json::required("players_7d", &R::players_7d), json::required("wishlists_7d", &R::wishlists_7d),
                         json::required("wishlists_total", &R::wishlists_total));
}
constexpr auto json_describe(json::Of<StoreHomeEntry>) {
  using R = StoreHomeEntry;
  // friends and chart_stats may be missing, so entries for a guest or an uncharted game still
  // decode.
  return json::record<R>("StoreHomeEntry", json::required("store_section", &R::store_section),
                         json::optional("position", &R::position), json::required("expires_at", &R::expires_at),
                         json::required("game", &R::game), json::required("tags", &R::tags),
                         json::defaulted("friends", &R::friends), json::defaulted("chart_stats", &R::chart_stats));
}
constexpr auto json_describe(json::Of<StoreSearchGame>) {
  using R = StoreSearchGame;
  // Has no is_anticipated or is_early_access key, so a search result cannot show those badges
  // without a further request.
  return json::record<R>(
      "StoreSearchGame", json::required("id", &R::id), json::required("title", &R::title),
      json::required("base_us_price", &R::base_us_price), json::optional("promo", &R::promo), PQ_STORE_CURRENCY,
      json::required("main_image", &R::main_image), json::defaulted("preview_video_url", &R::preview_video_url),
      json::defaulted("preview_poster_url", &R::preview_poster_url), json::required("release_date", &R::release_date),
      json::required("positive_count", &R::positive_count), json::required("negative_count", &R::negative_count),
      json::required("publisher", &R::publisher));
}
constexpr auto json_describe(json::Of<BrowseResponse>) {
  using R = BrowseResponse;
  // totalPages is in camel case on the wire, unlike the other keys, so it is spelled by hand here.
  // Changing it to total_pages would leave a required key unfound and make every browse fail.
  return json::record<R>("BrowseResponse", json::required("games", &R::games), json::required("total", &R::total),
                         json::required("page", &R::page), json::required("totalPages", &R::total_pages));
}
constexpr auto json_describe(json::Of<StoreForYouResponse>) {
  using R = StoreForYouResponse;
  // games is required even when there is nothing to suggest; that case is an empty array.
  return json::record<R>("StoreForYouResponse", json::required("games", &R::games));
}
constexpr auto json_describe(json::Of<UpcomingReleasesResponse>) {
  using R = UpcomingReleasesResponse;
  // Expects an object around the list, so a bare array of games would not decode.
  return json::record<R>("UpcomingReleasesResponse", json::required("games", &R::games));
}
constexpr auto json_describe(json::Of<BrowseStoreFilters>) {
  using R = BrowseStoreFilters;
  // All the filters are optional, so an empty object is a valid browse of everything.
  return json::record<R>(
      "BrowseStoreFilters", json::optional("tags", &R::tags), json::optional("price_min", &R::price_min),
      json::optional("price_max", &R::price_max), json::optional("min_rating", &R::min_rating),
      json::optional("sort_by", &R::sort_by), json::optional("only_discounted", &R::only_discounted),
      json::optional("only_anticipated", &R::only_anticipated), json::optional("search", &R::search));
}
constexpr auto json_describe(json::Of<StoreCollectionCard>) {
  using R = StoreCollectionCard;
  // subtitle and cover_url carry optional_in_catalogue, which marks them in the shape as keys that
  // may be missing; a plain json::optional, such as promo on a game, does not ask for that.
  return json::record<R>(
      "StoreCollectionCard", json::required("slug", &R::slug), json::required("kind", &R::kind),
      json::required("title", &R::title), json::optional("subtitle", &R::subtitle).optional_in_catalogue(),
      json::optional("cover_url", &R::cover_url).optional_in_catalogue(), json::required("game_count", &R::game_count));
}
constexpr auto json_describe(json::Of<StoreHomeEvent>) {
  using R = StoreHomeEvent;
  // The dates, the phase and the figures are required, while the texts and links around them are
  // optional in the catalogue as well.
  return json::record<R>("StoreHomeEvent", json::required("id", &R::id), json::required("slug", &R::slug),
                         json::required("title", &R::title), json::required("headline", &R::headline),
                         json::optional("body", &R::body).optional_in_catalogue(),
                         json::optional("banner_url", &R::banner_url).optional_in_catalogue(),
                         json::required("phase", &R::phase),
                         json::optional("teaser_starts_at", &R::teaser_starts_at).optional_in_catalogue(),
                         json::required("starts_at", &R::starts_at), json::required("ends_at", &R::ends_at),
                         json::required("day", &R::day), json::required("days", &R::days),
                         json::required("games_on_sale", &R::games_on_sale),
                         json::required("max_discount_percent", &R::max_discount_percent),
                         json::optional("cta_collection_slug", &R::cta_collection_slug).optional_in_catalogue());
}
constexpr auto json_describe(json::Of<StoreHappening>) {
  using R = StoreHappening;
  // Only the heading and the two dates are certain; the page needs a fallback for an item without
  // a game, a link or a button text.
  return json::record<R>("StoreHappening", json::required("id", &R::id), json::required("kind", &R::kind),
                         json::required("title", &R::title),
                         json::optional("subtitle", &R::subtitle).optional_in_catalogue(),
                         json::optional("game", &R::game).optional_in_catalogue(),
                         json::optional("link_kind", &R::link_kind).optional_in_catalogue(),
                         json::optional("link_id", &R::link_id).optional_in_catalogue(),
                         json::optional("cta_label", &R::cta_label).optional_in_catalogue(),
                         json::required("starts_at", &R::starts_at), json::required("ends_at", &R::ends_at));
}
constexpr auto json_describe(json::Of<StoreSpotlightStudio>) {
  using R = StoreSpotlightStudio;
  // first_game is false when missing, so silence does not claim that this is a debut.
  return json::record<R>("StoreSpotlightStudio", json::required("name", &R::name), json::defaulted("blurb", &R::blurb),
                         json::defaulted("team_size", &R::team_size), json::defaulted("location", &R::location),
                         json::defaulted("first_game", &R::first_game));
}
constexpr auto json_describe(json::Of<StoreGameLastUpdate>) {
  using R = StoreGameLastUpdate;
  return json::record<R>("StoreGameLastUpdate", json::required("version", &R::version),
                         json::required("date", &R::date));
}
constexpr auto json_describe(json::Of<StoreSpotlight>) {
  using R = StoreSpotlight;
  // Month, game and studio make a spotlight; the quote, the diary and the update are extras that
  // may be missing.
  return json::record<R>("StoreSpotlight", json::required("month", &R::month), json::required("game", &R::game),
                         json::required("studio", &R::studio), json::defaulted("quote", &R::quote),
                         json::defaulted("quote_author", &R::quote_author),
                         json::defaulted("diary_news_id", &R::diary_news_id),
                         json::defaulted("last_update", &R::last_update));
}
constexpr auto json_describe(json::Of<StoreDailyDeal>) {
  using R = StoreDailyDeal;
  // game is required, so a day without a deal is given by leaving daily_deal out of
  // StoreHomeEditorial.
  return json::record<R>("StoreDailyDeal", json::required("day", &R::day), json::required("ends_at", &R::ends_at),
                         json::defaulted("scheduled", &R::scheduled), json::required("game", &R::game));
}
constexpr auto json_describe(json::Of<StoreHomeCollections>) {
  using R = StoreHomeCollections;
  // Each row falls back to an empty one separately, so moods can show while genres are missing.
  return json::record<R>("StoreHomeCollections", json::defaulted("moods", &R::moods),
                         json::defaulted("genres", &R::genres));
}
constexpr auto json_describe(json::Of<StoreShelfCreator>) {
  using R = StoreShelfCreator;
  return json::record<R>("StoreShelfCreator", json::required("id", &R::id),
                         json::required("display_name", &R::display_name),
                         json::defaulted("avatar_url", &R::avatar_url));
}
constexpr auto json_describe(json::Of<StoreShelfDiscount>) {
  using R = StoreShelfDiscount;
  // Even an empty object decodes, as all three keys have defaults, so a set discount does not
  // prove that there is a reduction.
  return json::record<R>("StoreShelfDiscount", json::defaulted("percent_off", &R::percent_off),
                         json::defaulted("amount_off_minor", &R::amount_off_minor),
                         json::defaulted("currency", &R::currency));
}
constexpr auto json_describe(json::Of<StoreCreatorShelf>) {
  using R = StoreCreatorShelf;
  // The creator and the id are needed; a shelf without games still decodes, so the page has to
  // deal with an empty one.
  return json::record<R>("StoreCreatorShelf", json::required("id", &R::id), json::required("creator", &R::creator),
                         json::defaulted("supporters", &R::supporters), json::defaulted("blurb", &R::blurb),
                         json::defaulted("games", &R::games), json::defaulted("code", &R::code),
                         json::defaulted("discount", &R::discount));
}
constexpr auto json_describe(json::Of<StoreHomeEditorial>) {
  using R = StoreHomeEditorial;
  // Every section has a default, so even {} decodes, to a home without event, happenings or
  // shelves. That keeps one missing section from taking the others down; a section that is present
  // but malformed is still an error.
  return json::record<R>("StoreHomeEditorial", json::defaulted("event", &R::event),
                         json::defaulted("happenings", &R::happenings), json::defaulted("spotlight", &R::spotlight),
                         json::defaulted("daily_deal", &R::daily_deal), json::defaulted("collections", &R::collections),
                         json::defaulted("creator_shelves", &R::creator_shelves));
}
constexpr auto json_describe(json::Of<StoreCircleFriend>) {
  using R = StoreCircleFriend;
  return json::record<R>("StoreCircleFriend", json::required("id", &R::id), json::required("pseudo", &R::pseudo),
                         json::defaulted("avatar_url", &R::avatar_url));
}
constexpr auto json_describe(json::Of<StoreCircleItem>) {
  using R = StoreCircleItem;
  // Here the key "friend" is tied to friend_. A missing friend_count reads as 0, even when a
  // friend is named.
  return json::record<R>("StoreCircleItem", json::required("kind", &R::kind), json::defaulted("friend", &R::friend_),
                         json::defaulted("friend_count", &R::friend_count), json::required("game", &R::game));
}
constexpr auto json_describe(json::Of<StoreWishlistWatchItem>) {
  using R = StoreWishlistWatchItem;
  // last_update may be missing, since not each kind of news concerns an update.
  return json::record<R>("StoreWishlistWatchItem", json::required("kind", &R::kind), json::required("game", &R::game),
                         json::defaulted("last_update", &R::last_update));
}
constexpr auto json_describe(json::Of<StoreHomeMe>) {
  using R = StoreHomeMe;
  // Both lists may be missing, which gives a user without friends or wishlist an empty page and
  // not an error.
  return json::record<R>("StoreHomeMe", json::defaulted("circle", &R::circle),
                         json::defaulted("wishlist_watch", &R::wishlist_watch));
}
constexpr auto json_describe(json::Of<StoreCollectionPage>) {
  using R = StoreCollectionPage;
  // Without games the page still has its heading and its total.
  return json::record<R>("StoreCollectionPage", json::required("collection", &R::collection),
                         json::defaulted("games", &R::games), json::required("total", &R::total));
}
constexpr auto json_describe(json::Of<StoreMarket>) {
  using R = StoreMarket;
  // currency is required and has no usd fallback: a market that does not state its currency is an
  // error, whereas a price that does not is in dollars.
  return json::record<R>("StoreMarket", json::defaulted("country", &R::country), json::required("region", &R::region),
                         json::required("currency", &R::currency), json::required("tax_mode", &R::tax_mode),
                         json::required("available", &R::available), json::required("reason", &R::reason));
}
constexpr auto json_describe(json::Of<StatusResponse>) {
  using R = StatusResponse;
  return json::record<R>("StatusResponse", json::required("status", &R::status));
}
constexpr auto json_describe(json::Of<WishlistCheckResponse>) {
  using R = WishlistCheckResponse;
  return json::record<R>("WishlistCheckResponse", json::required("wishlisted", &R::wishlisted));
}
constexpr auto json_describe(json::Of<CartDLCGame>) {
  using R = CartDLCGame;
  return json::record<R>("CartDLCGame", json::required("id", &R::id), json::required("title", &R::title));
}
constexpr auto json_describe(json::Of<WishlistAsset>) {
  using R = WishlistAsset;
  // The parent game, release date and counts are optional, so a game and a DLC fit the same
  // record.
  return json::record<R>("WishlistAsset", json::required("id", &R::id), json::required("title", &R::title),
                         json::required("base_us_price", &R::base_us_price), json::optional("promo", &R::promo),
                         PQ_STORE_CURRENCY, json::required("main_image", &R::main_image),
                         json::required("media_path", &R::media_path), json::required("publisher", &R::publisher),
                         json::optional("release_date", &R::release_date),
                         json::optional("positive_count", &R::positive_count),
                         json::optional("negative_count", &R::negative_count), json::optional("game", &R::game));
}
constexpr auto json_describe(json::Of<WishlistEntry>) {
  using R = WishlistEntry;
  // asset is required here, whereas CartEntry can do without one.
  return json::record<R>("WishlistEntry", json::required("id", &R::id), json::required("asset", &R::asset));
}
constexpr auto json_describe(json::Of<CartAsset>) {
  using R = CartAsset;
  // currency is written out in full, as in StoreBrowseGame, to attach its doc text. kind and
  // spend_category may be missing, so do not sort cart lines by them without a fallback.
  return json::record<R>(
      "CartAsset", json::required("id", &R::id), json::required("title", &R::title),
      json::required("base_us_price", &R::base_us_price), json::optional("promo", &R::promo),
      json::required("main_image", &R::main_image), json::required("media_path", &R::media_path),
      json::optional("marketplace_price", &R::marketplace_price), json::required("publisher", &R::publisher),
      json::defaulted("currency", &R::currency, &default_currency)
          .doc(" Checkout/display currency for this line (ISO 4217 lower-case)."),
      json::optional("release_date", &R::release_date), json::optional("positive_count", &R::positive_count),
      json::optional("negative_count", &R::negative_count), json::optional("game", &R::game),
      json::defaulted("spend_category", &R::spend_category).doc(" game | dlc"), json::defaulted("kind", &R::kind));
}
constexpr auto json_describe(json::Of<CartListing>) {
  using R = CartListing;
  return json::record<R>("CartListing", json::required("id", &R::id),
                         json::required("reserved_until", &R::reserved_until));
}
constexpr auto json_describe(json::Of<CartInGamePack>) {
  using R = CartInGamePack;
  // amount and price_cents are both required integers; a pack whose currency key is missing is
  // priced in usd cents.
  return json::record<R>(
      "CartInGamePack", json::required("id", &R::id), json::required("game_id", &R::game_id),
      json::required("game_title", &R::game_title), json::required("amount", &R::amount),
      json::required("price_cents", &R::price_cents), json::defaulted("bonus_str", &R::bonus_str), PQ_STORE_CURRENCY,
      json::defaulted("spend_category", &R::spend_category).doc(" Always `in_game_store` for currency packs"));
}
constexpr auto json_describe(json::Of<CartEntry>) {
  using R = CartEntry;
  // Only the id is required, so a line of a kind unknown to the launcher still decodes, with all
  // three contents empty, and can be removed by its id.
  return json::record<R>("CartEntry", json::required("id", &R::id), json::optional("added_at", &R::added_at),
                         json::optional("listing", &R::listing), json::defaulted("asset", &R::asset),
                         json::defaulted("in_game_pack", &R::in_game_pack));
}
constexpr auto json_describe(json::Of<DLCSuggestionEntry>) {
  using R = DLCSuggestionEntry;
  // game is required here although optional in WishlistAsset and CartAsset, so decoding fails for
  // a suggestion that names no game.
  return json::record<R>("DLCSuggestionEntry", json::required("id", &R::id), json::required("title", &R::title),
                         json::required("base_us_price", &R::base_us_price), json::optional("promo", &R::promo),
                         PQ_STORE_CURRENCY, json::required("main_image", &R::main_image),
                         json::required("dlc_type", &R::dlc_type), json::required("game", &R::game));
}
constexpr auto json_describe(json::Of<MyReviewReview>) {
  using R = MyReviewReview;
  // body and updated_at are the only keys that may be empty, as in StoreReview.
  return json::record<R>("MyReviewReview", json::required("id", &R::id), json::required("is_positive", &R::is_positive),
                         json::optional("body", &R::body), json::required("played_time", &R::played_time),
                         json::required("purchase_type", &R::purchase_type),
                         json::required("language_code", &R::language_code),
                         json::required("created_at", &R::created_at), json::optional("updated_at", &R::updated_at));
}
constexpr auto json_describe(json::Of<MyReviewResponse>) {
  using R = MyReviewResponse;
  return json::record<R>("MyReviewResponse", json::required("owned", &R::owned), json::optional("review", &R::review));
}
constexpr auto json_describe(json::Of<SubmittedReview>) {
  using R = SubmittedReview;
  return json::record<R>("SubmittedReview", json::required("id", &R::id));
}
constexpr auto json_describe(json::Of<SubmitReviewApiResponse>) {
  using R = SubmitReviewApiResponse;
  return json::record<R>("SubmitReviewApiResponse", json::required("review", &R::review));
}
constexpr auto json_describe(json::Of<MyReactionReview>) {
  using R = MyReactionReview;
  return json::record<R>("MyReactionReview", json::required("id", &R::id));
}
constexpr auto json_describe(json::Of<MyReaction>) {
  using R = MyReaction;
  return json::record<R>("MyReaction", json::required("review", &R::review),
                         json::required("reaction_type", &R::reaction_type));
}
constexpr auto json_describe(json::Of<ReactToReviewResponse>) {
  using R = ReactToReviewResponse;
  // A false is a proper answer and not a failure; errors travel outside this record.
  return json::record<R>("ReactToReviewResponse", json::required("toggled", &R::toggled));
}
constexpr auto json_describe(json::Of<TagCount>) {
  using R = TagCount;
  // The key is count; see StoreTagVote for the same idea under votes.
  return json::record<R>("TagCount", json::required("name", &R::name), json::required("count", &R::count));
}
constexpr auto json_describe(json::Of<SubmitReviewBody>) {
  using R = SubmitReviewBody;
  // body is a plain json::optional without omit_if_absent, so the key stays in the request even
  // with no text.
  return json::record<R>("SubmitReviewBody", json::required("is_positive", &R::is_positive),
                         json::optional("body", &R::body), json::required("language_code", &R::language_code));
}
constexpr auto json_describe(json::Of<ReactToReviewBody>) {
  using R = ReactToReviewBody;
  return json::record<R>("ReactToReviewBody", json::required("reaction_type", &R::reaction_type));
}
constexpr auto json_describe(json::Of<AssetIdBody>) {
  using R = AssetIdBody;
  return json::record<R>("AssetIdBody", json::required("id", &R::id));
}
constexpr auto json_describe(json::Of<TagNameBody>) {
  using R = TagNameBody;
  return json::record<R>("TagNameBody", json::required("tag_name", &R::tag_name));
}

#undef PQ_STORE_CURRENCY

}  // namespace pq::store

// These declarations let other source files use a codec without building it from the descriptor
// again. They stand outside the namespace with full names and follow the order of the structs,
// which makes a forgotten record easier to spot.
PQ_JSON_DECLARE_CODEC(pq::store::StorePublisher);
PQ_JSON_DECLARE_CODEC(pq::store::StorePublisherFull);
PQ_JSON_DECLARE_CODEC(pq::store::StoreDeveloper);
PQ_JSON_DECLARE_CODEC(pq::store::StoreGameFriend);
PQ_JSON_DECLARE_CODEC(pq::store::StoreGameRequirements);
PQ_JSON_DECLARE_CODEC(pq::store::StoreGameLanguage);
PQ_JSON_DECLARE_CODEC(pq::store::StoreAchievement);
PQ_JSON_DECLARE_CODEC(pq::store::StoreGameFeature);
PQ_JSON_DECLARE_CODEC(pq::store::StoreTagVote);
PQ_JSON_DECLARE_CODEC(pq::store::StoreGameUpdateSummary);
PQ_JSON_DECLARE_CODEC(pq::store::ReviewUser);
PQ_JSON_DECLARE_CODEC(pq::store::StoreReviewGameUpdate);
PQ_JSON_DECLARE_CODEC(pq::store::StoreReview);
PQ_JSON_DECLARE_CODEC(pq::store::StoreDLC);
PQ_JSON_DECLARE_CODEC(pq::store::EditionDLC);
PQ_JSON_DECLARE_CODEC(pq::store::StoreEdition);
PQ_JSON_DECLARE_CODEC(pq::store::StoreDisplayCurrency);
PQ_JSON_DECLARE_CODEC(pq::store::StoreSoftCurrency);
PQ_JSON_DECLARE_CODEC(pq::store::SimilarTitle);
PQ_JSON_DECLARE_CODEC(pq::store::GameDetailsResponse);
PQ_JSON_DECLARE_CODEC(pq::store::GameSummary);
PQ_JSON_DECLARE_CODEC(pq::store::DlcParentGame);
PQ_JSON_DECLARE_CODEC(pq::store::DlcDetailsResponse);
PQ_JSON_DECLARE_CODEC(pq::store::CompatibilityCheckBody);
PQ_JSON_DECLARE_CODEC(pq::store::ComponentCompatibility);
PQ_JSON_DECLARE_CODEC(pq::store::SimpleCompatibility);
PQ_JSON_DECLARE_CODEC(pq::store::StorageCompatibility);
PQ_JSON_DECLARE_CODEC(pq::store::CompatibilityCheckResponse);
PQ_JSON_DECLARE_CODEC(pq::store::StoreBrowseGame);
PQ_JSON_DECLARE_CODEC(pq::store::Tag);
PQ_JSON_DECLARE_CODEC(pq::store::GameTag);
PQ_JSON_DECLARE_CODEC(pq::store::StoreChartStats);
PQ_JSON_DECLARE_CODEC(pq::store::StoreHomeEntry);
PQ_JSON_DECLARE_CODEC(pq::store::StoreSearchGame);
PQ_JSON_DECLARE_CODEC(pq::store::BrowseResponse);
PQ_JSON_DECLARE_CODEC(pq::store::StoreForYouResponse);
PQ_JSON_DECLARE_CODEC(pq::store::UpcomingReleasesResponse);
PQ_JSON_DECLARE_CODEC(pq::store::BrowseStoreFilters);
PQ_JSON_DECLARE_CODEC(pq::store::StoreCollectionCard);
PQ_JSON_DECLARE_CODEC(pq::store::StoreHomeEvent);
PQ_JSON_DECLARE_CODEC(pq::store::StoreHappening);
PQ_JSON_DECLARE_CODEC(pq::store::StoreSpotlightStudio);
PQ_JSON_DECLARE_CODEC(pq::store::StoreGameLastUpdate);
PQ_JSON_DECLARE_CODEC(pq::store::StoreSpotlight);
PQ_JSON_DECLARE_CODEC(pq::store::StoreDailyDeal);
PQ_JSON_DECLARE_CODEC(pq::store::StoreHomeCollections);
PQ_JSON_DECLARE_CODEC(pq::store::StoreShelfCreator);
PQ_JSON_DECLARE_CODEC(pq::store::StoreShelfDiscount);
PQ_JSON_DECLARE_CODEC(pq::store::StoreCreatorShelf);
PQ_JSON_DECLARE_CODEC(pq::store::StoreHomeEditorial);
PQ_JSON_DECLARE_CODEC(pq::store::StoreCircleFriend);
PQ_JSON_DECLARE_CODEC(pq::store::StoreCircleItem);
PQ_JSON_DECLARE_CODEC(pq::store::StoreWishlistWatchItem);
PQ_JSON_DECLARE_CODEC(pq::store::StoreHomeMe);
PQ_JSON_DECLARE_CODEC(pq::store::StoreCollectionPage);
PQ_JSON_DECLARE_CODEC(pq::store::StoreMarket);
PQ_JSON_DECLARE_CODEC(pq::store::StatusResponse);
PQ_JSON_DECLARE_CODEC(pq::store::WishlistCheckResponse);
PQ_JSON_DECLARE_CODEC(pq::store::CartDLCGame);
PQ_JSON_DECLARE_CODEC(pq::store::WishlistAsset);
PQ_JSON_DECLARE_CODEC(pq::store::WishlistEntry);
PQ_JSON_DECLARE_CODEC(pq::store::CartAsset);
PQ_JSON_DECLARE_CODEC(pq::store::CartListing);
PQ_JSON_DECLARE_CODEC(pq::store::CartInGamePack);
PQ_JSON_DECLARE_CODEC(pq::store::CartEntry);
PQ_JSON_DECLARE_CODEC(pq::store::DLCSuggestionEntry);
PQ_JSON_DECLARE_CODEC(pq::store::MyReviewReview);
PQ_JSON_DECLARE_CODEC(pq::store::MyReviewResponse);
PQ_JSON_DECLARE_CODEC(pq::store::SubmittedReview);
PQ_JSON_DECLARE_CODEC(pq::store::SubmitReviewApiResponse);
PQ_JSON_DECLARE_CODEC(pq::store::MyReactionReview);
PQ_JSON_DECLARE_CODEC(pq::store::MyReaction);
PQ_JSON_DECLARE_CODEC(pq::store::ReactToReviewResponse);
PQ_JSON_DECLARE_CODEC(pq::store::TagCount);
PQ_JSON_DECLARE_CODEC(pq::store::SubmitReviewBody);
PQ_JSON_DECLARE_CODEC(pq::store::ReactToReviewBody);
PQ_JSON_DECLARE_CODEC(pq::store::AssetIdBody);
PQ_JSON_DECLARE_CODEC(pq::store::TagNameBody);
// The same records again, now for the shapes the web interface's catalogue is made from. Request
// bodies and filters are listed too, since the page has to know what to send as well as what it
// gets.
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StorePublisher);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StorePublisherFull);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreDeveloper);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreGameFriend);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreGameRequirements);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreGameLanguage);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreAchievement);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreGameFeature);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreTagVote);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreGameUpdateSummary);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::ReviewUser);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreReviewGameUpdate);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreReview);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreDLC);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::EditionDLC);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreEdition);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreDisplayCurrency);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreSoftCurrency);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::SimilarTitle);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::GameDetailsResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::GameSummary);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::DlcParentGame);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::DlcDetailsResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::CompatibilityCheckBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::ComponentCompatibility);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::SimpleCompatibility);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StorageCompatibility);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::CompatibilityCheckResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreBrowseGame);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::Tag);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::GameTag);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreChartStats);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreHomeEntry);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreSearchGame);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::BrowseResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreForYouResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::UpcomingReleasesResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::BrowseStoreFilters);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreCollectionCard);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreHomeEvent);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreHappening);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreSpotlightStudio);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreGameLastUpdate);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreSpotlight);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreDailyDeal);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreHomeCollections);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreShelfCreator);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreShelfDiscount);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreCreatorShelf);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreHomeEditorial);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreCircleFriend);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreCircleItem);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreWishlistWatchItem);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreHomeMe);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreCollectionPage);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StoreMarket);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::StatusResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::WishlistCheckResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::CartDLCGame);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::WishlistAsset);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::WishlistEntry);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::CartAsset);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::CartListing);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::CartInGamePack);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::CartEntry);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::DLCSuggestionEntry);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::MyReviewReview);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::MyReviewResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::SubmittedReview);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::SubmitReviewApiResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::MyReactionReview);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::MyReaction);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::ReactToReviewResponse);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::TagCount);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::SubmitReviewBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::ReactToReviewBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::AssetIdBody);
PQ_BINDINGS_DECLARE_SHAPE(pq::store::TagNameBody);
