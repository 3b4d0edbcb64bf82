// Reading the backend client's failure texts: status, code, body members,
// offline texts and the kind of failure.
#include <gtest/gtest.h>

#include "save_sync/save_errors.hpp"

namespace pq::save_sync {
namespace {

TEST(SaveErrors, StatusCodeAndBodyMembers) {
  const std::string not_found = R"(API error 404: {"code":"subject_not_found","subject":"pylora:1"})";
  EXPECT_EQ(api_error_status(not_found), 404);
  EXPECT_EQ(error_code_of(not_found), "subject_not_found");
  EXPECT_EQ(error_body_text(not_found, "subject"), "pylora:1");

  struct Status {
    const char* text;
    std::optional<std::uint16_t> status;
  };
  const Status statuses[] = {
      {"API error 65535: x", 65535},        {"API error 65536: x", std::nullopt},
      {"API error 99999: x", std::nullopt}, {"API error : x", std::nullopt},
      {"api error 404: x", std::nullopt},   {"API error 0429: x", 429},
      {"API  error 404: x", std::nullopt},  {"Request failed: timeout", std::nullopt},
  };
  for (const auto& s : statuses) EXPECT_EQ(api_error_status(s.text), s.status) << s.text;

  // A numeric "code" gives no code, without falling back to "error"; the
  // substring test still finds it.
  const std::string numeric = R"(API error 409: {"code":7,"error":"save_conflict"})";
  EXPECT_EQ(error_code_of(numeric), std::nullopt);
  EXPECT_TRUE(error_has_code(numeric, "save_conflict"));
  EXPECT_EQ(error_code_of(R"(API error 409: {"error":"save_conflict"})"), "save_conflict");
  EXPECT_TRUE(error_has_code("anything", ""));

  // Text after the body: no body at all.
  const std::string trailing = R"(API error 409: {"code":"x","missing":["a"]} and more)";
  EXPECT_EQ(error_code_of(trailing), std::nullopt);
  EXPECT_EQ(error_body_text(trailing, "code"), std::nullopt);
  EXPECT_TRUE(error_body_strings(trailing, "missing").empty());
  EXPECT_EQ(error_body_text(R"(API error 409: {"code":"x"}  )", "code"), "x");  // white space may follow
  EXPECT_EQ(error_code_of("API error 500: null"), std::nullopt);

  EXPECT_EQ(error_body_strings(R"(API error 409: {"missing":["a",1,"b",null]})", "missing"),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(error_head_version(R"(API error 409: {"head":{"id":"v9","sha256":"ab"}})"),
            (std::pair<std::string, std::string>{"v9", "ab"}));
  EXPECT_EQ(error_head_version(R"(API error 409: {"head":{"id":"v9","sha256":1}})"), std::nullopt);
}

TEST(SaveErrors, Numbers) {
  struct Case {
    const char* body;
    std::optional<std::uint64_t> number;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"max_devices":3})", 3, "device_limit:3"},
      {R"({"max_devices":-1})", std::nullopt, "device_limit"},
      {R"({"max_devices":2.5})", std::nullopt, "device_limit"},
      {R"({"max_devices":"3"})", std::nullopt, "device_limit"},
      {R"({"max_devices":18446744073709551615})", 18446744073709551615ull, "device_limit:18446744073709551615"},
      {R"({})", std::nullopt, "device_limit"},
  };
  for (const auto& c : cases) {
    std::string text = std::string("API error 403: ") + c.body;
    EXPECT_EQ(error_body_number(text, "max_devices"), c.number) << c.body;
    EXPECT_EQ(device_limit_reason(text), c.reason) << c.body;
  }
}

TEST(SaveErrors, OfflineTexts) {
  EXPECT_TRUE(is_offline_error("User not authenticated"));
  EXPECT_FALSE(is_offline_error("User not authenticated."));
  EXPECT_TRUE(is_offline_error("Request failed: error sending request [pylora:offline]"));
  EXPECT_FALSE(is_offline_error("Request failed: builder error"));
}

TEST(SaveErrors, Classification) {
  using K = SaveApiErrorKind;
  struct Case {
    std::string text;
    K kind;
  };
  const Case cases[] = {
      {R"(API error 409: {"code":"save_conflict"})", {K::Conflict{}}},
      // The substring test comes before the status.
      {R"(API error 500: {"message":"lost a save_conflict race"})", {K::Conflict{}}},
      {R"(API error 410: {"code":"save_detached"})", {K::Detached{}}},
      {R"(API error 403: {"code":"save_excluded"})", {K::Excluded{}}},
      {R"(API error 402: {"code":"storage_quota_exceeded"})", {K::QuotaExceeded{}}},
      {R"(API error 403: {"code":"device_limit_exceeded","max_devices":2})", {K::DeviceLimit{}}},
      {R"(API error 429: {"message":"slow down"})", {K::Failed{"slow down"}}},
      {R"(API error 403: {"message":"no"})", {K::Refused{"no"}}},
      {"API error 400: null", {K::Refused{"API error 400: null"}}},
      {"API error 503: upstream", {K::Failed{"API error 503: upstream"}}},
      {"API error 302: moved", {K::Failed{"API error 302: moved"}}},
      {"Request failed: builder error", {K::Failed{"Request failed: builder error"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_save_api_error(c.text), c.kind) << c.text;
}

}  // namespace
}  // namespace pq::save_sync
