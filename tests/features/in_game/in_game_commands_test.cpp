// The in-game store and device commands called the way the web interface
// calls them, on the assembled application, against a fake backend on
// loopback; and the performance-data preference the play sessions borrow.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "api/in_flight.hpp"
#include "in_game/hardware.hpp"
#include "support/signing_app.hpp"

namespace pq {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::RecordedRequest;

// The store as the backend may send it, with the optional members left out; the text below it is
// the same store as the page gets it.
const std::string kCatalogue =
    R"({"soft_currency":{"name":"Gems","balance":40},"categories":[],"items":[],"packs":[],"tiers":[]})";
// What the page receives for kCatalogue: each missing optional is filled in as null, logo_url
// inside the currency included, except enabled, which defaults to true.
const std::string kCatalogueOut =
    R"({"soft_currency":{"name":"Gems","logo_url":null,"balance":40},"categories":[],"items":[],"featured":null,)"
    R"("packs":[],"tiers":[],"pass":null,"active_sub":null,"game_title":null,"enabled":true,"layout":null})";
const std::string kBuy = R"({"purchase_id":"p1","balance":12})";
const std::string kBuyOut =
    R"({"purchase_id":"p1","balance":12,"soft_amount":null,"item_id":null,"featured_id":null,"pass_id":null})";

struct InGameCommands : testing::SigningAppTest {
  // Starts a command and returns without waiting for it, so a test can have several calls open at
  // once. The Origin header names the app's own page as the caller.
  std::future<fw::InvokeResponse> call_later(const std::string& command, const std::string& payload) {
    return harness->windows.invoke_later("main", command, payload, {{"Origin", "app://localhost"}});
  }
  // Keeps the window's loop running until the answer is there, since this thread is the one that
  // pumps it. get() empties the future, so each answer can be waited for only once.
  fw::InvokeResponse wait(std::future<fw::InvokeResponse>& answer) {
    EXPECT_TRUE(harness->windows.pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 10s));
    return answer.get();
  }
  // Keeps only requests below /api/, so that the counts in the tests aren't disturbed by other
  // traffic to the same server. The result is a copy of the log at this moment and doesn't grow
  // with later requests.
  std::vector<RecordedRequest> api_requests() const {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : server.requests())
      if (r.path().rfind("/api/", 0) == 0) out.push_back(r);
    return out;
  }
};

