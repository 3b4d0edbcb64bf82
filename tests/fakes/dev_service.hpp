#pragma once
// The development service: the sign-in service and the backend on one
// loopback origin, with seeded data and state kept in a folder, so the
// launcher runs end to end on any machine (`pq-dev-service`, `scripts/run
// --demo`) and the real-window tests have one service that answers.
//
//   pq::testing::DevService service({.state_dir = dir});
//   // auth_url = api_url = service.origin()
//
// Adding a feature's endpoints is one file with one function:
//
//   void add_store_endpoints(DevService& s) {
//     s.add("GET", "/api/store/games/{}", [](DevRequest& r) {
//       return dev_json(200, json::to_text(store_game(r.seed, r.params.at(0))));
//     });
//   }
//
// and one line in register_dev_endpoints() (dev_service.cpp). Handlers run
// one at a time. `r.user` is the signed-in user (routes are signed-in unless
// added with DevAccess::Open); `r.service.section("store")` is the feature's
// part of the kept state (a JSON object), and `r.service.save()` writes it.
// Seed data is derived from the seed when asked for (dev_seed.hpp), so only
// what users change needs keeping.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "fakes/fake_backend.hpp"
#include "fakes/fake_ws_server.hpp"
#include "json/value.hpp"

namespace pq::store {
struct CartEntry;
}

namespace pq::testing {

class DevService;

struct DevUser {
  std::string name;     // the user name typed into the sign-in form
  std::string sub;      // the account id in the tokens
  std::string user_id;  // the backend's user id (a UUID)
  int index = 0;        // 0 and 1: the seeded users; later ones are made on first sign-in
};

struct DevRequest {
  const RecordedRequest& http;
  std::vector<std::string> params;  // the "{}" segments of the route, decoded
  const DevUser* user = nullptr;    // the bearer token's user; null on open routes
  DevService& service;
  std::uint64_t seed = 0;
  std::string origin;  // "http://<host>" as the client addressed it
};

enum class DevAccess { SignedIn, Open };
using DevHandler = std::function<FakeReply(DevRequest&)>;
// A handler that keeps nothing of its own: most routes'. Each handler type
// wrapped in a std::function compiles a score of functions of its own, so
// these are passed as plain function pointers and wrapped once.
using DevHandlerFn = FakeReply (*)(DevRequest&);

struct DevServiceOptions {
  std::filesystem::path state_dir;  // created when missing
  unsigned short port = 0;          // 0: an ephemeral port
  std::uint64_t seed = 1;
  // A large library: with more than the first seeded user's 60, that user
  // owns this many games, the others made for the library alone (numbers
  // from kSeedGames on: in no store list, pictured by the catalogue's own).
  int library_games = 0;
  // Tests act as a seeded user: a signed-in route takes the user named by
  // the header "x-dev-as" instead of the bearer token; and "POST
  // /dev/ws/frame" sends its body to every connected launcher as it is;
  // "GET /dev/bug-reports" lists what the user's bug reports carried;
  // "POST /dev/lose-answer" {"path", "how"} has the next request to that
  // path done and its answer lost: "cut" (the connection closed), "500" or
  // "silence" (never answered).
  bool test_hooks = false;
  // Each request answered 404 is printed on standard error as
  // "pq-dev-service: 404 METHOD path CODE" (the answer's error code), or
  // "... path (no route)" when no route matched: a page of the demo that
  // asks for what the service lacks shows in its log. A read of a title's
  // cloud save before its first backup ("save_not_found") is the expected
  // empty state and is not printed.
  bool log_not_found = false;
};

class DevService {
 public:
  // Throws std::runtime_error when the state folder or the port cannot be had.
  explicit DevService(DevServiceOptions options);
  ~DevService();

  std::string origin() const { return server_.origin(); }
  const std::filesystem::path& state_dir() const { return options_.state_dir; }
  std::uint64_t seed() const { return options_.seed; }
  int library_games() const { return options_.library_games; }
  bool test_hooks() const { return options_.test_hooks; }

  // Routes are tried in the order added; the first whose method and path
  // pattern match answers. "{}" matches one path segment.
  void add(std::string method, std::string pattern, DevHandlerFn handler, DevAccess access = DevAccess::SignedIn);
  // A handler that keeps values of its own.
  template <class F>
  requires(!std::is_convertible_v<F, DevHandlerFn>) void add(std::string method, std::string pattern, F handler,
                                                             DevAccess access = DevAccess::SignedIn) {
    add_route(std::move(method), std::move(pattern), DevHandler(std::move(handler)), access);
  }
  // Called once a route has handled a request, before its answer goes out:
  // a test stops a client exactly between the service's work and its answer.
  void after_handling(std::function<void(const RecordedRequest&)> hook);
  // The next request to `path` is done and its answer lost, `how` as "POST
  // /dev/lose-answer" takes it; from an after_handling hook, that very one.
  void lose_answer(std::string path, std::string how);
  // While down, every request but this switch's own is cut with a reset, as
  // a lost connection leaves it ("POST /dev/network").
  void set_network_down(bool down) { network_down_ = down; }

