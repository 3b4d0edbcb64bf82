// Error answers and the operations that turn failures into codes.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "sdk_server/errors.hpp"
#include "server_fixture.hpp"

namespace pq::sdk_server {
namespace {

// Checks how failures become the codes, statuses and messages a game sees. Small helpers word a
// backend status, pull an error code out of a backend body, replace impossible statuses and check
// id forms. session_user_for_game decides which failure wins when several apply, and
// sdk_error_answer turns an SDK error into the HTTP answer.
TEST(CloudStatusMessage, NamesTheBackendStatus) {
  EXPECT_EQ(cloud_status_message(503), "Cloud backend returned HTTP 503.");
  EXPECT_EQ(cloud_status_message(65535), "Cloud backend returned HTTP 65535.");
}

// Anything but an object with a string under error gives no code, including a body that is not
// JSON at all, such as the bare word lobby_full or an empty one. A caller therefore needs no
// separate parse check.
TEST(BackendErrorCode, TakesOnlyAStringUnderErrorOfAnObject) {
  struct Case {
    std::string body;
    std::optional<std::string> code;
  } cases[] = {
      {R"({"error":"lobby_full"})", "lobby_full"},
      {R"({"message":"m","error":"not_host","extra":[1]})", "not_host"},
      {R"({"error":409})", std::nullopt},
      {R"({"error":null})", std::nullopt},
      {R"({"code":"lobby_full"})", std::nullopt},
      {R"(["lobby_full"])", std::nullopt},
      {"null", std::nullopt},
      {"lobby_full", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(backend_error_code(c.body), c.code) << c.body;
}

// The range 100 to 999 passes unchanged with both ends included; 99 and 1000 are the nearest
// values replaced by 502.
TEST(BackendStatus, OutsideThreeDigitsBecomes502) {
  EXPECT_EQ(backend_status_or_502(0), 502);
  EXPECT_EQ(backend_status_or_502(99), 502);
  EXPECT_EQ(backend_status_or_502(100), 100);
  EXPECT_EQ(backend_status_or_502(409), 409);
  EXPECT_EQ(backend_status_or_502(999), 999);
  EXPECT_EQ(backend_status_or_502(1000), 502);
}

TEST(CanonicalUuid, Forms) {
  // Upper and lower case both pass. Several bad texts keep the right length of 36, so length alone
  // cannot decide: one has a hyphen a place too late, one lacks a hyphen where it belongs, and one
  // has braces in place of the outer digits.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"0b6f1c2e-4d5a-4e8f-9a1b-2c3d4e5f6a7b", true},
      {"0B6F1C2E-4D5A-4E8F-9A1B-2C3D4E5F6A7B", true},
      {"0b6f1c2e-4d5a-4e8f-9a1b-2c3d4e5f6a7G", false},
      {"0b6f1c2e-4d5a-4e8f-9a1b-2c3d4e5f6a7", false},
      {"0b6f1c2e-4d5a-4e8f-9a1b-2c3d4e5f6a7b0", false},
      {"0b6f1c2e4-d5a-4e8f-9a1b-2c3d4e5f6a7b", false},
      {"0b6f1c2e-4d5a-4e8f-9a1b2c3d4e5f-6a7b", false},
      {"{b6f1c2e-4d5a-4e8f-9a1b-2c3d4e5f6a7}", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_canonical_uuid(c.text), c.ok) << c.text;
}

// The cases with two faults at once fix the order. No session with a bad game id gives 401, so the
// session is checked first; a bad game id with no linked user gives 404, so the game comes before
// the user.
TEST(SessionUserForGame, SessionFirstThenGameIdThenUserId) {
  // The state holds the same session object, so each set_user in the loop changes what the next
  // call sees.
  auto session = std::make_shared<testing::ScriptedSession>();
  SdkServerState state;
  state.session = session;
  const std::string good = "0b6f1c2e-4d5a-4e8f-9a1b-2c3d4e5f6a7b";
  struct Case {
    bool usable;
    std::optional<std::string> user;
    std::string game;
    std::uint16_t status;  // 0: the user id
    std::string message;
  } cases[] = {
      {false, std::nullopt, "not-a-uuid", 401,
       "No active Pylora desktop session. Sign in to the Pylora app and try again."},
      {true, "u1", "not-a-uuid", 404, "Game was not found."},
      {true, std::nullopt, good, 401, "The Pylora desktop session is not linked to an account yet."},
      {true, std::nullopt, "x", 404, "Game was not found."},
      {true, "u1", good, 0, ""},
  };
  for (const auto& c : cases) {
    session->set_user(c.usable ? std::optional<std::string>("account-1") : std::nullopt, c.user);
    auto r = session_user_for_game(state, c.game);
    if (c.status == 0) {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value(), "u1");
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.game;
    EXPECT_EQ(r.error().status, c.status);
    // Both 401 cases share one code, so only the message tells a missing session from an account
    // that is not linked.
    EXPECT_EQ(r.error().body.error, c.status == 404 ? "game_not_found" : "not_authenticated");
    EXPECT_EQ(r.error().body.message, c.message);
  }
}

TEST(SdkErrorAnswer, StatusJsonAndDetailsOnlyWhenPresent) {
  // Made without details, so the expected body has no such key at all, not a null one.
  SdkResponse plain = sdk_error_answer(sdk_error(404, code::kUnknownSession, message::kUnknownSession));
  EXPECT_EQ(plain.result_int(), 404u);
  EXPECT_EQ(plain[http::field::content_type], "application/json");
  EXPECT_EQ(
      plain.body(),
      R"({"error":"unknown_session","message":"This play session is no longer tracked. Open a new one with session/start."})");

  SdkResponse detailed =
      sdk_error_answer(sdk_error(502, code::kCloudError, message::kCloudUnreachable, "Request failed: timeout"));
  EXPECT_EQ(detailed.result_int(), 502u);
  EXPECT_EQ(
      detailed.body(),
      R"({"error":"cloud_error","message":"Could not reach the Pylora cloud backend.","details":"Request failed: timeout"})");
}

}  // namespace
}  // namespace pq::sdk_server