// Every command's method, path, body and answer.
TEST_F(InGameCommands, SendsEachRequestAndAnswersTheDecodedRecord) {
  // The answer for a device of which only four fields were sent: the rest are written as null, not
  // dropped.
  const std::string hardware_out =
      R"({"id":"h","device_id":"d","device_name":null,"cpu_model":"c","gpu_model":null,"ram_gb":16,)"
      R"("storage_type":null,"os_name":null,"is_laptop":null,"cpu_score":null,"gpu_score":null,)"
      R"("hardware_updated_at":null})";
  // Bodies have sorted keys. A purchase drops its id when it is null or absent, but the hardware
  // body writes its missing fields as null. The cart's answer is thrown away, so an object, an
  // array and an empty body all give null. For performance data, null or a blank body means there
  // is none, which is not an error. In the device id each byte outside letters, digits and -._~ is
  // escaped, so é becomes %C3%A9 and a space %20.
  struct Case {
    std::string command, payload;
    std::string method, target, body;  // what reached the backend
    std::string answer, answered;      // what it said, what the page got
  } cases[] = {
      {"get_in_game_store", R"({"gameId":"g/1"})", "GET", "/api/store/game/g%2F1/in-game", "", kCatalogue,
       kCatalogueOut},
      {"get_in_game_history", R"({"gameId":"g1"})", "GET", "/api/store/game/g1/in-game/history", "", " [] ", "[]"},
      {"buy_in_game_soft", R"({"gameId":"g1","kind":"pass"})", "POST", "/api/store/game/g1/in-game/buy",
       R"({"kind":"pass"})", kBuy, kBuyOut},
      {"buy_in_game_soft", R"({"gameId":"g1","kind":"featured","id":null})", "POST", "/api/store/game/g1/in-game/buy",
       R"({"kind":"featured"})", kBuy, kBuyOut},
      {"buy_in_game_soft", R"({"gameId":"g1","kind":"item","id":"i 1"})", "POST", "/api/store/game/g1/in-game/buy",
       R"({"id":"i 1","kind":"item"})", kBuy, kBuyOut},
      {"subscribe_in_game_membership", R"({"gameId":"g1","tierId":"gold"})", "POST",
       "/api/store/game/g1/in-game/subscribe", R"({"tier_id":"gold"})", R"({"mode":"changed"})",
       R"({"mode":"changed","client_secret":null,"customer_session_client_secret":null,"subscription_id":null,)"
       R"("catalog":null})"},
      {"set_in_game_membership", R"({"gameId":"g1","tierId":"gold"})", "PUT", "/api/store/game/g1/in-game/membership",
       R"({"tier_id":"gold"})", kCatalogue, kCatalogueOut},
      {"cancel_in_game_membership", R"({"gameId":"g1"})", "DELETE", "/api/store/game/g1/in-game/membership", "",
       kCatalogue, kCatalogueOut},
      {"add_in_game_pack_to_cart", R"({"packId":"p1"})", "POST", "/api/store/cart/in-game-pack", R"({"pack_id":"p1"})",
       R"({"cart":[1]})", "null"},
      {"add_in_game_pack_to_cart", R"({"packId":"p1"})", "POST", "/api/store/cart/in-game-pack", R"({"pack_id":"p1"})",
       "", "null"},
      {"add_in_game_pack_to_cart", R"({"packId":"p1"})", "POST", "/api/store/cart/in-game-pack", R"({"pack_id":"p1"})",
       "[1]", "null"},
      {"get_user_devices", "{}", "GET", "/api/wallet/devices", "", "{}", R"({"devices":null})"},
      {"upsert_device_hardware", R"({"body":{"device_id":"d","cpu_model":"c","gpu_model":"","ram_gb":16}})", "PUT",
       "/api/wallet/devices/me/hardware",
       R"({"cpu_model":"c","device_id":"d","gpu_model":"","is_laptop":null,"os_name":null,"ram_gb":16,)"
       R"("storage_type":null})",
       R"({"id":"h","device_id":"d","cpu_model":"c","ram_gb":16})", hardware_out},
      // The game id is one path segment, the device id a query value.
      {"get_device_game_performance", R"({"gameId":"g/1","deviceId":"d 1/é?%"})", "GET",
       "/api/wallet/devices/me/games/g%2F1/performance?device_id=d%201%2F%C3%A9%3F%25", "",
       R"({"user_device_id":"u","game_id":"g/1","avg_fps":59,"sample_count":3,"updated_at":"t"})",
       R"({"user_device_id":"u","game_id":"g/1","avg_fps":59.0,"sample_count":3,"updated_at":"t"})"},
      {"get_device_game_performance", R"({"gameId":"g1","deviceId":""})", "GET",
       "/api/wallet/devices/me/games/g1/performance?device_id=", "", "null", "null"},
      {"get_device_game_performance", R"({"gameId":"g1","deviceId":"a-b.c_d~"})", "GET",
       "/api/wallet/devices/me/games/g1/performance?device_id=a-b.c_d~", "", "  ", "null"},
  };
  // A membership change reads the store first (the tier it names is free).
  server.route(
      "GET", "/api/store/game/g1/in-game",
      FakeReply::json(200, R"({"soft_currency":{"name":"Gems","balance":40},"categories":[],"items":[],)"
                           R"("packs":[],"tiers":[{"id":"gold","name":"Gold","pricePerMonth":0,"perks":[]}]})"));
  for (const Case& c : cases) {
    // The default answers whatever has no route of its own. Only the store of g1 is routed above,
    // so the first row, which asks for g/1, still gets its answer from here.
    server.set_default(FakeReply::json(200, c.answer));
    // Cleared before each call, so the count below belongs to this row alone.
    server.clear_log();
    auto r = call(c.command, c.payload);
    EXPECT_TRUE(r.ok) << c.command << " " << r.json;
    EXPECT_EQ(r.json, c.answered) << c.command << " " << c.payload;
    auto sent = api_requests();
    // These two commands may read the store besides making their change, and the row describes
    // only the change. The filter is limited to them, so an extra read by another command would
    // still fail the count.
    if (c.command == "set_in_game_membership" || c.command == "cancel_in_game_membership")
      std::erase_if(sent, [](const RecordedRequest& q) { return q.method == "GET"; });
    // An ASSERT, because the lines below index the first request.
    ASSERT_EQ(sent.size(), 1u) << c.command;
    EXPECT_EQ(sent[0].method, c.method) << c.command;
    // The target is compared in its escaped form with the query included, so a slash in an id that
    // split the path would show here.
    EXPECT_EQ(sent[0].target, c.target) << c.command;
    EXPECT_EQ(sent[0].body, c.body) << c.command;
    EXPECT_EQ(sent[0].header("authorization"), "Bearer access-1") << c.command;
  }
}

