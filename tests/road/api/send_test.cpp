/*
 * Sends requests through the request road and its HTTP client to a scripted local server, then
 * checks what went out on the wire, how the answer or failure came back, and what the outcome did
 * to the offline state. A typical test queues replies with backend.push, which are handed out in
 * the order pushed, runs a send to its end, and compares both the result and the server's log. The
 * road holds the base URL, language, diagnostics session and client limits, so a change to one of
 * them lasts for the sends after it. The tests further down drive HttpClient directly to cover
 * dropped answers, time limits, streaming across threads and the reuse of handles.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <utility>

#include "api/body_text.hpp"
#include "api/http_client.hpp"
#include "api/send.hpp"
#include "runtime/sync.hpp"
#include "support.hpp"

namespace pq::api::testing {
namespace {

using namespace std::chrono_literals;

// The session sends through the fixture's road, so a test that alters the road changes what the
// next send does. The failure count and emitted events belong to the session and build up over the
// sends of one test.
class SendWithToken : public BackendTest {
 protected:
  ApiResult<RawApiResponse> send(std::string method, std::string path, std::string token = "tok",
                                 std::optional<json::Value> body = std::nullopt) {
    // The task receives a pointer to the body, not a copy. That holds because run returns only
    // with the task's result, while the body parameter is still alive. A null pointer means the
    // request has no body.
    return run(send_with_token(session, method, path, token, body ? &*body : nullptr));
  }
  // Builds the full URL as error texts quote it, for the road's usual base of origin plus "/api".
  // It does not follow set_base, so a test that moves the base has to spell out its own URL.
  std::string url(std::string_view path) const { return backend.origin() + "/api" + std::string(path); }

  ScriptedSession session{road};
};

TEST_F(SendWithToken, CommonHeadersFollowTheLanguageAndTheDiagnosticsSession) {
  struct Case {
    std::string locale;
    std::optional<std::string> session_id;
    std::string accept_language;
    std::optional<std::string> session_header;
  };
  const std::string canonical = "0a1b2c3d-4e5f-6789-abcd-ef0123456789";
  const std::string upper = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
  // The language is matched exactly: "fr" asks for French with English as a fallback, while "FR",
  // "fr-FR", "de" and "" all give plain "en". The session id goes out unchanged when it is 36
  // characters of hex digits or hyphens, wherever the hyphens stand, so 36 hyphens pass. A length
  // of 32 or 37, or a "g" among the digits, leaves the header out.
  const Case cases[] = {
      {"en", std::nullopt, "en", std::nullopt},
      {"fr", canonical, "fr, en;q=0.5", canonical},
      {"fr", upper, "fr, en;q=0.5", upper},
      {"FR", std::string(36, '-'), "en", std::string(36, '-')},
      {"fr-FR", "0a1b2c3d4e5f6789abcdef0123456789", "en", std::nullopt},  // no hyphens: cleared
      {"de", "0a1b2c3d-4e5f-6789-abcd-ef012345678g", "en", std::nullopt},
      {"", canonical + "0", "en", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale + " / " + c.session_id.value_or("none"));
    road.set_ui_locale(c.locale);
    road.set_diagnostics_session(c.session_id);
    // Clearing the log each round makes requests().at(0) below the request of this case and not
    // that of the first one.
    backend.clear_log();
    backend.push(FakeReply::json(200, "{}"));
    ASSERT_TRUE(send("GET", "/store/home?x=1").ok());
    auto req = backend.requests().at(0);
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, "/api/store/home?x=1");
    EXPECT_EQ(req.header("Authorization"), "Bearer tok");
    EXPECT_EQ(req.header("Accept-Language"), c.accept_language);
    // An expected nullopt means the header is missing altogether, which differs from one sent with
    // an empty value.
    EXPECT_EQ(req.header("X-PostHog-Session-Id"), c.session_header);
    EXPECT_EQ(req.header("Accept"), "*/*");
    EXPECT_FALSE(req.has_header("User-Agent"));
    EXPECT_FALSE(req.has_header("Content-Type"));
  }
  road.set_ui_locale("en");
  road.set_diagnostics_session(std::nullopt);
}

TEST_F(SendWithToken, BodyGoesOutAsJsonOnlyWhenGiven) {
  backend.set_default(FakeReply::json(200, "{}"));
  json::Value body;
  // Keys are set out of order here, "z" before "a" and "y" before "b", so the sorted text expected
  // below cannot come from insertion order.
  body["z"] = json::Array{1, json::Object{{"y", 1}, {"b", nullptr}}};
  body["a"] = "t";
  ASSERT_TRUE(send("POST", "/a", "tok", body).ok());
  ASSERT_TRUE(send("POST", "/a").ok());
  ASSERT_TRUE(send("PURGE", "/a").ok());  // an extension method goes out as given
  auto log = backend.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].body, R"({"a":"t","z":[1,{"b":null,"y":1}]})");  // keys in byte order at every depth
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].body, "");
  EXPECT_FALSE(log[1].has_header("Content-Type"));
  EXPECT_EQ(log[2].method, "PURGE");
  // A request that may not be sent twice never rides a kept connection, so
  // libcurl has none to send it again on; reads reuse the connections kept.
  EXPECT_EQ(backend.connection_count(), 3u);
  // The three requests before opened one connection each. These reads add none, so the count
  // staying at 3 also shows that the connections of those requests were kept for reads.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(send("GET", "/a").ok());
  EXPECT_EQ(backend.connection_count(), 3u);
}

