// The block regrowth curl is given at its global start (http_client.cpp),
// declared in http_client.hpp.
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "api/http_client.hpp"

namespace pq::api::detail {

// A task thread's small blocks do not all come from its own heap: one freed
// here that another thread allocated goes to this thread's cache and is handed
// out again from there. The C library's realloc takes the lock of the heap a
// block came from, so with curl growing its small texts on every transfer,
// every task thread queued on the lock of the one heap such blocks came from
// (over one futex call a chunk GET on 16 downloads). A new block comes from this
// thread's own heap; the old one, freed, mostly goes back to its cache.
void* regrow_block(void* block, std::size_t size) {
  if (!block) return std::malloc(size);
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  const std::size_t held = ::malloc_usable_size(block);
  if (size <= held) return block;
  void* moved = std::malloc(size);
  if (!moved) return nullptr;  // the old block stays, as realloc leaves it
  std::memcpy(moved, block, held);
  std::free(block);
  return moved;
}

}  // namespace pq::api::detail
