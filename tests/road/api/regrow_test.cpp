// libcurl's realloc: every byte a block held survives its growing, whichever
// thread made the block, and a block that is large enough stays where it is.
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "api/http_client.hpp"

namespace pq::api {
namespace {

unsigned char pattern(std::size_t i) { return static_cast<unsigned char>((i * 131 + 7) & 0xFF); }

void fill(void* block, std::size_t from, std::size_t to) {
  auto* bytes = static_cast<unsigned char*>(block);
  for (std::size_t i = from; i < to; ++i) bytes[i] = pattern(i);
}

// The index of the first byte below `size` that lost its value, or `size`.
std::size_t first_changed(const void* block, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i)
    if (bytes[i] != pattern(i)) return i;
  return size;
}

TEST(RegrowBlock, GrowingKeepsEveryByteThroughSmallLargeAndMappedSizes) {
  // From curl's first few bytes of a text up past the size the C library maps
  // on its own, and growing by a byte where a block may still have room.
  const std::vector<std::size_t> sizes = {1, 2, 24, 25, 64, 100, 128, 129, 1000, 4096, 70000, 70001, 300000};
  void* block = detail::regrow_block(nullptr, sizes.front());
  ASSERT_NE(block, nullptr);
  fill(block, 0, sizes.front());
  for (std::size_t k = 1; k < sizes.size(); ++k) {
    block = detail::regrow_block(block, sizes[k]);
    ASSERT_NE(block, nullptr);
    ASSERT_GE(::malloc_usable_size(block), sizes[k]);
    EXPECT_EQ(first_changed(block, sizes[k - 1]), sizes[k - 1]) << "grown from " << sizes[k - 1] << " to " << sizes[k];
    fill(block, sizes[k - 1], sizes[k]);
  }
  EXPECT_EQ(detail::regrow_block(block, 0), nullptr);  // freed: the leak checker sees nothing left
}

TEST(RegrowBlock, ABlockLargeEnoughStaysWhereItIs) {
  void* block = detail::regrow_block(nullptr, 200);
  ASSERT_NE(block, nullptr);
  fill(block, 0, 200);
  const std::size_t held = ::malloc_usable_size(block);
  for (std::size_t size : {std::size_t{200}, std::size_t{10}, held}) {
    EXPECT_EQ(detail::regrow_block(block, size), block) << size;
    EXPECT_EQ(first_changed(block, 10), 10u);
  }
  EXPECT_EQ(first_changed(block, 200), 200u);
  std::free(block);
}

TEST(RegrowBlock, ABlockAnotherThreadMadeGrowsHereWithItsBytes) {
  constexpr std::size_t kBlocks = 64;
  std::vector<void*> made(kBlocks);
  std::thread([&] {
    for (std::size_t k = 0; k < kBlocks; ++k) {
      made[k] = std::malloc(16 + k * 8);
      fill(made[k], 0, 16 + k * 8);
    }
  }).join();
  for (std::size_t k = 0; k < kBlocks; ++k) {
    const std::size_t had = 16 + k * 8;
    void* grown = detail::regrow_block(made[k], had * 3);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(first_changed(grown, had), had) << k;
    std::free(grown);
  }
}

}  // namespace
}  // namespace pq::api