TEST_F(SendWithToken, EveryStatusIsAnAnswerAndRedirectsAreNotFollowed) {
  // The Location points back at this same server, so a client that followed it would use up the
  // 503 queued next and return that in place of the 302. The request count of 2 at the end
  // confirms it as well.
  backend.push(FakeReply::text(302, "moved").with_header("Location", backend.origin() + "/elsewhere"));
  backend.push(FakeReply::text(503, "<html>down</html>", "text/html"));
  auto moved = send("GET", "/r");
  ASSERT_TRUE(moved.ok()) << moved.error().text();
  EXPECT_EQ(moved->status, 302);
  EXPECT_EQ(moved->body, "moved");
  auto down = send("GET", "/r");
  ASSERT_TRUE(down.ok());
  EXPECT_EQ(down->status, 503);
  EXPECT_EQ(down->body, "<html>down</html>");
  EXPECT_EQ(backend.request_count(), 2u);
}

TEST_F(SendWithToken, TraceIdIsTheFirstHeaderWhenPrintable) {
  struct Case {
    std::vector<std::string> values;
    std::optional<std::string> expected;
  };
  // Printable here means tab and the range from space to "~". One byte outside it, such as 0x7f or
  // the UTF-8 bytes of an accented letter, drops the whole id. An empty header still yields an
  // empty id, while a missing header yields none.
  const Case cases[] = {
      {{"abc-123-DEF"}, "abc-123-DEF"},
      {{""}, ""},
      {{"a\tb c~"}, "a\tb c~"},
      {{"bad\x7f"}, std::nullopt},
      {{"caf\xc3\xa9"}, std::nullopt},
      {{"first", "second"}, "first"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeReply reply = FakeReply::json(200, "{}");
    for (const auto& v : c.values) reply.with_header("X-Trace-Id", v);
    backend.push(reply);
    auto got = send("GET", "/t");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->trace_id, c.expected) << (c.values.empty() ? "none" : c.values[0]);
  }
}

TEST_F(SendWithToken, BodyIsDecodedByItsCharset) {
  struct Case {
    std::string content_type;
    std::string body;
    std::string text;
  };
  // A byte order mark outranks the named charset: FF FE turns the windows-1252 row into UTF-16LE.
  // An unknown label or no label means UTF-8, with U+FFFD for ill-formed bytes. In the utf-16be
  // row the two bytes of "{}", 7B 7D, form the one character U+7B7D, which is E7 AD BD in UTF-8.
  // Literals such as "a\xff" "b" are split because a hex escape would otherwise take in the "b",
  // and the row with zero bytes needs its explicit length of 6.
  const Case cases[] = {
      {"text/plain; charset=windows-1252", "caf\xe9 \x80", "caf\xc3\xa9 \xe2\x82\xac"},
      {"text/plain; charset=\"Latin1\"", "\xe9", "\xc3\xa9"},
      // Bytes that also read as UTF-8 still follow the named charset.
      {"text/plain; charset=latin1", "\xc3\xa9", "\xc3\x83\xc2\xa9"},
      {"text/plain; charset=utf-16be", "{}", "\xe7\xad\xbd"},
      {"application/json",
       "a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"application/json; charset=no-such-label", "\xc3\xa9", "\xc3\xa9"},
      {"application/json", "\xef\xbb\xbf{}", "{}"},
      {"text/plain; charset=windows-1252",
       std::string("\xff\xfe"
                   "a\0\xe9\0",
                   6),
       "a\xc3\xa9"},
      {"text/plain; charset=koi8-r", "\xc1", "\xd0\xb0"},
      {"text/plain; charset=shift_jis", "\x82\xa0", "\xe3\x81\x82"},
  };
  for (const auto& c : cases) {
    backend.push(FakeReply::text(200, c.body, c.content_type));
    auto got = send("GET", "/c");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->body, c.text) << c.content_type;
  }
}

