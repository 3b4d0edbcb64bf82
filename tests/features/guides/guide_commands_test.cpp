// The guide commands called the way the web interface calls them, on the
// assembled application, against a fake backend.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "api/http_client.hpp"
#include "app/services.hpp"
#include "auth/auth_state.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "guides/guide_commands.hpp"
#include "json/codec.hpp"
#include "support/app_fixture.hpp"
#include "support/command_app.hpp"

namespace pq {
namespace {

using testing::FakeBackend;
using testing::FakeReply;
using testing::RecordedRequest;

// Calls commands by name with a JSON payload and checks both ends: the request the fake backend
// logged and the JSON handed back to the caller. The tables pair a payload with its expected
// request or error, and the default reply is set before the call that needs it. Beyond the plain
// path they cover limits that change or refuse an argument before sending, calls without a
// signed-in user, and answers that cannot be read. The request log grows until cleared, so it is
// cleared where one call's requests are counted.
constexpr std::int64_t kNow = testing::kCommandAppNow;

struct GuideCommands : testing::CommandAppTest {};

// Serves as the backend's answer and as the expected result, compared as text, so the member order
// and the explicit nulls must be those the command writes.
const std::string kGuide =
    R"({"id":"g1","featured":false,"category":"Walkthrough","difficulty":"Easy","title":"T","author":"A",)"
    R"("avatar":null,"cover":"c","rating":4.5,"votes":1,"views":2,"readTime":3,"updated":"u","writingVersion":"",)"
    R"("summary":"S","sections":[],"status":"draft","isMine":true,"authorIsDev":false,"saved":false,"helpful":null})";
const std::string kState = R"({"id":"g1","saved":true,"helpful":null})";

TEST_F(GuideCommands, EachCommandSendsItsRequestWithIdsAsOneSegment) {
  struct Case {
    std::string command, payload;
    std::string method, target, body;
    std::string answer;
  };
  // The slash in a/b has to reach the backend as %2F; sent plainly it would split the id into two
  // path segments. A left-out helpful and a null one both send null. An update sends what the
  // input holds: an empty input stays {}, while an empty summary goes out as an empty string. The
  // expected bodies have their keys in alphabetical order, whatever the order in the payload.
  const Case cases[] = {
      {"get_game_guides", R"({"gameId":"a/b"})", "GET", "/api/library/me/a%2Fb/guides", "", "[" + kGuide + "]"},
      {"get_guide_detail", R"({"guideId":"a/b"})", "GET", "/api/guides/a%2Fb/detail", "",
       R"({"id":"a/b","sections":[]})"},
      {"set_guide_saved", R"({"guideId":"a/b","saved":true})", "PUT", "/api/guides/a%2Fb/saved", R"({"saved":true})",
       kState},
      {"vote_guide_helpful", R"({"guideId":"a/b"})", "PUT", "/api/guides/a%2Fb/helpful", R"({"helpful":null})", kState},
      {"vote_guide_helpful", R"({"guideId":"g","helpful":null})", "PUT", "/api/guides/g/helpful", R"({"helpful":null})",
       kState},
      {"vote_guide_helpful", R"({"guideId":"g","helpful":true})", "PUT", "/api/guides/g/helpful", R"({"helpful":true})",
       kState},
      {"register_guide_view", R"({"guideId":"a/b"})", "POST", "/api/guides/a%2Fb/view", "", R"({"id":"g1","views":3})"},
      {"create_guide", R"({"input":{"title":"T","game_id":"g","difficulty":"Easy","category":"c"}})", "POST",
       "/api/guides", R"({"category":"c","difficulty":"Easy","game_id":"g","title":"T"})", kGuide},
      {"get_guide_for_edit", R"({"guideId":"a/b"})", "GET", "/api/guides/a%2Fb/edit", "", kGuide},
      {"update_guide", R"({"guideId":"a/b","input":{}})", "PATCH", "/api/guides/a%2Fb", "{}", kGuide},
      {"update_guide",
       R"({"guideId":"g","input":{"summary":"","sections":[{"id":"s","title":"S","blocks":[{"t":"table",)"
       R"("head":["A"],"rows":[["1"]]}]}]}})",
       "PATCH", "/api/guides/g",
       R"({"sections":[{"blocks":[{"head":["A"],"rows":[["1"]],"t":"table"}],"id":"s","title":"S"}],"summary":""})",
       kGuide},
      {"publish_guide", R"({"guideId":"a/b"})", "POST", "/api/guides/a%2Fb/publish", "", kGuide},
      {"unpublish_guide", R"({"guideId":"a/b"})", "POST", "/api/guides/a%2Fb/unpublish", "", kGuide},
      {"delete_guide", R"({"guideId":"a/b"})", "DELETE", "/api/guides/a%2Fb", "", R"({"id":"a/b"})"},
      {"upload_guide_image", R"({"guideId":"a/b","contentType":"text/plain","data":""})", "POST",
       "/api/guides/a%2Fb/images", R"({"content_type":"text/plain","data":""})", R"({"key":"k","url":"u"})"},
  };
  for (const Case& c : cases) {
    server.set_default(FakeReply::json(200, c.answer));
    server.clear_log();
    auto r = call(c.command, c.payload);
    EXPECT_TRUE(r.ok) << c.command << " " << r.json;
    EXPECT_EQ(r.json, c.answer) << c.command;
    ASSERT_EQ(server.request_count(), 1u) << c.command;
    const RecordedRequest req = server.requests().at(0);
    EXPECT_EQ(req.method, c.method) << c.command;
    EXPECT_EQ(req.target, c.target) << c.command;
    EXPECT_EQ(req.body, c.body) << c.command;
    EXPECT_EQ(req.header("authorization"), "Bearer access-1") << c.command;
    // The header goes with a body: a POST such as publish_guide, which has none, is sent without
    // it.
    EXPECT_EQ(req.has_header("content-type"), !c.body.empty()) << c.command;
  }
}

TEST_F(GuideCommands, PopularGuidesAreBoundedAndServeASignedOutUser) {
  struct Case {
    std::string payload, target;
  };
  // The limit is moved into 1 to 20 rather than refused, so -5 asks for 1 and 2147483647, the
  // largest 32-bit signed number, for 20. Left out or null, it is 3.
  const Case cases[] = {
      {"{}", "/api/guides/popular?limit=3"},
      {R"({"limit":null})", "/api/guides/popular?limit=3"},
      {R"({"limit":0})", "/api/guides/popular?limit=1"},
      {R"({"limit":-5})", "/api/guides/popular?limit=1"},
      {R"({"limit":7})", "/api/guides/popular?limit=7"},
      {R"({"limit":21})", "/api/guides/popular?limit=20"},
      {R"({"limit":2147483647})", "/api/guides/popular?limit=20"},
  };
  const std::string entry = R"({"id":"p","title":"T","author":"A","views_7d":9,"game_id":"g","game_title":"G"})";
  // The backend wraps the list in an object with a total; the command hands back the bare list.
  server.set_default(FakeReply::json(200, R"({"guides":[)" + entry + R"(],"total":1})"));
  for (const Case& c : cases) {
    server.clear_log();
    EXPECT_EQ(call("get_popular_guides", c.payload).json, "[" + entry + "]") << c.payload;
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests().at(0).target, c.target) << c.payload;
  }
  // A whole number out of range is corrected, but one with a fraction or in quotes is not an
  // integer and fails the call.
  for (const char* payload : {R"({"limit":2.5})", R"({"limit":"5"})"})
    EXPECT_FALSE(call("get_popular_guides", payload).ok);

