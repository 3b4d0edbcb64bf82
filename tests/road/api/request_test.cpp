/*
 * Runs the authorized and public request functions against a scripted backend and checks the bytes
 * sent, the error text returned and the events emitted. A test queues replies on the backend, may
 * script the tokens a session hands out, runs a call, then reads the request log, the token calls
 * and the events. Two sinks are kept apart: a session's own events tell of a lost login, while the
 * api_errors() sink gets server, validation and parse failures. Replies and tokens are used up in
 * the order they were queued, so that order is part of each scenario.
 */
#include <gtest/gtest.h>

#include "api/request.hpp"
#include "api/request_bodies.hpp"
#include "json/writer.hpp"
#include "support.hpp"

namespace pq::api::testing {
namespace {

class AuthorizedRequest : public BackendTest {
 protected:
  // Whatever is already in the sink would be counted against this test, so it is drained before
  // the body runs.
  AuthorizedRequest() { api_errors().take(); }

  ApiResult<Doc> get(std::string path = "/store/home") { return run(authorized_get<Doc>(session, path)); }
  // Takes the events out of the session and joins name and payload with a space, so that one
  // string comparison covers both.
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (auto& e : session.events.take()) names.push_back(e.name + " " + e.payload);
    return names;
  }

  // With nothing scripted this session hands out a token by itself ("token-1" in the first
  // authorized request), so tests script tokens only when the refresh matters.
  ScriptedSession session{road};
};

TEST_F(AuthorizedRequest, WithoutATokenNothingIsSent) {
  ScriptedSession signed_out(road, std::nullopt);
  auto got = run(authorized_get<Doc>(signed_out, "/store/home"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "User not authenticated");
  EXPECT_EQ(backend.request_count(), 0u);
  // Being signed out from the start is not a loss of the session: the caller gets the error, but
  // no auth-session-lost event goes out.
  EXPECT_TRUE(signed_out.events.take().empty());
  EXPECT_TRUE(api_errors().take().empty());
}

TEST_F(AuthorizedRequest, OtherStatusesAreDecodedAtOnceWithoutRefresh) {
  struct Case {
    unsigned status;
    std::string body;
    std::string result;  // the value or the error text
  };
  // Success is the whole 2xx range as far as 299, and an empty 204 body decodes as null. A 302 is
  // not followed but comes back as an error, and a 200 whose body does not parse fails with a
  // preview of that body.
  const Case cases[] = {
      {200, R"({"a":1})", R"({"a":1})"},
      {299, "[]", "[]"},
      {204, "", "null"},
      {403, "nope", "API error 403 Forbidden: nope"},
      {404, "", "API error 404 Not Found: "},
      {500, "{\"code\":\"X\"}", "API error 500 Internal Server Error: {\"code\":\"X\"}"},
      {302, "see", "API error 302 Found: see"},
      {200, "oops", "Failed to parse JSON response: expected value at line 1 column 1. Response preview: oops"},
  };
  for (const auto& c : cases) {
    backend.clear_log();
    backend.push(FakeReply::json(c.status, c.body));
    auto got = get();
    EXPECT_EQ(got.ok() ? got->text : got.error().text(), c.result) << c.status;
    EXPECT_EQ(backend.request_count(), 1u);
  }
  // The log holds one entry per token ask, true when a refresh was forced. Eight cases must give
  // eight times false: none of these statuses, not even 403, may force one.
  EXPECT_EQ(session.token_calls(), std::vector<bool>(std::size(cases), false));
  EXPECT_TRUE(event_names().empty());
}

TEST_F(AuthorizedRequest, A401IsRetriedOnceWithAFreshTokenAndTheSameBody) {
  session.script("old");
  session.script("new");
  backend.push(FakeReply::json(401, "expired"));
  backend.push(FakeReply::json(200, R"({"ok":true})"));
  auto got = run(authorized_post<Doc>(session, "/cart", BodyRecord{R"({"id":"g1"})"}));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->text, R"({"ok":true})");
  auto log = backend.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].header("Authorization"), "Bearer old");
  EXPECT_EQ(log[1].header("Authorization"), "Bearer new");
  // Both sends must carry the same method, target and body, so the encoded body has to outlive the
  // first send.
  for (const auto& r : log) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/cart");
    EXPECT_EQ(r.body, R"({"id":"g1"})");
  }
  // The first ask accepts the token at hand; the 401 makes the second one force a refresh, which
  // yields "new".
  EXPECT_EQ(session.token_calls(), (std::vector<bool>{false, true}));
  EXPECT_TRUE(event_names().empty());
}