TEST_F(InGameCommands, FaultsAndArgumentErrors) {
  // The sent count tells the two kinds of failure apart: 0 means the arguments were refused before
  // anything left, 1 means the request went out and its answer couldn't be read. An empty
  // gpu_model is accepted, but a missing one isn't, and ram_gb refuses 16.0. Null is no answer for
  // a hardware update although it is one for performance data, and the cart command ignores its
  // answer's content but still requires it to be JSON.
  struct Case {
    std::string command, payload, answer;
    std::string error_start;  // the start of the rejection text
    std::size_t sent;
  } cases[] = {
      {"buy_in_game_soft", R"({"gameId":"g1","kind":"item","id":7})", "{}",
       R"("invalid args `id` for command `buy_in_game_soft`: )", 0},
      {"cancel_in_game_membership", R"({"gameId":"g1"})", "", R"("Failed to parse JSON response: )", 1},
      {"add_in_game_pack_to_cart", R"({"packId":"p1"})", "ok", R"("Failed to parse JSON response: )", 1},
      {"get_user_devices", "{}", "", R"("Failed to parse JSON response: )", 1},
      {"upsert_device_hardware", R"({"body":{"device_id":"d","cpu_model":"c","gpu_model":"g","ram_gb":16}})", "null",
       R"("Failed to parse JSON response: )", 1},
      {"upsert_device_hardware", R"({"body":{"device_id":"d","cpu_model":"c","gpu_model":"g","ram_gb":16.0}})", "{}",
       R"("invalid args `body` for command `upsert_device_hardware`: )", 0},
      {"upsert_device_hardware", R"({"body":{"device_id":"d","cpu_model":"c","ram_gb":1}})", "{}",
       R"("invalid args `body` for command `upsert_device_hardware`: missing field `gpu_model`)", 0},
      {"get_device_game_performance", R"({"gameId":"g1","deviceId":"d"})",
       R"({"user_device_id":"u","game_id":"g","avg_fps":1,"updated_at":"t"})", R"("Failed to parse JSON response: )",
       1},
  };
  for (const Case& c : cases) {
    server.set_default(FakeReply::json(200, c.answer));
    server.clear_log();
    auto r = call(c.command, c.payload);
    EXPECT_FALSE(r.ok) << c.command;
    // Only the start is compared, because the JSON reader's own wording follows. The rejection is
    // itself a JSON string, which is why each expected start has an opening quote.
    EXPECT_EQ(r.json.rfind(c.error_start, 0), 0u) << c.command << " " << r.json;
    EXPECT_EQ(api_requests().size(), c.sent) << c.command;
  }
}

