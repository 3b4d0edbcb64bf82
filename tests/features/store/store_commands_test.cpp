// The store commands called the way the web interface calls them, on the
// assembled application, against a fake backend on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/backend.hpp"
#include "api/endpoint.hpp"
#include "api/send.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "support/process_app.hpp"

namespace pq {
namespace {

using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;

constexpr std::int64_t kNow = 1'700'000'000;
constexpr const char* kSession = "0123456789abcdef0123456789abcdef-abc";

// One application for the whole program: the process-wide "api-error" cell
// keeps the first application it is given.
struct StoreCommands : ::testing::Test {
  static pq::testing::AssembledApp* harness;
  static FakeClock clock;
  FakeBackend& server = harness->backend;

  static void SetUpTestSuite() {
    if (harness) return;
    harness = pq::testing::new_process_app();
    pq::testing::AssembledApp::Options options;
    options.sign_in_origin = harness->backend.origin();
    options.clock = &clock;
    harness->start(std::move(options));
  }
  void SetUp() override {
    harness->auth->backend().set_base(server.origin() + "/api");
    api::ClientLimits limits;
    limits.connect_timeout = std::chrono::milliseconds(2000);
    limits.low_speed_time = std::chrono::seconds(1);
    harness->auth->backend().client().set_limits(limits);
    harness->auth->backend().set_diagnostics_session(std::nullopt);
    server.set_handler(nullptr);
    server.set_default(FakeReply::json(404, "no route"));
    server.clear_log();
    delivered_before = harness->windows.delivered().size();
    sign_in();
  }

  // A fresh session whose access token is good for another hour; an earlier
  // lost session or refresh back-off is forgotten.
  void sign_in() {
    harness->auth->refresh_gate().settle();
    harness->sign_in(pq::testing::AssembledApp::live_session("u1", kNow));
  }
  void sign_out() { harness->auth->replace_session(std::nullopt); }

  std::vector<std::string> events_named(const std::string& name) {
    harness->loop.run_pending();
    std::vector<std::string> seen;
    const auto all = harness->windows.delivered();
    for (std::size_t i = delivered_before; i < all.size(); ++i)
      if (all[i].event == name) seen.push_back(all[i].payload_json);
    return seen;
  }
  std::vector<RecordedRequest> api_requests() const {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.path().rfind("/api/store/", 0) == 0) out.push_back(r);
    return out;
  }

  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}") {
    return harness->call(command, body, std::chrono::seconds(10));
  }
  static std::string rejected(const std::string& text) { return "\"" + text + "\""; }

  std::size_t delivered_before = 0;
};
pq::testing::AssembledApp* StoreCommands::harness = nullptr;
FakeClock StoreCommands::clock{UtcTime{kNow, 0}};

enum class Road { Either, SignedIn, Public };

struct Exchange {
  std::string command, payload;
  Road road;
  std::string method, target, body;  // what reached the backend
};

const std::string kRequirements =
    R"({"storage_type":"SSD","min_storage_size":50,"min_ram":8,"min_cpu":"a","min_gpu":"b",)"
    R"("reco_storage_size":60,"reco_ram":16,"reco_cpu":"c","reco_gpu":"d","os":"Windows 10"})";

