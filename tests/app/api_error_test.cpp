#include <gtest/gtest.h>

#include "api/events.hpp"
#include "support/app_fixture.hpp"

namespace {

TEST(SetupHook, ApiErrorsReachThePagesThroughTheApplication) {
  pq::testing::AssembledApp assembled;
  assembled.start();
  pq::api::EventSink* sink = assembled.auth->backend().api_errors();
  ASSERT_NE(sink, nullptr);
  pq::api::emit_api_error(sink, "GET", "/store/home?x=1", 500, R"({"code":"boom"})", std::nullopt, false);
  assembled.loop.run_pending();
  auto delivered = assembled.windows.delivered();
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(delivered.back().event, "api-error");
  EXPECT_NE(delivered.back().payload_json.find(R"("path":"/store/home")"), std::string::npos)
      << delivered.back().payload_json;
}

}  // namespace
