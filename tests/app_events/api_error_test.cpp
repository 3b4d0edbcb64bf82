/*
 * Emits one API error after setup_app has run and checks that the backend delivers it as an
 * "api-error" event.
 */
#include <gtest/gtest.h>

#include "api/events.hpp"
#include "app/setup.hpp"
#include "framework/headless.hpp"

namespace {

TEST(SetupHook, ApiErrorsReachThePagesThroughTheApplication) {
  pq::rt::Runtime runtime;
  pq::rt::HeadlessMainLoop loop;
  pq::fw::HeadlessBackend backend{loop};
  auto app = pq::fw::Builder().build(pq::fw::AppContext{}, backend, runtime);
  backend.attach(app);
  ASSERT_TRUE(pq::app::setup_app(*app, nullptr).ok());
  pq::api::emit_api_error("GET", "/store/home?x=1", 500, R"({"code":"boom"})", std::nullopt, false);
  auto delivered = backend.delivered();
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(delivered.back().event, "api-error");
  // The closing quote in the search text matters: a path still carrying "?x=1" would not match.
  EXPECT_NE(delivered.back().payload_json.find(R"("path":"/store/home")"), std::string::npos)
      << delivered.back().payload_json;
}

}  // namespace
