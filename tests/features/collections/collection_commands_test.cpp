// The collection commands called the way the web interface calls them, on the
// assembled application, against a fake backend on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/endpoint.hpp"
#include "api/send.hpp"
#include "app/config.hpp"
#include "app/run.hpp"
#include "app/services.hpp"
#include "app/setup.hpp"
#include "auth/auth_state.hpp"
#include "auth/session_cache.hpp"
#include "core/clock.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/headless_backend.hpp"
#include "fakes/memory_credential_store.hpp"
#include "platform/credential_store.hpp"
#include "program/commands.hpp"
#include "support/app_fixture.hpp"

namespace pq {
namespace {

using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;

constexpr std::int64_t kNow = 1'700'000'000;
const std::string kId = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
// The lower-case spelling of the owned_game_id in items_in below. The first test sends that UUID
// in upper case and expects this form in the request body, so the two literals must stay the same
// UUID.
const std::string kGameId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// A collection as the backend sends it (keys in its own order, optional keys
// left out) and as the web interface receives it (all nine, declared order).
std::string sent_collection(const std::string& name, int sort_order) {
  // created_at carries a +01:00 offset so that the answer shows the conversion to UTC: 10:30+01:00
  // comes back as 09:30Z. The absent rules and manual_items come back as null and an empty list.
  return R"({"game_count":3,"name":")" + name + R"(","kind":"smart","id":")" + kId + R"(","sort_order":)" +
         std::to_string(sort_order) +
         R"(,"created_at":"2024-05-01T10:30:00+01:00","updated_at":"2024-05-02T08:00:00Z"})";
}
std::string answered_collection(const std::string& name, int sort_order) {
  return R"({"id":")" + kId + R"(","name":")" + name + R"(","kind":"smart","sort_order":)" +
         std::to_string(sort_order) +
         R"(,"rules":null,"manual_items":[],"game_count":3,"created_at":"2024-05-01T09:30:00Z",)"
         R"("updated_at":"2024-05-02T08:00:00Z"})";
}

// One assembled application per test.
struct CollectionCommands : ::testing::Test {
  // Members are destroyed in reverse order, so the clock, which the application is handed by
  // address, outlives it. Keep it above assembled.
  FakeClock clock{UtcTime{kNow, 0}};
  pq::testing::AssembledApp assembled;
  // A const member function can still change what a pointer member points to; api_error_events
  // relies on this to run the main loop although it is const.
  pq::testing::AssembledApp* harness = &assembled;
  // Initializers run in declaration order: this one reads harness, which reads assembled, so the
  // three must keep their order.
  FakeBackend& server = harness->backend;

  // The order matters: the options are filled before start() takes them, and the client limits and
  // the session go in after it, through the started application.
  void SetUp() override {
    pq::testing::AssembledApp::Options options;
    options.sign_in_origin = server.origin();
    options.clock = &clock;
    harness->start(std::move(options));
    api::ClientLimits limits;
    limits.connect_timeout = std::chrono::milliseconds(2000);
    limits.low_speed_time = std::chrono::seconds(1);
    harness->auth->backend().client().set_limits(limits);
    sign_in();
  }

  // A session whose access token is good for another hour.
  void sign_in() { harness->sign_in(pq::testing::AssembledApp::live_session("u1", kNow)); }
  // Returns the api-error payloads delivered since the application started. Nothing is cleared
  // between calls, so a test has to compare with a count taken earlier.
  std::vector<std::string> api_error_events() const {
    harness->loop.run_pending();  // events reach the page through the main loop
    std::vector<std::string> seen;
    for (const auto& d : harness->windows.delivered())
      if (d.event == "api-error") seen.push_back(d.payload_json);
    return seen;
  }

  // Runs one command and hands back its response. Its json is JSON text for failures as well, so
  // an expected error message is compared with its quotes and escapes.
  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}") {
    return harness->call(command, body, std::chrono::seconds(10));
  }
};