// Shared by the two session tests below. Each payload has to be valid for its command, or the call
// would fail on its arguments before the session is looked at. A new command that needs a
// signed-in user belongs in this list.
const char* const kSignedInCalls[][2] = {
    {"get_in_game_store", R"({"gameId":"g"})"},
    {"get_in_game_history", R"({"gameId":"g"})"},
    {"buy_in_game_soft", R"({"gameId":"g","kind":"pass"})"},
    {"subscribe_in_game_membership", R"({"gameId":"g","tierId":"t"})"},
    {"set_in_game_membership", R"({"gameId":"g","tierId":"t"})"},
    {"cancel_in_game_membership", R"({"gameId":"g"})"},
    {"add_in_game_pack_to_cart", R"({"packId":"p"})"},
    {"get_user_devices", "{}"},
    {"upsert_device_hardware", R"({"body":{"device_id":"d","cpu_model":"","gpu_model":"","ram_gb":0}})"},
    {"get_device_game_performance", R"({"gameId":"g","deviceId":"d"})"},
};

TEST_F(InGameCommands, NobodySignedInSendsNothing) {
  sign_out();
  // The backend would answer with success, so a call that did get through would not end in the
  // expected rejection.
  server.set_default(FakeReply::json(200, "{}"));
  for (const auto& [command, payload] : kSignedInCalls) {
    server.clear_log();
    EXPECT_EQ(call(command, payload).json, rejected("User not authenticated")) << command;
    // The error text alone wouldn't prove it: the request must not have been sent at all.
    EXPECT_TRUE(api_requests().empty()) << command;
  }
}

// A 401 is answered by one forced refresh and one resend of the same
// request; a second 401 ends the session.
TEST_F(InGameCommands, A401IsResentOnceWithTheSameBody) {
  for (const auto& [command, payload] : kSignedInCalls) {
    // Each pass ends with the session lost, so every command needs a new sign-in; without it the
    // second command would send nothing.
    sign_in("u1");
    // The default answer is 401 for the first try and for the resend alike, which is what drives
    // the call to its final error.
    server.set_default(FakeReply::json(401, "expired"));
    server.clear_log();
    auto r = call(command, payload);
    // After the second 401 the page gets the backend's status and body, not the text for a missing
    // session; that one appears only on the next call.
    EXPECT_EQ(r.json, rejected("API error 401 Unauthorized: expired")) << command;
    const auto sent = api_requests();
    // Exactly two: one would mean no resend, three an open-ended retry. The log may also hold the
    // refresh itself, which api_requests leaves out if it lies outside /api/.
    ASSERT_EQ(sent.size(), 2u) << command;
    EXPECT_EQ(sent[0].method, sent[1].method) << command;
    EXPECT_EQ(sent[0].target, sent[1].target) << command;
    EXPECT_EQ(sent[0].body, sent[1].body) << command;
    EXPECT_EQ(call(command, payload).json, rejected("User not authenticated")) << command;  // the session is lost
  }
}

// A double click buys once: the second call shares the first one's answer.
TEST_F(InGameCommands, TwoQuickPurchasesOfOneItemMakeOneRequest) {
  // The delay holds the first purchase open long enough for the other calls to arrive while it is
  // still running.
  server.set_default(FakeReply::json(200, kBuy).after(1500ms));
  const std::string buy = R"({"gameId":"g1","kind":"item","id":"i1"})";
  auto first = call_later("buy_in_game_soft", buy);
  // The first request must have reached the server before the second call starts; otherwise the
  // test wouldn't show a call joining one already under way.
  ASSERT_TRUE(harness->windows.pump_until([&] { return api_requests().size() == 1u; }, 5s));
  // The guard counts calls still running, and one purchase is open at this point.
  EXPECT_EQ(harness->app->state<api::InFlightGuard>().size(), 1u);
  auto second = call_later("buy_in_game_soft", buy);
  // Another item of the same game is its own purchase.
  auto other = call_later("buy_in_game_soft", R"({"gameId":"g1","kind":"item","id":"i2"})");
  EXPECT_EQ(wait(first).json, kBuyOut);
  EXPECT_EQ(wait(second).json, kBuyOut);
  EXPECT_EQ(wait(other).json, kBuyOut);
  // Three calls but two requests: i1 was bought once for both of its callers, and i2 once.
  EXPECT_EQ(api_requests().size(), 2u);
  // The entry has to go when its call ends, or a later purchase of the same item would be taken
  // for a repeat.
  EXPECT_EQ(harness->app->state<api::InFlightGuard>().size(), 0u);

  // One membership change per game at a time: another tier waits its turn.
  server.set_default(FakeReply::json(200, R"({"mode":"free"})").after(1500ms));
  server.clear_log();
  auto gold = call_later("subscribe_in_game_membership", R"({"gameId":"g1","tierId":"gold"})");
  // As above, gold must be under way before silver is tried, so that it is certain which of the
  // two is refused.
  ASSERT_TRUE(harness->windows.pump_until([&] { return api_requests().size() == 1u; }, 5s));
  auto silver = call_later("subscribe_in_game_membership", R"({"gameId":"g1","tierId":"silver"})");
  // Silver is refused, not queued, and does not get gold's answer: unlike a repeated purchase it
  // asks for something else. It is waited for first, while gold's delayed answer is still on its
  // way.
  EXPECT_EQ(wait(silver).json, rejected("A membership change for this game is already being processed."));
  EXPECT_TRUE(wait(gold).ok);
  // Silver's refusal happened on this side; only gold reached the backend.
  EXPECT_EQ(api_requests().size(), 1u);
}

