// The support and fixed-bug-report commands called the way the web
// interface calls them, on the assembled application, against a fake backend.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/encoding.hpp"
#include "fakes/fake_backend.hpp"
#include "json/reader.hpp"
#include "support/bug_report.hpp"
#include "support/command_app.hpp"
#include "support/temp_dir.hpp"

namespace pq {
namespace {

using testing::FakeReply;
using testing::RecordedRequest;

// Download jobs for the diagnostics' job choice, in the list the download
// manager reads the first time it is asked (keys sort as listed).
const std::string kJobs = R"([
  {"id":"j1","game_id":"g-paused","owned_game_id":"o","title":"t","cover":"","build_id":"b","status":"completed",
   "is_update":false,"downloaded_bytes":4,"total_bytes":4},
  {"id":"j2","game_id":"g-paused","owned_game_id":"o","title":"t","cover":"","build_id":"b","status":"paused",
   "is_update":true,"downloaded_bytes":1,"total_bytes":4,"error":"stopped"},
  {"id":"j3","game_id":"g-done","owned_game_id":"o","title":"t","cover":"","build_id":"b","status":"completed",
   "is_update":true,"downloaded_bytes":4,"total_bytes":4},
  {"id":"j4","game_id":"g-done","owned_game_id":"o","title":"t","cover":"","build_id":"b","status":"completed",
   "is_update":false,"downloaded_bytes":4,"total_bytes":4},
  {"id":"j5","game_id":"G-CASE","owned_game_id":"o","title":"t","cover":"","build_id":"b","status":"failed",
   "is_update":false,"downloaded_bytes":0,"total_bytes":4,"error":"e"}
])";

// Adds a downloads.json to the shared harness before the first test runs. The download manager
// reads that list just once, so the file must be in place before a command asks about jobs.
struct SupportCommands : testing::CommandAppTest {
  static void SetUpTestSuite() {
    testing::CommandAppTest::SetUpTestSuite();
    const auto file = harness->dir.path() / "downloads" / "downloads.json";
    // BugReportCommands inherits this set-up, so it can run twice in one process; a file that is
    // already there is left as it is.
    if (std::filesystem::exists(file)) return;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << kJobs;
  }
};

const std::string kMessage = R"({"id":"m1","author_kind":"user","author_pseudo":null,"body":"b","created_at":"t"})";
// Only the required keys: the page receives all 23, the missing ones null or false.
const std::string kDetailIn =
    R"({"id":"a/b","number":-5,"category":"x","status":"weird","subject":"s","last_message_at":"l",)"
    R"("created_at":"c","unread":true,"extra":{"x":1},"messages":[{"id":"m1","author_kind":"user","body":"b",)"
    R"("created_at":"t"}]})";
// What the page receives for kDetailIn: the unknown key extra is gone, share_file_list has become
// false and the other missing keys null, while number -5 and status weird come through unchanged.
// It is built from kMessage at start-up, so it must stay below it in this file.
const std::string kDetailOut =
    R"({"id":"a/b","number":-5,"game_id":null,"game_title":null,"game_icon":null,"origin":null,)"
    R"("external_game_id":null,"external_game_title":null,"external_game_source":null,"category":"x",)"
    R"("save_topic":null,"status":"weird","subject":"s","last_message_at":"l","created_at":"c","unread":true,)"
    R"("owned_game_id":null,"owned_dlc_id":null,"payment_transaction_id":null,"marketplace_listing_id":null,)"
    R"("save_version_id":null,"share_file_list":false,"messages":[)" +
    kMessage + "]}";