TEST_F(AuthorizedRequest, FailedRefreshMarksTheSessionLostAndQuotesTheFirstAnswer) {
  // The empty body shows that the error text keeps its ": " even when there is nothing to quote.
  for (std::string body : {std::string("token expired"), std::string()}) {
    ScriptedSession s{road};
    s.script("t");
    // This answers the forced refresh after the 401. Without a new token there is no second send,
    // so the request count stays at 1 and the error can only quote the first answer.
    s.script(std::nullopt);
    backend.clear_log();
    backend.push(FakeReply::json(401, body));
    auto got = run(authorized_get<Doc>(s, "/x"));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), "API error 401 Unauthorized: " + body);
    EXPECT_EQ(backend.request_count(), 1u);
    auto events = s.events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (EmittedEvent{"auth-session-lost", R"({"reason":"unauthorized"})"}));
    // Later calls stop before sending.
    auto later = run(authorized_get<Doc>(s, "/x"));
    EXPECT_EQ(later.error().text(), "User not authenticated");
    EXPECT_EQ(backend.request_count(), 1u);
  }
  // A 401 is told through the session's own event and never as an api-error, or one expired login
  // would be reported twice.
  EXPECT_TRUE(api_errors().take().empty());
}

TEST_F(AuthorizedRequest, SecondUnauthorizedAnswerQuotesTheSecondBody) {
  backend.push(FakeReply::json(401, "first"));
  backend.push(FakeReply::json(401, "second"));
  auto got = get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "API error 401 Unauthorized: second");
  // The retry happens once: a refused fresh token ends the session instead of starting another
  // refresh, which could otherwise go round without end.
  EXPECT_EQ(backend.request_count(), 2u);
  EXPECT_EQ(event_names(), std::vector<std::string>{R"(auth-session-lost {"reason":"unauthorized"})"});
}

TEST_F(AuthorizedRequest, ResendFailuresKeepTheSession) {
  // The resend fails in transport: its text comes back with the marker.
  // (The client retries once on a fresh connection when a reused one dies.)
  backend.push(FakeReply::json(401, "x"));
  // Set as the default and not pushed, because a pushed reply serves one request only and the
  // client's own retry would then get a different answer.
  backend.set_default(FakeReply::reset());
  auto broken = get("/a");
  backend.set_default(FakeReply::text(404, ""));
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().text().starts_with("Request failed: error sending request for url ("));
  EXPECT_TRUE(broken.error().text().ends_with(") [pylora:offline]"));
  EXPECT_EQ(broken.error().kind(), ErrorKind::Offline);

  // The resend is answered 500: a server error, reported as such.
  backend.push(FakeReply::json(401, "x"));
  backend.push(FakeReply::json(500, R"({"code":"DB_DOWN"})").with_header("x-trace-id", "tr-1"));
  auto server = get("/b?page=2");
  ASSERT_FALSE(server.ok());
  EXPECT_EQ(server.error().text(), R"(API error 500 Internal Server Error: {"code":"DB_DOWN"})");
  EXPECT_EQ(server.error().kind(), ErrorKind::Http);
  EXPECT_EQ(server.error().status(), 500);
  EXPECT_EQ(server.error().code(), "DB_DOWN");
  // Neither a reset nor a 500 after the refresh says that the new token was refused, so the user
  // stays signed in.
  EXPECT_TRUE(event_names().empty());
  // Exactly one event for two failures: the offline one on "/a" left none. The path is reported
  // without its query, "/b?page=2" becoming "/b", and the code and trace id come from the body and
  // the header of the resent request's answer.
  EXPECT_EQ(api_errors().take(),
            (std::vector<EmittedEvent>{{"api-error", R"({"kind":"server","method":"GET","path":"/b","status":500,)"
                                                     R"("code":"DB_DOWN","trace_id":"tr-1"})"}}));
}

