#pragma once
// Work over a long list shared out among a few threads: the list's indexes
// cut into contiguous ranges, one a thread, the calling thread taking the
// first. Each range's work must touch only what that range owns.
#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace pq {

// How many threads share a list of N entries, at least PER_THREAD each.
inline unsigned range_count(std::size_t n, std::size_t per_thread, unsigned most = 4) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(
      std::clamp<std::size_t>(n / std::max<std::size_t>(per_thread, 1), 1, std::min(cores, std::max(most, 1u))));
}

// Runs FN(range, first, last) for RANGES ranges of [0, N), all of them
// done when this returns. A range no thread was had for runs here after
// the first.
template <class Fn>
void in_ranges(std::size_t n, unsigned ranges, Fn&& fn) {
  ranges = std::max(ranges, 1u);
  auto bounds = [&](unsigned i) { return std::pair{n * i / ranges, n * (i + 1) / ranges}; };
  std::vector<std::thread> threads;
  std::vector<unsigned> here;
  for (unsigned i = 1; i < ranges; ++i) {
    try {
      threads.emplace_back([&fn, i, range = bounds(i)] { fn(i, range.first, range.second); });
    } catch (const std::system_error&) {
      here.push_back(i);
    }
  }
  fn(0u, bounds(0).first, bounds(0).second);
  for (auto& t : threads) t.join();
  for (unsigned i : here) fn(i, bounds(i).first, bounds(i).second);
}

}  // namespace pq
