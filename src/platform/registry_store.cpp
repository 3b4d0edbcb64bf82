// The registry store's work that runs once a block or once a range: the
// spare mappings kept for the next load, the blocks' mapping, the pool of
// huge pages and the merge of a range's store into the registry's. What a
// load does key by key stays inline in registry_store.hpp.
#include "platform/registry_store.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace pq::platform::detail {

std::pair<std::uint8_t*, std::size_t> SpareMappings::take(std::size_t size) {
  State& state = shared();
  std::lock_guard lock(state.mutex);
  Mapping* best = nullptr;
  for (Mapping& m : state.kept)
    if (m.at && m.size >= size && m.size / 4 <= size && (!best || m.size < best->size)) best = &m;
  if (!best) return {nullptr, 0};
  return {std::exchange(best->at, nullptr), std::exchange(best->size, 0)};
}

void SpareMappings::give(std::uint8_t* at, std::size_t size) {
#ifdef MADV_FREE
  const bool lazy = ::madvise(at, size, MADV_FREE) == 0;
#else
  const bool lazy = false;
#endif
  Mapping given{at, size, Clock::now()};
  if (lazy) {
    State& state = shared();
    std::lock_guard lock(state.mutex);
    if (start_releasing(state)) {
      Mapping* smallest = &state.kept[0];
      for (Mapping& m : state.kept) {
        if (!m.at) {
          m = given;
          return;
        }
        if (m.size < smallest->size) smallest = &m;
      }
      if (smallest->size < given.size) std::swap(*smallest, given);
    }
  }
  ::munmap(given.at, given.size);
}

SpareMappings::State& SpareMappings::shared() {
  static State* state = new State;
  return *state;
}

bool SpareMappings::start_releasing(State& state) {
  if (state.releasing) return true;
  try {
    std::thread(release_old).detach();
  } catch (const std::system_error&) {
    return false;
  }
  state.releasing = true;
  return true;
}

void SpareMappings::release_old() {
  State& state = shared();
  std::unique_lock lock(state.mutex);
  for (;;) {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    std::array<Mapping, 8> old{};
    std::size_t n = 0;
    for (Mapping& m : state.kept) {
      if (!m.at) continue;
      if (now - m.kept_at >= hold)
        old[n++] = std::exchange(m, Mapping{});
      else
        next = std::min(next, m.kept_at + hold);
    }
    if (n) {
      lock.unlock();
      for (std::size_t i = 0; i < n; ++i) ::munmap(old[i].at, old[i].size);
      lock.lock();
      continue;
    }
    if (next == Clock::time_point::max()) {  // nothing kept
      state.releasing = false;
      return;
    }
    state.wake.wait_until(lock, next);
  }
}

std::pair<std::uint8_t*, std::size_t> map_huge_aligned(std::size_t size, int flags) {
  if (auto kept = SpareMappings::take(size); kept.first) return kept;
  return {static_cast<std::uint8_t*>(map_large_page_aligned(size, flags)), size};
}

Block new_block(std::size_t size) {
  if (size >= huge_page) {
    size = (size + huge_page - 1) & ~(huge_page - 1);
    const auto [at, mapped] = map_huge_aligned(size, 0);
    if (at == nullptr) throw std::bad_alloc();
    return Block(at, FreeBlock{mapped});
  }
  Block block(static_cast<std::uint8_t*>(std::malloc(size)));
  if (!block) throw std::bad_alloc();
#ifdef MADV_POPULATE_WRITE
  if (size >= (64u << 10)) {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(block.get());
    const std::uintptr_t begin = (at + page - 1) & ~(page - 1);
    const std::uintptr_t end = (at + size) & ~(page - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  }
#endif
  return block;
}

BlockPool::BlockPool(std::size_t size) {
  size = (size + huge_page - 1) & ~(huge_page - 1);
  const auto [at, mapped] = map_huge_aligned(size, MAP_NORESERVE);
  if (at == nullptr) return;  // the arenas map their own blocks
  region_ = Block(at, FreeBlock{mapped});
  size_ = mapped;
}

void RegistryStore::merge(std::unique_ptr<RegistryStore> part) {
  for (int r = 0; r < 2; ++r) take_values(&roots[r], &part->roots[r]);
  PieceList<Made>& made = part->made_keys;
  const auto target = [&](std::size_t i) -> RegistryNode* {
    const std::uint32_t p = made[i].parent;
    return p >= made_root - 1 ? &roots[made_root - p] : made[p].into;
  };
  // A key whose parent is taken in already (a subkey of a key this tree
  // had) is written to when it is linked, and its place in the subkey
  // table looked at: both are asked for ahead.
  constexpr std::size_t node_ahead = 16, slot_ahead = 16;
  for (std::size_t i = 0; i < made.size(); ++i) {
    if (i + node_ahead < made.size() && target(i + node_ahead)) __builtin_prefetch(made[i + node_ahead].node, 1);
    if (i + slot_ahead < made.size() && target(i + slot_ahead)) index.prefetch(made[i + slot_ahead].path_key);
    RegistryNode* const into = target(i);
    if (!into) continue;  // below a key that moved over whole
    Made& mark = made[i];
    RegistryNode* const c = mark.node;
    const RegistryNode* same = nullptr;
    if (into->child_count >= index_from && (!into->indexed_in || into->indexed_in == this)) {
      // Its subkeys are all in this tree's table: the lookup's probe puts
      // the key in where it finds none.
      same = index.find_or_insert(
          into, [c] { return c->name; }, mark.path_key, c);
      if (!same) {
        append_child(into, c);
        continue;
      }
    } else if (into->first_child) {
      same = find_as(
          into, [c] { return c->name; }, mark.hash, mark.path_key);
    }
    if (same) {
      mark.into = const_cast<RegistryNode*>(same);
      take_values(mark.into, c);
    } else {
      link(into, c, mark.path_key);
    }
  }
  part->made_keys.clear();
  parts.push_back(std::move(part));
}

}  // namespace pq::platform::detail