// The page's preference, read where the play sessions read it: true unless
// it is the boolean false.
TEST_F(InGameCommands, PerformanceDataIsSharedUnlessTurnedOff) {
  // Only an object whose sharePerformanceData is the boolean false turns sharing off. The text
  // "false", an array holding false, an object without the key and a missing preference all leave
  // it on.
  struct Case {
    const char* prefs;  // the "prefs" value written; null: the key removed
    bool shared;
  } cases[] = {
      {nullptr, true},
      {R"({"sharePerformanceData":"false"})", true},
      {R"({"sharePerformanceData":false})", false},
      {R"({"other":1})", true},
      {R"([false])", true},
      {R"({"sharePerformanceData":true})", true},
  };
  for (const Case& c : cases) {
    // The rows share one stored key, so this case has to remove it; writing nothing would leave
    // whatever value was there before.
    if (c.prefs == nullptr) {
      call("local_store_delete", R"({"store":"app-prefs.json","key":"prefs"})");
    } else {
      std::string value = c.prefs;
      std::string escaped;
      // The preference is JSON text carried inside a JSON string, so its quotes need a backslash:
      // {"other":1} is sent as {\"other\":1}. Only quotes are handled, so a new row must not
      // contain backslashes or control characters.
      for (char ch : value) escaped += ch == '"' ? std::string("\\\"") : std::string(1, ch);
      ASSERT_TRUE(
          call("local_store_set", R"({"store":"app-prefs.json","key":"prefs","valueJson":")" + escaped + "\"}").ok);
    }
    // Reads through the function the sessions use, not through a command, so the store's writer
    // and this reader have to agree on the file and the key.
    EXPECT_EQ(in_game::share_performance_data(*harness->app), c.shared) << (c.prefs ? c.prefs : "none");
  }
}

// This machine's figures answer the page from the window's thread.
TEST_F(InGameCommands, TheHardwareCommandsAnswerTheirRecords) {
  // These run on the real machine, whose figures can't be known here, so the check is only that
  // each command succeeds and answers with an object.
  for (const char* command :
       {"get_cpu_hardware_details", "get_primary_storage_info", "get_chassis_hint", "get_os_display_info"}) {
    auto r = call(command);
    EXPECT_TRUE(r.ok) << command;
    EXPECT_EQ(r.json.front(), '{') << command << " " << r.json;
  }
  auto chassis = call("get_chassis_hint");
  // Either source is valid, depending on whether this machine's firmware gives a usable chassis
  // type.
  EXPECT_TRUE(chassis.json.find(R"("source":"wmi_chassis")") != std::string::npos ||
              chassis.json.find(R"("source":"unknown")") != std::string::npos)
      << chassis.json;
}

}  // namespace
}  // namespace pq