const std::vector<Exchange>& exchanges() {
  static const std::vector<Exchange> all = {
      {"get_store_home", "{}", Road::Either, "GET", "/api/store/home", ""},
      {"get_store_home_editorial", "{}", Road::Either, "GET", "/api/store/home/editorial", ""},
      {"get_upcoming_releases", "{}", Road::Either, "GET", "/api/store/upcoming-releases?limit=60", ""},
      {"get_upcoming_releases", R"({"limit":-1})", Road::Either, "GET", "/api/store/upcoming-releases?limit=-1", ""},
      {"get_upcoming_releases", R"({"limit":null})", Road::Either, "GET", "/api/store/upcoming-releases?limit=60", ""},
      {"get_store_collection", R"({"slug":"summer sale/2"})", Road::Either, "GET",
       "/api/store/collections/summer%20sale%2F2?limit=24&offset=0", ""},
      {"get_store_collection", R"({"slug":"s","limit":0,"offset":-5})", Road::Either, "GET",
       "/api/store/collections/s?limit=1&offset=0", ""},
      {"get_store_collection", R"({"slug":"s","limit":100,"offset":30})", Road::Either, "GET",
       "/api/store/collections/s?limit=48&offset=30", ""},
      {"get_store_home_me", "{}", Road::SignedIn, "GET", "/api/store/home/me", ""},
      {"get_store_for_you", "{}", Road::SignedIn, "GET", "/api/store/for-you?limit=20", ""},
      {"get_store_for_you", R"({"limit":5})", Road::SignedIn, "GET", "/api/store/for-you?limit=5", ""},
      {"get_store_market", "{}", Road::SignedIn, "GET", "/api/store/market", ""},
      {"search_store", R"({"query":"half life 2","limit":20})", Road::Either, "GET",
       "/api/store/search?q=half%20life%202&limit=20", ""},
      {"search_store", R"({"query":"","limit":-5})", Road::Either, "GET", "/api/store/search?q=&limit=-5", ""},
      {"browse_store", R"({"page":1,"limit":20,"filters":null})", Road::Either, "GET",
       "/api/store/browse?page=1&limit=20", ""},
      {"browse_store",
       R"({"page":1,"limit":20,"filters":{"tags":"rpg,indie","price_min":10.0,"price_max":59.99,"min_rating":4.5,)"
       R"("sort_by":"price_asc","only_discounted":true,"only_anticipated":true,"search":"  zelda ","x":1}})",
       Road::Either, "GET",
       "/api/store/browse?page=1&limit=20&tags=rpg%2Cindie&priceMin=10&priceMax=59.99&minRating=4.5"
       "&sortBy=price_asc&onlyDiscounted=true&onlyAnticipated=true&q=zelda",
       ""},
      {"browse_store", R"({"page":2,"limit":15,"filters":{"price_min":1e-7,"only_discounted":false,"search":" "}})",
       Road::Either, "GET", "/api/store/browse?page=2&limit=15&priceMin=0.0000001", ""},
      {"get_game_details", R"({"gameId":"abc-123"})", Road::Either, "GET", "/api/store/game/abc-123", ""},
      {"get_game_details", R"({"gameId":"a b/c"})", Road::Either, "GET", "/api/store/game/a%20b%2Fc", ""},
      {"get_game_summary", R"({"gameId":"abc-123"})", Road::Public, "GET", "/api/store/game/abc-123/summary", ""},
      {"get_dlc_details", R"({"dlcId":"d?x"})", Road::Either, "GET", "/api/store/dlc/d%3Fx", ""},
      {"get_game_dlcs", R"({"gameId":"g1"})", Road::Either, "GET", "/api/store/game/g1/dlcs", ""},
      {"get_game_friends", R"({"gameId":"g1"})", Road::SignedIn, "GET", "/api/store/game/g1/friends", ""},
      {"get_store_games_friends", R"({"gameIds":"g1,g2"})", Road::SignedIn, "GET",
       "/api/store/games/friends?gameIds=g1,g2", ""},
      {"get_store_games_friends", R"({"gameIds":"g1&x=y"})", Road::SignedIn, "GET",
       "/api/store/games/friends?gameIds=g1%26x%3Dy", ""},
      {"check_game_compatibility",
       R"({"body":{"cpu_model":"c","gpu_model":"g","ram_gb":16,"requirements":)" + kRequirements + "}}", Road::Public,
       "POST", "/api/store/compatibility/check",
       R"({"cpu_model":"c","gpu_model":"g","ram_gb":16,"os_name":null,"user_storage_type":null,)"
       R"("user_free_space_gb":null,"is_laptop":null,"game_id":null,"requirements":)" +
           kRequirements + "}"},
      {"get_my_review", R"({"gameId":"g1"})", Road::SignedIn, "GET", "/api/store/game/g1/my-review", ""},
      {"submit_review", R"({"gameId":"g1","payload":{"is_positive":true,"language_code":"en","x":1}})", Road::SignedIn,
       "POST", "/api/store/game/g1/review", R"({"body":null,"is_positive":true,"language_code":"en"})"},
      {"update_review", R"({"gameId":"g 1","payload":{"is_positive":false,"body":"ok","language_code":"fr"}})",
       Road::SignedIn, "PUT", "/api/store/game/g%201/review",
       R"({"body":"ok","is_positive":false,"language_code":"fr"})"},
      {"get_my_reactions", R"({"gameId":"g1"})", Road::SignedIn, "GET", "/api/store/game/g1/my-reactions", ""},
      {"react_to_review", R"({"reviewId":"r/1","payload":{"reaction_type":"anything"}})", Road::SignedIn, "POST",
       "/api/store/review/r%2F1/react", R"({"reaction_type":"anything"})"},
      {"get_all_tags", "{}", Road::Public, "GET", "/api/store/tags", ""},
      {"get_tags_with_counts", "{}", Road::Public, "GET", "/api/store/tags/counts", ""},
      {"add_tag_to_game", R"({"gameId":"g-1","tagName":"Open World"})", Road::SignedIn, "POST",
       "/api/store/game/g-1/tags", R"({"tag_name":"Open World"})"},
      {"remove_tag_from_game", R"({"gameId":"g-1","tagName":"Open World"})", Road::SignedIn, "DELETE",
       "/api/store/game/g-1/tags/Open%20World", ""},
      {"remove_tag_from_game", "{\"gameId\":\"g-1\",\"tagName\":\"R&D/2 \xC3\xA9\"}", Road::SignedIn, "DELETE",
       "/api/store/game/g-1/tags/R%26D%2F2%20%C3%A9", ""},
      {"is_wishlisted", R"({"id":"g-123"})", Road::SignedIn, "GET", "/api/store/wishlist/check/g-123", ""},
      {"add_to_wishlist", R"({"id":"g-123"})", Road::SignedIn, "POST", "/api/store/wishlist", R"({"id":"g-123"})"},
      {"remove_from_wishlist", R"({"id":"a b/c"})", Road::SignedIn, "DELETE", "/api/store/wishlist/a%20b%2Fc", ""},
      {"get_wishlist", "{}", Road::SignedIn, "GET", "/api/store/wishlist", ""},
      {"get_cart", "{}", Road::SignedIn, "GET", "/api/store/cart", ""},
      {"add_to_cart", R"({"id":"abc"})", Road::SignedIn, "POST", "/api/store/cart", R"({"id":"abc"})"},
      {"add_to_cart_used", R"({"id":"abc"})", Road::SignedIn, "POST", "/api/store/cart/used", R"({"id":"abc"})"},
      {"remove_from_cart", R"({"cartItemId":"42"})", Road::SignedIn, "DELETE", "/api/store/cart/42", ""},
      {"clear_cart", "{}", Road::SignedIn, "DELETE", "/api/store/cart/all", ""},
      {"get_dlc_suggestions", "{}", Road::SignedIn, "GET", "/api/store/cart/dlc-suggestions", ""},
  };
  return all;
}