TEST(BodyText, CharsetParameterAndLabels) {
  EXPECT_EQ(charset_parameter("text/html; charset=UTF-8"), "UTF-8");
  // A semicolon inside a quoted value does not end that parameter, so the charset after foo is
  // still found. The quotes around the value are removed and an escaped quote inside it is
  // unescaped.
  EXPECT_EQ(charset_parameter("text/html;foo=\"a;b\";  charset=\"x\\\"y\""), "x\"y");
  EXPECT_EQ(charset_parameter("text/html"), std::nullopt);
  // Labels are trimmed and matched without regard to case, and they name the encoding that decodes
  // them rather than themselves: US-ASCII is read as windows-1252 and plain utf-16 as
  // little-endian. An unsupported label gives nullopt.
  EXPECT_EQ(encoding_for_label("  US-ASCII "), "windows-1252");
  EXPECT_EQ(encoding_for_label("utf-16"), "UTF-16LE");
  EXPECT_EQ(encoding_for_label("utf-7"), std::nullopt);
  // One replacement per ill-formed subpart of UTF-8.
  EXPECT_EQ(decode_body_text("\xe2\x82"
                             "A\xf0\x9f",
                             std::nullopt),
            "\xef\xbf\xbd"
            "A\xef\xbf\xbd");
  // FE FF marks big-endian UTF-16. The units D83D and DE00 are a surrogate pair: 0x10000 + (0x3D
  // << 10) + 0x200 = U+1F600, four bytes in UTF-8. The length is passed because the last byte is
  // zero.
  EXPECT_EQ(decode_body_text(std::string_view("\xfe\xff\xd8\x3d\xde\x00", 6), std::nullopt), "\xf0\x9f\x98\x80");
  // A high surrogate followed by an ordinary unit becomes one replacement character, and the unit
  // after it is kept: 0041 still comes out as "A".
  EXPECT_EQ(decode_body_text(std::string_view("\xfe\xff\xd8\x3d\x00\x41", 6), std::nullopt),
            "\xef\xbf\xbd"
            "A");
}

// The steps share one failure count, which goes 1, 1, 1, 2, so their order matters: each expected
// count includes what the earlier steps added.
TEST_F(SendWithToken, TransportFailuresCarryTheirClassAndText) {
  // Connection refused: counted, marker.
  auto port = pq::testing::unused_loopback_port();
  // Nothing listens on this port, so the connection is refused. The base has to be set back before
  // the next step, which needs the scripted server again.
  road.set_base("http://127.0.0.1:" + std::to_string(port) + "/api");
  auto refused = send("GET", "/x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Request failed: error sending request for url (http://127.0.0.1:" +
                                        std::to_string(port) + "/api/x) [pylora:offline]");
  EXPECT_EQ(session.network().consecutive_failures(), 1u);
  EXPECT_FALSE(session.network().offline());
  road.set_base(backend.origin() + "/api");

  // A reset before the answer head: marker, but not counted.
  backend.push(FakeReply::reset());
  auto reset = send("GET", "/x");
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.error().text(), "Request failed: error sending request for url (" + url("/x") + ") [pylora:offline]");
  EXPECT_EQ(session.network().consecutive_failures(), 1u);

  // A token with a line break: nothing is sent, no marker, not counted.
  std::size_t before = backend.request_count();
  // The line break would end the Authorization header and begin another, so the request fails
  // while it is being built. The error names no URL, and the server's request count stays as it
  // was.
  auto broken = send("GET", "/x", "tok\r\nX-Evil: 1");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().text(), "Request failed: builder error");
  EXPECT_EQ(backend.request_count(), before);
  EXPECT_EQ(session.network().consecutive_failures(), 1u);

  // A peer that never answers fails as a timeout and counts: now offline.
  backend.push(FakeReply::hang());
  auto silent = send("GET", "/x");
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().text(),
            "Request failed: error sending request for url (" + url("/x") + ") [pylora:offline]");
  // Only the refused connection and this timeout were counted. The second counted failure is the
  // one that switches offline mode on.
  EXPECT_EQ(session.network().consecutive_failures(), 2u);
  EXPECT_TRUE(session.network().offline());
}

TEST_F(SendWithToken, BodyFailuresAfterTheHeadAreReadFailures) {
  // Three ways for a body to fail once the status has arrived: the connection closes after 10 of
  // the 100 bytes, the body never comes, or the body is one byte over 1 MiB and so exceeds the
  // cap. All three give the same error text, without the offline marker.
  FakeReply cut = FakeReply::json(200, std::string(100, 'x'));
  cut.action = FakeReply::Action::CloseMidBody;
  cut.cut_after = 10;
  FakeReply stalled = FakeReply::json(200, "{}");
  stalled.action = FakeReply::Action::HangAfterHead;
  FakeReply huge = FakeReply::json(200, std::string((1 << 20) + 1, ' '));
  for (const FakeReply& reply : {cut, stalled, huge}) {
    // Two recorded failures put the session offline before each round. Without them, the zero
    // count and online state checked at the end would hold even if the arriving head had reset
    // nothing.
    session.network().record_unreachable();
    session.network().record_unreachable();
    ASSERT_TRUE(session.network().offline());
    backend.push(reply);
    auto got = send("GET", "/b");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(),
              "Failed to read response: request or response body error for url (" + url("/b") + ")");
    // The head arrived: the count was reset and offline mode ended.
    EXPECT_EQ(session.network().consecutive_failures(), 0u);
    EXPECT_FALSE(session.network().offline());
  }
}

