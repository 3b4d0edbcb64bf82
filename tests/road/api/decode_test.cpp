/*
 * Checks how a raw HTTP answer becomes a typed value or an exact error text. The status is judged
 * first: outside 200 to 299 the body goes unparsed into the error. Otherwise a blank body is
 * turned into "null" and the text is read as the requested type, with a shortened preview of it in
 * the message when that fails. Further tests cover the event reported for some failed answers, and
 * the readers for no value, any JSON value and lists of text.
 */
#include <gtest/gtest.h>

#include "api/decode.hpp"
#include "api/events.hpp"
#include "support.hpp"

namespace pq::api::testing {
namespace {

// Codes without a known phrase get a placeholder, including 306, which lies between known ones.
// The texts are compared byte for byte, so 203 must keep its spelling without a hyphen.
TEST(StatusText, ReasonPhrasesAndUnknownCodes) {
  const std::pair<std::uint16_t, std::string> cases[] = {
      {404, "404 Not Found"},
      {401, "401 Unauthorized"},
      {203, "203 Non Authoritative Information"},
      {413, "413 Payload Too Large"},
      {418, "418 I'm a teapot"},
      {422, "422 Unprocessable Entity"},
      {103, "103 Early Hints"},
      {511, "511 Network Authentication Required"},
      {306, "306 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text);
  EXPECT_EQ(api_error_text(404, ""), "API error 404 Not Found: ");
  // An HTTP error carries its whole body, here 5000 bytes. Only the preview in a parse error is
  // shortened.
  const std::string long_body(5000, 'b');
  EXPECT_EQ(api_error_text(500, long_body), "API error 500 Internal Server Error: " + long_body);
}

// Only a body made up entirely of white space, Unicode kinds included, becomes "null". Any other
// body comes back untouched, with the white space around it still there, so that columns in later
// parse errors count from the real start.
TEST(AnswerJsonText, BlankBodiesReadAsNull) {
  EXPECT_EQ(answer_json_text(""), "null");
  EXPECT_EQ(answer_json_text(" \t\r\n"), "null");
  EXPECT_EQ(answer_json_text("\xc2\xa0\xe3\x80\x80\xe2\x80\xa8"), "null");  // U+00A0, U+3000, U+2028
  EXPECT_EQ(answer_json_text(" {} "), " {} ");
  EXPECT_EQ(answer_json_text("\xc2\xa0{}"), "\xc2\xa0{}");      // trimmed only for the emptiness test
  EXPECT_EQ(answer_json_text("\xe2\x80\x8b"), "\xe2\x80\x8b");  // U+200B is no white space
  // Bytes that only look like white space once decoded loosely are kept.
  EXPECT_EQ(answer_json_text("\xc0\xa0"), "\xc0\xa0");  // an overlong space
  EXPECT_EQ(answer_json_text("\xc2\x20"), "\xc2\x20");  // a cut U+00A0 before a space
}

// The limit is 512 bytes, not characters, and the total in the suffix is the size before the cut.
// In the straddling case 511 + 2 + 2 bytes give 515, and the preview keeps only 511 of them. A
// body of exactly 512 bytes gets no suffix.
TEST(AnswerPreview, CutAtACharacterBoundary) {
  const std::string exact(512, 'a');
  EXPECT_EQ(answer_preview(exact), exact);
  const std::string over(513, 'a');
  EXPECT_EQ(answer_preview(over), std::string(512, 'a') + "\xE2\x80\xA6 (513 bytes total)");
  // "é" (2 bytes) straddles the 512-byte mark: cut before it.
  std::string straddle = std::string(511, 'a') + "\xc3\xa9" + "zz";
  EXPECT_EQ(answer_preview(straddle), std::string(511, 'a') + "\xE2\x80\xA6 (515 bytes total)");
  // A 4-byte character ending exactly at the mark stays whole.
  std::string whole = std::string(508, 'a') + "\xf0\x9f\x98\x80" + "z";
  EXPECT_EQ(answer_preview(whole), std::string(508, 'a') + "\xf0\x9f\x98\x80\xE2\x80\xA6 (513 bytes total)");
  EXPECT_EQ(parse_error_text("trailing characters at line 1 column 3", "{}x"),
            "Failed to parse JSON response: trailing characters at line 1 column 3. Response preview: {}x");
}

// Valid JSON doesn't rescue a status outside the range: 199 and 300 with "{}" are still errors.
// The empty body of the 304 stays empty in its message, since blank bodies become "null" only on
// the way to the parser.
TEST(DecodeApiAnswer, StatusRangeAndBlankBodies) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string result;
  };
  const Case cases[] = {
      {200, "{}", "{}"},
      {299, "[1]", "[1]"},
      {200, "", "null"},
      {200, "\xc2\xa0 ", "null"},
      {199, "{}", "API error 199 <unknown status code>: {}"},
      {300, "{}", "API error 300 Multiple Choices: {}"},
      {304, "", "API error 304 Not Modified: "},
      {200, "x", "Failed to parse JSON response: expected value at line 1 column 1. Response preview: x"},
  };
  for (const auto& c : cases) {
    // One column serves both outcomes: the text the Doc was read from on success, the error text
    // otherwise.
    auto got = decode_api_answer<Doc>("GET", "/d", RawApiResponse{c.status, c.body, std::nullopt});
    EXPECT_EQ(got.ok() ? got->text : got.error().text(), c.result) << c.status << " " << c.body;
  }
}

// An empty optional is a successful answer that says there is no record. It must stay distinct
// from a failure, so a body that is not JSON still gives an error and not an empty optional.
TEST(DecodeApiAnswer, OptionalRecordsReadNullAsNone) {
  for (std::string body : {"", " ", "null", " null\n", "\xe3\x80\x80"}) {
    auto got = decode_api_answer<std::optional<Doc>>("GET", "/perf", RawApiResponse{200, body, std::nullopt});
    ASSERT_TRUE(got.ok()) << body;
    EXPECT_FALSE(got->has_value()) << body;
  }
  auto some = decode_api_answer<std::optional<Doc>>("GET", "/perf", RawApiResponse{200, "{}", std::nullopt});
  ASSERT_TRUE(some.ok());
  EXPECT_EQ((*some)->text, "{}");
  auto bad = decode_api_answer<std::optional<Doc>>("GET", "/perf", RawApiResponse{200, "x", std::nullopt});
  EXPECT_EQ(bad.error().text(),
            "Failed to parse JSON response: expected value at line 1 column 1. Response preview: x");
}

// An empty kind means that no event is made at all. A 5xx status gives "server", a 400 whose code
// is exactly FST_ERR_VALIDATION gives "validation", and a 2xx answer that could not be decoded
// gives "parse". The same code with a trailing space, or with status 403, gives no event. An empty
// code string is kept as "" and is not the same as having no code.
TEST(ApiErrorEvent, CodeKindAndPayload) {
  struct Case {
    std::string method;
    std::string path;
    std::uint16_t status;
    std::string body;
    bool decoded;
    std::optional<std::string> kind;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"GET", "/a", 500, R"({"code":"DB"})", false, "server", "DB"},
      {"GET", "/a", 500, R"({"code":""})", false, "server", ""},
      {"GET", "/a", 502, "<html>", false, "server", std::nullopt},
      {"GET", "/a", 500, R"({"code":"A","code":7})", false, "server", std::nullopt},  // the last member counts
      {"GET", "/a", 500, R"({"code":"A"} x)", false, "server", std::nullopt},         // not JSON
      {"GET", "/a", 500, R"(["code"])", false, "server", std::nullopt},
      {"GET", "/a", 500, R"({"code":"\u00e9\n"})", false, "server", "\xc3\xa9\n"},
      {"POST", "/v", 400, R"({"code":"FST_ERR_VALIDATION"})", false, "validation", "FST_ERR_VALIDATION"},
      {"POST", "/v", 400, R"({"code":"FST_ERR_VALIDATION "})", false, std::nullopt, std::nullopt},
      {"PATCH", "/p", 200, R"({"code":"C"})", false, "parse", "C"},
      {"PATCH", "/p", 200, R"({"code":"C"})", true, std::nullopt, std::nullopt},
      {"GET", "/p", 204, "", false, "parse", std::nullopt},
      {"GET", "/p", 101, "", false, std::nullopt, std::nullopt},
      {"GET", "/p", 403, R"({"code":"FST_ERR_VALIDATION"})", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto event = api_error_event(c.method, c.path, c.status, c.body, std::nullopt, c.decoded);
    // Stops the test when one side has an event and the other doesn't, so *c.kind below holds a
    // value whenever the loop gets that far.
    ASSERT_EQ(event.has_value(), c.kind.has_value()) << c.status << " " << c.body;
    if (!event) continue;
    EXPECT_EQ(event->kind, *c.kind);
    EXPECT_EQ(event->method, c.method);
    EXPECT_EQ(event->code, c.code) << c.body;
  }
  // Deep nesting is no JSON for the code reader; it still qualifies.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(top_level_code(deep), std::nullopt);
  // The payload drops the query, so /q"?a is reported as /q" with its quote escaped. The control
  // character in the trace id must be escaped too, or the payload would not be valid JSON.
  auto quoted = api_error_event("TRACE", "/q\"?a", 503, "", std::string("t\x01"), false);
  EXPECT_EQ(kApiError.text(*quoted).payload,
            R"({"kind":"server","method":"TRACE","path":"/q\"","status":503,"code":null,"trace_id":"t\u0001"})");
}

}  // namespace
}  // namespace pq::api::testing