TEST_F(AuthorizedRequest, TransportFailureOnTheFirstSendForcesNoRefresh) {
  backend.push(FakeReply::reset());
  auto got = get();
  ASSERT_FALSE(got.ok());
  // Only a 401 speaks about the token. A dropped connection does not, so there is a single ask and
  // it is unforced.
  EXPECT_EQ(session.token_calls(), std::vector<bool>{false});
}

TEST_F(AuthorizedRequest, VerbsChooseTheMethodAndCarryTheirBodies) {
  backend.set_default(FakeReply::json(200, "{}"));
  const BodyRecord body{R"({"a":1,"b":2})"};
  const BodyRecord empty_record{"{}"};
  struct Case {
    std::function<rt::Task<ApiResult<Doc>>()> call;
    std::string method;
    std::optional<std::string> body;
  };
  // An empty optional counts as no body at all, while an empty record is still a body and goes out
  // as "{}" with its content type.
  const Case cases[] = {
      {[&] { return authorized_get<Doc>(session, "/v"); }, "GET", std::nullopt},
      {[&] { return authorized_delete<Doc>(session, "/v"); }, "DELETE", std::nullopt},
      {[&] { return authorized_post<Doc>(session, "/v"); }, "POST", std::nullopt},
      {[&] { return authorized_put<Doc>(session, "/v"); }, "PUT", std::nullopt},
      {[&] { return authorized_post<Doc>(session, "/v", body); }, "POST", body.json},
      {[&] { return authorized_put<Doc>(session, "/v", body); }, "PUT", body.json},
      {[&] { return authorized_patch<Doc>(session, "/v", empty_record); }, "PATCH", "{}"},
      {[&] { return authorized_delete_with_body<Doc>(session, "/v", body); }, "DELETE", body.json},
      {[&] { return authorized_post<Doc>(session, "/v", std::optional<BodyRecord>()); }, "POST", std::nullopt},
      {[&] { return authorized_put<Doc>(session, "/v", std::optional<BodyRecord>(body)); }, "PUT", body.json},
  };
  for (const auto& c : cases) {
    backend.clear_log();
    ASSERT_TRUE(run(c.call()).ok());
    auto req = backend.requests().at(0);
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.body, c.body.value_or(""));
    // The log shows an absent body as an empty string, so this header is what proves that no body
    // was declared.
    EXPECT_EQ(req.header("Content-Type"), c.body ? std::optional<std::string>("application/json") : std::nullopt)
        << c.method;
  }
}

struct Candidate {
  std::string exe_name;
};

}  // namespace
}  // namespace pq::api::testing

// A specialization has to stand in a namespace enclosing the template and before the first use
// that would instantiate it, hence the break in the test namespace between Candidate and the
// tests.
template <>
struct pq::api::RequestBodyWriter<pq::api::testing::Candidate> {
  // An error returned here fails the whole body, not just this element; the caller sees it behind
  // the prefix "Failed to serialize request body: ".
  static Result<json::Value> build(const testing::Candidate& c) {
    if (c.exe_name.empty()) return err("exe_name must not be empty");
    json::Value v = json::Object{};
    v["exe_name"] = c.exe_name;
    return v;
  }
};