TEST_F(StoreCommands, EveryCommandSendsItsPathQueryAndBodyOnItsRoad) {
  harness->auth->backend().set_diagnostics_session(std::string_view(kSession));
  for (bool signed_in : {true, false}) {
    if (signed_in)
      sign_in();
    else
      sign_out();
    for (const Exchange& e : exchanges()) {
      server.clear_log();
      call(e.command, e.payload);
      const std::string what = e.command + " " + e.payload + (signed_in ? " signed in" : " signed out");
      if (!signed_in && e.road == Road::SignedIn) {
        EXPECT_EQ(server.request_count(), 0u) << what;
        continue;
      }
      ASSERT_EQ(server.request_count(), 1u) << what;
      const RecordedRequest req = server.requests().at(0);
      EXPECT_EQ(req.method, e.method) << what;
      EXPECT_EQ(req.target, e.target) << what;
      EXPECT_EQ(req.body, e.body) << what;
      const bool carries_token = signed_in && e.road != Road::Public;
      EXPECT_EQ(req.header("authorization"),
                carries_token ? std::optional<std::string>("Bearer access-1") : std::nullopt)
          << what;
      EXPECT_EQ(req.has_header("accept-language"), carries_token) << what;
      EXPECT_EQ(req.header("x-posthog-session-id"), kSession) << what;
      if (!e.body.empty()) {
        EXPECT_EQ(req.header("content-type"), "application/json") << what;
      }
    }
  }
  // Without a diagnostics session neither road sends the header.
  harness->auth->backend().set_diagnostics_session(std::nullopt);
  for (bool signed_in : {true, false}) {
    if (signed_in)
      sign_in();
    else
      sign_out();
    server.clear_log();
    call("get_store_home");
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_FALSE(server.requests().at(0).has_header("x-posthog-session-id"));
  }
}

