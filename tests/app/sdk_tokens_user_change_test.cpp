// The launch tokens of running games across a change of the signed-in user:
// a game started for one user must not act for the next, and is taken again
// once its own user is back (its play session goes on).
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

TEST(SdkTokensOnAUserChange, ARunningGameActsOnlyForItsOwnUserAndAgainOnceItIsBack) {
  pq::testing::AssembledApp assembled;
  assembled.start();
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  // A sign-in as the sign-in code makes it: the session, then its backend user.
  auto sign_in = [&](const std::string& account) {
    assembled.sign_in(pq::testing::AssembledApp::live_session(account, now));
    assembled.auth->set_cloud_user_id("user-" + account);
  };
  sign_in("acct");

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
  auto accepted = [&](const std::string& token) {
    const unsigned status = launch_context_status(port, token);
    EXPECT_NE(status, 403u);
    return status != 401u;
  };

  // A game launched for the first user, as the launch issues its token.
  const auto first_user = assembled.auth->backend_user_id();
  ASSERT_TRUE(first_user.has_value());
  const std::string first = tokens->issue(kGame, first_user).value();
  EXPECT_TRUE(accepted(first));

  // Another user: the first user's game does not act for her; a game
  // launched for her does.
  sign_in("other");
  EXPECT_FALSE(accepted(first)) << "the first user's game acts for the next user";
  const std::string second = tokens->issue(kGame, assembled.auth->backend_user_id()).value();
  EXPECT_NE(second, first);
  EXPECT_TRUE(accepted(second));

  // The first user signs in again: the game still running for him is taken
  // again (its session and play time go on), hers no longer.
  sign_in("acct");
  EXPECT_EQ(assembled.auth->backend_user_id(), first_user);
  EXPECT_TRUE(accepted(first)) << "a running game is refused after its user signed out and in";
  EXPECT_FALSE(accepted(second));
  EXPECT_EQ(tokens->count_for(kGame), 2u);
  server->stop();
}

}  // namespace