// A call's body allowance takes the place of the client's cap for that call
// alone, larger or smaller, and the call's own cap still tightens it.
TEST_F(SendWithToken, ACallsBodyAllowanceTakesThePlaceOfTheClientsCap) {
  // Sizes are multiples of the client's actual cap, so the table follows the configured value. The
  // limit in force is the allowance if there is one, else the client's cap, lowered further by the
  // call's own max_body_bytes: with an allowance of 4 caps and an own cap of 2, a body of 3 is
  // refused.
  const std::size_t cap = road.client().limits().max_body_bytes;
  struct Case {
    const char* what;
    std::size_t body;
    CallLimits limits;
    bool read;
  } cases[] = {
      {"past the client's cap, within the allowance", 3 * cap, CallLimits{.body_allowance = 4 * cap}, true},
      {"past the allowance", 5 * cap, CallLimits{.body_allowance = 4 * cap}, false},
      {"past the client's cap without an allowance", cap + 1, CallLimits{}, false},
      {"an allowance below the client's cap", 200, CallLimits{.body_allowance = 100}, false},
      {"the call's own cap below the allowance", 3 * cap,
       CallLimits{.max_body_bytes = 2 * cap, .body_allowance = 4 * cap}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    backend.push(FakeReply::json(200, std::string(c.body, ' ')));
    auto got = run(send_with_token(session, "GET", "/big", "tok", nullptr, c.limits));
    // The error text is built only when there is an error to read. This is an ASSERT because the
    // branch below relies on got.ok() being what the case expects.
    ASSERT_EQ(got.ok(), c.read) << (got.ok() ? std::string() : got.error().text());
    if (got.ok())
      EXPECT_EQ(got->body.size(), c.body);
    else
      EXPECT_EQ(got.error().text(),
                "Failed to read response: request or response body error for url (" + url("/big") + ")");
  }
  backend.push(FakeReply::json(200, std::string(cap + 1, ' ')));
  EXPECT_FALSE(send("GET", "/big").ok()) << "the next call has the client's cap again";
}

// A call's own limits tighten the client's for that request alone: a
// smaller body cap, and a time limit no longer than the client's.
TEST_F(SendWithToken, ACallsOwnLimitsTightenTheClientsForItAlone) {
  // One minute and 16 bytes: the 100-byte body below breaks the byte cap, while the minute is
  // looser than the client's limit and so must have no effect in the second half.
  const CallLimits small{std::nullopt, std::chrono::milliseconds(60'000), 16};
  backend.push(FakeReply::json(200, std::string(100, ' ')));
  auto capped = run(send_with_token(session, "POST", "/c", "tok", nullptr, small));
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().text(),
            "Failed to read response: request or response body error for url (" + url("/c") + ")");
  backend.push(FakeReply::json(200, std::string(100, ' ')));
  EXPECT_TRUE(send("POST", "/c").ok());  // the next request has the client's cap

  // The limits are copied, changed in one field and set as a whole, which leaves the client's
  // other limits as they were.
  ClientLimits limits = road.client().limits();
  limits.total_timeout = std::chrono::milliseconds(300);
  road.client().set_limits(limits);
  backend.push(FakeReply::hang());
  // The time limit in force is the smaller of the client's 300 ms and the call's 60,000 ms. The
  // 900 ms bound leaves room for a slow machine yet stays under the one-second silence limit, so
  // neither of the longer limits can have ended the call.
  const auto started = std::chrono::steady_clock::now();
  auto silent = run(send_with_token(session, "POST", "/c", "tok", nullptr, small));
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().transport(), TransportErrorKind::Timeout);
  // The client's 300 ms, not the call's minute nor the one-second silence limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
}

// An answer is mostly whole when its head arrives; one whose body comes later
// is waited for. Both read the same.
TEST_F(SendWithToken, AnswersAreReadWholeWhenTheBodyComesWithTheHeadOrLater) {
  for (int body_ms : {0, 150}) {
    // 600,004 bytes in all, too much for a single network read yet within the body cap. The trace
    // id differs between the rounds, which ties each answer to the reply queued for it.
    const std::string body = "[\"" + std::string(600'000, 'a') + "\"]";
    backend.push(FakeReply::json(200, body)
                     .with_header("x-trace-id", "t-" + std::to_string(body_ms))
                     .body_after(std::chrono::milliseconds(body_ms)));
    auto got = send("GET", "/long");
    ASSERT_TRUE(got.ok()) << body_ms;
    EXPECT_EQ(got->status, 200) << body_ms;
    EXPECT_EQ(got->body, body) << body_ms;
    EXPECT_EQ(got->trace_id, "t-" + std::to_string(body_ms));
  }
}

TEST_F(SendWithToken, OfflineModeSwitchesOnTheSecondFailureAndOffOnTheNextAnswer) {
  auto port = pq::testing::unused_loopback_port();
  road.set_base("http://127.0.0.1:" + std::to_string(port) + "/api");
  ASSERT_FALSE(send("GET", "/o").ok());
  // Taking the events also empties the list, so each check sees only what was emitted since the
  // one before. A single failure must emit nothing.
  EXPECT_TRUE(session.events.take().empty());
  ASSERT_FALSE(send("GET", "/o").ok());
  EXPECT_EQ(session.events.take(), (std::vector<EmittedEvent>{{"auth-offline-changed", R"({"offline":true})"}}));
  // The count goes on to 3, but the event marks a change of mode, so a failure while already
  // offline emits nothing.
  ASSERT_FALSE(send("GET", "/o").ok());
  EXPECT_TRUE(session.events.take().empty());
  EXPECT_EQ(session.network().consecutive_failures(), 3u);

  road.set_base(backend.origin() + "/api");
  // A 500 ends offline mode too, since any answer proves that the server was reached. The request
  // after it changes nothing and must stay silent.
  backend.push(FakeReply::json(500, "{}"));
  ASSERT_TRUE(send("GET", "/o").ok());
  EXPECT_EQ(session.events.take(), (std::vector<EmittedEvent>{{"auth-offline-changed", R"({"offline":false})"}}));
  EXPECT_EQ(session.network().consecutive_failures(), 0u);
  ASSERT_TRUE(send("GET", "/o").ok());
  EXPECT_TRUE(session.events.take().empty());
}

TEST(NetworkStatus, RequestAndRefreshFailuresCountTogether) {
  NetworkStatus status;
  RecordingSink sink;
  // This failure comes before a sink is attached and still counts: the next one is the second, and
  // its switch to offline is the one event the sink receives.
  status.record_unreachable();  // a request that could not connect
  status.attach(&sink);
  status.record_unreachable();  // a failed token refresh, counted by the sign-in code
  EXPECT_TRUE(status.offline());
  EXPECT_EQ(sink.take().size(), 1u);
  // Setting the mode it already has emits nothing, the same rule that applies to counted failures.
  status.set_offline_mode(true);
  EXPECT_TRUE(sink.take().empty());
}

TEST_F(SendWithToken, ConcurrentFirstRequestsShareTheClient) {
  // The 50 ms delay holds the first answer back long enough for both requests to be under way
  // together, each started before the other's result is taken.
  backend.set_default(FakeReply::json(200, "{}").after(50ms));
  auto a = start(send_with_token(session, "GET", "/p", "t", nullptr));
  auto b = start(send_with_token(session, "GET", "/q", "t", nullptr));
  EXPECT_TRUE(a.get()->ok());
  EXPECT_TRUE(b.get()->ok());
  EXPECT_EQ(&session.backend().client(), &road.client());
}

TEST(UrlPolicy, PlainHttpOnlyToLoopback) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.example.com/api/x", true},
      {"http://127.0.0.1:8080/api", true},
      {"http://localhost/api", true},
      {"http://[::1]:9/api", true},
      {"http://127.1.2.3/a", true},
      {"http://api.example.com/api", false},
      {"http://127.0.0.1.evil.com/a", false},
      {"ftp://127.0.0.1/a", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
      // The same origins again, once their verdicts are known: what follows the
      // authority still decides whether the URL parses at all.
      {"http://127.0.0.1:8080/api/ x", false},
      {"http://127.0.0.1:8080/api/\x01", false},
      {"http://127.0.0.1:8080/api/list?q=1#top", true},
      // Where the authority ends is curl's: at '?' or '#' as well as '/'.
      {"http://127.0.0.1?@api.example.com/x", true},
      {"http://api.example.com#@127.0.0.1/x", false},
      {"http://api.example.com?@127.0.0.1/x", false},
  };
  // Twice through: the second pass meets every origin already judged.
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& c : cases) EXPECT_EQ(!refuse_url(c.url).has_value(), c.allowed) << c.url << " pass " << pass;
}

