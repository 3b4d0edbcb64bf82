#pragma once
// The real SDK server with the play-session and achievement routes over a
// fake backend, a fake clock, a queue file in a temporary folder and the
// save-observer calls recorded.
#include <memory>
#include <string>
#include <vector>

#include "features/sdk_server/backend_fixture.hpp"
#include "framework/store.hpp"
#include "game_launch/sdk_routes.hpp"
#include "game_launch/state.hpp"
#include "json/reader.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace pq::game_launch::testing {

using pq::testing::FakeReply;
using sdk_server::testing::kGame;
using sdk_server::testing::RawAnswer;

class PlayRouteTest : public sdk_server::testing::BackendRouteTest {
 protected:
  void SetUp() override {
    state_ = std::make_shared<GameLaunchState>(std::make_shared<SessionTracker>(), clock_);
    store_ = fw::Store::open(dir_ / std::string(kSyncQueueFile), runtime_);
    state_->queue.attach(store_);
    state_->hooks.share_performance_data = [this] { return share_performance_data_; };
    state_->hooks.stop_observing_game = [this](const std::string& game) { stopped_.push_back(game); };
    state_->hooks.play_ended = [this](const std::string& game) { ended_.push_back(game); };
    play_ = make_play_routes(state_);
    BackendRouteTest::SetUp();
    sign_in("user-1");
    backend_.route("PUT", "/api/presence/me", FakeReply::json(200, "{}"));
  }
  void TearDown() override {
    BackendRouteTest::TearDown();
    store_.reset();
  }
  void sign_in(std::optional<std::string> user) {
    session_->set_user("account-1", user);
    access_.set_user("account-1", user);
  }
  void sign_out() {
    session_->set_user(std::nullopt, std::nullopt);
    access_.set_user(std::nullopt, std::nullopt);
  }
  template <class T>
  T run(rt::Task<T> task) {
    return pq::testing::run_task(runtime_, std::move(task));
  }
  void run(rt::Task<void> task) { runtime_.block_on(std::move(task)); }

  std::string start_session() {
    auto a = call("POST", game_path("/session/start"), "");
    EXPECT_EQ(a.status, 200u) << a.body;
    return json::parse(a.body).value().find("session_id")->as_string();
  }
  RawAnswer report(std::string_view route, const std::string& session, std::uint32_t seconds,
                   const std::string& samples = "[]") {
    return call("POST", game_path(route),
                R"({"session_id":")" + session + R"(","seconds":)" + std::to_string(seconds) + R"(,"samples":)" +
                    samples + "}");
  }
  // The backend requests of one method and path, in order, by body.
  std::vector<std::string> bodies(std::string_view method, std::string_view path) {
    std::vector<std::string> out;
    for (const auto& r : backend_.requests())
      if (r.method == method && r.path() == path) out.push_back(r.body);
    return out;
  }
  std::vector<std::string> events_named(std::string_view name) {
    std::vector<std::string> out;
    for (auto& e : access_.events.take())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }

  pq::testing::TempDir dir_;
  std::shared_ptr<fw::Store> store_;
  std::shared_ptr<GameLaunchState> state_;
  bool share_performance_data_ = true;
  std::vector<std::string> stopped_;
  std::vector<std::string> ended_;  // games whose play ended, for the disk measuring
};

inline std::string sample_json(std::string_view id) {
  return R"({"sample_id":")" + std::string(id) +
         R"(","taken_at":1700000000,"fps_avg":59.5,"window_seconds":10,"frames":595,"resolution":"1920x1080"})";
}

}  // namespace pq::game_launch::testing