namespace pq::api::testing {
namespace {

TEST(RequestBodies, KeysGoOutInByteOrder) {
  auto text = [](const auto& body) {
    auto v = serialize_request_body(body);
    return v.ok() ? json::to_compact(*v) : v.error();
  };
  EXPECT_EQ(text(WithdrawPlanBody{}), R"({"confirm":true})");
  // An empty list is still written as [], and "os" goes out without being set by the caller.
  EXPECT_EQ(text(RankLibraryCandidatesBody<Candidate>{}), R"({"candidates":[],"os":"windows"})");
  EXPECT_EQ(text(RankLibraryCandidatesBody<Candidate>{.candidates = {{"a.exe"}, {"b.exe"}}}),
            R"({"candidates":[{"exe_name":"a.exe"},{"exe_name":"b.exe"}],"os":"windows"})");
  EXPECT_EQ(text(RankLibraryCandidatesBody<Candidate>{.candidates = {{""}}}),
            "Failed to serialize request body: exe_name must not be empty");
  // Keys are put in as b, a, ab and come out as a, ab, b, a prefix before the longer key. Nested
  // objects are sorted as well: d, c becomes c, d.
  json::Value any = json::Object{};
  any["b"] = 1;
  any["a"] = json::Object{{"d", 1}, {"c", 2}};
  any["ab"] = true;
  EXPECT_EQ(text(any), R"({"a":{"c":2,"d":1},"ab":true,"b":1})");
}

TEST_F(AuthorizedRequest, DeleteWithoutAnswerValueAcceptsOnlyBlankOrNull) {
  for (std::string body : {"", "  ", "null"}) {
    backend.push(FakeReply::json(200, body));
    EXPECT_TRUE(run(authorized_delete<NoValue>(session, "/devices/d1")).ok()) << body;
  }
  EXPECT_TRUE(api_errors().take().empty());
  // An empty object is valid JSON but still a value, so it is refused where none is expected. It
  // counts as a parse failure and is reported with the status 200 it came with.
  backend.push(FakeReply::json(200, "{}"));
  auto got = run(authorized_delete<NoValue>(session, "/devices/d1"));
  EXPECT_EQ(got.error().text(),
            "Failed to parse JSON response: invalid type: map, expected unit at line 1 column 0. Response preview: {}");
  auto events = api_errors().take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload,
            R"({"kind":"parse","method":"DELETE","path":"/devices/d1","status":200,"code":null,"trace_id":null})");
}

TEST_F(AuthorizedRequest, BodyThatCannotBeEncodedStopsBeforeTheToken) {
  // The second field makes the encoding of this record fail. The body is encoded first, so the
  // failure costs neither a token ask nor a request.
  auto got = run(authorized_post<Doc>(session, "/v", BodyRecord{"", "key must be a string"}));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "Failed to serialize request body: key must be a string");
  EXPECT_TRUE(session.token_calls().empty());
  EXPECT_EQ(backend.request_count(), 0u);
  EXPECT_TRUE(api_errors().take().empty());
}

