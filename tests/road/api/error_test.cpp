// api::Error: each kind's text (byte for byte what the web interface has
// always been shown) and the facts it keeps.
#include <gtest/gtest.h>

#include "api/error.hpp"

namespace pq::api {
namespace {

// The last members have defaults, so a row that stops after its text also expects status 0, no
// code, an empty body, no transport kind and an answer not known to be absent. The decode row
// relies on this: its "x" shows up in the preview, but body() stays empty because only HTTP errors
// keep one.
TEST(ApiError, EachKindHasItsTextAndFields) {
  struct Case {
    const char* name;
    Error error;
    ErrorKind kind;
    std::string text;
    std::uint16_t status = 0;
    std::optional<std::string> code;
    std::string body;
    std::optional<TransportErrorKind> transport;
    bool no_answer = false;
  };
  // The transport kind decides more than the text: Connect, Timeout and Send make an Offline
  // error, while Builder and Body make a Local one.
  const TransportError refused{TransportErrorKind::Connect, "error sending request for url (http://x/a)"};
  const TransportError timeout{TransportErrorKind::Timeout, "error sending request"};
  const TransportError send{TransportErrorKind::Send, "error sending request"};
  const TransportError builder{TransportErrorKind::Builder, "builder error"};
  const TransportError body{TransportErrorKind::Body, "request or response body error for url (http://x/b)"};
  // A code counts only if it is a string: {"code":7} gives none, though the body is kept whole.
  // got_no_answer() is true for a failed request and for a missing session, where no server
  // replied, but false for an unread body, because by then an answer had begun.
  const Case cases[] = {
      {"offline, marked", Error::request_failed(refused, true), ErrorKind::Offline,
       "Request failed: error sending request for url (http://x/a) [pylora:offline]", 0, std::nullopt, "",
       TransportErrorKind::Connect, true},
      {"timeout, marked", Error::request_failed(timeout, true), ErrorKind::Offline,
       "Request failed: error sending request [pylora:offline]", 0, std::nullopt, "", TransportErrorKind::Timeout,
       true},
      {"send, public road", Error::request_failed(send, false), ErrorKind::Offline,
       "Request failed: error sending request", 0, std::nullopt, "", TransportErrorKind::Send, true},
      {"builder never marked", Error::request_failed(builder, true), ErrorKind::Local, "Request failed: builder error",
       0, std::nullopt, "", TransportErrorKind::Builder, true},
      {"unread body", Error::unread_body(body), ErrorKind::Local,
       "Failed to read response: request or response body error for url (http://x/b)", 0, std::nullopt, "",
       TransportErrorKind::Body, false},
      {"no session", Error::unauthorized(), ErrorKind::Unauthorized, "User not authenticated", 0, std::nullopt, "",
       std::nullopt, true},
      {"http with code", Error::http(500, R"({"code":"DB_DOWN"})"), ErrorKind::Http,
       R"(API error 500 Internal Server Error: {"code":"DB_DOWN"})", 500, "DB_DOWN", R"({"code":"DB_DOWN"})"},
      {"http without code", Error::http(404, R"({"error":"missing"})"), ErrorKind::Http,
       R"(API error 404 Not Found: {"error":"missing"})", 404, std::nullopt, R"({"error":"missing"})"},
      {"http numeric code", Error::http(409, R"({"code":7})"), ErrorKind::Http, R"(API error 409 Conflict: {"code":7})",
       409, std::nullopt, R"({"code":7})"},
      {"http text body", Error::http(502, "bad gateway"), ErrorKind::Http, "API error 502 Bad Gateway: bad gateway",
       502, std::nullopt, "bad gateway"},
      {"http unknown status", Error::http(599, ""), ErrorKind::Http, "API error 599 <unknown status code>: ", 599,
       std::nullopt, ""},
      {"decode", Error::decode("expected value at line 1 column 1", "x"), ErrorKind::Decode,
       "Failed to parse JSON response: expected value at line 1 column 1. Response preview: x"},
      {"cancelled", Error::cancelled("cancelled"), ErrorKind::Cancelled, "cancelled"},
      {"local", Error::local("Invalid identifier for the request path"), ErrorKind::Local,
       "Invalid identifier for the request path"},
      {"local from a text", Error(std::string("cache closed")), ErrorKind::Local, "cache closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.text(), c.text);
    // The free function and the member must give the same text.
    EXPECT_EQ(error_text(c.error), c.text);
    EXPECT_EQ(c.error.status(), c.status);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.body(), c.body);
    EXPECT_EQ(c.error.transport(), c.transport);
    EXPECT_EQ(c.error.got_no_answer(), c.no_answer);
  }
}

// The flag passed to request_failed() affects only the text, and only for an Offline kind. A
// Timeout reads "Request failed: boom" with the mark when the flag is true and without it when
// false. Body and Builder read the same either way.
TEST(ApiError, OnlyUnreachedServersAreOfflineAndMarked) {
  struct Case {
    TransportErrorKind kind;
    ErrorKind error_kind;
    const char* authorized;
    const char* public_road;
  } cases[] = {
      {TransportErrorKind::Timeout, ErrorKind::Offline, "Request failed: boom [pylora:offline]",
       "Request failed: boom"},
      {TransportErrorKind::Connect, ErrorKind::Offline, "Request failed: boom [pylora:offline]",
       "Request failed: boom"},
      {TransportErrorKind::Send, ErrorKind::Offline, "Request failed: boom [pylora:offline]", "Request failed: boom"},
      {TransportErrorKind::Body, ErrorKind::Local, "Request failed: boom", "Request failed: boom"},
      {TransportErrorKind::Builder, ErrorKind::Local, "Request failed: boom", "Request failed: boom"},
  };
  // The message is the same "boom" for each row, so any difference in text comes from the kind or
  // the flag.
  for (const auto& c : cases) {
    const TransportError t{c.kind, "boom"};
    EXPECT_EQ(Error::request_failed(t, true).text(), c.authorized);
    EXPECT_EQ(Error::request_failed(t, false).text(), c.public_road);
    EXPECT_EQ(Error::request_failed(t, true).kind(), c.error_kind);
  }
}

// Being valid JSON is not enough: null and a list are refused, and so is an object followed by
// other text.
TEST(ApiError, BodyJsonIsTheHttpBodyWhenItIsOneObject) {
  auto object = Error::http(409, R"({"head":{"id":"v9"}})").body_json();
  // Both assertions stop the test before an empty optional or a null pointer would be used.
  ASSERT_TRUE(object.has_value());
  ASSERT_NE(object->find("head"), nullptr);
  EXPECT_FALSE(Error::http(409, R"({"code":"x"} and more)").body_json().has_value());
  EXPECT_FALSE(Error::http(500, "null").body_json().has_value());
  EXPECT_FALSE(Error::http(500, "[1]").body_json().has_value());
  // The text looks like an object, but it is the message of a Local error and not an HTTP body, so
  // there is nothing to parse.
  EXPECT_FALSE(Error::local(R"({"code":"x"})").body_json().has_value());
  EXPECT_TRUE(Error::http(409, R"({"code":"x"}  )").body_json().has_value());  // white space may follow
}

// Callers can add context to the message and still decide by kind, status or code. The prefix goes
// before the complete text, and the code is still "nope", as read from the body without the
// prefix.
TEST(ApiError, PrefixKeepsTheFacts) {
  Error e = Error::http(403, R"({"code":"nope"})").with_prefix("Upload failed: ");
  EXPECT_EQ(e.text(), R"(Upload failed: API error 403 Forbidden: {"code":"nope"})");
  EXPECT_EQ(e.kind(), ErrorKind::Http);
  EXPECT_EQ(e.status(), 403);
  EXPECT_EQ(e.code(), "nope");
}

// Each name is written out, so that renaming or reordering the enumerators can't change these
// texts unnoticed.
TEST(ApiError, KindNames) {
  EXPECT_EQ(kind_name(ErrorKind::Offline), "offline");
  EXPECT_EQ(kind_name(ErrorKind::Unauthorized), "unauthorized");
  EXPECT_EQ(kind_name(ErrorKind::Http), "http");
  EXPECT_EQ(kind_name(ErrorKind::Decode), "decode");
  EXPECT_EQ(kind_name(ErrorKind::Cancelled), "cancelled");
  EXPECT_EQ(kind_name(ErrorKind::Local), "local");
}

}  // namespace
}  // namespace pq::api