// The URL is refused before any connection is tried, so the failure says nothing about the
// network: it carries no offline marker and leaves the count at 0.
TEST_F(SendWithToken, RefusedUrlIsABuilderError) {
  road.set_base("http://api.example.com/api");
  auto got = send("GET", "/x");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "Request failed: builder error for url (http://api.example.com/api/x)");
  EXPECT_EQ(session.network().consecutive_failures(), 0u);
}

// The language is set to French and a session id is present, yet only the id may go out. A 401 is
// still an answer, and a refused connection gives the usual text without the offline marker that
// signed-in sends add.
TEST_F(BackendTest, PublicExchangeCarriesOnlyTheSessionIdAndNeverTheMarker) {
  road.set_ui_locale("fr");
  road.set_diagnostics_session(std::string("0a1b2c3d-4e5f-6789-abcd-ef0123456789"));
  backend.push(FakeReply::json(401, "no"));
  auto got = run(send_public_exchange(road, "GET", "/tags", std::nullopt));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->status, 401);
  auto req = backend.requests().at(0);
  EXPECT_FALSE(req.has_header("Authorization"));
  EXPECT_FALSE(req.has_header("Accept-Language"));
  EXPECT_EQ(req.header("X-PostHog-Session-Id"), "0a1b2c3d-4e5f-6789-abcd-ef0123456789");
  road.set_diagnostics_session(std::nullopt);
  road.set_ui_locale("en");

  auto port = pq::testing::unused_loopback_port();
  road.set_base("http://127.0.0.1:" + std::to_string(port) + "/api");
  auto refused = run(send_public_exchange(road, "GET", "/tags", std::nullopt));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(),
            "Request failed: error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/api/tags)");
}

}  // namespace
}  // namespace pq::api::testing