// For each command the backend gets a prepared answer, then the request sent and the text the page
// got are compared exactly, key order included. Path parameters are escaped: the ticket id a/b
// becomes a%2Fb and cannot add a path segment.
TEST_F(SupportCommands, EachCommandSendsItsRequestAndPassesTheAnswerOn) {
  struct Case {
    std::string command, payload;
    std::string method, target, body;
    std::string answer, page;  // what the backend answered, what the page receives
  };
  // Values are passed on rather than judged: an unread count of -1 stays -1. Unknown keys, like x
  // in the fixed report, are dropped, and missing optional ones, like paid_at, become null.
  const Case cases[] = {
      {"get_support_ticket", R"({"ticketId":"a/b"})", "GET", "/api/support/me/tickets/a%2Fb", "", kDetailIn,
       kDetailOut},
      {"reply_support_ticket", R"({"ticketId":"a/b","body":""})", "POST", "/api/support/me/tickets/a%2Fb/messages",
       R"({"body":""})", kMessage, kMessage},
      {"close_support_ticket", R"({"ticketId":"a/b"})", "POST", "/api/support/me/tickets/a%2Fb/close", "",
       R"({"status":"closed"})", R"({"status":"closed"})"},
      {"get_support_unread_count", "{}", "GET", "/api/support/me/unread-count", "", R"({"count":-1})",
       R"({"count":-1})"},
      {"get_support_purchases", "{}", "GET", "/api/support/me/purchases", "",
       R"({"purchases":[{"payment_transaction_id":"p","amount":499,"currency":"EUR","lines":[{"asset_id":"a",)"
       R"("kind":"game","title":"T"}]}]})",
       R"({"purchases":[{"payment_transaction_id":"p","paid_at":null,"amount":499,"currency":"EUR","lines":[)"
       R"({"asset_id":"a","kind":"game","title":"T","game_id":null,"unit_price":null,"playtime_seconds":null}]}]})"},
      // The list comes out bare, every key present.
      {"list_fixed_bug_reports", "{}", "GET", "/api/bug-reports/me/fixed", "",
       R"({"reports":[{"id":"r","reference":"BR-1","description":"d","x":2}]})",
       R"([{"id":"r","reference":"BR-1","description":"d","fixed_in":null,"fixed_at":null}])"},
      {"list_fixed_bug_reports", "{}", "GET", "/api/bug-reports/me/fixed", "", R"({"reports":[]})", "[]"},
      // ok false is an answer like any other.
      {"acknowledge_fixed_bug_report", R"({"reportId":"a b/\u00e9"})", "POST",
       "/api/bug-reports/me/a%20b%2F%C3%A9/seen", "", R"({"ok":false})", "null"},
  };
  for (const Case& c : cases) {
    server.set_default(FakeReply::json(200, c.answer));
    // Clearing the log makes the count of one and at(0) below refer to this case's command alone.
    server.clear_log();
    auto r = call(c.command, c.payload);
    EXPECT_TRUE(r.ok) << c.command << " " << r.json;
    EXPECT_EQ(r.json, c.page) << c.command;
    ASSERT_EQ(server.request_count(), 1u) << c.command;
    const RecordedRequest req = server.requests().at(0);
    EXPECT_EQ(req.method, c.method) << c.command;
    EXPECT_EQ(req.target, c.target) << c.command;
    EXPECT_EQ(req.body, c.body) << c.command;
    // The header goes with the body: the reply to a ticket has both, while close and acknowledge
    // are POST requests that must have neither.
    EXPECT_EQ(req.has_header("content-type"), !c.body.empty()) << c.command;
  }
}

// limit=50 comes first, then game_id, external_game_id, origin and status, whatever order the
// payload names them in. A null filter is left out like a missing one, but an empty string is a
// value and yields status= with nothing after it.
TEST_F(SupportCommands, TicketListFiltersFollowInAFixedOrderAndEmptyOnesStay) {
  struct Case {
    std::string payload, target;
  };
  // The last case traces the escaping: the space becomes %20, the ampersand %26, the slash %2F and
  // the accented letter its two UTF-8 bytes, %C3%A9. A bare ampersand would begin a new parameter.
  const Case cases[] = {
      {"{}", "/api/support/me/tickets?limit=50"},
      {R"({"gameId":null,"externalGameId":null,"origin":null,"status":null})", "/api/support/me/tickets?limit=50"},
      {R"({"status":"s","origin":"o","externalGameId":"e","gameId":"g"})",
       "/api/support/me/tickets?limit=50&game_id=g&external_game_id=e&origin=o&status=s"},
      {R"({"origin":"general"})", "/api/support/me/tickets?limit=50&origin=general"},
      {R"({"status":""})", "/api/support/me/tickets?limit=50&status="},
      {R"({"gameId":"a b&c/\u00e9"})", "/api/support/me/tickets?limit=50&game_id=a%20b%26c%2F%C3%A9"},
  };
  server.set_default(FakeReply::json(200, R"({"tickets":[],"total":0})"));
  for (const Case& c : cases) {
    server.clear_log();
    auto r = call("list_support_tickets", c.payload);
    EXPECT_EQ(r.json, R"({"tickets":[],"total":0})") << c.payload;
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests().at(0).target, c.target) << c.payload;
  }
}

