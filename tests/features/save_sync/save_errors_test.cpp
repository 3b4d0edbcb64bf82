// What a failed cloud-save request means, read from the request road's
// error value (kind, status, the backend's code, body members); never from
// its text.
#include <gtest/gtest.h>

#include "save_sync/save_errors.hpp"

namespace pq::save_sync {
namespace {

using api::Error;
using api::TransportError;
using api::TransportErrorKind;

// Builds error values by hand and checks what the helpers read from them. Body members are taken
// only from an HTTP error whose whole body parses, and the classification rests on the code found
// there, falling back to the status when no known code is present. Details such as the head
// version or the device count are not part of the classified kind, so they are read from the same
// error by separate calls. Being offline is a separate question, answered from the error's kind.
TEST(SaveErrors, CodeAndBodyMembers) {
  const Error not_found = Error::http(404, R"({"code":"subject_not_found","subject":"pylora:1"})");
  EXPECT_EQ(not_found.status(), 404);
  EXPECT_EQ(error_code_of(not_found), "subject_not_found");
  EXPECT_EQ(error_body_text(not_found, "subject"), "pylora:1");

  // "error" stands in for a "code" that is no text.
  EXPECT_EQ(error_code_of(Error::http(409, R"({"code":7,"error":"save_conflict"})")), "save_conflict");
  EXPECT_EQ(error_code_of(Error::http(409, R"({"error":"save_conflict"})")), "save_conflict");
  // Valid JSON, but not an object, so there is no member to read.
  EXPECT_EQ(error_code_of(Error::http(500, "null")), std::nullopt);
  // The same JSON that gives a code in an HTTP error gives none here, because a local error's text
  // is not a response body.
  EXPECT_EQ(error_code_of(Error::local(R"({"code":"save_conflict"})")), std::nullopt);

  // Text after the body: no body at all.
  const Error trailing = Error::http(409, R"({"code":"x","missing":["a"]} and more)");
  // The part before the extra text would parse by itself, yet all three readers treat the body as
  // absent: no code, no text and an empty list.
  EXPECT_EQ(error_code_of(trailing), std::nullopt);
  EXPECT_EQ(error_body_text(trailing, "code"), std::nullopt);
  EXPECT_TRUE(error_body_strings(trailing, "missing").empty());
  EXPECT_EQ(error_body_text(Error::http(409, R"({"code":"x"}  )"), "code"), "x");  // white space may follow

  // Elements that are not text are skipped and the rest keep their order, so four elements give
  // two.
  EXPECT_EQ(error_body_strings(Error::http(409, R"({"missing":["a",1,"b",null]})"), "missing"),
            (std::vector<std::string>{"a", "b"}));
}

TEST(SaveErrors, ConflictCarriesTheHeadVersion) {
  struct Case {
    const char* body;
    // Set only when the head is an object whose id and sha256 are both text; a half-readable head
    // counts as none.
    std::optional<std::pair<std::string, std::string>> head;
  };
  const Case cases[] = {
      {R"({"code":"save_conflict","head":{"id":"v9","sha256":"ab"}})", std::pair<std::string, std::string>{"v9", "ab"}},
      {R"({"code":"save_conflict","head":{"id":"v9","sha256":1}})", std::nullopt},
      {R"({"code":"save_conflict","head":"v9"})", std::nullopt},
      {R"({"code":"save_conflict"})", std::nullopt},
  };
  for (const auto& c : cases) {
    const Error e = Error::http(409, c.body);
    // A damaged or absent head does not weaken the verdict: each body is still a conflict, and
    // only the version is lost.
    EXPECT_EQ(classify_save_api_error(e), SaveApiErrorKind{SaveApiErrorKind::Conflict{}}) << c.body;
    EXPECT_EQ(error_head_version(e), c.head) << c.body;
  }
}

TEST(SaveErrors, DeviceLimitWithAndWithoutCount) {
  struct Case {
    const char* body;
    // Empty unless the member is a whole number from 0 to the largest 64-bit value. A negative, a
    // fraction and a quoted "3" all give none.
    std::optional<std::uint64_t> number;
    const char* reason;
  };
  // The last number is 2^64 - 1, the top of the range: it must come through exactly, which a
  // detour through a double would not allow, since that rounds it to 2^64.
  const Case cases[] = {
      {R"({"code":"device_limit_exceeded","max_devices":3})", 3, "device_limit:3"},
      {R"({"code":"device_limit_exceeded","max_devices":-1})", std::nullopt, "device_limit"},
      {R"({"code":"device_limit_exceeded","max_devices":2.5})", std::nullopt, "device_limit"},
      {R"({"code":"device_limit_exceeded","max_devices":"3"})", std::nullopt, "device_limit"},
      {R"({"code":"device_limit_exceeded","max_devices":18446744073709551615})", 18446744073709551615ull,
       "device_limit:18446744073709551615"},
      {R"({"code":"device_limit_exceeded"})", std::nullopt, "device_limit"},
  };
  for (const auto& c : cases) {
    const Error e = Error::http(403, c.body);
    EXPECT_EQ(classify_save_api_error(e), SaveApiErrorKind{SaveApiErrorKind::DeviceLimit{}}) << c.body;
    EXPECT_EQ(error_body_number(e, "max_devices"), c.number) << c.body;
    // The count is appended after a colon only when it was readable, so 3 gives "device_limit:3"
    // and -1 gives plain "device_limit".
    EXPECT_EQ(device_limit_reason(e), c.reason) << c.body;
  }
}

TEST(SaveErrors, OfflineByKind) {
  struct Case {
    const char* name;
    Error error;
    bool offline;
  };
  // A missing session counts as offline, like a failed connection or a timeout. A request that
  // could not be built does not, though it is made by the same call with the same flag. Nor does a
  // 503: a server did answer.
  const Case cases[] = {
      {"no session", Error::unauthorized(), true},
      {"unreachable", Error::request_failed(TransportError{TransportErrorKind::Connect, "error sending request"}, true),
       true},
      {"timeout", Error::request_failed(TransportError{TransportErrorKind::Timeout, "error sending request"}, true),
       true},
      {"not built", Error::request_failed(TransportError{TransportErrorKind::Builder, "builder error"}, true), false},
      {"unread body", Error::unread_body(TransportError{TransportErrorKind::Body, "body error"}), false},
      {"a local text that reads like one", Error::local("User not authenticated"), false},
      {"http 503", Error::http(503, "upstream"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_offline_error(c.error), c.offline) << c.name;
}

// Without a known code the status decides: 400 and 403 are refusals, while 429, 503 and 302 are
// plain failures, so not every 4xx is a refusal. The text carried along is the body's message if
// it has one, otherwise the error's full text. A 403 with message "no" thus gives Refused with
// "no", and a 400 with body "null" gives Refused with "API error 400 Bad Request: null".
TEST(SaveErrors, Classification) {
  using K = SaveApiErrorKind;
  struct Case {
    Error error;
    K kind;
  };
  const Case cases[] = {
      {Error::http(409, R"({"code":"save_conflict"})"), {K::Conflict{}}},
      // The code decides, whatever the status.
      {Error::http(500, R"({"error":"save_conflict"})"), {K::Conflict{}}},
      // A code named only inside a message is no code.
      {Error::http(500, R"({"message":"lost a save_conflict race"})"), {K::Failed{"lost a save_conflict race"}}},
      {Error::http(410, R"({"code":"save_detached"})"), {K::Detached{}}},
      {Error::http(403, R"({"code":"save_excluded"})"), {K::Excluded{}}},
      {Error::http(402, R"({"code":"storage_quota_exceeded"})"), {K::QuotaExceeded{}}},
      {Error::http(403, R"({"code":"device_limit_exceeded","max_devices":2})"), {K::DeviceLimit{}}},
      {Error::http(429, R"({"message":"slow down"})"), {K::Failed{"slow down"}}},
      {Error::http(403, R"({"message":"no"})"), {K::Refused{"no"}}},
      {Error::http(400, "null"), {K::Refused{"API error 400 Bad Request: null"}}},
      {Error::http(503, "upstream"), {K::Failed{"API error 503 Service Unavailable: upstream"}}},
      {Error::http(302, "moved"), {K::Failed{"API error 302 Found: moved"}}},
      {Error::request_failed(TransportError{TransportErrorKind::Builder, "builder error"}, true),
       {K::Failed{"Request failed: builder error"}}},
      {Error::decode("expected value at line 1 column 1", "x"),
       {K::Failed{"Failed to parse JSON response: expected value at line 1 column 1. Response preview: x"}}},
      // A local text that looks like a refusal is not one.
      {Error::local(R"(API error 403: {"code":"save_excluded"})"),
       {K::Failed{R"(API error 403: {"code":"save_excluded"})"}}},
  };
  // The cases have no names, so a mismatch is identified by the error's own text.
  for (const auto& c : cases) EXPECT_EQ(classify_save_api_error(c.error), c.kind) << c.error.text();
}

}  // namespace
}  // namespace pq::save_sync