TEST_F(StoreCommands, SignedInOnlyCommandsFailWithoutASessionAndSendNothing) {
  sign_out();
  for (const Exchange& e : exchanges()) {
    if (e.road != Road::SignedIn) continue;
    server.clear_log();
    auto r = call(e.command, e.payload);
    EXPECT_FALSE(r.ok) << e.command;
    EXPECT_EQ(r.json, rejected("User not authenticated")) << e.command;
    EXPECT_EQ(server.request_count(), 0u) << e.command;
  }
}

TEST_F(StoreCommands, ArgumentsAndIdsAreRefusedBeforeAnyRequest) {
  struct Case {
    std::string command, payload, error;
  };
  const Case cases[] = {
      {"remove_from_cart", R"({"cartItemId":"all"})", "Invalid identifier for the request path"},
      {"remove_from_cart", R"({"cartItemId":""})", "Invalid identifier for the request path"},
      {"get_game_details", R"({"gameId":""})", "Invalid identifier for the request path"},
      {"get_dlc_details", R"({"dlcId":""})", "Invalid identifier for the request path"},
      {"remove_tag_from_game", R"({"gameId":"g","tagName":""})", "Invalid identifier for the request path"},
      {"get_store_collection", R"({"slug":""})", "Invalid identifier for the request path"},
      {"get_game_details", "{}", "command get_game_details missing required key gameId"},
      {"get_dlc_details", R"({"dlcId":7})", "invalid args `dlcId` for command `get_dlc_details`: "},
      {"get_upcoming_releases", R"({"limit":2.5})", "invalid args `limit` for command `get_upcoming_releases`: "},
      {"search_store", R"({"query":"q","limit":2147483648})", "invalid args `limit` for command `search_store`: "},
      {"check_game_compatibility", R"({"body":{"cpu_model":"c","gpu_model":"g","ram_gb":16}})",
       "invalid args `body` for command `check_game_compatibility`: missing field `requirements`"},
      {"check_game_compatibility",
       R"({"body":{"cpu_model":"c","gpu_model":"g","ram_gb":15.5,"requirements":)" + kRequirements + "}}",
       "invalid args `body` for command `check_game_compatibility`: "},
      {"submit_review", R"({"gameId":"g","payload":{"is_positive":true}})",
       "invalid args `payload` for command `submit_review`: missing field `language_code`"},
      {"update_review", R"({"gameId":"g","payload":{"language_code":"en"}})",
       "invalid args `payload` for command `update_review`: missing field `is_positive`"},
  };
  for (const Case& c : cases) {
    server.clear_log();
    auto r = call(c.command, c.payload);
    EXPECT_FALSE(r.ok) << c.payload;
    EXPECT_EQ(r.json.rfind("\"" + c.error, 0), 0u) << c.payload << " -> " << r.json;
    EXPECT_EQ(server.request_count(), 0u) << c.payload;
  }
}