// Every case gets the same backend record back, whatever was sent. The answer "Mine" with sort
// order 2, even for a payload named "New", shows that the page receives the backend's record and
// not an echo of its own arguments.
TEST_F(CollectionCommands, EachCommandSendsItsRequestAndAnswersTheDecodedRecord) {
  // The first item has an upper-case UUID, an unknown key note and no external_game_id. items_out
  // expects the UUID in lower case, note dropped, and both id keys present, null where the page
  // gave nothing.
  const std::string items_in =
      R"([{"owned_game_id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","role":"include","note":"x"},)"
      R"({"external_game_id":null,"role":"exclude"}])";
  const std::string items_out =
      R"([{"external_game_id":null,"owned_game_id":")" + kGameId +
      R"(","role":"include"},{"external_game_id":null,"owned_game_id":null,"role":"exclude"}])";
  // The hours condition has no max, which goes out as null, and the second condition is itself a
  // group, so nested decoding is covered. The keys go out in alphabetical order at each level.
  const std::string rules_in =
      R"({"logic":"and","conditions":[{"type":"hours","op":"gte","min":1},{"logic":"or","conditions":[]}]})";
  const std::string rules_out =
      R"({"conditions":[{"max":null,"min":1,"op":"gte","type":"hours"},{"conditions":[],"logic":"or"}],"logic":"and"})";
  const std::string base = "/api/library/collections";
  struct Case {
    std::string command, payload;
    std::string method, target, body;  // what reached the backend
  };
  // What happens to an argument that is absent or null depends on the command: create leaves rules
  // out but sends sort_order as null, while update sends all four fields, null where not given. A
  // kind may also come as a one-key map, {"smart":null}. Names pass untouched, be it empty or " A
  // " with its spaces. In an id, the slash and the question mark are escaped; the dots are escaped
  // in ".." but kept in "../x?y".
  const Case cases[] = {
      {"create_library_collection", R"({"name":"Mine","kind":"manual","manualItems":[]})", "POST", base,
       R"({"kind":"manual","manual_items":[],"name":"Mine","sort_order":null})"},
      {"create_library_collection",
       R"({"name":"","kind":{"smart":null},"rules":null,"manualItems":[],"sortOrder":null})", "POST", base,
       R"({"kind":"smart","manual_items":[],"name":"","sort_order":null})"},
      {"create_library_collection",
       R"({"name":" A ","kind":"hybrid","rules":)" + rules_in + R"(,"manualItems":)" + items_in + R"(,"sortOrder":-4})",
       "POST", base,
       R"({"kind":"hybrid","manual_items":)" + items_out + R"(,"name":" A ","rules":)" + rules_out +
           R"(,"sort_order":-4})"},
      {"update_library_collection", R"({"collectionId":")" + kId + R"("})", "PATCH", base + "/" + kId,
       R"({"kind":null,"name":null,"rules":null,"sort_order":null})"},
      {"update_library_collection", R"({"collectionId":"c1","name":null,"kind":null,"rules":null,"sortOrder":null})",
       "PATCH", base + "/c1", R"({"kind":null,"name":null,"rules":null,"sort_order":null})"},
      {"update_library_collection",
       R"({"collectionId":"c1","name":"New","kind":"hybrid","rules":)" + rules_in + R"(,"sortOrder":7})", "PATCH",
       base + "/c1", R"({"kind":"hybrid","name":"New","rules":)" + rules_out + R"(,"sort_order":7})"},
      {"set_collection_items", R"({"collectionId":"c1","manualItems":[]})", "PUT", base + "/c1/items",
       R"({"manual_items":[]})"},
      {"set_collection_items", R"({"collectionId":"c1","manualItems":)" + items_in + "}", "PUT", base + "/c1/items",
       R"({"manual_items":)" + items_out + "}"},
      // The id is one path segment, whatever it holds.
      {"set_collection_items", R"({"collectionId":"../x?y","manualItems":[]})", "PUT", base + "/..%2Fx%3Fy/items",
       R"({"manual_items":[]})"},
      {"update_library_collection", R"({"collectionId":".."})", "PATCH", base + "/%2E%2E",
       R"({"kind":null,"name":null,"rules":null,"sort_order":null})"},
  };
  server.set_handler([&](const RecordedRequest&) { return FakeReply::json(200, sent_collection("Mine", 2)); });
  for (const Case& c : cases) {
    // The count of one and at(0) below must refer to this case alone.
    server.clear_log();
    auto r = call(c.command, c.payload);
    EXPECT_TRUE(r.ok) << c.payload << " " << r.json;
    EXPECT_EQ(r.json, answered_collection("Mine", 2)) << c.payload;
    ASSERT_EQ(server.request_count(), 1u) << c.payload;
    const RecordedRequest req = server.requests().at(0);
    EXPECT_EQ(req.method, c.method) << c.payload;
    EXPECT_EQ(req.target, c.target) << c.payload;
    EXPECT_EQ(req.body, c.body) << c.payload;
    EXPECT_EQ(req.header("authorization"), "Bearer access-1");
    EXPECT_EQ(req.header("content-type"), "application/json");
  }
}

