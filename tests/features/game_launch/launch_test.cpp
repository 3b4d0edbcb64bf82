// launch_owned_game: its checks, the game's process and environment, the join
// code, and a whole launch of a stand-in game through a fake "wine" against
// the real SDK server.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "downloads/manager.hpp"
#include "features/game_launch/play_fixture.hpp"
#include "game_launch/launch.hpp"
#include "game_launch/tasks.hpp"
#include "platform/spawn.hpp"
#include "support/test_paths.hpp"

namespace pq::game_launch::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_script(const fs::path& file, const std::string& text) {
  std::ofstream(file) << text;
  fs::permissions(file, fs::perms::owner_all);
}

// Waits up to 20 s for the condition.
template <class F>
bool eventually(F f) {
  for (int i = 0; i < 2000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

class LaunchTest : public PlayRouteTest {
 protected:
  void SetUp() override {
    PlayRouteTest::SetUp();
    tokens_->revoke(token_);  // the fixture's own token of the game
    features_->app_data = dir_.path();
    install_ = dir_ / "library" / std::string(kGame);
    fs::create_directories(install_ / "bin" / "x64");
    fs::create_directories(bin_);
    record_ = dir_ / "launched.txt";
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    ::setenv("LAUNCH_RECORD", record_.c_str(), 1);
    state_->hooks.sleep = [this](std::chrono::seconds d) -> rt::Task<void> {
      clock_.advance(d);
      co_await rt::sleep_for(5ms);
    };
  }
  void TearDown() override {
    // The token ends with the game, before its launch session task does:
    // the fixture outlives every task it started.
    EXPECT_TRUE(eventually([&] { return running_.load() == 0; })) << "a launch session task still runs";
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv("LAUNCH_RECORD");
    PlayRouteTest::TearDown();
  }
  // A "wine" that writes down how it was started, then ends.
  void recording_wine() {
    write_script(bin_ / "wine",
                 "#!/bin/sh\n{ echo \"cwd=$(pwd)\"; for a in \"$@\"; do echo \"arg=$a\"; done;"
                 " echo \"game=$PYLORA_GAME_ID\"; echo \"token=${#PYLORA_SDK_TOKEN}\";"
                 " echo \"user=${PYLORA_USER_ID-unset}\"; } > \"$LAUNCH_RECORD.part\"; mv \"$LAUNCH_RECORD.part\" "
                 "\"$LAUNCH_RECORD\"\n");
  }
  LaunchServices services() {
    LaunchServices s{features_, state_, tokens_, lobby_events_, downloads_};
    s.launch_options = [this](const std::string&) { return saved_options_; };
    s.spawn = [this](rt::Task<void> task) {
      ++running_;
      runtime_.spawn(counted(std::move(task)), "launch_session");
    };
    return s;
  }
  Status launch(std::string game_id = std::string(kGame), std::optional<std::vector<std::string>> extra = std::nullopt,
                std::optional<std::string> join = std::nullopt) {
    return run(launch_owned_game(services(), std::move(game_id), std::move(extra), std::move(join)));
  }
  std::string launched() {
    EXPECT_TRUE(eventually([&] { return fs::exists(record_); }));
    return read_text(record_);
  }

  rt::Task<void> counted(rt::Task<void> task) {
    co_await std::move(task);
    --running_;
  }

  std::atomic<int> running_{0};
  fs::path install_, record_, bin_ = dir_ / "bin";
  std::string old_path_;
  std::vector<std::string> saved_options_{"--saved", "two words"};
  std::shared_ptr<downloads::DownloadManager> downloads_ = std::make_shared<downloads::DownloadManager>();
};

TEST_F(LaunchTest, ChecksBeforeAnythingStarts) {
  recording_wine();
  const std::string folder = install_.string();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string game_id;
    std::string error;
  };
  const Case cases[] = {
      {"signed out", [&] { sign_out(); }, std::string(kGame), "Sign in to the Pylora desktop app, then try again."},
      {"a path for a game id", [] {}, "../x", "Game was not found."},
      {"no executable", [] {}, std::string(kGame), "No launchable executable was found under " + folder + "."},
      {"install folder missing", [&] { fs::remove_all(install_); }, std::string(kGame),
       "No install folder found for this game at " + folder + "."},
      {"install path is a file", [&] { std::ofstream(install_) << "x"; }, std::string(kGame),
       "No install folder found for this game at " + folder + "."},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto r = launch(c.game_id);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    sign_in("user-1");
    EXPECT_EQ(tokens_->count_for(c.game_id), 0u) << c.name;
  }
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(LaunchTest, AFolderNameThatIsNotUtf8ReachesTheMessageAsReplacementCharacters) {
  // The message goes to the web interface as JSON text, which must be UTF-8.
  features_->app_data = dir_ / "data-\xff";
  auto r = launch();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No install folder found for this game at " + dir_.path().string() +
                           "/data-\xEF\xBF\xBD/library/" + std::string(kGame) + ".");
}

TEST_F(LaunchTest, WithoutWineTheTokenIsTakenBack) {
  ::setenv("PATH", bin_.c_str(), 1);  // holds no "wine"
  write_script(install_ / "Game.exe", "");
  auto r = launch();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "Failed to start " + (install_ / "Game.exe").string() + ": " + std::string(platform::wine_missing_text));
  EXPECT_EQ(tokens_->count_for(kGame), 0u);
  EXPECT_TRUE(state_->tracker->active_game_ids().empty()) << "a game that never ran leaves no session";
}

