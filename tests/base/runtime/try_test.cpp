/*
 * Runs the early-return macros through plain functions and coroutines. A small parser turns a
 * string into its length, or into the error "empty", and each wrapper feeds that result to a macro
 * and goes on only when there is a value. The tests then look at both ends of a wrapper: the
 * computed value, and the error that came out unchanged or with a label in front.
 */
#include "core/try.hpp"

#include <gtest/gtest.h>

#include <string>

#include "runtime/runtime.hpp"
#include "support/run_task.hpp"

namespace pq {
namespace {

Result<int> parse(const std::string& s) {
  if (s.empty()) return err("empty");
  return static_cast<int>(s.size());
}

Result<int> twice(const std::string& s) {
  // For "abc" n is 3 and the result 6; for "" the function ends here with "empty".
  PQ_TRY(int n, parse(s));
  return n * 2;
}

Result<std::string> labelled(const std::string& s) {
  PQ_TRY_WITH(int n, parse(s), [](std::string e) { return "label: " + e; });
  return std::to_string(n);
}

Result<int> prefixed(const std::string& s) {
  PQ_TRY_WITH(int n, parse(s), with_prefix("Failed to parse: "));
  return n;
}

Status checked(const std::string& s) {
  // The error of a Result<int> leaves through a Status here, so the two return types need not
  // match.
  PQ_TRY(auto n, parse(s));
  if (n > 3) return err("too long");
  return {};
}

rt::Task<Result<int>> parse_later(std::string s) { co_return parse(s); }

rt::Task<Result<int>> sum_later(std::string a, std::string b) {
  PQ_CO_TRY(int x, co_await parse_later(a));
  // With "ab" and "", x is already 2 when this await ends the coroutine with "empty".
  PQ_CO_TRY(int y, co_await parse_later(b));
  co_return x + y;
}

rt::Task<Status> status_later(std::string a) {
  PQ_CO_TRY_STATUS(co_await parse_later(a));
  co_return Status{};
}

TEST(Try, ValueOrEarlyReturn) {
  EXPECT_EQ(*twice("abc"), 6);
  EXPECT_EQ(twice("").error(), "empty");
  EXPECT_EQ(*labelled("ab"), "2");
  EXPECT_EQ(labelled("").error(), "label: empty");
  EXPECT_EQ(*prefixed("abc"), 3);
  EXPECT_EQ(prefixed("").error(), "Failed to parse: empty");
  EXPECT_TRUE(checked("ab").ok());
  EXPECT_EQ(checked("").error(), "empty");
  EXPECT_EQ(checked("abcd").error(), "too long");
}

TEST(Try, InsideCoroutines) {
  rt::Runtime runtime;
  using testing::run_task;
  EXPECT_EQ(*run_task(runtime, sum_later("ab", "c")), 3);
  EXPECT_EQ(run_task(runtime, sum_later("ab", "")).error(), "empty");
  EXPECT_TRUE(run_task(runtime, status_later("a")).ok());
  EXPECT_EQ(run_task(runtime, status_later("")).error(), "empty");
}

}  // namespace
}  // namespace pq
