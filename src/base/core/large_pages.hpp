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

// The size of a large page.
inline constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

inline void ask_for_large_pages(void* data, std::size_t bytes) {
  constexpr std::uintptr_t kLarge = kLargePageBytes;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const auto begin = (at + kLarge - 1) & ~(kLarge - 1);
  const auto end = (at + bytes) & ~(kLarge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// BYTES (a multiple of the large page) mapped at a large-page boundary and
// asked to live on large pages, with FLAGS added to the mapping's; given back
// with munmap of the same BYTES. None when the mapping fails.
inline void* map_large_page_aligned(std::size_t bytes, int flags = 0) {
  void* raw =
      ::mmap(nullptr, bytes + kLargePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto at = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (at + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
  if (aligned > at) ::munmap(raw, aligned - at);
  if (const std::uintptr_t tail = at + bytes + kLargePageBytes - (aligned + bytes))
    ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  ask_for_large_pages(reinterpret_cast<void*>(aligned), bytes);
  return reinterpret_cast<void*>(aligned);
}

// The same for the reserved room of a vector.
template <class V>
void ask_for_large_pages_in(V& list) {
  ask_for_large_pages(list.data(), list.capacity() * sizeof(typename V::value_type));
}

}  // namespace pq