// The backend gets the inner object without the body wrapper, its keys sorted at each level. Null
// and unknown keys at the top are dropped, so a missing field and a null one send the same text.
TEST_F(SupportCommands, ANewTicketGoesOutInKeyOrderWithoutNoneFields) {
  struct Case {
    std::string body, sent;
  };
  // False and 0 are values and go out, as is_laptop and max_frequency_mhz show in the third case.
  // Inside cpu even the null model is sent, unlike a null field at the top level, while the
  // unknown key in context is dropped.
  const Case cases[] = {
      {R"({"subject":"s","category":"c","body":"b"})", R"({"body":"b","category":"c","subject":"s"})"},
      {R"({"subject":"s","category":"c","body":"b","game_id":null,"share_file_list":null,"context":null,"x":1})",
       R"({"body":"b","category":"c","subject":"s"})"},
      {R"({"subject":"s","category":"c","body":"b","share_file_list":false,)"
       R"("context":{"is_laptop":false,"unknown":3,"cpu":{"model":null,"logical_cores":4,"physical_cores":2,)"
       R"("max_frequency_mhz":0},"listing_reference":"L"}})",
       R"({"body":"b","category":"c","context":{"cpu":{"logical_cores":4,"max_frequency_mhz":0,"model":null,)"
       R"("physical_cores":2},"is_laptop":false,"listing_reference":"L"},"share_file_list":false,"subject":"s"})"},
  };
  server.set_default(FakeReply::json(200, kDetailIn));
  for (const Case& c : cases) {
    server.clear_log();
    auto r = call("create_support_ticket", R"({"body":)" + c.body + "}");
    EXPECT_EQ(r.json, kDetailOut) << c.body;
    ASSERT_EQ(server.request_count(), 1u) << c.body;
    EXPECT_EQ(server.requests().at(0).target, "/api/support/me/tickets");
    EXPECT_EQ(server.requests().at(0).body, c.sent);
  }
  // A ticket without a subject is refused before anything is sent.
  server.clear_log();
  // The arguments are decoded before the request is made, so a missing required field costs no
  // round trip.
  auto r = call("create_support_ticket", R"({"body":{"category":"c","body":"b"}})");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.json.find("missing field `subject`"), std::string::npos) << r.json;
  EXPECT_EQ(server.request_count(), 0u);
}

// Covers answers with status 200 whose text has the wrong shape, and calls made while signed out.
// The loop has to come first, because it needs the signed-in state that sign_out ends.
TEST_F(SupportCommands, UndecodableAnswersAndSignedOutCallsFail) {
  struct Case {
    std::string command, payload, answer;
  };
  // 2147483648 is one more than the largest signed 32-bit number, so the count is refused rather
  // than wrapped to a negative one. Acknowledging gives the page no data, yet an empty answer
  // still fails to decode.
  const Case cases[] = {
      {"get_support_unread_count", "{}", "{}"},
      {"get_support_unread_count", "{}", R"({"count":2147483648})"},
      {"acknowledge_fixed_bug_report", R"({"reportId":"r"})", ""},
      {"list_fixed_bug_reports", "{}", R"({"reports":[{"id":1,"reference":"r","description":"d"}]})"},
      {"list_fixed_bug_reports", "{}", R"({"reports":null})"},
      {"get_support_ticket", R"({"ticketId":"t"})", R"({"ticket":{}})"},
  };
  for (const Case& c : cases) {
    server.set_default(FakeReply::json(200, c.answer));
    auto r = call(c.command, c.payload);
    EXPECT_FALSE(r.ok) << c.command << c.answer;
    // rfind with start position 0 can match at the beginning only, so this tests for a prefix. The
    // leading quote belongs to it, since the error arrives as a JSON string.
    EXPECT_EQ(r.json.rfind("\"Failed to parse JSON response: ", 0), 0u) << c.command << " -> " << r.json;
  }
  sign_out();
  server.clear_log();
  for (const char* command : {"list_support_tickets", "get_support_unread_count", "list_fixed_bug_reports"})
    EXPECT_EQ(call(command).json, rejected("User not authenticated")) << command;
  EXPECT_EQ(server.request_count(), 0u);
}