// A runner that cannot run the program ends at once with a failure status:
// the launch fails, the token is taken back and no play session is reported.
TEST_F(LaunchTest, AProgramThatEndsAtOnceWithAFailureDidNotStart) {
  write_script(bin_ / "wine", "#!/bin/sh\necho 'Syntax error' >&2\nexit 2\n");
  write_script(install_ / "Game.exe", "");
  auto r = launch();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to start " + (install_ / "Game.exe").string() + ": it ended at once with status 2.");
  EXPECT_EQ(tokens_->count_for(kGame), 0u);
  EXPECT_TRUE(state_->tracker->active_game_ids().empty());
  std::this_thread::sleep_for(100ms);
  for (const auto& req : backend_.requests())
    EXPECT_FALSE(req.method == "PUT" && req.path().starts_with("/api/play-sessions/")) << "a play session was reported";
}

TEST_F(LaunchTest, TheGameStartsInItsInstallFolderWithItsEnvironment) {
  recording_wine();
  write_script(install_ / "bin" / "x64" / "Game.exe", "");
  ASSERT_TRUE(launch(std::string(kGame), std::vector<std::string>{"--one arg"}, "not a code").ok());
  const std::string text = launched();
  EXPECT_EQ(text, "cwd=" + install_.string() + "\narg=" + (install_ / "bin" / "x64" / "Game.exe").string() +
                      "\narg=--one arg\ngame=" + std::string(kGame) + "\ntoken=64\nuser=user-1\n");
  // The game ended: the token is gone, and the launch session task saw the
  // exit and reported the session.
  EXPECT_TRUE(eventually([&] { return tokens_->count_for(kGame) == 0; }));
  EXPECT_TRUE(eventually([&] {
    for (const auto& r : backend_.requests())
      if (r.method == "PUT" && r.path().starts_with("/api/play-sessions/")) return true;
    return false;
  }));
  EXPECT_FALSE(state_->tracker->take_pending_join_code("user-1", std::string(kGame), clock_.boot_nanos()));
}

// Under the development override of the server's port, "0" (any free port)
// included, the game inherits the port the server really listens on; without
// it the game is told no port and calls the fixed one.
TEST_F(LaunchTest, AGameIsToldThePortTheServerListensOnUnderThePortOverride) {
  write_script(bin_ / "wine",
               "#!/bin/sh\necho \"port=${PQ_SDK_PORT-unset}\" > \"$LAUNCH_RECORD.part\";"
               " mv \"$LAUNCH_RECORD.part\" \"$LAUNCH_RECORD\"\n");
  write_script(install_ / "Game.exe", "");
  tokens_->set_listening_port(43327);
  const char* before = std::getenv("PQ_SDK_PORT");
  const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  const std::pair<const char*, std::string> cases[] = {{"0", "port=43327\n"}, {nullptr, "port=unset\n"}};
  for (const auto& [override_value, seen] : cases) {
    if (override_value)
      ::setenv("PQ_SDK_PORT", override_value, 1);
    else
      ::unsetenv("PQ_SDK_PORT");
    fs::remove(record_);
    ASSERT_TRUE(launch().ok());
    EXPECT_EQ(launched(), seen) << (override_value ? override_value : "unset");
    EXPECT_TRUE(eventually([&] { return tokens_->count_for(kGame) == 0; }));
  }
  if (kept)
    ::setenv("PQ_SDK_PORT", kept->c_str(), 1);
  else
    ::unsetenv("PQ_SDK_PORT");
}