  // Signed out: the popular list takes the public road; the rest send nothing.
  harness->auth->replace_session(std::nullopt);
  server.clear_log();
  EXPECT_EQ(call("get_popular_guides").json, "[" + entry + "]");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_FALSE(server.requests().at(0).has_header("authorization"));
  server.clear_log();
  // One payload with the arguments of all these commands, so that none fails on a missing key and
  // the refusal is due to the missing session.
  for (const char* command : {"get_game_guides", "get_guide_detail", "set_guide_saved", "register_guide_view",
                              "publish_guide", "delete_guide", "upload_guide_image"})
    EXPECT_EQ(
        call(command, R"({"gameId":"g","guideId":"g","saved":true,"contentType":"image/png","data":"AA=="})").json,
        rejected("User not authenticated"))
        << command;
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(GuideCommands, AnImageLargerThanFourMebibytesIsRefusedBeforeAnythingIsSent) {
  server.set_default(FakeReply::json(200, R"({"key":"k","url":"https://cdn.example.test/k.png"})"));
  // The cap counts characters of the data string, not bytes of the image it stands for. A string
  // of exactly that length still passes.
  const std::string at_cap(guides::kMaxImageDataChars, 'A');
  auto r = call("upload_guide_image", R"({"guideId":"g","contentType":"image/png","data":")" + at_cap + R"("})");
  EXPECT_TRUE(r.ok) << r.json.substr(0, 200);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests().at(0).body.size(),
            at_cap.size() + std::string(R"({"content_type":"image/png","data":""})").size());

  server.clear_log();
  // The extra A before the closing quote makes the string one character too long.
  r = call("upload_guide_image", R"({"guideId":"g","contentType":"image/png","data":")" + at_cap + R"(A"})");
  EXPECT_EQ(r.json, rejected("Image is larger than 4 MB. Pick a smaller file."));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(GuideCommands, BadArgumentsAndAnswersRejectTheCall) {
  struct Case {
    std::string command, payload, error;
  };
  const Case cases[] = {
      {"set_guide_saved", R"({"guideId":"g"})", "command set_guide_saved missing required key saved"},
      {"upload_guide_image", R"({"guideId":"g","contentType":"image/png"})",
       "command upload_guide_image missing required key data"},
      {"get_game_guides", "{}", "command get_game_guides missing required key gameId"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.command, c.payload).json, rejected(c.error)) << c.payload;
  // The top-level keys are present here, but a value has the wrong type or, for create_guide,
  // lacks required fields. That gives another message, and only its start is compared, as the rest
  // depends on the argument.
  for (const auto& [command, payload] : std::vector<std::pair<std::string, std::string>>{
           {"upload_guide_image", R"({"guideId":"g","contentType":"image/png","data":[1,2]})"},
           {"vote_guide_helpful", R"({"guideId":"g","helpful":"yes"})"},
           {"create_guide", R"({"input":{"title":"T"}})"},
           {"update_guide", R"({"guideId":"g","input":{"sections":{}}})"}}) {
    auto r = call(command, payload);
    // rfind with position 0 looks at the start alone, so 0 means the text begins this way. The
    // quote is part of it because the error arrives as a JSON string.
    EXPECT_EQ(r.json.rfind("\"invalid args `", 0), 0u) << r.json;
  }
  EXPECT_EQ(server.request_count(), 0u);

  struct AnswerCase {
    std::string command, payload, answer, error_start;
  };
  // Status 200 is not enough: an object without its id or saved member, an empty body, or an
  // object where a list is due rejects the call.
  const AnswerCase answers[] = {
      {"delete_guide", R"({"guideId":"g"})", "{}", "Failed to parse JSON response: missing field `id`"},
      {"delete_guide", R"({"guideId":"g"})", "", "Failed to parse JSON response: "},
      {"get_game_guides", R"({"gameId":"g"})", "{}", "Failed to parse JSON response: "},
      {"set_guide_saved", R"({"guideId":"g","saved":false})", R"({"id":"g"})",
       "Failed to parse JSON response: missing field `saved`"},
  };
  for (const AnswerCase& c : answers) {
    server.set_default(FakeReply::json(200, c.answer));
    auto r = call(c.command, c.payload);
    EXPECT_EQ(r.json.rfind("\"" + c.error_start, 0), 0u) << c.command << " -> " << r.json;
  }
}

}  // namespace
}  // namespace pq
