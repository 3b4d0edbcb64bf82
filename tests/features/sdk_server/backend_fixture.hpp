/*
 * Lets route tests send raw HTTP to the SDK server while its backend calls go to a FakeBackend.
 * SetUp points api_ at that backend and issues a token for one fixed game; call then sends
 * requests under that token, and game_path builds targets for the same game.
 */
#pragma once
// The real SDK server whose routes reach a fake backend through a scripted
// session, on a fake clock, with an event recorder.
#include "api/backend.hpp"
#include "fakes/fake_clock.hpp"
#include "features/sdk_server/server_fixture.hpp"
#include "road/api/support.hpp"
#include "sdk_server/tokens.hpp"

namespace pq::sdk_server::testing {

using pq::testing::FakeBackend;
using pq::testing::FakeReply;

inline constexpr std::string_view kGame = "0f8fad5b-d9cb-469f-a165-70867728950e";

class BackendRouteTest : public ServerTest {
 protected:
  void SetUp() override {
    api_.set_base(backend_.origin() + "/api");
    api::ClientLimits limits;
    limits.connect_timeout = std::chrono::milliseconds(2000);
    limits.low_speed_time = std::chrono::seconds(1);
    api_.client().set_limits(limits);
    features_ = std::make_shared<api::FeatureContext>(api::FeatureContext{access_, access_.events, clock_, {}});
    // features_ is filled before the base SetUp runs, and the token is issued only after it.
    ServerTest::SetUp();
    token_ = tokens_->issue(kGame).value();
  }
  void TearDown() override {
    // Revoked before the base TearDown, while tokens_ is still in use.
    tokens_->revoke(token_);
    ServerTest::TearDown();
  }
  RawAnswer call(std::string_view method, const std::string& target, std::optional<std::string> body = std::nullopt) {
    std::string out = std::string(method) + " " + target + " HTTP/1.1\r\nHost: " + host() +
                      "\r\nAuthorization: Bearer " + token_ + "\r\n";
    // Only a given body gets a Content-Type, even an empty one; Content-Length is sent either way,
    // as 0 without a body.
    if (body) out += "Content-Type: application/json\r\n";
    out += "Content-Length: " + std::to_string(body ? body->size() : 0) + "\r\n\r\n";
    if (body) out += *body;
    return request(out);
  }
  std::string game_path(std::string_view rest) { return "/v1/games/" + std::string(kGame) + std::string(rest); }

  FakeBackend backend_;
  FakeClock clock_;
  api::Backend api_;
  // Built from api_, so it must stay declared below it: members are constructed in declaration
  // order.
  api::testing::ScriptedSession access_{api_};
  std::string token_;
};

}  // namespace pq::sdk_server::testing
