#include "platform/registry_threads_choice.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace pq::platform::detail {
namespace {

constexpr std::size_t MiB = 1u << 20;

TEST(RegistryThreadsChoice, AnIdleMachineGivesTheWorkItsThreadsLeavingOneProcessor) {
  // 20 MiB in shares of 3: six threads, this one running alone.
  EXPECT_EQ(parse_threads_for(20 * MiB, 3 * MiB, 12, 15, 15, 1), 6u);
  // More work than processors: all but one of them, and never more than the most.
  EXPECT_EQ(parse_threads_for(200 * MiB, 3 * MiB, 12, 8, 8, 1), 7u);
  EXPECT_EQ(parse_threads_for(200 * MiB, 3 * MiB, 12, 64, 64, 1), 12u);
}

TEST(RegistryThreadsChoice, LessThanTwoSharesIsReadOnOneThread) {
  EXPECT_EQ(parse_threads_for(5 * MiB, 3 * MiB, 12, 15, 15, 1), 1u);
  EXPECT_EQ(parse_threads_for(0, 3 * MiB, 12, 15, 15, 1), 1u);
  EXPECT_EQ(parse_threads_for(20 * MiB, 3 * MiB, 12, 1, 1, 1), 1u);
}

TEST(RegistryThreadsChoice, BusyProcessorsTakeThreadsAwayDownToHalfTheWork) {
  // Ten others running on 15 processors: five free, this one among them.
  EXPECT_EQ(parse_threads_for(30 * MiB, 3 * MiB, 12, 15, 15, 11), 6u);
  // More running than there are processors: half the work's threads.
  EXPECT_EQ(parse_threads_for(20 * MiB, 3 * MiB, 12, 15, 15, 40), 3u);
  EXPECT_EQ(parse_threads_for(60 * MiB, 3 * MiB, 12, 15, 15, 1000), 10u);
}

TEST(RegistryThreadsChoice, OthersCountOnTheProcessorsThisProcessMayUseByTheirShare) {
  // Four of 16 processors, 8 others on the machine: 2 of them on these four.
  EXPECT_EQ(parse_threads_for(60 * MiB, 3 * MiB, 12, 4, 16, 9), 3u);
  // 24 others on 16: all four taken; half the work's, but one left.
  EXPECT_EQ(parse_threads_for(60 * MiB, 3 * MiB, 12, 4, 16, 25), 3u);
}

TEST(RegistryThreadsChoice, ThisMachineGivesAtLeastOneAndNoMoreThanTheWork) {
  const std::size_t threads = parse_threads_for(20 * MiB, 3 * MiB, 12);
  EXPECT_GE(threads, 1u);
  EXPECT_LE(threads, 6u);
  EXPECT_EQ(parse_threads_for(MiB, 3 * MiB, 12), 1u);
}

}  // namespace
}  // namespace pq::platform::detail
