#include <gtest/gtest.h>

#include "api/events.hpp"
#include "support.hpp"

namespace pq::api::testing {
namespace {

// Runs in a program of its own: the cell starts empty here.
TEST(ApiErrorCell, EmptyUntilFilledAndFilledOnlyOnce) {
  EXPECT_EQ(api_error_sink(), nullptr);
  emit_api_error("GET", "/a", 500, "", std::nullopt, false);  // dropped, no failure

  static RecordingSink first;
  static RecordingSink second;
  EXPECT_TRUE(set_api_error_sink(&first));
  EXPECT_FALSE(set_api_error_sink(&second));
  emit_api_error("GET", "/a?x", 500, "", std::nullopt, false);
  EXPECT_EQ(first.take().size(), 1u);
  EXPECT_TRUE(second.take().empty());
}

}  // namespace
}  // namespace pq::api::testing
