#pragma once

#include <cstdint>
#include <limits>

namespace pq {

// Sums that stop at the largest value instead of wrapping.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return a > kMax - b ? kMax : a + b;
}

inline void add_saturating(std::uint64_t& to, std::uint64_t n) { to = saturating_add(to, n); }

inline void add_saturating(std::uint32_t& to, std::uint64_t n) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t sum = saturating_add(to, n);
  to = static_cast<std::uint32_t>(sum > kMax ? kMax : sum);
}

}  // namespace pq