TEST_F(CollectionCommands, ListPreviewAndDeleteAnswerTheirOwnForms) {
  // B with sort order 9 stands before A with 1, so the expected answer holds only if the backend's
  // order is kept; sorting by name or by sort_order would swap them.
  server.route("GET", "/api/library/collections",
               FakeReply::json(200, "[" + sent_collection("B", 9) + "," + sent_collection("A", 1) + "]"));
  auto list = call("get_library_collections");
  EXPECT_EQ(list.json, "[" + answered_collection("B", 9) + "," + answered_collection("A", 1) + "]");
  EXPECT_EQ(server.requests().at(0).body, "");

  server.route("GET", "/api/library/collections", FakeReply::json(200, " [] "));
  EXPECT_EQ(call("get_library_collections").json, "[]");

  server.route("POST", "/api/library/collections/preview", FakeReply::json(200, R"({"sample":[],"count":0})"));
  server.clear_log();
  auto preview =
      call("preview_library_collection", R"({"kind":"smart","rules":{"logic":"or","conditions":[]},"manualItems":[]})");
  EXPECT_TRUE(preview.ok);
  EXPECT_EQ(preview.json, R"({"count":0,"sample":[]})");
  // As with create, rules stand in the body only when given; preview sends no name or sort_order.
  EXPECT_EQ(server.requests().at(0).body,
            R"({"kind":"smart","manual_items":[],"rules":{"conditions":[],"logic":"or"}})");
  server.clear_log();
  EXPECT_TRUE(call("preview_library_collection", R"({"kind":"manual","manualItems":[]})").ok);
  EXPECT_EQ(server.requests().at(0).body, R"({"kind":"manual","manual_items":[]})");

  // Whatever JSON the backend answers a delete with, the page gets null.
  for (const char* body : {"", "{}", R"({"deleted":true})", "[1]"}) {
    server.route("DELETE", "/api/library/collections/c9", FakeReply::json(200, body));
    server.clear_log();
    auto r = call("delete_library_collection", R"({"collectionId":"c9"})");
    EXPECT_TRUE(r.ok) << body;
    EXPECT_EQ(r.json, "null") << body;
    EXPECT_EQ(server.requests().at(0).method, "DELETE");
    EXPECT_EQ(server.requests().at(0).body, "");
  }
  // The body is parsed although the page would only get null, so a 200 with plain text fails the
  // command.
  server.route("DELETE", "/api/library/collections/c9", FakeReply::text(200, "gone"));
  auto bad = call("delete_library_collection", R"({"collectionId":"c9"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.json.rfind(R"("Failed to parse JSON response: )", 0), 0u) << bad.json;
}

