#pragma once
// The assembled application for command tests that go through the page's
// road: one per test program (the process-wide "api-error" cell keeps the
// first application it is given), a fake backend on loopback that answers
// 404 until a test says otherwise, short client limits and a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "api/http_client.hpp"
#include "app/services.hpp"
#include "auth/auth_state.hpp"
#include "fakes/fake_backend.hpp"
#include "fakes/fake_clock.hpp"
#include "json/codec.hpp"
#include "support/process_app.hpp"

namespace pq::testing {

inline constexpr std::int64_t kCommandAppNow = 1'700'000'000;

struct CommandAppTest : ::testing::Test {
  inline static AssembledApp* harness = nullptr;
  inline static FakeClock clock{UtcTime{kCommandAppNow, 0}};
  FakeBackend& server = harness->backend;

  static void SetUpTestSuite() {
    if (harness) return;
    harness = new_process_app();
    AssembledApp::Options options;
    options.sign_in_origin = harness->backend.origin();
    options.clock = &clock;
    harness->start(std::move(options));
  }
  void SetUp() override {
    api::ClientLimits limits;
    limits.connect_timeout = std::chrono::milliseconds(2000);
    limits.low_speed_time = std::chrono::seconds(1);
    harness->auth->backend().client().set_limits(limits);
    server.set_handler(nullptr);
    server.set_default(FakeReply::json(404, "no route"));
    server.clear_log();
    sign_in();
  }
  void sign_in() {
    harness->auth->refresh_gate().settle();
    harness->sign_in(AssembledApp::live_session("u1", kCommandAppNow));
  }
  void sign_out() { harness->auth->replace_session(std::nullopt); }
  fw::InvokeResponse call(const std::string& command, const std::string& body = "{}") {
    return harness->call(command, body, std::chrono::seconds(20));
  }
  // A command's rejection as the page receives it.
  static std::string rejected(const std::string& text) { return json::to_text(text); }
};

}  // namespace pq::testing