  // The kept state's object `name` (made empty when missing). Only from
  // inside a handler, or before requests come.
  json::Value& section(std::string_view name);
  // Writes the kept state (atomically). A failure is printed, not thrown.
  void save();

  // What the signed-in route GET `target` answers `user`, as if they asked:
  // the data export gathers the user's data from the service's own answers.
  FakeReply answer_for(const DevUser& user, std::string_view target);

  // The user of that sign-in name; made (and kept) when new.
  const DevUser& user_named(std::string_view name);
  std::vector<DevUser> users() const;

  // The real-time endpoint ("/api/ws"): an event to every connected
  // launcher, and the endpoint itself for tests that script frames.
  void push_event(std::string_view type, json::Value data);
  FakeWsServer& realtime() { return ws_; }

  // What the tests look at.
  std::size_t verifier_mismatches() const;
  void note_verifier_mismatch();
  std::size_t request_count() const { return server_.request_count(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // The requests no route matched, as "METHOD path", in arrival order.
  std::vector<std::string> unrouted() const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    DevHandler handler;
    DevAccess access;
  };
  void add_route(std::string method, std::string pattern, DevHandler handler, DevAccess access);
  static bool takes(const Route& route, const std::vector<std::string>& segments, std::vector<std::string>& params,
                    bool& bad);
  FakeReply handle(const RecordedRequest& request);
  void load_state();

  DevServiceOptions options_;
  mutable std::recursive_mutex mu_;
  json::Value state_;
  std::vector<Route> routes_;
  std::deque<DevUser> users_;  // references stay valid as users are made
  std::size_t verifier_mismatches_ = 0;
  std::vector<std::string> unrouted_;
  std::function<void(const RecordedRequest&)> after_handling_;
  std::map<std::string, std::string, std::less<>> answers_to_lose_;  // path -> how
  bool network_down_ = false;
  FakeWsServer ws_;
  FakeBackend server_;  // last: stops first, before the state it serves goes
};

// Answers for handlers.
FakeReply dev_json(unsigned status, std::string body);
FakeReply dev_error(unsigned status, std::string_view code);

// The first value of a query parameter, percent-decoded (empty when it does
// not decode); none when the query does not name it.
std::optional<std::string> dev_query_param(const RecordedRequest& http, std::string_view key);
// The same read as a whole number; `fallback` when missing, empty or not one.
int dev_int_param(const RecordedRequest& http, std::string_view key, int fallback);

// Now on the wall clock: whole seconds since 1970, and as RFC 3339 text
// `plus_seconds` from now.
std::int64_t dev_now_seconds();
std::string dev_now_text(int plus_seconds = 0);
// The request's body when it is a JSON object.
std::optional<json::Value> dev_body_object(const DevRequest& r);
// The signed-in user's part of a kept section, made when missing.
json::Value& dev_user_part(DevRequest& r, std::string_view section);
// The list `key` in the user's part of a kept section, made when missing.
json::Array& dev_user_list(DevRequest& r, std::string_view section, const char* key);
// ASCII lower case.
std::string dev_lower(std::string text);
// The catalogue numbers of the games the signed-in user owns: the seeded
// ones, then those bought in the service, in the order bought.
std::vector<int> dev_owned_numbers(DevRequest& r);
// What catalogue game n costs now in the store, in cents: its price less its sale.
std::int64_t dev_game_price(DevRequest& r, int n);
// A catalogue asset as a purchase sees it: a game, an add-on or an edition
// (or bundle) of a game, its name, what it costs now in cents, the game it
// belongs to and the game and add-on ids it grants.
struct DevPricedAsset {
  std::string id;
  std::string title;
  std::int64_t price = 0;
  int game = 0;
  std::vector<std::string> grants;
};
std::optional<DevPricedAsset> dev_priced_asset(DevRequest& r, std::string_view id);
// The cheapest used copy on sale of a game or an add-on, found by the
// asset's id or by the listing's (dev_marketplace.cpp).
struct DevUsedCopy {
  std::string listing_id;
  std::string asset_id;
  std::int64_t price = 0;
};
std::optional<DevUsedCopy> dev_used_copy(DevRequest& r, std::string_view id);
// The account's country as its profile holds it, "FR" until it says
// otherwise (dev_account_keys.cpp); the store is sold everywhere but "AQ".
std::string dev_account_country(DevRequest& r);
// Whether `signature_hex` is the signature that the user's active account
// key `key_id`, as enrolled here, made over the ownership-log payload (the
// signing prefix, a zero byte, the payload; dev_account_keys.cpp).
bool dev_signature_verifies(DevRequest& r, std::string_view key_id, std::span<const std::uint8_t> payload,
                            std::string_view signature_hex);
// Whether the account needs a parent's premium consent it does not have yet
// (a minor's account; dev_account_keys.cpp).
bool dev_premium_consent_missing(DevRequest& r);
// The account's plan and the cloud storage it holds, as its plan record says
// (dev_checkout.cpp); the cloud saves' usage answers with them.
struct DevPlanStorage {
  std::string plan;
  std::int64_t quota_bytes = 0;
};
DevPlanStorage dev_plan_storage(DevRequest& r);
// A card payment confirmed while its purchase is still open is completed
// by the payment provider's word, as a real backend's is, even when the
// purchase's own finalising never comes (its confirmation's answer lost):
// by the time its purchases are read (dev_checkout.cpp).
void dev_complete_confirmed_card(DevRequest& r);
// The user's open purchase (opened, not paid yet) as the purchase list shows
// it: its transaction, no "paid_at", its total and the items it buys.
std::optional<json::Value> dev_open_purchase(DevRequest& r);

// The endpoints of every landed feature; the constructor calls it.
void register_dev_endpoints(DevService& service);
// The sign-in service (dev_sign_in.cpp) and the library, account and media
// (dev_library.cpp).
void add_sign_in_endpoints(DevService& service);
void add_library_endpoints(DevService& service);
// The store: shelves, pages, reviews, tags, wishlist and cart (dev_store.cpp).
void add_store_endpoints(DevService& service);
// The wallet, purchases, keys, promo codes, the creator and the plan
// (dev_checkout.cpp).
void add_checkout_endpoints(DevService& service);
// In-game stores and devices (dev_in_game.cpp); the store cart lists the
// packs put into it and takes them out.
void add_in_game_endpoints(DevService& service);
// Support tickets, purchases and bug reports (dev_support.cpp).
void add_support_endpoints(DevService& service);
// The analytics service: the feature flags and the captured events
// (dev_insights.cpp).
void add_insights_endpoints(DevService& service);
// The project key the demo's web build carries for the analytics service.
inline constexpr std::string_view kDevInsightsProjectKey = "pqk_dev0demo0project0key000000000000000000000000";
std::vector<store::CartEntry> dev_in_game_cart(DevRequest& r);
bool dev_remove_in_game_pack(DevRequest& r, const std::string& line_id);
// Game builds, their chunks and the install marks (dev_downloads.cpp).
void add_downloads_endpoints(DevService& service);
// Friends and lobbies (dev_social.cpp).
void add_social_endpoints(DevService& service);
// Other launchers' games: the Wine prefix in the state folder and the
// external library (dev_launchers.cpp).
void add_launchers_endpoints(DevService& service);
// The prefix the launcher scans under `scripts/run --demo` (its WINEPREFIX).
std::filesystem::path dev_wine_prefix(const DevService& service);
// The data folder of `scripts/run --demo` (its XDG_DATA_HOME): it holds the
// machine's own Steam, whose second library is "steam-library" of the state.
std::filesystem::path dev_data_home(const DevService& service);
// The prefix's RetroArch folder (program, a save, two states) and its ROM
// folder (two ROMs and a text file).
std::filesystem::path dev_emulator_root(const DevService& service);
std::filesystem::path dev_rom_folder(const DevService& service);
// Mods, game updates and news with reactions and comments (dev_news_mods.cpp).
void add_news_mods_endpoints(DevService& service);
// Account keys, one-time codes, signatures and the account profile
// (dev_account_keys.cpp).
// Game forums and community guides with their editing (dev_forum_guides.cpp).
void add_forum_guides_endpoints(DevService& service);
void add_account_keys_endpoints(DevService& service);
// The used-game marketplace (dev_marketplace.cpp).
void add_marketplace_endpoints(DevService& service);
// Play-session reports, presence and achievements (dev_play.cpp).
void add_play_endpoints(DevService& service);
// The seconds the user's reported sessions of the game add up to, and when
// one was last reported.
std::int64_t dev_played_seconds(DevRequest& r, std::string_view game_id);
std::optional<std::string> dev_last_played(DevRequest& r, std::string_view game_id);
// The achievements of an owned game (every one has the stand-in game's two),
// as the catalogue lists them with the user's unlock times, as JSON.
json::Array dev_achievements(DevRequest& r, std::string_view game_id);
// The play time the seed gives owned game n, in whole hours.
std::int32_t dev_seeded_hours(DevRequest& r, int n);
// Cloud saves: versions, their blocks and a seeded save (dev_cloud_saves.cpp).
void add_cloud_save_endpoints(DevService& service);
// The files (path, bytes) as a ZIP archive, packed the way the launcher
// packs a folder; empty when packing failed.
std::string dev_zip_of(const std::vector<std::pair<std::string, std::string>>& files);
// Save profiles, ranking of save-folder candidates and observations
// (dev_save_detection.cpp).
void add_save_detection_endpoints(DevService& service);

}  // namespace pq::testing
