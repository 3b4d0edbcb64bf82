// The page's "Share performance data" setting reaches the play sessions the
// program lends it to: a game's SDK session samples frame rates unless the
// stored setting is the boolean false.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "api/feature_context.hpp"
#include "app/setup.hpp"
#include "features/sdk_server/server_fixture.hpp"
#include "game_launch/sdk_routes.hpp"
#include "game_launch/state.hpp"
#include "sdk_server/server.hpp"
#include "sdk_server/tokens.hpp"
#include "support/app_fixture.hpp"

namespace {

using namespace pq;
using sdk_server::testing::RawClient;

constexpr std::string_view kSampledGame = "abcdef01-2345-4678-9abc-def012345678";

std::string session_start(std::uint16_t port, const std::string& token) {
  RawClient client(port);
  client.give_up_reading_after(std::chrono::seconds(10));
  const std::string request = "POST /v1/games/" + std::string(kSampledGame) +
                              "/session/start HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + token +
                              "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  return client.exchange(request).body;
}

TEST(PerformanceData, TheSdkSessionSamplesFramesUnlessThePageTurnedItOff) {
  pq::testing::AssembledApp assembled;
  assembled.start();
  assembled.sign_in(pq::testing::AssembledApp::live_session("acct", static_cast<std::int64_t>(std::time(nullptr))));
  assembled.auth->set_cloud_user_id(
      "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");  // the backend's id, as the sign-in syncs it
  auto sessions = assembled.app->states().get_shared<game_launch::GameLaunchState>();
  app::lend_to_play_sessions(*assembled.app, *sessions);

  sdk_server::SdkServerState state;
  state.session = assembled.auth;
  state.tokens = assembled.app->states().get_shared<sdk_server::SdkTokenRegistry>();
  state.features = assembled.app->states().get_shared<api::FeatureContext>();
  state.play = game_launch::make_play_routes(sessions);
  auto bound = sdk_server::SdkServer::bind(assembled.runtime.executor(), state, {.port = 0});
  ASSERT_TRUE(bound.ok()) << bound.error();
  auto server = bound.value();
  assembled.runtime.spawn(server->run(), "sdk_server");
  const std::string token = state.tokens->issue(kSampledGame).value();

  struct Case {
    const char* prefs;  // the "prefs" object as the page stores it; null: none stored
    bool sampled;
  } cases[] = {
      {nullptr, true},
      {R"({\"sharePerformanceData\":\"false\"})", true},
      {R"({\"sharePerformanceData\":false})", false},
      {R"({\"sharePerformanceData\":true})", true},
  };
  for (const Case& c : cases) {
    if (c.prefs) {
      auto r = assembled.call("local_store_set",
                              std::string(R"({"store":"app-prefs.json","key":"prefs","valueJson":")") + c.prefs + "\"}",
                              std::chrono::seconds(10));
      ASSERT_TRUE(r.ok) << r.json;
    }
    const std::string answer = session_start(server->port(), token);
    EXPECT_NE(answer.find(c.sampled ? R"("fps_sampling":true)" : R"("fps_sampling":false)"), std::string::npos)
        << (c.prefs ? c.prefs : "none") << " -> " << answer;
  }
  server->stop();
}

}  // namespace