// A game that opens its session before the launch task first runs takes the
// launcher's session over: one session, which the game reports, not two.
TEST_F(LaunchTest, AGameThatOpensItsSessionAtOnceTakesTheLaunchersOver) {
  recording_wine();
  write_script(install_ / "Game.exe", "");
  std::vector<rt::Task<void>> held;
  auto s = services();
  s.spawn = [&held](rt::Task<void> task) { held.push_back(std::move(task)); };
  ASSERT_TRUE(run(launch_owned_game(s, std::string(kGame), std::nullopt, std::nullopt)).ok());
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(state_->tracker->has_open_session("user-1", kGame));

  const std::string taken = state_->tracker->begin_session(std::string(kGame), "user-1", clock_.boot_nanos());
  ASSERT_TRUE(state_->tracker->session(taken).has_value());
  EXPECT_FALSE(state_->tracker->session(taken)->launcher_tracked);
  (void)launched();
  run(std::move(held[0]));
  for (const auto& r : backend_.requests())
    EXPECT_FALSE(r.method == "PUT" && r.path().starts_with("/api/play-sessions/")) << "the launcher reported it";
  EXPECT_TRUE(state_->tracker->session(taken).has_value()) << "the game's session stays open until it ends it";
  EXPECT_EQ(state_->tracker->active_game_ids(), std::vector<std::string>{std::string(kGame)});
}

// The token ends when the game's process does, not at the session task's
// next look: here the task never runs at all, and the token still goes.
TEST_F(LaunchTest, TheTokenEndsWithTheGamesProcess) {
  write_script(bin_ / "wine",
               "#!/bin/sh\necho \"$PYLORA_SDK_TOKEN\" > \"$LAUNCH_RECORD.part\"; mv \"$LAUNCH_RECORD.part\" "
               "\"$LAUNCH_RECORD\"\nwhile [ ! -e \"$LAUNCH_RECORD.stop\" ]; do sleep 0.05; done\n");
  write_script(install_ / "Game.exe", "");
  std::vector<rt::Task<void>> held;
  auto s = services();
  s.spawn = [&held](rt::Task<void> task) { held.push_back(std::move(task)); };
  ASSERT_TRUE(run(launch_owned_game(s, std::string(kGame), std::nullopt, std::nullopt)).ok());
  const std::string token = launched().substr(0, 64);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(tokens_->game_for(token), std::string(kGame)) << "valid while the game runs";
  std::ofstream(record_.string() + ".stop") << "";
  EXPECT_TRUE(eventually([&] { return !tokens_->game_for(token).has_value(); }));
  ASSERT_EQ(held.size(), 1u);
  run(std::move(held[0]));  // the task's own revoke later finds nothing left
  EXPECT_EQ(tokens_->count_for(kGame), 0u);
}

TEST_F(LaunchTest, SavedOptionsWithoutArgumentsAndNoUserId) {
  recording_wine();
  write_script(install_ / "Game.exe", "");
  sign_in(std::nullopt);
  ASSERT_TRUE(launch(std::string(kGame), std::vector<std::string>{}, "ABC234").ok());
  const std::string text = launched();
  EXPECT_NE(text.find("arg=--saved\narg=two words\n"), std::string::npos) << text;
  EXPECT_NE(text.find("user=unset"), std::string::npos) << text;
  // The waiting thread takes the token back; no session was opened.
  EXPECT_TRUE(eventually([&] { return tokens_->count_for(kGame) == 0; }));
  EXPECT_TRUE(state_->tracker->active_game_ids().empty());
}

TEST_F(LaunchTest, AJoinCodeGoesToTheRunningCopyOrWaitsForTheNewOne) {
  recording_wine();
  write_script(install_ / "Game.exe", "");
  // No open session: kept for the game's launch context, and the game starts.
  ASSERT_TRUE(launch(std::string(kGame), std::nullopt, " abc234 ").ok());
  (void)launched();
  EXPECT_EQ(state_->tracker->take_pending_join_code("user-1", std::string(kGame), clock_.boot_nanos()), "ABC234");
  EXPECT_TRUE(eventually([&] { return tokens_->count_for(kGame) == 0; }));

  // An open session of this user: one invite event, nothing started.
  fs::remove(record_);
  state_->tracker->begin_session(std::string(kGame), "user-1", clock_.boot_nanos());
  ASSERT_TRUE(launch(std::string(kGame), std::nullopt, "ABC234").ok());
  const auto page = lobby_events_->read("user-1", std::string(kGame), 0);
  ASSERT_EQ(page.events.size(), 1u);
  EXPECT_EQ(page.events[0].type, "invite");
  EXPECT_EQ(page.events[0].join_code, "ABC234");
  EXPECT_EQ(page.events[0].lobby_id, "");
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_EQ(tokens_->count_for(kGame), 0u);
}