// Collects twice: signed out without a game, then signed in with a game that is not installed.
// Both must succeed, as missing information is reported as null, false or 0 and not as an error.
TEST_F(SupportCommands, DiagnosticsDescribeTheMachineAndTheNamedGame) {
  sign_out();
  auto r = call("collect_support_diagnostics");
  ASSERT_TRUE(r.ok) << r.json;
  auto v = json::parse(r.json).value();
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.as_object()) keys.push_back(k);
  EXPECT_EQ(keys.size(), 12u);
  for (const char* key : {"device_id", "game", "download"}) EXPECT_TRUE(v.find(key)->is_null()) << key;
  EXPECT_EQ(v.find("platform")->as_string(), "windows");
  EXPECT_TRUE(v.find("collected_at")->as_string().ends_with("+00:00")) << r.json;
  EXPECT_FALSE(v.find("collected_at")->as_string().ends_with("Z"));

  // A game that is not installed and has no job: its folder is still named.
  sign_in();
  r = call("collect_support_diagnostics", R"({"gameId":"g-1"})");
  ASSERT_TRUE(r.ok) << r.json;
  v = json::parse(r.json).value();
  const json::Value& game = *v.find("game");
  EXPECT_EQ(game.find("game_id")->as_string(), "g-1");
  EXPECT_TRUE(game.find("install_path")->as_string().ends_with("g-1")) << r.json;
  // Comparing the JSON text checks the type as well: a string would print with quotes and fail.
  EXPECT_EQ(json::to_text(*game.find("install_exists")), "false");
  EXPECT_EQ(json::to_text(*game.find("install_size_bytes")), "0");
  EXPECT_TRUE(game.find("installed_version")->is_null());
  EXPECT_TRUE(v.find("download")->is_null());
  EXPECT_EQ(server.request_count(), 0u);
}

// Checks which of a game's jobs in kJobs is reported, with progress as the percentage of total
// bytes downloaded.
TEST_F(SupportCommands, DiagnosticsDescribeTheGamesUnfinishedJobFirst) {
  struct Case {
    const char* game;
    std::string download;
  };
  // For g-paused the list holds j1, completed, and j2, paused with 1 of 4 bytes, so j2 gives 25.0.
  // For g-done both j3 and j4 have 4 of 4 bytes, and is_update true tells that j3 was taken.
  // G-CASE in j5 does not match g-case.
  const Case cases[] = {
      // Completed, then paused: the paused one.
      {"g-paused", R"({"error":"stopped","is_update":true,"progress":25.0,"status":"paused"})"},
      // Both completed: the first in key order.
      {"g-done", R"({"error":null,"is_update":true,"progress":100.0,"status":"completed"})"},
      // A job whose game id differs only in case is not the game's.
      {"g-case", "null"},
  };
  for (const Case& c : cases) {
    auto r = call("collect_support_diagnostics", json::to_text(json::Value(json::Object{{"gameId", c.game}})));
    ASSERT_TRUE(r.ok) << r.json;
    // Read back, so the keys come sorted.
    EXPECT_EQ(json::to_text(*json::parse(r.json).value().find("download")), c.download) << c.game;
  }
}

// Both commands use one address but read the answer differently: get_data_export looks under the
// key export and passes a missing or null one on as null, while request_data_export takes the
// whole answer as the export.
TEST_F(SupportCommands, TheDataExportIsRequestedAndReadBare) {
  const std::string full =
      R"({"id":"e1","status":"later","requested_at":"r","completed_at":null,"expires_at":null,"size_bytes":-1,)"
      R"("sha256":null})";
  struct Case {
    std::string command, method, answer, page;
  };
  const Case cases[] = {
      {"get_data_export", "GET", "{}", "null"},
      {"get_data_export", "GET", R"({"export":null})", "null"},
      {"get_data_export", "GET", R"({"export":{"id":"e1","status":"later","requested_at":"r","size_bytes":-1,"x":1}})",
       full},
      {"request_data_export", "POST", R"({"id":"e1","status":"later","requested_at":"r","size_bytes":-1})", full},
  };
  for (const Case& c : cases) {
    server.set_default(FakeReply::json(200, c.answer));
    server.clear_log();
    auto r = call(c.command);
    EXPECT_EQ(r.json, c.page) << c.command << c.answer;
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests().at(0).method, c.method);
    EXPECT_EQ(server.requests().at(0).target, "/api/account/export");
    // The POST carries no body either; the method alone tells the two requests apart.
    EXPECT_EQ(server.requests().at(0).body, "");
  }
  // The request's answer is the bare export; fractions are no sizes.
  for (const char* answer : {R"({"export":{"id":"e","status":"s","requested_at":"r"}})",
                             R"({"id":"e","status":"s","requested_at":"r","size_bytes":1.5})", ""}) {
    // A wrapped export has no id at its top level, 1.5 is not a whole number, and an empty text is
    // not JSON, so all three end in the same decoding error.
    server.set_default(FakeReply::json(200, answer));
    EXPECT_EQ(call("request_data_export").json.rfind("\"Failed to parse JSON response: ", 0), 0u) << answer;
  }
  // The backend's refusal reaches the page with its code.
  server.set_default(FakeReply::json(409, R"({"error":"export_in_progress"})"));
  EXPECT_NE(call("request_data_export").json.find("export_in_progress"), std::string::npos);
}