TEST_F(AuthorizedRequest, OptionalGetTakesThePublicRoadOnlyWithoutAToken) {
  // Signed out: public road, and a 401 there marks nothing.
  ScriptedSession signed_out(road, std::nullopt);
  backend.push(FakeReply::json(401, "public 401"));
  auto pub = run(optional_authorized_get<Doc>(signed_out, "/store/home"));
  ASSERT_FALSE(pub.ok());
  EXPECT_EQ(pub.error().text(), "API error 401 Unauthorized: public 401");
  EXPECT_FALSE(backend.requests().at(0).has_header("Authorization"));
  // The public road sends no language header either, so its answer cannot depend on the user's
  // settings through it.
  EXPECT_FALSE(backend.requests().at(0).has_header("Accept-Language"));
  EXPECT_TRUE(signed_out.events.take().empty());

  // Signed in: an authorized GET.
  backend.clear_log();
  backend.push(FakeReply::json(200, "[]"));
  auto authed = run(optional_authorized_get<Doc>(session, "/store/home"));
  ASSERT_TRUE(authed.ok());
  EXPECT_EQ(backend.requests().at(0).header("Authorization"), "Bearer token-1");

  // A token at the check, none when the request asks again: no fallback.
  ScriptedSession fading{road};
  // The first entry answers the check that picks the road, the next one the authorized request's
  // own ask. The road is not picked again: with the token gone the call fails, and the count of 0
  // shows that nothing went out publicly.
  fading.script("t");
  fading.script(std::nullopt);
  fading.script(std::nullopt);
  backend.clear_log();
  auto faded = run(optional_authorized_get<Doc>(fading, "/store/home"));
  EXPECT_EQ(faded.error().text(), "User not authenticated");
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(AuthorizedRequest, PublicRoadLeavesTheOfflineSwitchAlone) {
  session.network().record_unreachable();
  session.network().record_unreachable();
  ASSERT_TRUE(session.network().offline());
  backend.push(FakeReply::json(200, "{}"));
  ASSERT_TRUE(run(send_public_request<Doc>(session, "/tags")).ok());
  EXPECT_TRUE(session.network().offline());
  // The success neither ends offline mode nor resets the count, which stays at the 2 failures
  // recorded above.
  EXPECT_EQ(session.network().consecutive_failures(), 2u);

  backend.push(FakeReply::json(200, "{}"));
  ASSERT_TRUE(run(send_public_post<Doc>(session, "/compat", R"({"z":1,"a":2})")).ok());
  auto req = backend.requests().back();
  EXPECT_EQ(req.method, "POST");
  // This body is a ready-made string and goes out as given, z before a, unlike the bodies built
  // from values, whose keys are sorted.
  EXPECT_EQ(req.body, R"({"z":1,"a":2})");
  EXPECT_EQ(req.header("Content-Type"), "application/json");
}

TEST_F(AuthorizedRequest, ApiErrorKindsAndSilentOutcomes) {
  struct Case {
    unsigned status;
    std::string body;
    std::string path;
    std::optional<std::string> trace;
    std::string expected;  // payload, or empty when nothing is sent
  };
  // A 400 is reported only when the top-level "code" is exactly the string FST_ERR_VALIDATION;
  // lower case, nested or numeric codes stay silent. The path is cut at its first "?", so
  // "/v?x=1?y" gives "/v". A trace header that is present but empty gives "", a missing one gives
  // null.
  const Case cases[] = {
      {503, "<html>busy</html>", "/a", std::nullopt,
       R"({"kind":"server","method":"GET","path":"/a","status":503,"code":null,"trace_id":null})"},
      {400, R"({"code":"FST_ERR_VALIDATION","message":"bad"})", "/v?x=1?y", "",
       R"({"kind":"validation","method":"GET","path":"/v","status":400,"code":"FST_ERR_VALIDATION","trace_id":""})"},
      {400, R"({"code":"fst_err_validation"})", "/v", std::nullopt, ""},
      {400, R"({"error":{"code":"FST_ERR_VALIDATION"}})", "/v", std::nullopt, ""},
      {400, R"({"code":400})", "/v", std::nullopt, ""},
      {200, "oops", "/p", "t9",
       R"({"kind":"parse","method":"GET","path":"/p","status":200,"code":null,"trace_id":"t9"})"},
      {200, R"("text")", "/p", std::nullopt,
       R"({"kind":"parse","method":"GET","path":"/p","status":200,"code":null,"trace_id":null})"},
      {200, R"({"code":"E1"})", "/p", std::nullopt, ""},  // decoded: nothing
      {401, "", "/a", std::nullopt, ""},
      {404, R"({"code":"NOT_FOUND"})", "/a", std::nullopt, ""},
      {409, "", "/a", std::nullopt, ""},
      {422, "", "/a", std::nullopt, ""},
      {302, "", "/a", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    FakeReply reply = FakeReply::json(c.status, c.body);
    if (c.trace) reply.with_header("X-Trace-Id", *c.trace);
    backend.push(reply);
    // The refresh after a 401 sends the request again, so a second reply must be waiting for it.
    if (c.status == 401) backend.push(reply);
    // Two 401 answers end a session, after which it would send nothing more; a new one for each
    // case keeps the later cases working.
    ScriptedSession fresh{road};
    (void)run(authorized_get<Doc>(fresh, c.path));
    auto events = api_errors().take();
    if (c.expected.empty()) {
      EXPECT_TRUE(events.empty()) << c.status << " " << c.body;
    } else {
      ASSERT_EQ(events.size(), 1u) << c.status << " " << c.body;
      EXPECT_EQ(events[0].payload, c.expected);
    }
  }
}

TEST_F(AuthorizedRequest, ApiErrorsGoToTheSinkOfTheSessionsBackend) {
  // The public road reports through the same sink.
  backend.push(FakeReply::json(502, "{}"));
  EXPECT_FALSE(run(send_public_request<Doc>(session, "/tags")).ok());
  auto events = api_errors().take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload,
            R"({"kind":"server","method":"GET","path":"/tags","status":502,"code":null,"trace_id":null})");

  // A backend without a sink drops them; the caller still gets its error.
  Backend::Options quiet_options = road_options(backend, api_error_events);
  // The options still point at the same fake backend, so only the sink differs from the session
  // used above.
  quiet_options.api_errors = nullptr;
  Backend quiet(quiet_options);
  ScriptedSession elsewhere{quiet};
  backend.push(FakeReply::json(500, "{}"));
  auto got = run(authorized_get<Doc>(elsewhere, "/a"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "API error 500 Internal Server Error: {}");
  EXPECT_TRUE(api_errors().take().empty());
}

}  // namespace
}  // namespace pq::api::testing
