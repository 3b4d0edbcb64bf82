// A play session's end, as the program lends it to the play sessions, wakes
// the disk measuring: paused by a running game, it looks again at once
// instead of after its 30 s pause, so "On this PC" stops naming the game.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "app/setup.hpp"
#include "game_launch/state.hpp"
#include "local_storage/state.hpp"
#include "support/app_fixture.hpp"
#include "support/run_task.hpp"

namespace {

using namespace pq;
using namespace std::chrono_literals;

TEST(PlayEnded, TheEndOfAPlaySessionWakesTheDiskMeasuring) {
  pq::testing::AssembledApp assembled;
  assembled.start();
  assembled.sign_in(pq::testing::AssembledApp::live_session("acct", static_cast<std::int64_t>(std::time(nullptr))));
  auto sessions = assembled.app->states().get_shared<game_launch::GameLaunchState>();
  app::lend_to_play_sessions(*assembled.app, *sessions);
  ASSERT_TRUE(sessions->hooks.play_ended);
  auto storage = assembled.app->states().get_shared<local_storage::LocalStorageState>();
  auto waited = [&](std::chrono::milliseconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    pq::testing::run_task(assembled.runtime, storage->wake().wait_for(timeout));
    return std::chrono::steady_clock::now() - start;
  };
  (void)waited(100ms);  // a wake-up the start-up may have stored
  EXPECT_GE(waited(150ms), 150ms);
  sessions->hooks.play_ended("abcdef01-2345-4678-9abc-def012345678");
  EXPECT_LT(waited(20s), 10s);
}

}  // namespace