// The bug-report commands read the logs of a fixture folder.
struct BugReportCommands : SupportCommands {
  // gtest builds a new fixture object for each test, so a test may append to or rewrite pylora.log
  // without affecting the next one.
  testing::TempDir logs;
  void SetUp() override {
    SupportCommands::SetUp();
    // A reference into the running application's state; changing a copy would leave the commands
    // reading the folder set before.
    auto& setup = harness->app->state<support::BugReportSetup>();
    setup.log_folder = logs.path();
    // A fixed home folder and user name make the masking give the same text on any machine.
    setup.environment = [] { return support::LogEnvironment{"/home/ann", "ann", std::nullopt}; };
    // 2023-11-14T22:13:20Z is the fake clock's now.
    std::ofstream(logs / "pylora.log") << "[2023-11-14T21:58:19.999Z][INFO] old\n"
                                          "[2023-11-14T22:10:00.000Z][INFO] opened /home/ann/x in /mnt/ann as Ann\n"
                                          "  password=hunter2\n";
  }
  void TearDown() override {
    // The application is shared and outlives the test, while logs is destroyed with the fixture,
    // so the setting must not keep pointing at its path.
    harness->app->state<support::BugReportSetup>().log_folder = "/nonexistent";
    SupportCommands::TearDown();
  }
};

const std::string kCreated = R"({"id":"b1","reference":"BR-1","created_at":"t"})";

std::string input(const std::string& extra) {
  // extra is a run of members without braces. It follows a comma, so an empty one would give text
  // that is not JSON.
  return R"({"input":{"description":"d","area":"library","repro":"always",)" + extra + "}}";
}

TEST_F(BugReportCommands, PreviewShowsTheMaskedSampleOfTheWindow) {
  // At the fake now of 22:13:20 a window of 15 minutes begins at 21:58:20.000, so the line stamped
  // 21:58:19.999 falls out by one millisecond and the one from 22:10 stays.
  auto r = call("preview_bug_report_logs", R"({"windowMinutes":15})");
  ASSERT_TRUE(r.ok) << r.json;
  auto v = json::parse(r.json).value();
  // The password line has no time stamp; it goes with the stamped line above it and counts as a
  // line of its own. The user name is masked whatever its capitals, as Ann shows.
  EXPECT_EQ(json::to_text(*v.find("sample")),
            R"(["[2023-11-14T22:10:00.000Z][INFO] opened <home>/x in /mnt/<user> as <user>","  password=<redacted>"])");
  EXPECT_EQ(json::to_text(*v.find("lines")), "2");
  EXPECT_EQ(json::to_text(*v.find("window_minutes")), "15");
  for (const char* window : {"7", "0", "61"})
    EXPECT_EQ(call("preview_bug_report_logs", std::string(R"({"windowMinutes":)") + window + "}").json,
              rejected(std::string("Unsupported log window: ") + window + " minutes"));
  EXPECT_EQ(server.request_count(), 0u);
}

