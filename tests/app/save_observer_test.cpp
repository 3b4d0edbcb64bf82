// The save observer as the program lends it to the play sessions: an owned
// game's session start registers the observer of its save subject while
// cloud saves are on, its end stops it, and a running observer counts as the
// title being played. The observer's steps report what became of a restore
// through the program's one tracker, which a user change empties.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/save_engine.hpp"
#include "cache_db/owned_list/owned_games.hpp"
#include "core/uuid.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/headless_backend.hpp"
#include "fakes/scripted_session.hpp"
#include "game_launch/state.hpp"
#include "save_sync/restore/restore_outcomes.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace pq;
namespace fs = std::filesystem;

// Waits for a condition the runtime's tasks bring about; fails after a
// generous bound instead of hanging.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

TEST(SaveObserverHooks, PlaySessionsStartAndStopTheObserverOfTheSubject) {
  pq::testing::TempDir dir;
  rt::Runtime runtime;
  rt::HeadlessMainLoop loop;
  fw::HeadlessBackend backend{loop};
  pq::testing::ScriptedSession session{"token", "acc"};
  pq::testing::NoEvents events;
  FakeClock clock;
  auto features = std::make_shared<api::FeatureContext>(api::FeatureContext{session, events, clock, dir.path()});

  auto cache = cache_db::prepare_local_cache(dir.path(), "acc");
  ASSERT_TRUE(cache.ok()) << cache.error();
  records::OwnedGameShort owned;
  owned.id = *parse_uuid("aaaaaaaa-0000-4000-8000-000000000001");
  owned.game.id = *parse_uuid("bbbbbbbb-0000-4000-8000-000000000002");
  ASSERT_TRUE(cache_db::replace_owned_games(*cache, {owned}).ok());
  const std::string game_id = owned.game.id.to_string();
  const std::string subject = "pylora:" + owned.id.to_string();

  save_sync::SaveSyncState state;
  auto engine = std::make_shared<save_sync::SaveEngine>();
  engine->state = &state;
  engine->clock = &clock;
  auto registry = std::make_shared<save_sync::ObserverState>();
  auto services = app::make_observer_services(engine, registry);
  // The observer watches one folder of the test and polls without waiting.
  fs::create_directories(dir.path() / "Documents");
  services->template_context = [&](const std::optional<fs::path>&) {
    save_sync::TemplateContext context;
    context.win_documents = dir.path() / "Documents";
    return context;
  };
  services->snapshot = [](std::vector<fs::path>) -> rt::Task<std::optional<save_sync::FileSnapshot>> {
    co_return save_sync::FileSnapshot{};
  };
  services->sleep = [](std::chrono::seconds) -> rt::Task<void> {
    co_await rt::sleep_for(std::chrono::milliseconds(1));
  };

  fw::Builder builder;
  builder.manage_shared(services);
  builder.manage_shared(features);
  auto app = builder.build(fw::AppContext{}, backend, runtime);
  game_launch::GameLaunchState sessions;
  app::lend_save_observer(*app, sessions);
  ASSERT_TRUE(sessions.hooks.start_observer && sessions.hooks.stop_observing_game);

  save_sync::PlayWatch play;
  play.observed_running = [registry](const std::string& s) { return registry->is_observing(s); };

  // Cloud saves off: the hook starts nothing (it decides before any task runs).
  sessions.hooks.start_observer(game_id);
  state.cloud_saves.set(true);
  sessions.hooks.start_observer("cccccccc-0000-4000-8000-000000000003");  // not owned: no subject
  sessions.hooks.start_observer(game_id);
  ASSERT_TRUE(eventually([&] { return registry->is_observing(subject); }));
  save_sync::SaveState row;
  row.subject = subject;
  EXPECT_TRUE(save_sync::is_game_in_play(play, row));

  sessions.hooks.stop_observing_game(game_id);
  EXPECT_TRUE(eventually([&] { return !registry->is_observing(subject); }));
  EXPECT_FALSE(save_sync::is_game_in_play(play, row));
}

TEST(SaveObserverHooks, TheProgramsEngineReportsOutcomesThroughOneTrackerThatAUserChangeEmpties) {
  pq::testing::AssembledApp assembled;
  assembled.backend.route("POST", "/api/cloud-saves/restore-outcomes", pq::testing::FakeReply::json(200, "{}"));
  assembled.start();
  const std::int64_t now = SystemClock::instance().unix_secs();
  assembled.sign_in(pq::testing::AssembledApp::live_session("acct", now));
  auto& tracker = assembled.app->state<save_sync::OutcomeTracker>();
  auto& services = assembled.app->state<save_sync::ObserverServices>();
  ASSERT_TRUE(services.restore_launch_step && services.restore_exit_step);

  const std::string restored = "pylora:aaaaaaaa-0000-4000-8000-000000000001";
  tracker.record_restore(restored, "67e55044-10b1-426f-9247-bb680e5fe0c8");
  assembled.runtime.block_on(services.restore_launch_step(restored));
  std::vector<std::string> sent;
  for (const auto& r : assembled.backend.requests())
    if (r.method == "POST" && r.path() == "/api/cloud-saves/restore-outcomes") sent.push_back(r.body);
  EXPECT_EQ(sent, std::vector<std::string>{R"({"os":"windows","outcome":"launched","subject":")" + restored + R"("})"});
  EXPECT_TRUE(tracker.has_pending_outcome(restored)) << "armed, waiting for the exit";

  // Another user signs in: what the previous one restored is not theirs,
  // and the previous user's running syncs are told to stop.
  auto& state = assembled.app->state<save_sync::SaveSyncState>();
  const save_sync::CancelFlag running = state.syncs.begin(restored);
  ASSERT_TRUE(running);
  assembled.sign_in(pq::testing::AssembledApp::live_session("other", now));
  EXPECT_FALSE(tracker.has_pending_outcome(restored));
  EXPECT_TRUE(running.raised());
  state.syncs.end(restored);
}

}  // namespace