TEST_F(CollectionCommands, ArgumentErrorsRejectTheCallBeforeAnyRequest) {
  const std::string kinds = "expected one of `smart`, `manual`, `hybrid`";
  struct Case {
    std::string command, payload, error;
  };
  // Some cases pin a boundary. Kinds are matched with regard to case. One bad item fails the whole
  // list though the item before it is valid. With logic and conditions both of the wrong type, the
  // message is the one for conditions. 2147483648 is one more than the largest 32-bit signed
  // integer. 1.0 is refused for sortOrder although its value is whole. A rule condition that fits
  // no form gives one general message without saying which field was at fault.
  const Case cases[] = {
      {"create_library_collection", R"({"name":"N","kind":"smart"})",
       "command create_library_collection missing required key manualItems"},
      {"create_library_collection", R"({"kind":"smart","manualItems":[]})",
       "command create_library_collection missing required key name"},
      {"create_library_collection", R"({"name":"N","kind":"Smart","manualItems":[]})",
       "invalid args `kind` for command `create_library_collection`: unknown variant `Smart`, " + kinds},
      {"preview_library_collection", R"({"kind":"SMART","manualItems":[]})",
       "invalid args `kind` for command `preview_library_collection`: unknown variant `SMART`, " + kinds},
      {"update_library_collection", R"({"collectionId":"c1","kind":"smarts"})",
       "invalid args `kind` for command `update_library_collection`: unknown variant `smarts`, " + kinds},
      {"preview_library_collection", R"({"kind":7,"manualItems":[]})",
       "invalid args `kind` for command `preview_library_collection`: invalid type: integer `7`, expected string or "
       "map"},
      {"create_library_collection", R"({"name":"N","kind":"manual","manualItems":[{"role":"inc"}]})",
       "invalid args `manualItems` for command `create_library_collection`: unknown variant `inc`, expected "
       "`include` or `exclude`"},
      {"set_collection_items", R"({"collectionId":"c1","manualItems":[{"role":"include"},5]})",
       "invalid args `manualItems` for command `set_collection_items`: invalid type: integer `5`, expected struct "
       "CollectionManualItem"},
      {"set_collection_items", R"({"collectionId":"c1","manualItems":[{"owned_game_id":"x","role":"include"}]})",
       "invalid args `manualItems` for command `set_collection_items`: UUID parsing failed: invalid length 1: "
       "expected 32 hex digits or the 36-character hyphenated form"},
      {"set_collection_items", R"({"collectionId":"c1","manualItems":null})",
       "invalid args `manualItems` for command `set_collection_items`: invalid type: null, expected a sequence"},
      {"set_collection_items", R"({"collectionId":3,"manualItems":[]})",
       "invalid args `collectionId` for command `set_collection_items`: invalid type: integer `3`, expected a "
       "string"},
      {"delete_library_collection", "{}", "command delete_library_collection missing required key collectionId"},
      {"create_library_collection", R"({"name":"N","kind":"smart","rules":{"logic":"and"},"manualItems":[]})",
       "invalid args `rules` for command `create_library_collection`: missing field `conditions`"},
      {"update_library_collection", R"({"collectionId":"c1","rules":{"logic":1,"conditions":1}})",
       "invalid args `rules` for command `update_library_collection`: invalid type: integer `1`, expected a "
       "sequence"},
      {"preview_library_collection",
       R"({"kind":"smart","rules":{"logic":"and","conditions":[{"type":"rating","op":"gte","value":4.5}]},)"
       R"("manualItems":[]})",
       "invalid args `rules` for command `preview_library_collection`: data did not match any variant of untagged "
       "enum RuleNode"},
      {"create_library_collection", R"({"name":"N","kind":"smart","manualItems":[],"sortOrder":2147483648})",
       "invalid args `sortOrder` for command `create_library_collection`: invalid value: integer `2147483648`, "
       "expected i32"},
      {"update_library_collection", R"({"collectionId":"c1","sortOrder":1.0})",
       "invalid args `sortOrder` for command `update_library_collection`: invalid type: floating point `1.0`, "
       "expected i32"},
  };
  for (const Case& c : cases) {
    auto r = call(c.command, c.payload);
    EXPECT_FALSE(r.ok) << c.payload;
    EXPECT_EQ(r.json, json::to_text(c.error)) << c.payload;
  }
  // The log is not cleared in this test, so this one check covers all the cases, and SetUp as
  // well.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(CollectionCommands, BackendFailuresComeBackUnchanged) {
  const auto events_before = api_error_events().size();
  server.route("PATCH", "/api/library/collections/nope", FakeReply::json(404, R"({"message":"no such collection"})"));
  EXPECT_EQ(call("update_library_collection", R"({"collectionId":"nope","name":"N"})").json,
            json::to_text(std::string(R"(API error 404 Not Found: {"message":"no such collection"})")));
  EXPECT_EQ(api_error_events().size(), events_before);

  // One unreadable collection fails the whole list.
  std::string broken = sent_collection("B", 1);
  // 15 is the length of the searched text: twelve characters for the quoted key and three for the
  // colon, the digit and the comma. Taking the comma along keeps the rest valid JSON, so the
  // failure is a missing field and not a syntax error. If sent_collection wrote another count,
  // find would return npos and replace would throw.
  broken.replace(broken.find(R"("game_count":3,)"), 15, "");
  server.route("GET", "/api/library/collections",
               FakeReply::json(200, "[" + sent_collection("A", 1) + "," + broken + "]"));
  auto list = call("get_library_collections");
  EXPECT_FALSE(list.ok);
  EXPECT_NE(list.json.find("Failed to parse JSON response: missing field `game_count` at line 1"), std::string::npos)
      << list.json;
  // Unlike the 404, an answer that does not decode is reported to the page.
  ASSERT_EQ(api_error_events().size(), events_before + 1);
  // 61 is the length of the expected prefix, so both must change together. The path is reported
  // without the /api of the base address.
  EXPECT_EQ(api_error_events().back().substr(0, 61),
            R"({"kind":"parse","method":"GET","path":"/library/collections",)");
  server.route("GET", "/api/library/collections", FakeReply::json(200, sent_collection("A", 1)));
  EXPECT_NE(call("get_library_collections").json.find("Failed to parse JSON response: invalid type: map"),
            std::string::npos);

  // An empty id would address the collection list itself.
  server.clear_log();
  EXPECT_EQ(call("delete_library_collection", R"({"collectionId":""})").json,
            R"("Invalid identifier for the request path")");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(CollectionCommands, WithoutASessionOrANetworkEveryCommandFails) {
  // These payloads hold the required arguments in valid form, so the failures below come from the
  // network or the session and not from decoding.
  const std::pair<const char*, const char*> calls[] = {
      {"get_library_collections", "{}"},
      {"create_library_collection", R"({"name":"N","kind":"smart","manualItems":[]})"},
      {"update_library_collection", R"({"collectionId":"c1"})"},
      {"delete_library_collection", R"({"collectionId":"c1"})"},
      {"set_collection_items", R"({"collectionId":"c1","manualItems":[]})"},
      {"preview_library_collection", R"({"kind":"smart","manualItems":[]})"},
  };
  // Nothing listens on this port, so connecting fails and the fake backend sees none of these
  // calls. That lets the single count at the end cover both halves of the test.
  harness->auth->backend().set_base("http://127.0.0.1:" + std::to_string(testing::unused_loopback_port()) + "/api");
  for (const auto& [command, payload] : calls) {
    auto r = call(command, payload);
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.json.rfind("\"Request failed: ", 0), 0u) << r.json;
    // The search text ends with the unescaped closing quote, so the marker has to be the last
    // thing in the message.
    EXPECT_NE(r.json.find(" [pylora:offline]\""), std::string::npos) << r.json;
  }
  harness->auth->backend().set_base(server.origin() + "/api");
  harness->auth->replace_session(std::nullopt);
  for (const auto& [command, payload] : calls) EXPECT_EQ(call(command, payload).json, R"("User not authenticated")");
  // With the server's address back in place, zero requests show that the missing session is
  // noticed before anything is sent.
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace pq