// The outer keys of the request are the same in every case, with null for what is absent. The
// form's choices decide whether logs is null and which keys system has.
TEST_F(BugReportCommands, TheReportCarriesWhatTheFormAskedFor) {
  server.set_default(FakeReply::json(200, kCreated));
  struct Case {
    std::string extra;
    bool logs;                        // a log object went out
    std::vector<std::string> system;  // the system object's keys
  };
  const Case cases[] = {
      // A window outside the three is no error while logs are off.
      {R"("include_logs":false,"window_minutes":7,"include_system":false)", false, {"build"}},
      {R"("include_logs":true,"window_minutes":60,"include_system":false,"posthog_session_id":"",)"
       R"("replay_url":"http://replay.example/1")",
       true,
       {"build"}},
      {R"("include_logs":false,"window_minutes":60,"include_system":false,"posthog_session_id":"p",)"
       R"("replay_url":"https://replay.example/1")",
       false,
       {"build", "posthog_session_id", "replay_url"}},
      {R"("include_logs":false,"window_minutes":60,"include_system":true,"replay_url":"HTTPS://x")",
       false,
       {"app_version", "build", "collected_at", "cpu", "is_laptop", "os", "platform", "platform_arch",
        "platform_version", "storage"}},
  };
  for (const Case& c : cases) {
    server.clear_log();
    auto r = call("send_bug_report", input(c.extra));
    EXPECT_EQ(r.json, kCreated) << c.extra;
    ASSERT_EQ(server.request_count(), 1u);
    const RecordedRequest req = server.requests().at(0);
    EXPECT_EQ(req.target, "/api/bug-reports");
    auto body = json::parse(req.body).value();
    std::vector<std::string> keys, system;
    for (const auto& [k, _] : body.as_object()) keys.push_back(k);
    // Unlike a new ticket, a report keeps its empty fields: game_id is sent as null, not dropped.
    EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "area", "description", "external_game_id", "game_id",
                                              "game_title", "logs", "os", "repro", "system"}));
    EXPECT_TRUE(body.find("game_id")->is_null());
    for (const auto& [k, _] : body.find("system")->as_object()) system.push_back(k);
    EXPECT_EQ(system, c.system) << c.extra;
    EXPECT_EQ(!body.find("logs")->is_null(), c.logs) << c.extra;
    if (c.logs) {
      EXPECT_EQ(json::to_text(*body.find("logs")->find("window_minutes")), "60");
    }
    if (const json::Value* at = body.find("system")->find("collected_at")) {
      EXPECT_TRUE(at->as_string().ends_with("+00:00")) << at->as_string();
    }
  }
  // Logs asked for with another window: refused, nothing sent.
  server.clear_log();
  // The first case above passed with the same 7, because the window is checked only when logs are
  // to be sent.
  EXPECT_EQ(call("send_bug_report", input(R"("include_logs":true,"window_minutes":7,"include_system":false)")).json,
            rejected("Unsupported log window: 7 minutes"));
  EXPECT_EQ(server.request_count(), 0u);
}

