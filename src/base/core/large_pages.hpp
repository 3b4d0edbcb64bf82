#pragma once
// Asks the kernel to back a large buffer reserved but not yet written with
// large pages: a list of megabytes filled once then faults in a few large
// pages instead of thousands of small ones. Only whole large pages inside
// the buffer are asked for; a kernel that does not give them changes
// nothing.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace pq {

inline void ask_for_large_pages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kLarge = std::uintptr_t{2} << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const auto begin = (at + kLarge - 1) & ~(kLarge - 1);
  const auto end = (at + bytes) & ~(kLarge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The same for the reserved room of a vector.
template <class V>
void ask_for_large_pages_in(V& list) {
  ask_for_large_pages(list.data(), list.capacity() * sizeof(typename V::value_type));
}

}  // namespace pq