namespace pq::api::testing {
namespace {

TEST_F(BackendTest, DroppingAnAnswerBeforeItsBodyEndsTheTransfer) {
  HttpClient client;
  FakeReply stalled = FakeReply::json(200, "{}");
  stalled.action = FakeReply::Action::HangAfterHead;
  backend.push(stalled);
  backend.push(FakeReply::json(200, "[1]"));
  // (Requests are named locals: g++ 12 mishandles braced temporaries inside co_await.)
  auto head_only = [&]() -> rt::Task<unsigned> {
    HttpRequest req{"GET", backend.origin() + "/a", {}, std::nullopt};
    auto sent = co_await client.send(std::move(req));
    // Leaving the coroutine destroys the answer while its body is still outstanding. That has to
    // end the transfer, or the stalled connection would stay occupied.
    co_return sent.ok() ? sent->status() : 0u;  // the answer is dropped here
  };
  EXPECT_EQ(run(head_only()), 200u);
  // A coroutine lambda keeps its captures in the closure object, not in the coroutine frame, so
  // the closure must outlive the task. Naming the lambda and waiting for it in run ensures that;
  // the same holds for the other lambdas passed to run.
  auto full = [&]() -> rt::Task<std::string> {
    HttpRequest req{"GET", backend.origin() + "/b", {}, std::nullopt};
    auto sent = co_await client.send(std::move(req));
    if (!sent.ok()) co_return sent.error().text;
    auto body = co_await sent->read_body();
    co_return body.ok() ? *body : body.error().text;
  };
  EXPECT_EQ(run(full()), "[1]");
  // The stalled connection was closed, not reused.
  EXPECT_EQ(backend.connection_count(), 2u);
}

TEST_F(BackendTest, ARequestTimeLimitEndsASilentPeerAsATimeout) {
  HttpClient client;  // its own limits would wait a minute
  backend.push(FakeReply::hang());
  auto limited = [&]() -> rt::Task<std::string> {
    HttpRequest req{"POST", backend.origin() + "/slow", {}, std::string("x=1"), std::chrono::milliseconds(300)};
    auto sent = co_await client.send(std::move(req));
    if (sent.ok()) co_return "answered";
    // Another kind of failure returns its own text, so a failed check prints what happened instead
    // of just not being a timeout.
    co_return sent.error().kind == TransportErrorKind::Timeout ? "timeout" : sent.error().text;
  };
  EXPECT_EQ(run(limited()), "timeout");
}

}  // namespace
}  // namespace pq::api::testing

namespace pq::api::testing {
namespace {

TEST_F(BackendTest, ManyConcurrentRequestsAllComplete) {
  // Each reply names its path, which exposes an answer delivered to the wrong request. The delay
  // is the path length modulo 7: "/api/c/5" has 8 characters and waits 1 ms, "/api/c/12" has 9 and
  // waits 2 ms, so answers need not finish in the order they were started.
  backend.set_handler([](const RecordedRequest& r) {
    return FakeReply::json(200, "{\"path\":\"" + r.path() + "\"}")
        .after(std::chrono::milliseconds(r.path().size() % 7));
  });
  ScriptedSession session{road};
  std::vector<std::future<std::optional<ApiResult<RawApiResponse>>>> pending;
  for (int i = 0; i < 64; ++i)
    pending.push_back(start(send_with_token(session, "GET", "/c/" + std::to_string(i), "t", nullptr)));
  for (int i = 0; i < 64; ++i) {
    auto got = pending[i].get();
    ASSERT_TRUE(got && got->ok());
    EXPECT_EQ((*got)->body, "{\"path\":\"/api/c/" + std::to_string(i) + "\"}");
  }
  EXPECT_EQ(backend.request_count(), 64u);
}

}  // namespace
}  // namespace pq::api::testing