TEST_F(StoreCommands, AnswersReachThePageInTheirOwnForms) {
  struct Case {
    std::string command, payload, method, path, answer, page;
  };
  const Case cases[] = {
      {"get_game_summary", R"({"gameId":"g"})", "GET", "/api/store/game/g/summary",
       R"({"main_image":"m","extra":{"a":1},"title":"T","id":"g"})", R"({"id":"g","title":"T","main_image":"m"})"},
      {"submit_review", R"({"gameId":"g","payload":{"is_positive":true,"language_code":"en"}})", "POST",
       "/api/store/game/g/review", R"({"review":{"id":"r9","body":"x"},"ok":true})", R"({"id":"r9"})"},
      {"get_my_review", R"({"gameId":"g"})", "GET", "/api/store/game/g/my-review", R"({"owned":false,"review":null})",
       R"({"owned":false,"review":null})"},
      {"is_wishlisted", R"({"id":"g"})", "GET", "/api/store/wishlist/check/g", R"({"wishlisted":true})", "true"},
      {"is_wishlisted", R"({"id":"g"})", "GET", "/api/store/wishlist/check/g", R"({"wishlisted":false})", "false"},
      {"add_to_wishlist", R"({"id":"g"})", "POST", "/api/store/wishlist", "", "null"},
      {"add_to_wishlist", R"({"id":"g"})", "POST", "/api/store/wishlist", R"({"anything":[1]})", "null"},
      {"add_to_cart", R"({"id":"g"})", "POST", "/api/store/cart", "", "null"},
      {"remove_from_cart", R"({"cartItemId":"42"})", "DELETE", "/api/store/cart/42", R"({"status":"ok","n":1})",
       R"({"status":"ok"})"},
      {"get_cart", "{}", "GET", "/api/store/cart", "[]", "[]"},
      {"get_my_reactions", R"({"gameId":"g"})", "GET", "/api/store/game/g/my-reactions", " [] ", "[]"},
      {"get_all_tags", "{}", "GET", "/api/store/tags", R"(["rpg","indie"])", R"(["rpg","indie"])"},
      {"get_tags_with_counts", "{}", "GET", "/api/store/tags/counts", R"([{"count":0,"name":"rpg"}])",
       R"([{"name":"rpg","count":0}])"},
      {"react_to_review", R"({"reviewId":"r","payload":{"reaction_type":"FUNNY"}})", "POST",
       "/api/store/review/r/react", R"({"toggled":true})", R"({"toggled":true})"},
      {"get_store_games_friends", R"({"gameIds":"g1,g2"})", "GET", "/api/store/games/friends",
       R"({"g1":[{"id":"f","pseudo":"F","status":"online","hours_played":null}]})",
       R"({"g1":[{"id":"f","pseudo":"F","avatar_url":null,"status":"online","hours_played":null}]})"},
      {"get_store_home", "{}", "GET", "/api/store/home", R"({"B":[],"A":[]})", R"({"A":[],"B":[]})"},
  };
  for (const Case& c : cases) {
    server.set_handler([&](const RecordedRequest& req) {
      if (req.method == c.method && req.path() == c.path) return FakeReply::json(200, c.answer);
      return FakeReply::json(404, "unexpected");
    });
    auto r = call(c.command, c.payload);
    EXPECT_TRUE(r.ok) << c.command << " " << r.json;
    EXPECT_EQ(r.json, c.page) << c.command;
  }
}

