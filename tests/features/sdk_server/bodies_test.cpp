// What games send: the request bodies and the event query, and their refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk_server/bodies.hpp"
#include "sdk_server/tokens.hpp"
#include "server_fixture.hpp"

namespace pq::sdk_server {
namespace {

// Feeds the body readers and the event query reader with good and bad input and pins the full
// refusal text, down to the column. A refusal carries a status and a text: broken JSON gives 400
// with this prefix, while well-formed JSON of the wrong shape gives 422 with the next one. The
// first tests call the readers directly; the last sends the same kinds of input through a running
// server and expects the refusal text as the answer's body.
constexpr std::string_view kSyntax = "Failed to parse the request body as JSON: ";
constexpr std::string_view kData = "Failed to deserialize the JSON body into the target type: ";

TEST(SessionReportBody, DefaultsArrayFormAndSamples) {
  auto only_id = read_session_report(R"({"session_id":"s"})");
  ASSERT_TRUE(only_id.ok());
  EXPECT_EQ(only_id->session_id, "s");
  EXPECT_EQ(only_id->seconds, 0u);
  EXPECT_TRUE(only_id->samples.empty());

  // The array form may stop early when the remaining fields have defaults. One element is enough
  // here, while the empty array is refused below because session_id has no default.
  auto array = read_session_report(R"(["s1"])");
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(array->session_id, "s1");
  EXPECT_EQ(array->seconds, 0u);

  // Covers what a reader must put up with: spaces around the body, keys in any order, an unknown
  // nested key, an object and an array among the same samples, and the largest u16 and u32 values.
  // The two literals join into one body on a single line.
  auto full = read_session_report(
      R"( {"samples":[{"sample_id":"a","taken_at":-1700000000000,"fps_avg":60,"window_seconds":65535,"frames":4294967295,"resolution":null},)"
      R"(["b",1,59.94,10,600,"1920x1080"]],"unknown":{"deep":[1,{"x":null}]},"seconds":4294967295,"session_id":"s\u00e9"} )");
  ASSERT_TRUE(full.ok()) << full.error().text;
  EXPECT_EQ(full->session_id, "s\xC3\xA9");
  EXPECT_EQ(full->seconds, 4294967295u);
  ASSERT_EQ(full->samples.size(), 2u);
  EXPECT_EQ(full->samples[0].taken_at, -1700000000000);
  // The body holds the integer 60, which a float field accepts. The reverse does not hold: 1.0 for
  // the integer field seconds is refused in the next test.
  EXPECT_EQ(full->samples[0].fps_avg, 60.0f);
  EXPECT_EQ(full->samples[0].window_seconds, 65535);
  EXPECT_EQ(full->samples[0].frames, 4294967295u);
  EXPECT_EQ(full->samples[0].resolution, std::nullopt);
  EXPECT_EQ(full->samples[0].graphics_preset, std::nullopt);
  EXPECT_EQ(full->samples[1].fps_avg, 59.94f);
  EXPECT_EQ(full->samples[1].resolution, "1920x1080");
  // The array sample has six elements, so the seventh field, graphics_preset, falls back to
  // absent.
  EXPECT_EQ(full->samples[1].graphics_preset, std::nullopt);
}

TEST(SdkRequestBodies, RefusalsCarryStatusPrefixAndPlace) {
  // Its 72 characters enter the column of the case that uses it twice: 29 characters up to the
  // opening bracket, 72 + 1 + 72 + 1 for two samples with their commas, and 61 for the third up to
  // its closing brace make 236. Changing this text means changing that column.
  const std::string sample = R"({"sample_id":"a","taken_at":1,"fps_avg":1,"window_seconds":1,"frames":1})";
  // For a scalar of the wrong type or range the column is that of its last character: in
  // {"session_id":"s","seconds":null} the null covers columns 29 to 32, so the fault is at 32. A
  // missing field is reported at the closing brace, and a duplicate at the end of the second key,
  // before its value is read. Two cases are 400 although the brackets match: an array with an
  // element too many, reported as trailing characters, and 1e999, which no float can hold.
  struct Case {
    std::string body;
    http::status status;
    std::string reason;  // the text after the prefix, in full
  } cases[] = {
      {R"({"session_id":"s","seconds":null})", http::status::unprocessable_entity,
       "seconds: invalid type: null, expected u32 at line 1 column 32"},
      {R"({"session_id":"s","seconds":-1})", http::status::unprocessable_entity,
       "seconds: invalid value: integer `-1`, expected u32 at line 1 column 30"},
      {R"({"session_id":"s","seconds":4294967296})", http::status::unprocessable_entity,
       "seconds: invalid value: integer `4294967296`, expected u32 at line 1 column 38"},
      {R"({"session_id":"s","seconds":1.0})", http::status::unprocessable_entity,
       "seconds: invalid type: floating point `1.0`, expected u32 at line 1 column 31"},
      {R"({"session_id":"s","session_id":"t"})", http::status::unprocessable_entity,
       "duplicate field `session_id` at line 1 column 30"},
      {R"({"seconds":1})", http::status::unprocessable_entity, "missing field `session_id` at line 1 column 13"},
      {"[]", http::status::unprocessable_entity,
       "invalid length 0, expected struct SessionReportBody with 3 elements at line 1 column 2"},
      {R"(["s",1,[],4])", http::status::bad_request, "trailing characters at line 1 column 11"},
      {R"({"session_id":"s"} x)", http::status::bad_request, "trailing characters at line 1 column 20"},
      {R"({"session_id":"s"}{})", http::status::bad_request, "trailing characters at line 1 column 19"},
      {R"({"session_id":"s")", http::status::bad_request, "EOF while parsing an object at line 1 column 17"},
      {R"("s")", http::status::unprocessable_entity,
       "invalid type: string \"s\", expected struct SessionReportBody at line 1 column 3"},
      {R"({"session_id":"s","samples":[)" + sample + "," + sample + "," +
           R"({"sample_id":"c","taken_at":1,"fps_avg":1,"window_seconds":1}]})",
       http::status::unprocessable_entity, "samples[2]: missing field `frames` at line 1 column 236"},
      {R"({"session_id":"s","samples":[{"sample_id":"c","taken_at":1,"fps_avg":1,"window_seconds":1,"frames":-5}]})",
       http::status::unprocessable_entity,
       "samples[0].frames: invalid value: integer `-5`, expected u32 at line 1 column 101"},
      {R"({"session_id":"s","samples":[{"sample_id":"c","taken_at":1.7e12,"fps_avg":1,"window_seconds":1,"frames":1}]})",
       http::status::unprocessable_entity,
       "samples[0].taken_at: invalid type: floating point `1700000000000.0`, expected i64 at line 1 column 63"},
      {R"({"session_id":"s","samples":[{"sample_id":"c","taken_at":1,"fps_avg":1,"window_seconds":70000,"frames":1}]})",
       http::status::unprocessable_entity,
       "samples[0].window_seconds: invalid value: integer `70000`, expected u16 at line 1 column 93"},
      {R"({"session_id":"s","samples":[["c",1,1,1]]})", http::status::unprocessable_entity,
       "samples[0]: invalid length 4, expected struct SdkSampleBody with 7 elements at line 1 column 40"},
      {R"({"session_id":"s","samples":null})", http::status::unprocessable_entity,
       "samples: invalid type: null, expected a sequence at line 1 column 32"},
      {R"({"session_id":"s","samples":[{"sample_id":"c","taken_at":1,"fps_avg":1e999,"window_seconds":1,"frames":1}]})",
       http::status::bad_request, "samples[0].fps_avg: number out of range at line 1 column 74"},
  };
  for (const auto& c : cases) {
    auto r = read_session_report(c.body);
    // Stops the whole test at the first body that reads, since error() below has no meaning for a
    // success.
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().status, c.status) << c.body;
    // The prefix follows from the expected status, so a refusal with the right reason but the
    // wrong class fails on both checks.
    const std::string_view prefix = c.status == http::status::bad_request ? kSyntax : kData;
    EXPECT_EQ(r.error().text, std::string(prefix) + c.reason) << c.body;
  }
}

TEST(SdkRequestBodies, LobbyBodies) {
  // The empty payload is accepted: a field must be present and a string, but this reader does not
  // ask for content.
  auto create = read_create_lobby(R"({"max_players":100,"visibility":"public","payload":""})");
  ASSERT_TRUE(create.ok());
  EXPECT_EQ(create->max_players, 100);
  EXPECT_EQ(create->visibility, "public");
  auto invite = read_invite(R"({"to_user_id":"u1","extra":true})");
  ASSERT_TRUE(invite.ok());
  EXPECT_EQ(invite->to_user_id, "u1");
  auto join = read_join(R"(["cGF5"])");
  ASSERT_TRUE(join.ok());
  EXPECT_EQ(join->payload, "cGF5");
  auto by_code = read_join_by_code(R"(["ABCDEF","p"])");
  ASSERT_TRUE(by_code.ok());
  EXPECT_EQ(by_code->join_code, "ABCDEF");

  // The four readers return different types but share InputRejection, so one table can hold the
  // refusals of them all.
  struct Case {
    InputRejection rejection;
    std::string reason;
  } cases[] = {
      {read_create_lobby(R"({"max_players":2,"visibility":"code","payload":{"a":1}})").error(),
       "payload: invalid type: map, expected a string at line 1 column 47"},
      {read_create_lobby(R"({"max_players":2,"visibility":["code"],"payload":""})").error(),
       "visibility: invalid type: sequence, expected a string at line 1 column 30"},
      {read_create_lobby(R"({"max_players":2,"visibility":"code","payload":null})").error(),
       "payload: invalid type: null, expected a string at line 1 column 51"},
      {read_create_lobby(R"([2,"code"])").error(),
       "invalid length 2, expected struct CreateLobbyBody with 3 elements at line 1 column 10"},
      {read_join_by_code(R"({"join_code":"ABCDEF"})").error(), "missing field `payload` at line 1 column 22"},
      {read_join_by_code(R"(["ABCDEF"])").error(),
       "invalid length 1, expected struct JoinByCodeBody with 2 elements at line 1 column 10"},
      {read_join("[]").error(), "invalid length 0, expected struct JoinBody with 1 element at line 1 column 2"},
      {read_invite("[]").error(), "invalid length 0, expected struct InviteBody with 1 element at line 1 column 2"},
      {read_invite(R"({"to_user_id":5})").error(),
       "to_user_id: invalid type: integer `5`, expected a string at line 1 column 15"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rejection.status, http::status::unprocessable_entity) << c.reason;
    EXPECT_EQ(c.rejection.text, std::string(kData) + c.reason);
  }
}

TEST(EventsQuery, FormDecodedCursor) {
  // The query is split and form-decoded before the number is read. So %2B5 becomes "+5", which
  // reads as 5, while a bare +5 becomes " 5" and fails on the space. Escapes count in names too:
  // %61fter is after. Empty pairs and unknown names are skipped, and a name without "=" has an
  // empty value. The largest u64 reads, one more is too large, and a second after is refused even
  // though both values are valid.
  struct Case {
    std::string query;
    std::optional<std::uint64_t> after;
    std::string fault;  // empty: reads
  } cases[] = {
      {"", std::nullopt, ""},
      {"x=1&y", std::nullopt, ""},
      {"after=0", 0, ""},
      {"after=18446744073709551615", 18446744073709551615ull, ""},
      {"after=%2B5", 5, ""},
      {"&&after=7&&", 7, ""},
      {"%61fter=8", 8, ""},
      {"after=%35", 5, ""},
      {"after=+5", std::nullopt, "invalid digit found in string"},
      {"after=", std::nullopt, "cannot parse integer from empty string"},
      {"after", std::nullopt, "cannot parse integer from empty string"},
      {"after=-1", std::nullopt, "invalid digit found in string"},
      {"after=%2B", std::nullopt, "invalid digit found in string"},
      {"after=1a", std::nullopt, "invalid digit found in string"},
      {"after=18446744073709551616", std::nullopt, "number too large to fit in target type"},
      {"after=1&after=2", std::nullopt, "duplicate field `after`"},
  };
  for (const auto& c : cases) {
    auto r = read_events_query(c.query);
    if (c.fault.empty()) {
      // The streamed text is evaluated only when the assertion fails, so error() is not touched on
      // a success.
      ASSERT_TRUE(r.ok()) << c.query << ": " << r.error().text;
      EXPECT_EQ(r->after, c.after) << c.query;
    } else {
      ASSERT_FALSE(r.ok()) << c.query;
      EXPECT_EQ(r.error().status, http::status::bad_request);
      EXPECT_EQ(r.error().text, "Failed to deserialize query string: " + c.fault) << c.query;
    }
  }
}

// The readers run before the route's handler, and their refusals are plain
// text, not error bodies.
class ServedBodiesTest : public testing::ServerTest {};

TEST_F(ServedBodiesTest, ReaderRefusalsAreAnsweredAsPlainText) {
  const std::string game = "7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d";
  const std::string token = tokens_->issue(game).value();
  // Content-Length is taken from the body, so even the cut-off body "{" arrives as a complete
  // request and is refused by the reader rather than waited on for more bytes.
  auto post = [&](std::string path, std::string body) {
    return request("POST /v1/games/" + game + path + " HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
                   token + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body);
  };
  auto get = [&](std::string target) {
    return request("GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + token +
                   "\r\n\r\n");
  };
  // The requests go out while the table is built, one after the other in the order written; the
  // loop below only looks at the stored answers.
  struct Case {
    testing::RawAnswer answer;
    unsigned status;
    std::string text;
  } cases[] = {
      {post("/session/heartbeat", R"({"session_id":"s","seconds":-1})"), 422,
       std::string(kData) + "seconds: invalid value: integer `-1`, expected u32 at line 1 column 30"},
      {post("/session/end", "{"), 400, std::string(kSyntax) + "EOF while parsing an object at line 1 column 1"},
      {get("/v1/friends/events?after=-1"), 400, "Failed to deserialize query string: invalid digit found in string"},
      {get("/v1/games/" + game + "/lobbies/events?after=1&after=2"), 400,
       "Failed to deserialize query string: duplicate field `after`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.answer.status, c.status) << c.text;
    EXPECT_EQ(c.answer.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(c.answer.body, c.text);
  }
  // The loop uses only EXPECT checks, which do not leave the test, so a mismatch still gets here
  // and the token is revoked.
  tokens_->revoke(token);
}

}  // namespace
}  // namespace pq::sdk_server