namespace pq::api::testing {
namespace {

// Takes any result type with ok() and error(), so a table can hold successes and failures in one
// text column.
std::string outcome(const auto& result) { return result.ok() ? std::string("ok") : result.error().text(); }

// A blank body passes because it has already become "null". The columns depend on what was read: a
// map or list is refused before any of it is consumed, at column 0, but `true` only after its four
// letters, at column 4. In "null x" the sixth character is the first one too many.
TEST(AnswerReaders, NoValueAcceptsOnlyNull) {
  struct Case {
    std::string body;
    std::string result;
  };
  const Case cases[] = {
      {"", "ok"},
      {" \n", "ok"},
      {"null", "ok"},
      {" null ", "ok"},
      {"{}",
       "Failed to parse JSON response: invalid type: map, expected unit at line 1 column 0. Response preview: {}"},
      {"[1]",
       "Failed to parse JSON response: invalid type: sequence, expected unit at line 1 column 0. Response preview: "
       "[1]"},
      {"true",
       "Failed to parse JSON response: invalid type: boolean `true`, expected unit at line 1 column 4. "
       "Response preview: true"},
      {"null x", "Failed to parse JSON response: trailing characters at line 1 column 6. Response preview: null x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(decode_api_answer<NoValue>("DELETE", "/d", RawApiResponse{200, c.body, std::nullopt})), c.result)
        << c.body;
}

TEST(AnswerReaders, JsonValueAndListOfText) {
  auto blank = decode_api_answer<json::Value>("POST", "/cart", RawApiResponse{200, "", std::nullopt});
  ASSERT_TRUE(blank.ok());
  EXPECT_TRUE(blank->is_null());
  auto any = decode_api_answer<json::Value>("POST", "/cart", RawApiResponse{201, R"( {"a":[1]} )", std::nullopt});
  ASSERT_TRUE(any.ok());
  EXPECT_EQ(any->find("a")->as_array().size(), 1u);
  auto nbsp = decode_api_answer<json::Value>("POST", "/cart", RawApiResponse{200, "\xc2\xa0{}", std::nullopt});
  EXPECT_FALSE(nbsp.ok());  // only JSON white space may surround the value

  using Texts = std::vector<std::string>;
  auto tags = decode_api_answer<Texts>("GET", "/tags", RawApiResponse{200, R"(["rpg","co-op"])", std::nullopt});
  ASSERT_TRUE(tags.ok());
  EXPECT_EQ(*tags, (Texts{"rpg", "co-op"}));
  // A single wrong element fails the whole list. Column 6 is the 5 in ["a",5], the sixth
  // character.
  auto mixed = decode_api_answer<Texts>("GET", "/tags", RawApiResponse{200, R"(["a",5])", std::nullopt});
  EXPECT_EQ(mixed.error().text(),
            "Failed to parse JSON response: invalid type: integer `5`, expected a string at line 1 "
            "column 6. Response preview: [\"a\",5]");
  // A blank body is not an empty list. It is read as "null", which is why the message points at
  // column 4 and its preview shows text the server never sent.
  auto null_list = decode_api_answer<Texts>("GET", "/tags", RawApiResponse{200, "", std::nullopt});
  EXPECT_EQ(null_list.error().text(),
            "Failed to parse JSON response: invalid type: null, expected a sequence at line 1 "
            "column 4. Response preview: null");
  // 128 nested lists are well-formed JSON but exceed the parser's depth limit, so the answer is an
  // ordinary error. Only part of the message is compared, which leaves the position open.
  std::string deep = std::string(128, '[') + std::string(128, ']');
  auto too_deep = decode_api_answer<json::Value>("GET", "/d", RawApiResponse{200, deep, std::nullopt});
  EXPECT_NE(too_deep.error().text().find("recursion limit exceeded"), std::string::npos);
}

}  // namespace
}  // namespace pq::api::testing