TEST_F(StoreCommands, FailuresCarryTheExactTextsAndEvents) {
  struct Case {
    std::string command, payload;
    unsigned status;
    std::string body, error, event;  // event: the "api-error" payload, or empty for none
  };
  const Case cases[] = {
      {"get_store_home", "{}", 200, "", "Failed to parse JSON response: invalid type: null, expected a map",
       R"({"kind":"parse","method":"GET","path":"/store/home")"},
      {"is_wishlisted", R"({"id":"g"})", 200, "{}", "Failed to parse JSON response: missing field `wishlisted`",
       R"({"kind":"parse","method":"GET","path":"/store/wishlist/check/g")"},
      {"add_to_cart", R"({"id":"g"})", 200, "ok",
       "Failed to parse JSON response: ", R"({"kind":"parse","method":"POST","path":"/store/cart")"},
      {"get_dlc_details", R"({"dlcId":"d"})", 404, "gone", "API error 404 Not Found: gone", ""},
      {"get_store_games_friends", R"({"gameIds":"g1,g2"})", 500, "down", "API error 500 Internal Server Error: down",
       R"({"kind":"server","method":"GET","path":"/store/games/friends")"},
  };
  for (const Case& c : cases) {
    delivered_before = harness->windows.delivered().size();
    server.set_default(FakeReply::json(c.status, c.body));
    auto r = call(c.command, c.payload);
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.json.rfind("\"" + c.error, 0), 0u) << c.command << " -> " << r.json;
    const auto events = events_named("api-error");
    if (c.event.empty()) {
      EXPECT_TRUE(events.empty()) << c.command;
    } else {
      ASSERT_EQ(events.size(), 1u) << c.command;
      EXPECT_EQ(events[0].rfind(c.event, 0), 0u) << events[0];
    }
  }
}

TEST_F(StoreCommands, APublic401LeavesTheSessionAlone) {
  for (const char* command : {"get_game_summary", "get_all_tags"}) {
    sign_in();
    delivered_before = harness->windows.delivered().size();
    server.set_default(FakeReply::json(401, "who"));
    server.clear_log();
    auto r = call(command, R"({"gameId":"g"})");
    EXPECT_EQ(r.json, rejected("API error 401 Unauthorized: who")) << command;
    EXPECT_EQ(server.request_count(), 1u) << command;  // no refresh, no resend
    EXPECT_TRUE(events_named("auth-session-lost").empty()) << command;
    // The session still serves signed-in reads.
    server.set_default(FakeReply::json(200, "[]"));
    EXPECT_EQ(call("get_cart").json, "[]");
  }
  // Signed out, a token-optional read answered 401 is only that failure.
  sign_out();
  delivered_before = harness->windows.delivered().size();
  server.set_default(FakeReply::json(401, "no"));
  server.clear_log();
  EXPECT_EQ(call("get_store_home").json, rejected("API error 401 Unauthorized: no"));
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_TRUE(events_named("auth-session-lost").empty());
}

TEST_F(StoreCommands, A401ThatARefreshDoesNotCureEndsTheSessionWithoutAPublicRetry) {
  struct Case {
    const char* command;
    // A session made at the call's start counts as just refreshed, so the
    // forced refresh hands its token back and the request is sent again; an
    // older one asks the sign-in service, whose refusal leaves no token.
    std::int64_t session_made;
    std::size_t signed_in_sends;
  };
  const Case cases[] = {
      {"get_store_home", kNow, 2},
      {"get_game_details", kNow - 10, 1},
  };
  for (const Case& c : cases) {
    harness->auth->refresh_gate().settle();
    harness->sign_in(pq::testing::AssembledApp::live_session("u1", c.session_made));
    delivered_before = harness->windows.delivered().size();
    server.set_handler([&](const RecordedRequest& req) {
      if (req.path().find("/oauth2/token") != std::string::npos)
        return FakeReply::json(400, R"({"error":"invalid_grant"})");
      return FakeReply::json(401, "expired");
    });
    server.clear_log();
    auto r = call(c.command, R"({"gameId":"g"})");
    EXPECT_EQ(r.json, rejected("API error 401 Unauthorized: expired")) << c.command;
    const auto sent = api_requests();
    ASSERT_EQ(sent.size(), c.signed_in_sends) << c.command;
    for (const auto& req : sent) EXPECT_TRUE(req.has_header("authorization")) << c.command;
    const auto lost = events_named("auth-session-lost");
    ASSERT_FALSE(lost.empty()) << c.command;
    EXPECT_EQ(lost.back(), R"({"reason":"unauthorized"})") << c.command;
    // Later calls take the public road.
    server.set_handler(nullptr);
    server.set_default(FakeReply::json(200, "{}"));
    server.clear_log();
    call("get_store_home");
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_FALSE(server.requests().at(0).has_header("authorization"));
  }
}

}  // namespace
}  // namespace pq