// The demo's stand-in game outlives a launcher closed while it plays: it says
// once that it cannot reach it, not at every heartbeat after.
TEST(StandInGame, ALauncherGoneIsSaidOnce) {
  const fs::path game = fs::path(pq::testing::build_folder()) / "tests" / "fakes" / "pq-fixture-game";
  ASSERT_TRUE(fs::exists(game)) << game;
  // Nothing listens on port 1 of this machine.
  const std::string command = "env PQ_DEV_GAME_STAYS=1 PYLORA_GAME_ID=g-1 PYLORA_SDK_TOKEN=t '" + game.string() +
                              "' --port 1 --interval-ms 50 --seconds 1 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string said;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, out)) said += buffer;
  const int status = ::pclose(out);
  EXPECT_NE(status, 0) << "its calls failed";
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = said.find('\n', at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << said;
  EXPECT_NE(said.find("session/start failed"), std::string::npos) << said;
}

TEST_F(LaunchTest, AStandInGamePlaysThroughTheSdkServer) {
  const fs::path game = fs::path(pq::testing::build_folder()) / "tests" / "fakes" / "pq-fixture-game";
  ASSERT_TRUE(fs::exists(game)) << game;
  fs::copy_file(game, install_ / "Game.exe");
  // "wine" writes the token down, then runs the program it was given.
  write_script(bin_ / "wine", "#!/bin/sh\necho \"$PYLORA_SDK_TOKEN\" > \"$LAUNCH_RECORD\"\nexec \"$@\"\n");
  // The launcher's clock stands still: the game's own count is the play time.
  state_->hooks.sleep = [](std::chrono::seconds) -> rt::Task<void> { co_await rt::sleep_for(5ms); };
  std::vector<std::string> open_while_playing;
  backend_.set_handler([&](const pq::testing::RecordedRequest& r) {
    if (r.path().ends_with("/unlock")) {
      open_while_playing = state_->tracker->active_game_ids();
      return FakeReply::json(200,
                             R"({"key":"first-launch","unlocked_at":"2026-01-01T00:00:00Z","already_unlocked":false})");
    }
    if (r.path().starts_with("/api/play-sessions/")) return FakeReply::json(200, R"({"hours":4})");
    return FakeReply::json(200, "{}");
  });
  ASSERT_TRUE(launch(std::string(kGame), std::vector<std::string>{"--port", std::to_string(port()), "--interval-ms",
                                                                  "0", "--seconds", "90"})
                  .ok());
  ASSERT_TRUE(eventually([&] { return tokens_->count_for(kGame) == 0; }));
  const std::string token = read_text(record_).substr(0, 64);
  // The token ends with the game; the launch session task ends after it.
  ASSERT_TRUE(eventually([&] { return state_->tracker->active_game_ids().empty(); }));

  std::vector<pq::testing::RecordedRequest> reports;
  for (const auto& r : backend_.requests())
    if (r.method == "PUT" && r.path().starts_with("/api/play-sessions/")) reports.push_back(r);
  ASSERT_EQ(reports.size(), 1u);
  const json::Value body = json::parse(reports[0].body).value();
  EXPECT_EQ(body.find("seconds")->as_number().as_f64(), 90);
  EXPECT_TRUE(body.find("ended")->as_bool());
  EXPECT_EQ(body.find("game_id")->as_string(), kGame);
  EXPECT_EQ(body.find("samples")->as_array().size(), 2u);
  EXPECT_EQ(events_named("library-playtime-updated"),
            (std::vector<std::string>{R"({"game_id":")" + std::string(kGame) + R"(","hours":4})"}));
  EXPECT_EQ(open_while_playing, (std::vector<std::string>{std::string(kGame)}));
  EXPECT_TRUE(state_->tracker->active_game_ids().empty());

  // The token of the ended game no longer opens the server.
  auto after =
      request("POST " + game_path("/session/start") + " HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
              token + "\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(after.status, 401u);
}

}  // namespace
}  // namespace pq::game_launch::testing
