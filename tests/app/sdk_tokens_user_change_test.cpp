// The launch tokens of running games across a change of the signed-in user:
// a game started for one user must not go on acting for the next, so the
// program empties the token registry on the change. The old token is then
// refused like an unknown one; a game launched afterwards gets a token of its
// own that the server accepts.
#include <gtest/gtest.h>

#include <ctime>

#include "features/sdk_server/server_fixture.hpp"
#include "sdk_server/server.hpp"
#include "sdk_server/tokens.hpp"
#include "support/app_fixture.hpp"

namespace {

using namespace pq;
using sdk_server::testing::RawClient;

constexpr std::string_view kGame = "abcdef01-2345-4678-9abc-def012345678";

unsigned launch_context_status(std::uint16_t port, const std::string& token) {
  RawClient client(port);
  client.give_up_reading_after(std::chrono::seconds(10));
  const std::string request = "GET /v1/games/" + std::string(kGame) +
                              "/launch-context HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n";
  return client.exchange(request).status;
}

TEST(SdkTokensOnAUserChange, ARunningGamesTokenIsRefusedAfterTheSwitchAndANewLaunchGetsANewOne) {
  pq::testing::AssembledApp assembled;
  assembled.start();
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  assembled.sign_in(pq::testing::AssembledApp::live_session("acct", now));

  // The program's own registry, served by a server of the test's.
  auto tokens = assembled.app->states().get_shared<sdk_server::SdkTokenRegistry>();
  sdk_server::SdkServerState state;
  state.session = assembled.auth;
  state.tokens = tokens;
  auto bound = sdk_server::SdkServer::bind(assembled.runtime.executor(), state, {.port = 0});
  ASSERT_TRUE(bound.ok()) << bound.error();
  auto server = bound.value();
  assembled.runtime.spawn(server->run(), "sdk_server");
  const std::uint16_t port = server->port();

  // A game launched for the first user.
  const std::string first = tokens->issue(kGame).value();
  const unsigned before = launch_context_status(port, first);
  EXPECT_NE(before, 401u);
  EXPECT_NE(before, 403u);

  assembled.sign_in(pq::testing::AssembledApp::live_session("other", now));
  EXPECT_EQ(launch_context_status(port, first), 401u) << "the first user's game acts for the next user";
  EXPECT_EQ(tokens->count_for(kGame), 0u);

  // A launch for the new user.
  const std::string second = tokens->issue(kGame).value();
  EXPECT_NE(second, first);
  const unsigned after = launch_context_status(port, second);
  EXPECT_NE(after, 401u);
  EXPECT_NE(after, 403u);
  EXPECT_EQ(launch_context_status(port, first), 401u);
  server->stop();
}

}  // namespace