namespace pq::api::testing {
namespace {

TEST_F(BackendTest, LargeBodiesBothWaysAndAnswersEndedByClose) {
  ScriptedSession session{road};
  json::Value big = json::Object{};
  big["blob"] = std::string(2 * 1024 * 1024, 'x');
  FakeReply until_close = FakeReply::json(200, "[1,2,3]");
  // With no Content-Length, the closing of the connection is what marks the end of the body, so
  // the two flags belong together. The client must take that close as a complete answer, not as a
  // cut one.
  until_close.omit_content_length = true;
  until_close.close_after = true;
  backend.push(until_close);
  auto got = run(send_with_token(session, "PUT", "/big", "t", &big));
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->body, "[1,2,3]");
  auto req = backend.requests().at(0);
  // The blob is 2 MiB and the JSON around it adds 11 bytes: 9 for {"blob":" and 2 for the closing
  // quote and brace.
  EXPECT_EQ(req.body.size(), 2u * 1024 * 1024 + 11);
  // By default libcurl adds "Expect: 100-continue" to large uploads and then waits for the
  // server's go-ahead, so this header has to be suppressed.
  EXPECT_FALSE(req.has_header("Expect"));
}

}  // namespace
}  // namespace pq::api::testing

namespace pq::api::testing {
namespace {

// An answer may be handed to a task of another task thread: its body is read
// there, and a stream held back for that reader goes on from that thread.
TEST_F(BackendTest, AnAnswerHandedToAnotherThreadIsReadThere) {
  const std::string body = [] {
    std::string b(3u << 20, '\0');
    // The value grows by 131/128 per byte, so it drifts away from a plain count: byte 1 is 1, but
    // byte 43 is 44. Pieces that are lost, repeated or swapped therefore show up in the final
    // comparison.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 131) >> 7);
    return b;
  }();
  backend.push(FakeReply::text(200, body, "application/octet-stream"));
  HttpClient client;
  // With room for one answer, the sender can leave it in the channel and close the channel without
  // waiting for the reader.
  rt::Channel<HttpResponse> handoff(1);
  std::promise<std::pair<std::thread::id, std::string>> read;
  auto reader = [&]() -> rt::Task<void> {
    auto response = co_await handoff.receive();
    std::string got;
    std::size_t pieces = 0;
    // If the send failed, the channel is closed with nothing in it, response is empty and the loop
    // is skipped. The promise is still set, so the test fails on the size instead of waiting out
    // its limit.
    while (response) {
      auto piece = co_await response->read_some();
      if (!piece.ok()) {
        got = piece.error().text;
        break;
      }
      // An empty piece marks the end of the body. A read error, by contrast, replaces the
      // collected bytes with its text, so the size check fails.
      if (piece->empty()) break;
      got += *piece;
      if (++pieces % 4 == 0) co_await rt::sleep_for(5ms);  // falls behind now and then
    }
    read.set_value({std::this_thread::get_id(), std::move(got)});
  };
  runtime.spawn(reader());
  auto sender = [&]() -> rt::Task<std::thread::id> {
    HttpRequest request{"GET", backend.origin() + "/blob", {}, std::nullopt};
    request.stream_body = true;
    auto sent = co_await client.send(std::move(request));
    if (sent.ok()) co_await handoff.send(std::move(*sent));
    // Runs whether or not the request succeeded, because the reader waits on the channel until
    // something arrives or it is closed.
    handoff.close();
    co_return std::this_thread::get_id();
  };
  const std::thread::id sender_thread = run(sender());
  // The reader may already have set its value by now; the promise keeps it, so taking the future
  // this late loses nothing.
  auto outcome = read.get_future();
  ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
  auto [reader_thread, got] = outcome.get();
  EXPECT_NE(reader_thread, sender_thread);
  EXPECT_EQ(got.size(), body.size());
  // Compared as a plain truth value, so a mismatch does not print 3 MiB of bytes.
  EXPECT_TRUE(got == body);
}

}  // namespace
}  // namespace pq::api::testing