// The lines the preview shows are the lines the report carries, secrets masked in both.
TEST_F(BugReportCommands, TheReportSendsTheLinesThePreviewShows) {
  // Pieces of the secrets planted below, none of which may appear in the unpacked report.
  const std::vector<std::string> secrets = {
      "a1.b2", "s3cr3t", "0f1e2d3c4b5a", "ann%40example.org", "4111 1111 1111 1111", "legal winner thank"};
  // Appended to the lines from SetUp, at times inside the window. The doubled backslash writes a
  // backslash and an n into the log, not a line break, so card number and phrase stand in one
  // line.
  std::ofstream(logs / "pylora.log", std::ios::app)
      << "[2023-11-14T22:11:00.000Z][WARN][webview] {\"accessToken\":\"a1.b2\"}\n"
         "[2023-11-14T22:11:01.000Z][INFO] GET /x?page=1&api_token=s3cr3t\n"
         "[2023-11-14T22:11:02.000Z][INFO] launch PYLORA_SDK_TOKEN=0f1e2d3c4b5a for ann%40example.org\n"
         "[2023-11-14T22:11:03.000Z][WARN][webview] paid with 4111 1111 1111 1111\\nphrase: legal winner thank year "
         "wave sausage worth useful legal winner thank yellow\n";
  auto preview = call("preview_bug_report_logs", R"({"windowMinutes":15})");
  ASSERT_TRUE(preview.ok) << preview.json;
  std::vector<std::string> shown;
  const auto page = json::parse(preview.json).value();
  for (const json::Value& line : page.find("sample")->as_array()) shown.push_back(line.as_string());
  // Two lines from SetUp, the stamped one and its continuation, plus the four appended here.
  ASSERT_EQ(shown.size(), 6u);

  server.set_default(FakeReply::json(200, kCreated));
  server.clear_log();
  ASSERT_EQ(call("send_bug_report", input(R"("include_logs":true,"window_minutes":15,"include_system":false)")).json,
            kCreated);
  const auto body = json::parse(server.requests().at(0).body).value();
  const auto packed = base64_decode(body.find("logs")->find("data")->as_string()).value();
  // Room for 64 KiB of unpacked text. The single inflate call needs the whole output to fit,
  // otherwise it does not reach Z_STREAM_END.
  std::string text(1 << 16, '\0');
  uLongf size = text.size();
  z_stream z{};
  // 15 is the largest window size, and the added 16 makes zlib expect a gzip wrapper; a plain zlib
  // stream would be refused.
  ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(text.data());
  z.avail_out = static_cast<uInt>(size);
  ASSERT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts off the unused zero bytes, which would spoil the comparison below.
  text.resize(z.total_out);
  inflateEnd(&z);
  std::string expected;
  for (const std::string& line : shown) expected += line + "\n";
  EXPECT_EQ(text, expected);
  for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

// Realistic lines through the program's own commands: what the preview shows
// is what the report carries, line by line, secrets masked and harmless lines
// whole.
TEST_F(BugReportCommands, RealisticLinesAreMaskedAlikeInThePreviewAndTheReport) {
  struct Case {
    std::string line, masked;
  };
  // Ordinary text must stay: PWD=/tmp beside a masked MYSQL_PWD, the date 12/28 beside a masked
  // card number. The 19-digit id passes the Luhn checksum that card numbers carry (its sum is 90),
  // yet it must come through whole. The twelve words joined by plus signs become one placeholder.
  const Case cases[] = {
      {"> Authorization: Basic dXNlcjpwYXNz", "> Authorization: Basic <redacted>"},
      {"> Cookie: sessionid=abc123; csrftoken=XyZ987", "> Cookie: sessionid=<redacted>; csrftoken=<redacted>"},
      {R"(body "{\"access_token\":\"tok.abc-123\"}")", R"(body "{\"access_token\":\"<redacted>\"}")"},
      {R"({"password": "correct horse battery staple"})", R"({"password": "<redacted>"})"},
      {"env PGPASSWORD=pgs3cret MYSQL_PWD=m1 PWD=/tmp", "env PGPASSWORD=<redacted> MYSQL_PWD=<redacted> PWD=/tmp"},
      {"GET /pay?card=4111111111111111&cvc=123&h=Bearer%20abc.def1",
       "GET /pay?card=<card number>&cvc=<redacted>&h=Bearer%20<token>"},
      {"paid 4111 1111 1111 1111 12/28 iban DE89370400440532013000", "paid <card number> 12/28 iban <iban>"},
      {"q=abandon+ability+able+about+above+absent+absorb+abstract+absurd+abuse+access+accident", "q=<recovery phrase>"},
      {"status code=503 code: 0 key: F12 sort_key=title_lower id 4712128852136459333",
       "status code=503 code: 0 key: F12 sort_key=title_lower id 4712128852136459333"},
      {"Steam Deck at /run/media/ann/sd", "Steam Deck at /run/media/<user>/sd"},
  };
  server.set_default(FakeReply::json(200, kCreated));
  for (const Case& c : cases) {
    const std::string stamp = "[2023-11-14T22:12:00.000Z][INFO] ";
    // trunc removes the lines of SetUp and of the case before, so the sample has this single line.
    std::ofstream(logs / "pylora.log", std::ios::trunc) << stamp << c.line << "\n";
    auto preview = call("preview_bug_report_logs", R"({"windowMinutes":15})");
    ASSERT_TRUE(preview.ok) << preview.json;
    const auto page = json::parse(preview.json).value();
    ASSERT_EQ(page.find("sample")->as_array().size(), 1u) << c.line;
    EXPECT_EQ(page.find("sample")->as_array()[0].as_string(), stamp + c.masked);

    server.clear_log();
    ASSERT_EQ(call("send_bug_report", input(R"("include_logs":true,"window_minutes":15,"include_system":false)")).json,
              kCreated);
    const auto body = json::parse(server.requests().at(0).body).value();
    const auto packed = base64_decode(body.find("logs")->find("data")->as_string()).value();
    std::string text(1 << 16, '\0');
    // Zeroed for each case, because inflateInit2 reads the allocator fields and null there selects
    // zlib's own.
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(text.data());
    z.avail_out = static_cast<uInt>(text.size());
    ASSERT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    text.resize(z.total_out);
    inflateEnd(&z);
    // Compared with the same literal as the preview, so both are held to one expected text and not
    // merely to each other.
    EXPECT_EQ(text, stamp + c.masked + "\n");
  }
}

}  // namespace
}  // namespace pq
