/*
 * Runs bodies through run_blocking_body and compares the outcome as text, then checks the
 * saturating helpers. An exception's message is put into the caller's format, while an error the
 * body returns as a Result comes back unchanged.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "runtime/blocking.hpp"

namespace {

using namespace pq;

// "ok <value>" or "error <text>".
template <class T>
rt::Task<std::string> outcome(rt::Task<Result<T>> task) {
  auto r = co_await std::move(task);
  co_return r ? "ok " + std::to_string(*r) : "error " + r.error();
}

TEST(BlockingBody, ReturnsTheValueOrTheCallersFaultText) {
  rt::Runtime runtime;
  std::string input(200, 'x');  // inputs move into the body by value
  EXPECT_EQ(runtime.block_on(
                outcome(rt::run_blocking_body([input] { return input.size(); }, "Failed to read local storage: {}"))),
            "ok 200");
  EXPECT_EQ(
      runtime.block_on(outcome(rt::run_blocking_body(
          [input]() -> std::size_t { throw std::runtime_error("disk gone"); }, "Failed to read local storage: {}"))),
      "error Failed to read local storage: disk gone");
  EXPECT_EQ(runtime.block_on(outcome(rt::run_blocking_body([]() -> Result<int> { return err("Could not write x"); },
                                                           "Failed to read logs: {}"))),
            "error Could not write x");
}

TEST(Saturating, StopsAtTheMaximum) {
  // Wrapping arithmetic would give 3 here; the sum is held at the maximum instead.
  EXPECT_EQ(rt::saturating_add<std::uint64_t>(UINT64_MAX - 1, 5), UINT64_MAX);
  EXPECT_EQ(rt::saturating_add<std::uint32_t>(1, 2), 3u);
  // 4294967296 is 2^32, one past the largest 32-bit value; a plain cast would give 0.
  EXPECT_EQ(rt::saturate_u32(4294967296ull), 4294967295u);
  EXPECT_EQ(rt::saturate_u32(7), 7u);
}

}  // namespace