namespace pq::api::testing {
namespace {

// Easy handles are kept from one request for the next, with their header
// list and parsed URL: nothing of a request (its method, body, time limit,
// header-only answer, headers or URL) may reach the one after, and a request
// the same as the last but for one header or the query must send that one.
TEST_F(BackendTest, KeptHandlesCarryNothingFromOneRequestToTheNext) {
  // One client serves every row, and each request ends before the next begins, so handles and
  // connections left by one row are there for the one after.
  HttpClient client;
  backend.set_handler([](const RecordedRequest& r) {
    if (r.path() == "/silent") return FakeReply::hang();
    FakeReply reply = FakeReply::json(200, "[\"" + r.path() + "\"]");
    // Slower than the 300 ms limit of the "/silent" row just before it. Had that limit stayed on
    // the handle, "/slow" would end as a timeout.
    if (r.path() == "/slow") reply.after(std::chrono::milliseconds(600));
    return reply;
  });
  using Headers = std::vector<HeaderField>;
  struct Case {
    std::string method;
    std::string target;  // path and query
    std::optional<std::string> body;
    std::optional<std::chrono::milliseconds> limit;
    std::string answer;  // the body read, "timeout", or "head" for a head-only answer
    Headers headers = {};
    std::string arrives_as = {};  // the target the server sees, when not `target`
  };
  const Headers token_a = {{"Authorization", "Bearer a"}, {"Accept-Language", "en"}};
  const Headers token_b = {{"Authorization", "Bearer b"}, {"Accept-Language", "en"}};
  const Headers lang_only = {{"Accept-Language", "fr, en;q=0.5"}};
  // In libcurl a header line with nothing after the colon removes the header instead of sending it
  // empty, so an empty value needs a form of its own to reach the server.
  const Headers empty_value = {{"X-Empty", ""}};
  // The order of the rows is the test, since each row leaves something behind that would spoil the
  // next: a GET after a HEAD must read its body again, a DELETE after a GET must send none, and
  // "/h" without headers follows one that had them. In the last group, dot segments are resolved
  // and the fragment is dropped, while %2F and %41 arrive as written.
  const std::vector<Case> cases = {
      {"POST", "/a", "x=1", {}, "[\"/a\"]"},
      {"GET", "/b", {}, {}, "[\"/b\"]"},
      {"HEAD", "/c", {}, {}, "head"},
      {"GET", "/d", {}, {}, "[\"/d\"]"},
      {"DELETE", "/e", {}, {}, "[\"/e\"]"},
      {"GET", "/f", {}, {}, "[\"/f\"]"},
      {"PUT", "/g", "y", {}, "[\"/g\"]"},
      {"POST", "/silent", "z", std::chrono::milliseconds(300), "timeout"},
      {"POST", "/slow", "w", {}, "[\"/slow\"]"},
      {"GET", "/slow", {}, {}, "[\"/slow\"]"},
      // One URL again and again: headers change, stay, go.
      {"GET", "/h", {}, {}, "[\"/h\"]", token_a},
      {"GET", "/h", {}, {}, "[\"/h\"]", token_a},
      {"GET", "/h", {}, {}, "[\"/h\"]", token_b},
      {"GET", "/h", {}, {}, "[\"/h\"]", lang_only},
      {"GET", "/h", {}, {}, "[\"/h\"]"},
      {"GET", "/h", {}, {}, "[\"/h\"]", empty_value},
      // The same path with another query, and back.
      {"GET", "/q?page=1", {}, {}, "[\"/q\"]", token_a},
      {"GET", "/q?page=2", {}, {}, "[\"/q\"]", token_a},
      {"GET", "/q", {}, {}, "[\"/q\"]", token_a},
      {"GET", "/q?page=1", {}, {}, "[\"/q\"]", token_a},
      {"POST", "/q?page=1", "v", {}, "[\"/q\"]", token_a},
      // Targets a parse of the whole URL changes, after ones of the same origin.
      {"GET", "/r/./s/../t?x=1", {}, {}, "[\"/r/t\"]", token_a, "/r/t?x=1"},
      {"GET", "/r/u?x=2#part", {}, {}, "[\"/r/u\"]", token_a, "/r/u?x=2"},
      {"GET", "/r/u?x=3", {}, {}, "[\"/r/u\"]", token_a},
      {"GET", "/r/../v", {}, {}, "[\"/v\"]", token_a, "/v"},
      {"GET", "/r/a%2Fb/w", {}, {}, "[\"/r/a%2Fb/w\"]", token_a},
      {"GET", "/r/u?x=%41", {}, {}, "[\"/r/u\"]", token_a},
  };
  for (const auto& c : cases) {
    auto one = [&]() -> rt::Task<std::string> {
      HttpRequest req{c.method, backend.origin() + c.target, c.headers, c.body, c.limit};
      auto sent = co_await client.send(std::move(req));
      if (!sent.ok()) co_return sent.error().kind == TransportErrorKind::Timeout ? "timeout" : sent.error().text;
      if (c.method == "HEAD") co_return sent->status() == 200 ? "head" : "status";
      auto body = co_await sent->read_body();
      co_return body.ok() ? *body : body.error().text;
    };
    EXPECT_EQ(run(one()), c.answer) << c.method << " " << c.target;
  }
  const auto requests = backend.requests();
  // The timed-out POST is in the log as well, so equal counts show that no row was sent twice or
  // left out. The loop below indexes both lists together and needs them to be the same length.
  ASSERT_EQ(requests.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const auto& r = requests[i];
    const std::string what = c.method + " " + c.target + " (request " + std::to_string(i) + ")";
    EXPECT_EQ(r.method, c.method) << what;
    EXPECT_EQ(r.target, c.arrives_as.empty() ? c.target : c.arrives_as) << what;
    EXPECT_EQ(r.body, c.body.value_or("")) << what;
    for (const char* name : {"Authorization", "Accept-Language", "X-Empty"}) {
      // Stays empty when the row does not list the header, so one left over from an earlier row
      // fails the comparison. For X-Empty, an empty string is expected, which is not the same as
      // no header.
      std::optional<std::string> want;
      for (const auto& h : c.headers)
        if (h.name == name) want = h.value;
      EXPECT_EQ(r.header(name), want) << what << ": " << name;
      // The comparison above looks at a single value. The count also catches a second copy, as
      // would appear if an old header list were added to and not replaced.
      EXPECT_LE(r.header_count(name), 1u) << what << ": " << name;
    }
  }
}

}  // namespace
}  // namespace pq::api::testing
