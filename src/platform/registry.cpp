#include "platform/registry.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#ifdef __SSE2__
#include <cpuid.h>
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include "core/encoding.hpp"
#include "core/hex_lanes.hpp"
#include "core/large_pages.hpp"
#include "core/stack_thread.hpp"
#include "core/text.hpp"

namespace pq::platform {

namespace detail {

// A key. Keys, their names, their values and the values' bytes live in the
// store's arenas, so that loading a file allocates in large blocks, not per
// key or per value.
struct RegistryNode {
  std::string_view name;
  const RegistryNode* parent = nullptr;
  RegistryNode* first_child = nullptr;
  RegistryNode* last_child = nullptr;
  RegistryNode* next_sibling = nullptr;
  RegistryValue* values = nullptr;
  std::uint32_t child_count = 0;
  std::uint32_t hash = 0;  // of the name with ASCII letters folded
  std::uint32_t values_count = 0;
  std::uint32_t values_capacity = 0;
  std::uint64_t path_key = 0;  // of the folded names from the root down
  // Where a key of a range's store is in the list of the keys it made
  // (RegistryStore::made_keys).
  std::uint32_t made_at = 0;
  // The range's store whose index has this key's subkeys (it had many of them
  // there); none: the registry's own.
  const RegistryStore* indexed_in = nullptr;
};

namespace {

// Eight bytes with their ASCII capitals made small; other bytes, those of
// UTF-8 sequences included, stay as they are.
inline std::uint64_t fold_word(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
  const std::uint64_t low7 = w & ~high;
  const std::uint64_t from_a = low7 + (0x80 - 'A') * ones;      // top bit: at least 'A'
  const std::uint64_t past_z = low7 + (0x80 - 'Z' - 1) * ones;  // top bit: past 'Z'
  const std::uint64_t capital = from_a & ~past_z & ~w & high;
  return w | (capital >> 2);
}

inline std::uint64_t mix_word(std::uint64_t h, std::uint64_t w) {
  h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 29);
}

// The n < 8 bytes at p as the low bytes of a word, the others nought: in
// loads of four, two and one rather than byte by byte.
inline std::uint64_t short_word(const unsigned char* p, std::size_t n) {
  std::uint64_t w = 0;
  std::size_t at = 0;
  if (n & 4) {
    std::uint32_t four;
    std::memcpy(&four, p, 4);
    w = four;
    at = 4;
  }
  if (n & 2) {
    std::uint16_t two;
    std::memcpy(&two, p + at, 2);
    w |= std::uint64_t{two} << (8 * at);
    at += 2;
  }
  if (n & 1) w |= std::uint64_t{p[at]} << (8 * at);
  return w;
}

// A name's hash with ASCII letters folded, eight bytes at a time.
[[gnu::always_inline]] inline std::uint32_t folded_hash(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = mix_word(h, fold_word(w));
  }
  if (i < n) h = mix_word(h, fold_word(short_word(p + i, n - i)));
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// The path key of a child named with `hash` (folded) under a key of
// `parent_key`: it depends on the text alone, so that the subkey table's slot
// of a key line can be fetched before the nodes on its path are found.
inline std::uint64_t child_key(std::uint64_t parent_key, std::uint32_t hash) {
  std::uint64_t x = parent_key * 0xD6E8FEB86659FD93ull ^ (std::uint64_t{hash} * 0x9E3779B97F4A7C15ull);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  return x ^ (x >> 29);
}

constexpr std::size_t huge_page = 2u << 20;

// The mappings of large blocks a freed tree no longer uses, kept a while for
// the next large text (the program reads its registry texts one after the
// other): the kernel clears every fresh page before its first write, which
// was over a tenth of a large load's processor time (and half of its time in
// the kernel). A kept mapping's pages are given back lazily: the kernel takes
// them when memory runs short (a page taken comes back cleared), and a kept
// page written again costs nothing. A few mappings are kept, the largest, and
// each is unmapped once it has been kept for `hold`.
class SpareMappings {
 public:
  static constexpr std::chrono::seconds hold{20};

  // The smallest kept mapping of at least `size` bytes and at most four times
  // that, and its size; none when there is none.
  static std::pair<std::uint8_t*, std::size_t> take(std::size_t size) {
    State& state = shared();
    std::lock_guard lock(state.mutex);
    Mapping* best = nullptr;
    for (Mapping& m : state.kept)
      if (m.at && m.size >= size && m.size / 4 <= size && (!best || m.size < best->size)) best = &m;
    if (!best) return {nullptr, 0};
    return {std::exchange(best->at, nullptr), std::exchange(best->size, 0)};
  }
  // Keeps a mapping of `size` bytes, or unmaps the smallest of those kept and
  // this one when all places are taken; unmaps it at once when its pages
  // cannot be given back lazily or no thread can be started to unmap it later.
  static void give(std::uint8_t* at, std::size_t size) {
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

 private:
  using Clock = std::chrono::steady_clock;
  struct Mapping {
    std::uint8_t* at;
    std::size_t size;
    Clock::time_point kept_at;
  };
  struct State {
    std::mutex mutex;
    std::condition_variable wake;  // never signalled: the releaser's sleep
    std::array<Mapping, 8> kept{};
    bool releasing = false;
  };
  // Never destroyed: the releaser may still be waiting as the program ends.
  static State& shared() {
    static State* state = new State;
    return *state;
  }
  // Whether a thread unmaps what has been kept long enough, started if need
  // be; none is left while nothing is kept.
  static bool start_releasing(State& state) {
    if (state.releasing) return true;
    try {
      std::thread(release_old).detach();
    } catch (const std::system_error&) {
      return false;
    }
    state.releasing = true;
    return true;
  }
  static void release_old() {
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
};

// A block from malloc, or (`mapped` bytes) mapped on its own.
struct FreeBlock {
  std::size_t mapped = 0;
  void operator()(std::uint8_t* p) const {
    if (mapped)
      SpareMappings::give(p, mapped);
    else
      std::free(p);
  }
};
using Block = std::unique_ptr<std::uint8_t[], FreeBlock>;

// At least SIZE bytes (a multiple of the huge page) at a huge-page boundary,
// kept or mapped for it, and their size; not cleared. None when the mapping
// fails.
std::pair<std::uint8_t*, std::size_t> map_huge_aligned(std::size_t size, int flags) {
  if (auto kept = SpareMappings::take(size); kept.first) return kept;
  return {static_cast<std::uint8_t*>(map_large_page_aligned(size, flags)), size};
}

// A block the loader is about to fill. Taking its pages one fault at a time
// as they are first written costs more than the parsing (many times more on
// a virtual machine), and so do the TLB misses of a large tree in small
// pages. A large block is therefore mapped on its own, aligned for huge
// pages, whatever the state of the heap; a middling one has its pages mapped
// in one call.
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

// Huge pages for the arenas of the threads reading one text, cut from one
// mapping made at the start: mapping each block on its own would have every
// thread's page faults wait behind the others' mappings. What is never taken
// is never touched; the mapping goes when its registry does.
class BlockPool {
 public:
  explicit BlockPool(std::size_t size) {
    size = (size + huge_page - 1) & ~(huge_page - 1);
    const auto [at, mapped] = map_huge_aligned(size, MAP_NORESERVE);
    if (at == nullptr) return;  // the arenas map their own blocks
    region_ = Block(at, FreeBlock{mapped});
    size_ = mapped;
  }
  // A huge page's worth of bytes, or none when all are taken.
  std::uint8_t* take() {
    const std::size_t at = next_.fetch_add(huge_page, std::memory_order_relaxed);
    return at + huge_page <= size_ ? region_.get() + at : nullptr;
  }

 private:
  Block region_;
  std::size_t size_ = 0;
  std::atomic<std::size_t> next_{0};
};

// The huge page a thread's arenas take their blocks from, an eighth at a
// time: their last blocks, partly filled, then share one page that the kernel
// clears, rather than leave one each. The page is the thread's own, so no
// other thread waits on its clearing.
constexpr std::size_t page_share = huge_page / 8;
struct PageShare {
  BlockPool* pool = nullptr;
  std::uint8_t* page = nullptr;
  std::size_t used = huge_page;
  // `page_share` bytes, or none when the pool has no more pages.
  std::uint8_t* take() {
    if (used == huge_page) {
      page = pool->take();
      if (!page) return nullptr;
      used = 0;
    }
    std::uint8_t* at = page + used;
    used += page_share;
    return at;
  }
};

// Memory handed out from large blocks and freed all at once. An arena holds
// records whose sizes keep them all aligned.
class Arena {
 public:
  // Room for up to `n` contiguous bytes; `keep` then takes the first of them.
  std::uint8_t* room(std::size_t n) {
    own_block_ = false;
    if (n <= left_) [[likely]]
      return next_;
    return grow(n);
  }
  void keep(std::size_t n) {
    if (own_block_) return;
    next_ += n;
    left_ -= n;
  }
  std::uint8_t* take(std::size_t n) {
    std::uint8_t* p = room(n);
    keep(n);
    return p;
  }
  // `n` bytes at a multiple of `align` (a power of two).
  std::uint8_t* take_aligned(std::size_t n, std::size_t align) {
    std::uint8_t* p = room(n + align - 1);
    if (own_block_) return p;  // a block's start is aligned
    const std::size_t skip = (align - reinterpret_cast<std::uintptr_t>(p) % align) % align;
    keep(skip + n);
    return p + skip;
  }
  // Grows the last thing taken, when it ends where the free room starts.
  bool extend(const void* end, std::size_t n) {
    if (end != next_ || n > left_) return false;
    next_ += n;
    left_ -= n;
    return true;
  }
  // The blocks to come are taken whole from the start: for a large text,
  // whose small first blocks would each cost a page fault per page.
  void start_large() { block_ = max_block; }
  // Where its blocks of a huge page come from, while it has room; `pool`
  // outlives them.
  void take_blocks_from(PageShare* share) { share_ = share; }
  std::string_view copy(std::string_view s) {
    if (s.empty()) return {};
    std::uint8_t* p = take(s.size());
    std::memcpy(p, s.data(), s.size());
    return {reinterpret_cast<const char*>(p), s.size()};
  }

 private:
  [[gnu::noinline]] std::uint8_t* grow(std::size_t n) {
    if (n > max_block / 8) {  // a large request gets a block of its own
      own_block_ = true;
      return blocks_.emplace_back(new_block(n)).get();
    }
    block_ = std::min(max_block, std::max(block_ * 2, n));
    if (std::uint8_t* shared = share_ && block_ == huge_page && n <= page_share ? share_->take() : nullptr) {
      next_ = shared;
      left_ = page_share;
      return next_;
    }
    next_ = blocks_.emplace_back(new_block(block_)).get();
    left_ = block_;
    return next_;
  }

  static constexpr std::size_t max_block = huge_page;
  std::vector<Block> blocks_;
  PageShare* share_ = nullptr;
  std::uint8_t* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t block_ = 2048;
  bool own_block_ = false;
};

// Names are short: compared here rather than by a call.
[[gnu::always_inline]] inline bool same_bytes(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  auto word = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (word(x + i) != word(y + i)) return false;
    return word(x + n - 8) == word(y + n - 8);
  }
  const auto* ux = reinterpret_cast<const unsigned char*>(x);
  const auto* uy = reinterpret_cast<const unsigned char*>(y);
  return short_word(ux, n) == short_word(uy, n);
}

// Names are compared often while loading: sizes first, inline; those
// written alike first, ignoring case only when they are not.
inline bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (same_bytes(a, b)) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// One open-addressed table for the subkeys of every key that has many; a key
// with a few is searched one subkey after the other. A slot keeps the path
// key of its node beside it, so that probing reads no node. A byte for each
// slot, in an array of their own, holds seven bits of that key and whether
// the slot is used: probing mostly reads those bytes alone, a sixteenth of
// the memory and mostly in cache, where the slots are not. A lookup of a key
// that is not there (most of those the joins of ranges make) reads no slot.
class SubkeyIndex {
 public:
  // `key` is the child's path key; `name()` gives its name, asked for only
  // when a slot's node has that key and parent.
  template <class Name>
  const RegistryNode* find(const RegistryNode* parent, Name&& name, std::uint64_t key) const {
    if (!slots_) return nullptr;
    const std::uint8_t want = tag_of(key);
    for (std::size_t i = key & mask_;; i = (i + 1) & mask_) {
      const std::uint8_t tag = tags_[i];
      if (!tag) return nullptr;
      if (tag != want) continue;
      const Slot& slot = slots_[i];
      if (slot.key == key && slot.node->parent == parent && same_name(slot.node->name, name())) return slot.node;
    }
  }
  // Asks for what a lookup of `key` starts at, ahead of the lookup.
  void prefetch(std::uint64_t key) const {
    if (!slots_) return;
    __builtin_prefetch(tags_ + (key & mask_));
    __builtin_prefetch(slots_ + (key & mask_));
  }
  // Starts at one huge page of slots, for a large text.
  void start_large() {
    if (!slots_) first_size_ = huge_page / sizeof(Slot);
  }
  // Its tables are taken from `arena`, which outlives it, rather than from
  // blocks of their own: those of a range, read on a thread whose pages are
  // its own and already in use, then take no fresh pages of the heap.
  void take_tables_from(Arena* arena) { arena_ = arena; }
  // `key` is the node's path key.
  void insert(RegistryNode* node, std::uint64_t key) {
    if ((used_ + 1) * 2 > size_) {
      const std::size_t old_size = size_;
      const Slot* const old_slots = slots_;
      const std::uint8_t* const old_tags = tags_;
      const Block old = std::move(block_);
      const Block old_tags_block = std::move(tags_block_);
      size_ = std::max(first_size_, size_ * 2);
      mask_ = size_ - 1;
      if (arena_) {
        slots_ = reinterpret_cast<Slot*>(arena_->take_aligned(size_ * sizeof(Slot), alignof(Slot)));
        tags_ = arena_->take(size_);
      } else {
        block_ = new_block(size_ * sizeof(Slot));
        slots_ = reinterpret_cast<Slot*>(block_.get());
        tags_block_ = new_block(size_);
        tags_ = tags_block_.get();
      }
      std::fill_n(tags_, size_, std::uint8_t{0});  // an unused slot's
      for (std::size_t i = 0; i < old_size; ++i)
        if (old_tags[i]) place(old_slots[i]);
    }
    place(Slot{node, key});
    ++used_;
  }

 private:
  struct Slot {
    RegistryNode* node;
    std::uint64_t key;
  };
  // The key's top seven bits (those the slot is chosen by are its lowest),
  // with the bit that marks a slot used.
  static std::uint8_t tag_of(std::uint64_t key) { return static_cast<std::uint8_t>(0x80 | (key >> 57)); }
  void place(const Slot& slot) {
    std::size_t i = slot.key & mask_;
    while (tags_[i]) i = (i + 1) & mask_;
    slots_[i] = slot;
    tags_[i] = tag_of(slot.key);
  }

  Arena* arena_ = nullptr;
  Block block_;
  Block tags_block_;
  Slot* slots_ = nullptr;
  std::uint8_t* tags_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
  std::size_t first_size_ = 1024;
};

}  // namespace

static_assert(sizeof(RegistryNode) % alignof(RegistryValue) == 0 && sizeof(RegistryValue) % alignof(RegistryNode) == 0);

// The blocks keys and values are taken from.
struct RegistryBlocks {
  PageShare share;  // for both arenas
  Arena bytes;      // names and value data
  Arena records;    // RegistryNode and RegistryValue, whose sizes keep either aligned

  // A large text fills many blocks: they come in huge pages from the start,
  // from `pool` while it has room.
  void start_large(BlockPool* pool = nullptr) {
    bytes.start_large();
    records.start_large();
    if (!pool) return;
    share.pool = pool;
    bytes.take_blocks_from(&share);
    records.take_blocks_from(&share);
  }
};

struct RegistryStore {
  RegistryNode roots[2];
  bool arch32 = false;
  std::vector<std::unique_ptr<BlockPool>> pools;  // that its blocks came from
  std::unique_ptr<RegistryBlocks> own_blocks;
  RegistryBlocks& blocks;
  Arena& bytes;
  Arena& nodes;   // RegistryNode
  Arena& values;  // RegistryValue: the same arena
  SubkeyIndex index;
  // Stores of ranges of a text read on other threads, taken into this tree
  // (merge): the subkeys of their keys that came over whole are in their
  // indexes (RegistryNode::indexed_in). Their keys and values live in the
  // blocks kept here.
  std::vector<std::unique_ptr<RegistryStore>> parts;
  std::vector<std::unique_ptr<RegistryBlocks>> kept;
  // A range's store lists its keys in the order it makes them, for merge,
  // and beside each where its parent is in that list (or which root it is,
  // counted down from the largest index) and its name's hash and path key:
  // merge learns from these alone whether it needs a key at all, and finds
  // where a key it needs goes without reading the key itself (written by
  // another thread, it is mostly in no cache of this one).
  struct Made {
    std::uint32_t parent;
    std::uint32_t hash;
    std::uint64_t path_key;
  };
  bool list_made = false;
  std::vector<RegistryNode*> made_keys;
  std::vector<Made> made_marks;
  static constexpr std::uint32_t made_root = ~std::uint32_t{0};  // - root

  // A key's subkeys go into the subkey table once it has this many: a
  // lookup there reads its slot's byte (mostly in cache), then the slot and
  // the node, about two lines of memory; a walk of the subkeys reads one for
  // each subkey passed.
  static constexpr std::uint32_t index_from = 4;

  void expect_text(std::size_t size) {
    if (size < huge_page) return;
    blocks.start_large();
    index.start_large();
  }

  // A store in blocks of its own, or (a range's) in `shared`.
  explicit RegistryStore(RegistryBlocks* shared = nullptr)
      : own_blocks(shared ? nullptr : std::make_unique<RegistryBlocks>()),
        blocks(shared ? *shared : *own_blocks),
        bytes(blocks.bytes),
        nodes(blocks.records),
        values(blocks.records) {
    roots[0].path_key = 1;
    roots[1].path_key = 2;
  }

  // `key` is the child's path key; `name()` gives its name, asked for only
  // when a subkey has its hash or key.
  template <class Name>
  const RegistryNode* find_as(const RegistryNode* parent, Name&& name, std::uint32_t hash, std::uint64_t key) const {
    if (parent->child_count >= index_from) {
      if (const RegistryNode* found = index.find(parent, name, key)) return found;
      const RegistryStore* other = parent->indexed_in;
      return other && other != this ? other->index.find(parent, name, key) : nullptr;
    }
    for (const RegistryNode* c = parent->first_child; c; c = c->next_sibling)
      if (c->hash == hash && same_name(c->name, name())) return c;
    return nullptr;
  }
  const RegistryNode* find(const RegistryNode* parent, std::string_view name, std::uint32_t hash,
                           std::uint64_t key) const {
    return find_as(
        parent, [name] { return name; }, hash, key);
  }
  const RegistryNode* find(const RegistryNode* parent, std::string_view name) const {
    const std::uint32_t hash = folded_hash(name);
    return find(parent, name, hash, child_key(parent->path_key, hash));
  }

  RegistryNode* find_or_add(RegistryNode* parent, std::string_view name, std::uint32_t hash, std::uint64_t key) {
    if (parent->first_child)
      if (const RegistryNode* found = find(parent, name, hash, key)) return const_cast<RegistryNode*>(found);
    // Each field from its initialiser: zeroing the whole record first was a
    // string operation, slow to start, for every key.
    auto* made = new (nodes.take(sizeof(RegistryNode))) RegistryNode;
    made->name = bytes.copy(name);
    made->parent = parent;
    made->hash = hash;
    made->path_key = key;
    link(parent, made);
    if (list_made) {
      made->made_at = static_cast<std::uint32_t>(made_keys.size());
      made_keys.push_back(made);
      made_marks.push_back({parent == &roots[0]   ? made_root
                            : parent == &roots[1] ? made_root - 1
                                                  : parent->made_at,
                            hash, key});
    }
    return made;
  }

  // Makes `child` the last subkey of `parent`.
  void link(RegistryNode* parent, RegistryNode* child) { link(parent, child, child->path_key); }
  // The same, `key` being the child's path key.
  void link(RegistryNode* parent, RegistryNode* child, std::uint64_t key) {
    child->parent = parent;
    child->next_sibling = nullptr;
    if (parent->last_child)
      parent->last_child->next_sibling = child;
    else
      parent->first_child = child;
    parent->last_child = child;
    if (++parent->child_count == index_from) {
      for (RegistryNode* c = parent->first_child; c; c = c->next_sibling) index.insert(c, c->path_key);
      if (list_made) parent->indexed_in = this;
    } else if (parent->child_count > index_from) {
      index.insert(child, key);
    }
  }

  // Takes the keys of `part`, read from text that follows all this store has
  // read, into this tree, as if this store had read that text itself: a key
  // this tree has takes the part's values (one named again replaces its own
  // in place) and then its subkeys after its own; any other key moves over
  // whole, with all below it. The part's keys are gone through in the order
  // they were made (`made_keys`), parents before their subkeys and subkeys in
  // their order, so that no list of subkeys is followed key by key.
  void merge(std::unique_ptr<RegistryStore> part) {
    for (int r = 0; r < 2; ++r) take_values(&roots[r], &part->roots[r]);
    const std::vector<RegistryNode*>& made = part->made_keys;
    const std::vector<Made>& marks = part->made_marks;
    // The key of this tree each of the part's keys became: none for one that
    // moved over whole or is below one that did.
    std::vector<RegistryNode*> into_of(made.size());
    const auto target = [&](std::size_t i) -> RegistryNode* {
      const std::uint32_t p = marks[i].parent;
      return p >= made_root - 1 ? &roots[made_root - p] : into_of[p];
    };
    // A key whose parent is taken in already (a subkey of a key this tree
    // had) is written to when it is linked, and its place in the subkey
    // table looked at: both are asked for ahead.
    constexpr std::size_t node_ahead = 16, slot_ahead = 16;
    for (std::size_t i = 0; i < made.size(); ++i) {
      if (i + node_ahead < made.size() && target(i + node_ahead)) __builtin_prefetch(made[i + node_ahead], 1);
      if (i + slot_ahead < made.size() && target(i + slot_ahead)) index.prefetch(marks[i + slot_ahead].path_key);
      RegistryNode* const into = target(i);
      if (!into) continue;  // below a key that moved over whole
      RegistryNode* const c = made[i];
      const Made& mark = marks[i];
      const RegistryNode* same = nullptr;
      if (into->first_child)
        same = find_as(
            into, [c] { return c->name; }, mark.hash, mark.path_key);
      if (same) {
        into_of[i] = const_cast<RegistryNode*>(same);
        take_values(into_of[i], c);
      } else {
        link(into, c, mark.path_key);
      }
    }
    part->made_keys = {};
    part->made_marks = {};
    parts.push_back(std::move(part));
  }

  void take_values(RegistryNode* into, const RegistryNode* from) {
    if (!from->values_count) return;
    if (!into->values_count) {
      into->values = from->values;
      into->values_count = from->values_count;
      into->values_capacity = from->values_capacity;
      return;
    }
    for (std::uint32_t k = 0; k < from->values_count; ++k) set(into, from->values[k], &from->values[k]);
  }

  static std::span<const RegistryValue> values_of(const RegistryNode* node) {
    return {node->values, node->values_count};
  }
  static const RegistryValue* value(const RegistryNode* node, std::string_view name) {
    for (const auto& v : values_of(node))
      if (same_name(v.name, name)) return &v;
    return nullptr;
  }

  // A later value of the same name replaces the earlier one in place. `v`'s
  // bytes are the arena's already; its name is copied in here, unless `like`
  // (a value of another key, mostly named alike) has that very name. `v` is
  // read field by field: copied whole, it would be read in wider pieces than
  // it was just written in, which the processor cannot forward.
  void set(RegistryNode* node, const RegistryValue& v, const RegistryValue* like = nullptr) {
    for (std::uint32_t k = 0; k < node->values_count; ++k)
      if (same_name(node->values[k].name, v.name)) {
        node->values[k].type = v.type;
        node->values[k].data = v.data;
        return;
      }
    append(node, v, like && same_bytes(like->name, v.name) ? like->name : bytes.copy(v.name));
  }

  // Adds `v`, which the key has no value of the same name of, under `name`
  // (the arena's already).
  [[gnu::always_inline]] void append(RegistryNode* node, const RegistryValue& v, std::string_view name) {
    append(node, v.type, v.data.data(), v.data.size(), name);
  }
  // The same from the value's parts, as the reader has them in registers:
  // a value it had just written field by field and read back whole would be
  // read in wider pieces than it was written in, which the processor does
  // not forward.
  [[gnu::always_inline]] void append(RegistryNode* node, std::uint32_t type, const std::uint8_t* data, std::size_t size,
                                     std::string_view name) {
    if (node->values_count == node->values_capacity) {
      // A key's values are mostly read one after the other and grow in place;
      // a key named again after others moves to room for twice as many.
      if (node->values && values.extend(node->values + node->values_capacity, sizeof(RegistryValue))) {
        ++node->values_capacity;
      } else {
        const std::uint32_t capacity = node->values_count ? 2 * node->values_count : 1;
        auto* moved = reinterpret_cast<RegistryValue*>(values.take(capacity * sizeof(RegistryValue)));
        std::uninitialized_copy_n(node->values, node->values_count, moved);
        node->values = moved;
        node->values_capacity = capacity;
      }
    }
    RegistryValue* const made = new (node->values + node->values_count++) RegistryValue;
    made->name = name;
    made->type = type;
    made->data = RegistryBytes(data, size);
  }
};

}  // namespace detail

using detail::child_key;
using detail::folded_hash;
using detail::RegistryNode;
using detail::same_bytes;

namespace {

// Splits "a\b\\c" into its non-empty components.
template <class F>
void for_each_component(std::string_view path, F&& f) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) f(path.substr(start, end - start));
    start = end + 1;
  }
}

const RegistryNode* walk(const detail::RegistryStore& store, const RegistryNode* node, std::string_view path) {
  for_each_component(path, [&](std::string_view c) {
    if (node) node = store.find(node, c);
  });
  return node;
}

void append_utf16_as_utf8(std::string& out, const std::u16string& units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
}

// Writes UTF-16LE units straight into a value's bytes.
struct Utf16Writer {
  std::uint8_t* p;
  void push_back(char16_t u) {
    *p++ = static_cast<std::uint8_t>(u & 0xFF);
    *p++ = static_cast<std::uint8_t>(u >> 8);
  }
  void append_ascii(const char* s, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) p[2 * k] = static_cast<std::uint8_t>(s[k]), p[2 * k + 1] = 0;
    p += 2 * n;
  }
};

// The same into a buffer, for names.
struct Utf16Buffer : std::u16string {
  void append_ascii(const char* s, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) push_back(static_cast<char16_t>(s[k]));
  }
};

template <class Out>
void append_code_point_utf16(Out& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// One UTF-8 sequence at s[i]; advances i. Ill-formed bytes give U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int len = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > s.size() || !is_valid_utf8(s.substr(i, len))) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = b & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

// One escape, `i` just past its backslash. Wine writes \xHHHH (or \x{H..})
// for a UTF-16 code unit and octal for small ones; "\\" and "\"" stand for
// themselves, as any other escaped character does.
template <class Out>
bool read_escape(std::string_view s, std::size_t& i, Out& out) {
  if (i >= s.size()) return false;
  const char c = s[i++];
  switch (c) {
    case 'n':
      out.push_back(u'\n');
      return true;
    case 'r':
      out.push_back(u'\r');
      return true;
    case 't':
      out.push_back(u'\t');
      return true;
    case 'a':
      out.push_back(u'\a');
      return true;
    case 'b':
      out.push_back(u'\b');
      return true;
    case 'e':
      out.push_back(u'\x1b');
      return true;
    case 'f':
      out.push_back(u'\f');
      return true;
    case 'v':
      out.push_back(u'\v');
      return true;
    case 'x': {
      const bool braced = i < s.size() && s[i] == '{';
      if (braced) ++i;
      unsigned v = 0;
      int n = 0;
      while (i < s.size() && n < 4 && hex_value(s[i]) >= 0) v = v * 16 + hex_value(s[i++]), ++n;
      if (braced) {
        if (i >= s.size() || s[i] != '}') return false;
        ++i;
      }
      if (n == 0) return false;
      out.push_back(static_cast<char16_t>(v));
      return true;
    }
    default:
      if (c >= '0' && c <= '7') {
        unsigned v = c - '0';
        for (int n = 1; n < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++n) v = v * 8 + (s[i++] - '0');
        out.push_back(static_cast<char16_t>(v));
      } else {
        --i;
        append_code_point_utf16(out, next_code_point(s, i));
      }
      return true;
  }
}

// How many bytes from `i` on are plain: ASCII, neither a quote nor a
// backslash. Sixteen at a time where the processor allows; `readable` bytes
// from s.data() on may be read (s.size() or more: a line is read in its
// buffer, whose bytes past the line's end are read but not taken).
std::size_t plain_run(std::string_view s, std::size_t i, std::size_t readable) {
  const std::size_t start = i;
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i < s.size() && i + 16 <= readable; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    // The top bit of a byte marks a non-ASCII one.
    if (const int mask = _mm_movemask_epi8(_mm_or_si128(stop, v)))
      return std::min(i + std::countr_zero(unsigned(mask)), s.size()) - start;
    if (i + 16 >= s.size()) return s.size() - start;
  }
#endif
  while (i < s.size() && s[i] != '"' && s[i] != '\\' && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i - start;
}

// Appends the run of plain bytes from `i` on; returns where it ends.
std::size_t append_plain(std::string_view s, std::size_t i, Utf16Buffer& out, std::size_t readable) {
  const std::size_t end = i + plain_run(s, i, readable);
  out.append_ascii(s.data() + i, end - i);
  return end;
}

// The same into a value's bytes, widened sixteen at a time as they are
// scanned. Each byte of the text gives at most two bytes of the value, whose
// room is two for each byte left on the line, two for the final NUL and
// `widen_slack` more, so writing the whole of a widened block of sixteen
// stays in that room.
constexpr std::size_t widen_slack = 32;
std::size_t append_plain(std::string_view s, std::size_t i, Utf16Writer& out, std::size_t readable) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i zero = _mm_setzero_si128();
  for (; i < s.size() && i + 16 <= readable; i += 16, out.p += 32) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.p), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.p + 16), _mm_unpackhi_epi8(v, zero));
    const __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(stop, v)));
    // The line's end stops the run too.
    if (const std::size_t left = s.size() - i; left <= 16) mask |= ~0u << left;
    if (mask) {
      const auto n = static_cast<std::size_t>(std::countr_zero(mask));
      out.p += 2 * n;
      return i + n;
    }
  }
#endif
  const std::size_t end = i + plain_run(s, i, readable);
  out.append_ascii(s.data() + i, end - i);
  return end;
}

// Sixteen "hh," from `s` into `out`, when the 48 bytes are exactly that.
inline bool sixteen_hex_bytes(const char* s, std::uint8_t* out) {
#ifdef __SSE2__
  // Where the commas are in each sixteen of the 48 bytes.
  static constexpr std::array<std::array<std::int8_t, 16>, 3> comma_at = [] {
    std::array<std::array<std::int8_t, 16>, 3> at{};
    for (int k = 0; k < 48; ++k) at[k / 16][k % 16] = k % 3 == 2 ? -1 : 0;
    return at;
  }();
  __m128i nibbles[3];
  int ok = 0xFFFF;
  for (int part = 0; part < 3; ++part) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * part));
    const HexLanes hex = hex_lanes(v);
    const __m128i commas = _mm_loadu_si128(reinterpret_cast<const __m128i*>(comma_at[part].data()));
    const __m128i fits = _mm_or_si128(_mm_andnot_si128(commas, hex.digits),
                                      _mm_and_si128(commas, _mm_cmpeq_epi8(v, _mm_set1_epi8(','))));
    ok &= _mm_movemask_epi8(fits);
    nibbles[part] = hex.values;
  }
  if (ok != 0xFFFF) return false;
  // Each position's byte as if a pair started there; the pairs start every
  // third position. The nibbles one position on are shifted in from the
  // next sixteen in lanes of eight bytes (whole-register byte shifts need
  // immediates, which an unoptimised build does not see); reading them back
  // from memory one byte off would read across two stores, which the
  // processor does not forward.
  const auto one_on = [](__m128i v, __m128i next) {
    return _mm_or_si128(_mm_srli_epi64(v, 8), _mm_slli_epi64(_mm_unpacklo_epi64(_mm_unpackhi_epi64(v, v), next), 56));
  };
  const __m128i on[3] = {one_on(nibbles[0], nibbles[1]), one_on(nibbles[1], nibbles[2]),
                         one_on(nibbles[2], _mm_setzero_si128())};
  alignas(16) std::uint8_t pairs[48];
  for (int part = 0; part < 3; ++part) {
    const __m128i high = _mm_and_si128(_mm_slli_epi16(nibbles[part], 4), _mm_set1_epi8(static_cast<char>(0xF0)));
    _mm_store_si128(reinterpret_cast<__m128i*>(pairs + 16 * part), _mm_or_si128(high, on[part]));
  }
  // Every third byte, eight from each 24 read as three words (each read
  // from within one of the stores just made, which the processor forwards).
  const auto every_third = [](const std::uint8_t* p) {
    std::uint64_t a, b, c;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    std::memcpy(&c, p + 16, 8);
    return (a & 0xFF) | ((a >> 16) & 0xFF00) | ((a >> 32) & 0xFF0000) | ((b << 16) & 0xFF000000) | (b & 0xFF00000000) |
           ((b >> 16) & 0xFF0000000000) | ((c << 32) & 0xFF000000000000) | ((c << 16) & 0xFF00000000000000);
  };
  const std::uint64_t low = every_third(pairs), high = every_third(pairs + 24);
  std::memcpy(out, &low, 8);
  std::memcpy(out + 8, &high, 8);
  return true;
#else
  (void)s, (void)out;
  return false;
#endif
}

#ifdef __SSE2__
// The same with the pairs' digits gathered by byte shuffles, where the
// processor has them (nearly all do): a fifth of the instructions.
__attribute__((target("ssse3"))) bool sixteen_hex_bytes_shuffled(const char* s, std::uint8_t* out) {
  static constexpr std::array<std::array<std::int8_t, 16>, 3> comma_at = [] {
    std::array<std::array<std::int8_t, 16>, 3> at{};
    for (int k = 0; k < 48; ++k) at[k / 16][k % 16] = k % 3 == 2 ? -1 : 0;
    return at;
  }();
  // For each sixteen of the 48 bytes, where the high (first) and low digit
  // of each pair are among them; -1 (a zero byte) where they are not.
  static constexpr std::array<std::array<std::array<std::int8_t, 16>, 3>, 2> digit_at = [] {
    std::array<std::array<std::array<std::int8_t, 16>, 3>, 2> at{};
    for (int which = 0; which < 2; ++which)
      for (int part = 0; part < 3; ++part)
        for (int k = 0; k < 16; ++k) {
          const int from = 3 * k + which;
          at[which][part][k] = from / 16 == part ? static_cast<std::int8_t>(from % 16) : std::int8_t{-1};
        }
    return at;
  }();
  const auto table = [](const std::array<std::int8_t, 16>& t) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data()));
  };
  __m128i high = _mm_setzero_si128(), low = _mm_setzero_si128();
  int ok = 0xFFFF;
  for (int part = 0; part < 3; ++part) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * part));
    const HexLanes hex = hex_lanes(v);
    const __m128i commas = table(comma_at[part]);
    const __m128i fits = _mm_or_si128(_mm_andnot_si128(commas, hex.digits),
                                      _mm_and_si128(commas, _mm_cmpeq_epi8(v, _mm_set1_epi8(','))));
    ok &= _mm_movemask_epi8(fits);
    high = _mm_or_si128(high, _mm_shuffle_epi8(hex.values, table(digit_at[0][part])));
    low = _mm_or_si128(low, _mm_shuffle_epi8(hex.values, table(digit_at[1][part])));
  }
  if (ok != 0xFFFF) return false;
  // A digit's value is under 16: shifted in lanes of two bytes it stays in
  // its own byte.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_slli_epi16(high, 4), low));
  return true;
}

bool has_byte_shuffles() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3);
}
const bool byte_shuffles = has_byte_shuffles();
#endif

// Sixteen "hh," from `s` into `out` by whichever way the processor has.
inline bool hex_bytes_by_sixteen(const char* s, std::uint8_t* out) {
#ifdef __SSE2__
  if (byte_shuffles) return sixteen_hex_bytes_shuffled(s, out);
#endif
  return sixteen_hex_bytes(s, out);
}

// The number the eight hex digits at `s` write, when they are that.
inline bool eight_hex_digits(const char* s, std::uint32_t& value) {
#ifdef __SSE2__
  const HexLanes hex = hex_lanes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
  if ((_mm_movemask_epi8(hex.digits) & 0xFF) != 0xFF) return false;
  std::uint64_t n;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(&n), hex.values);
  // The first digit is the highest: the digits paired into bytes, the bytes
  // taken in turn from the highest.
  const std::uint64_t pairs = ((n << 4) | (n >> 8)) & 0x00FF00FF00FF00FFull;
  value = static_cast<std::uint32_t>(((pairs & 0xFF) << 24) | (((pairs >> 16) & 0xFF) << 16) |
                                     (((pairs >> 32) & 0xFF) << 8) | ((pairs >> 48) & 0xFF));
  return true;
#else
  (void)s, (void)value;
  return false;
#endif
}

// How many bytes `a` and `b` have alike from their starts.
inline std::size_t common_prefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
#ifdef __SSE2__
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i));
    if (const int differ = ~_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) & 0xFFFF)
      return i + std::countr_zero(unsigned(differ));
  }
#endif
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Where the first backslash of s[i, end) is; `end` when there is none. Reads
// sixteen bytes at a time as far as `s` goes, beyond `end` if need be.
inline std::size_t next_backslash(std::string_view s, std::size_t i, std::size_t end) {
#ifdef __SSE2__
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; i < end && i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)))
      return std::min(end, i + std::countr_zero(unsigned(mask)));
  }
#endif
  for (; i < end; ++i)
    if (s[i] == '\\') return i;
  return end;
}

// Reads a quoted text starting just after its opening quote. On success `i`
// is just past the closing quote.
template <class Out>
bool read_quoted(std::string_view s, std::size_t& i, Out& out, std::size_t readable) {
  while (i < s.size()) {
    // A run of plain ASCII first, in one go.
    i = append_plain(s, i, out, readable);
    if (i >= s.size()) break;
    const char c = s[i];
    if (c == '"') {
      ++i;
      return true;
    }
    if (c != '\\') {
      if (static_cast<unsigned char>(c) < 0x80) {
        out.push_back(static_cast<char16_t>(c));
        ++i;
      } else {
        append_code_point_utf16(out, next_code_point(s, i));
      }
      continue;
    }
    // "\\" and "\"" are the escapes met most: taken here, without the
    // general reading of an escaped character.
    if (i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      out.push_back(static_cast<char16_t>(s[i + 1]));
      i += 2;
      continue;
    }
    // So are the NUL that separates the texts of a list ("\0" and no other
    // octal digit) and a unit of four hex digits ("\xHHHH").
    if (i + 1 < s.size() && s[i + 1] == '0' && (i + 2 == s.size() || s[i + 2] < '0' || s[i + 2] > '7')) {
      out.push_back(0);
      i += 2;
      continue;
    }
    if (i + 5 < s.size() && s[i + 1] == 'x') {
      const int a = hex_value(s[i + 2]), b = hex_value(s[i + 3]), c = hex_value(s[i + 4]), d = hex_value(s[i + 5]);
      if ((a | b | c | d) >= 0) {
        out.push_back(static_cast<char16_t>(a << 12 | b << 8 | c << 4 | d));
        i += 6;
        continue;
      }
    }
    ++i;
    if (!read_escape(s, i, out)) return false;
  }
  return false;
}

// A key name of Wine's format: components separated by "\\", other escapes
// as in texts. False when an escape is broken.
bool unescape_key_name(std::string_view name, std::string& out) {
  out.clear();
  std::u16string units;
  for (std::size_t i = 0; i < name.size();) {
    if (name[i] != '\\') {
      std::size_t next = i + 1;
      while (next < name.size() && name[next] != '\\') ++next;
      out.append(name.data() + i, next - i);
      i = next;
      continue;
    }
    if (i + 1 < name.size() && name[i + 1] == '\\') {
      out.push_back('\\');
      i += 2;
      continue;
    }
    ++i;
    units.clear();
    if (!read_escape(name, i, units)) return false;
    append_utf16_as_utf8(out, units);
  }
  return true;
}

bool only_blanks(std::string_view s, std::size_t i) {
  for (; i < s.size(); ++i)
    if (s[i] != ' ' && s[i] != '\t') return false;
  return true;
}

// Whether `s` has `p` at `i`; `p` is short and known here, so no call.
template <std::size_t N>
bool starts_with(std::string_view s, std::size_t i, const char (&p)[N]) {
  if (i + (N - 1) > s.size()) return false;
  for (std::size_t k = 0; k + 1 < N; ++k)
    if (s[i + k] != p[k]) return false;
  return true;
}

// The "(N):" of "str(N):" and "hex(N):"; `i` is at '(' or ':'.
[[gnu::always_inline]] inline bool read_type_suffix(std::string_view s, std::size_t& i, std::uint32_t& type) {
  if (i < s.size() && s[i] == '(') {
    ++i;
    std::uint32_t v = 0;
    int n = 0;
    while (i < s.size() && hex_value(s[i]) >= 0 && n < 8) v = v * 16 + hex_value(s[i++]), ++n;
    if (n == 0 || i >= s.size() || s[i] != ')') return false;
    ++i;
    type = v;
  }
  if (i >= s.size() || s[i] != ':') return false;
  ++i;
  return true;
}

enum class Format { Unknown, Wine, Export4, Export5 };

// The format a text's first line (trimmed, not blank) names.
Format format_of(std::string_view first_line) {
  if (first_line == "WINE REGISTRY Version 2") return Format::Wine;
  if (first_line == "REGEDIT4") return Format::Export4;
  if (first_line == "Windows Registry Editor Version 5.00") return Format::Export5;
  return Format::Unknown;
}

// Byte lists go on over lines that end in a backslash.
bool continues(std::string_view l) {
  while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
  return !l.empty() && l.back() == '\\';
}

// Where the first line feed of p[0, n) is; n when there is none. Lines are
// short: sixteen bytes at a time here, rather than a call per line.
inline std::size_t find_line_feed(const char* p, std::size_t n) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16)
    if (const int mask =
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), lf)))
      return i + std::countr_zero(unsigned(mask));
#endif
  const void* nl = i < n ? std::memchr(p + i, '\n', n - i) : nullptr;
  return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - p) : n;
}

// The lines of a text in memory, or of a file read a piece at a time into one
// buffer. A line stays valid until the next is asked for.
class LineSource {
 public:
  explicit LineSource(std::string_view text) : text_(text) {}
  // Up to `limit` bytes of `fd` from `offset` on.
  LineSource(int fd, std::size_t offset, std::size_t limit) : fd_(fd), offset_(offset), limit_(limit) {}

  // The next line, without its line feed; false at the end.
  bool next(std::string_view& line) {
    for (;;) {
      const std::size_t rest = text_.size() - pos_;
      if (const std::size_t at = find_line_feed(text_.data() + pos_, rest); at < rest) {
        const std::size_t end = pos_ + at;
        line = std::string_view(text_.data() + pos_, at);
        pos_ = end + 1;
        return true;
      }
      if (!fill()) {
        if (pos_ == text_.size()) return false;
        line = text_.substr(pos_);
        pos_ = text_.size();
        return true;
      }
    }
  }
  // How many bytes from `p`, in the line last given, may be read: up to the
  // end of what the buffer holds.
  std::size_t readable(const char* p) const { return static_cast<std::size_t>(text_.data() + text_.size() - p); }
  // Whether the file came to an end before `limit` bytes: it was cut short
  // while being read.
  bool cut() const { return cut_; }
  // The read buffer goes from one source to the next a thread reads.
  struct Buffer {
    detail::Block block;
    std::size_t capacity = 0;
  };
  void lend(Buffer&& buffer) {
    if (fd_ < 0 || buffer_) return;
    buffer_ = std::move(buffer.block);
    capacity_ = buffer.capacity;
    text_ = std::string_view(reinterpret_cast<const char*>(buffer_.get()), 0);
  }
  Buffer give_back() { return {std::move(buffer_), std::exchange(capacity_, 0)}; }
  // All that is left, at once.
  std::string take_all() {
    std::string all;
    do {
      all.append(text_.substr(pos_));
      pos_ = text_.size();
    } while (fill());
    return all;
  }

 private:
  // Moves the unread rest to the front of the buffer and reads more behind
  // it. False when nothing more came.
  bool fill() {
    if (fd_ < 0 || read_ >= limit_) return false;
    const std::size_t rest = text_.size() - pos_;
    if (rest == capacity_ || !buffer_) {
      // A line longer than the buffer: a larger one.
      // One huge page for a large file, whose pieces then go through it.
      const std::size_t first = std::size_t{256u << 10};
      const std::size_t capacity = std::max(first, capacity_ * 2);
      auto larger = detail::new_block(capacity);
      if (rest) std::memcpy(larger.get(), text_.data() + pos_, rest);
      buffer_ = std::move(larger);
      capacity_ = capacity;
    } else if (rest) {
      std::memmove(buffer_.get(), text_.data() + pos_, rest);
    }
    char* data = reinterpret_cast<char*>(buffer_.get());
    text_ = std::string_view(data, rest);
    pos_ = 0;
    const std::size_t want = std::min(capacity_ - rest, limit_ - read_);
    ssize_t got;
    do got = ::pread(fd_, data + rest, want, static_cast<off_t>(offset_ + read_));
    while (got < 0 && errno == EINTR);
    // A file cut short while being read is read as far as it goes.
    if (got <= 0) {
      read_ = limit_;
      cut_ = true;
      return false;
    }
    read_ += static_cast<std::size_t>(got);
    text_ = std::string_view(data, rest + static_cast<std::size_t>(got));
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int fd_ = -1;
  std::size_t offset_ = 0;
  std::size_t limit_ = 0;
  std::size_t read_ = 0;
  bool cut_ = false;
  detail::Block buffer_;
  std::size_t capacity_ = 0;
};

// The lines of a byte list that runs on over lines, joined: kept with room
// for sixteen bytes more, which the decoding may read past its end.
class JoinedLine {
 public:
  void assign(std::string_view s) {
    size_ = 0;
    append(s);
  }
  void append(std::string_view s) {
    if (size_ + s.size() + slack > capacity_) grow(size_ + s.size());
    std::memcpy(bytes_.get() + size_, s.data(), s.size());
    size_ += s.size();
  }
  // Takes off the blanks at the end and the backslash before them.
  void drop_continuation() {
    while (size_ && (bytes_[size_ - 1] == ' ' || bytes_[size_ - 1] == '\t')) --size_;
    --size_;
  }
  std::string_view view() const { return {bytes_.get(), size_}; }
  std::size_t readable() const { return capacity_; }

 private:
  static constexpr std::size_t slack = 16;
  void grow(std::size_t least) {
    const std::size_t capacity = std::max(2 * capacity_, least + slack + 256);
    auto larger = std::make_unique<char[]>(capacity);
    if (size_) std::memcpy(larger.get(), bytes_.get(), size_);
    bytes_ = std::move(larger);
    capacity_ = capacity;
  }
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct Parser {
  detail::RegistryStore& store;
  RegistryRoot file_root;
  Format format = Format::Unknown;
  bool arch32 = false;
  // A key line's path, copied out of the line, each component with its
  // folded hash and path key.
  struct Component {
    std::string_view name;
    std::uint32_t hash;
    std::uint64_t key;
  };
  struct KeyPath {
    RegistryNode* base = nullptr;
    std::string text;
    // The components, the first `count` of `parts` (which only grows, so
    // that adding one is a store, not a call).
    std::vector<Component> parts;
    std::size_t count = 0;
    [[gnu::always_inline]] void push(const Component& c) {
      if (count == parts.size()) [[unlikely]]
        parts.resize(2 * count + 8);
      parts[count++] = c;
    }
    bool raw = false;  // `text` is the name as written (plain_key_name)
  };
  // A key is found or made only when the next key line comes (or the text
  // ends): the subkey table's slots on its path are on their way from memory
  // meanwhile, while its values are read into `pending`'s. Two paths take
  // turns; `open` is the one whose values are being read, -1 when none is
  // (a malformed key line or a deletion: its values are skipped).
  KeyPath paths[2];
  int open = -1;
  RegistryNode pending;
  // The values of the key read before: keys of a kind have their values in
  // the same order, whose names are shared.
  const RegistryValue* last_values = nullptr;
  std::uint32_t last_count = 0;
  // The names of the first values of the key before, each as its line
  // wrote it with its closing quote, where that is all plain (no escapes,
  // ASCII only) and fits in sixteen bytes: a line that starts with the same
  // bytes is named alike, which one comparison finds. A value of `pending`
  // writes its own over the one it was compared with.
  static constexpr std::uint32_t names_like_count = 64;
  struct NameLike {
    char text[16];
    std::uint32_t size = 0;  // with the quote; none when 0
  };
  NameLike names_like[names_like_count];
  // Whether every value of `pending` so far took the name of the value of
  // the key before at its place.
  bool named_like_last = true;
  Utf16Buffer scratch;
  std::string name_buffer;
  // The nodes of the last key: keys mostly follow their siblings.
  RegistryNode* chain_root = nullptr;
  std::vector<RegistryNode*> chain;  // its first `chain_size`
  std::size_t chain_size = 0;

  // Starts a path from `base`; `add` then gives it its components one by
  // one, starting to fetch the table slots of those that differ from the
  // ones of `before`.
  void start_path(KeyPath& path, RegistryNode* base, const KeyPath* before) {
    path.base = base;
    path.count = 0;
    path_key = base->path_key;
    same_path = before && before->base == base;
    path_before = before;
  }
  [[gnu::always_inline]] void add(KeyPath& path, std::string_view c) {
    if (c.empty()) return;
    const std::uint32_t hash = folded_hash(c);
    path_key = child_key(path_key, hash);
    const std::size_t k = path.count;
    same_path = same_path && k < path_before->count && path_before->parts[k].key == path_key;
    if (!same_path) store.index.prefetch(path_key);
    path.push({c, hash, path_key});
  }
  std::uint64_t path_key = 0;
  bool same_path = false;
  const KeyPath* path_before = nullptr;

  // `path.text` split at its backslashes.
  void split(KeyPath& path, RegistryNode* base, const KeyPath* before) {
    path.raw = false;
    start_path(path, base, before);
    const std::string_view text = path.text;
    std::size_t start = 0;
    for (std::size_t end = next_backslash(text, 0, text.size()); end < text.size();
         end = next_backslash(text, start, text.size())) {
      add(path, text.substr(start, end - start));
      start = end + 1;
    }
    add(path, text.substr(start));
  }

  // A key name of Wine's format from [1, close) of its line, read as it
  // stands when its only escapes are the "\\\\" between components (as they
  // mostly are); false when it has others.
  bool plain_key_name(std::string_view line, std::size_t close, KeyPath& path, const KeyPath* before) {
    path.raw = false;
    path.text.assign(line.data() + 1, close - 1);
    start_path(path, &store.roots[static_cast<int>(file_root)], before);
    const std::string_view text = path.text;
    // The components that end, separator and all, before the text first
    // differs from that of the key before are that key's: their hashes and
    // path keys are taken from it.
    const std::size_t common =
        before && before->raw && before->base == path.base ? common_prefix(text, before->text) : 0;
    std::size_t start = 1;  // in `line`, one ahead of `text`
    for (;;) {
      const std::size_t end = next_backslash(line, start, close);
      if (end < close && (end + 1 == close || line[end + 1] != '\\')) return false;
      const std::string_view c(text.data() + start - 1, end - start);
      if (const std::size_t k = path.count; end < common && !c.empty() && k < before->count) {
        path_key = before->parts[k].key;
        path.push({c, before->parts[k].hash, path_key});
      } else {
        add(path, c);
      }
      if (end == close) return path.raw = true;
      start = end + 2;
    }
  }

  RegistryNode* descend(const KeyPath& path) {
    RegistryNode* node = path.base;
    if (node != chain_root) chain_size = 0, chain_root = node;
    const std::size_t n = path.count;
    if (chain.size() < n) chain.resize(n);
    std::size_t k = 0;
    // The key before's nodes as far as the paths agree, then the rest found
    // or made.
    for (; k < n && k < chain_size; ++k) {
      const Component& c = path.parts[k];
      if (chain[k]->path_key != c.key || !same_bytes(chain[k]->name, c.name)) break;
      node = chain[k];
    }
    for (; k < n; ++k) {
      const Component& c = path.parts[k];
      node = chain[k] = store.find_or_add(node, c.name, c.hash, c.key);
    }
    chain_size = n;
    return node;
  }

  // Finds or makes the open key and gives it the values read for it.
  void close_key() {
    if (open < 0) return;
    RegistryNode* node = descend(paths[open]);
    open = -1;
    if (!pending.values_count) return;
    if (!node->values_count) {
      node->values = pending.values;
      node->values_count = pending.values_count;
      node->values_capacity = pending.values_capacity;
    } else {
      // A key named again: its values join those it has.
      for (std::uint32_t k = 0; k < pending.values_count; ++k) store.set(node, pending.values[k], &pending.values[k]);
    }
    last_values = pending.values;
    last_count = pending.values_count;
    pending.values = nullptr;
    pending.values_count = pending.values_capacity = 0;
  }

  void header(std::string_view line) {
    const int next = open == 0 ? 1 : 0;
    const bool opened = read_header(line, paths[next], open < 0 ? nullptr : &paths[open]);
    close_key();
    if (opened) open = next;
  }

  bool read_header(std::string_view line, KeyPath& path, const KeyPath* before) {
    const void* found = ::memrchr(line.data(), ']', line.size());
    if (!found) return false;
    const std::size_t close = static_cast<std::size_t>(static_cast<const char*>(found) - line.data());
    std::string_view name(line.data() + 1, close - 1);
    if (format == Format::Wine) {
      if (plain_key_name(line, close, path, before)) return true;
      if (!unescape_key_name(name, path.text)) return false;
      split(path, &store.roots[static_cast<int>(file_root)], before);
      return true;
    }
    if (!name.empty() && name[0] == '-') return false;  // a deletion
    const std::size_t slash = name.find('\\');
    const std::string_view hive = name.substr(0, slash);
    RegistryNode* base;
    if (equals_ignore_ascii_case(hive, "HKEY_LOCAL_MACHINE"))
      base = &store.roots[0];
    else if (equals_ignore_ascii_case(hive, "HKEY_CURRENT_USER"))
      base = &store.roots[1];
    else
      return false;
    path.text.assign(slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1));
    split(path, base, before);
    return true;
  }

  // The name of a value line starting with '"'; `i` ends just past its
  // closing quote. Plain ASCII names are taken as they stand.
  bool value_name(std::string_view line, std::size_t readable, std::size_t& i, std::string_view& name, bool& plain) {
    const std::size_t end = 1 + plain_run(line, 1, readable);
    if (end < line.size() && line[end] == '"') {
      name = std::string_view(line.data() + 1, end - 1);
      i = end + 1;
      plain = true;
      return true;
    }
    i = 1;
    scratch.clear();
    if (!read_quoted(line, i, scratch, readable)) return false;
    name_buffer.clear();
    append_utf16_as_utf8(name_buffer, scratch);
    name = name_buffer;
    return true;
  }

  // Decodes a value line's data straight into the store's bytes; nothing is
  // kept from a line that turns out malformed.
  // `readable`: as for plain_run.
  void value(std::string_view line, std::size_t readable) {
    if (open < 0) return;
    RegistryValue v;
    std::size_t i = 1;
    const std::uint32_t at = pending.values_count;
    const RegistryValue* like = last_count > at ? last_values + at : nullptr;
    // While the key's values are named as the key before's were, in the same
    // order, none can be named again: those of a key are named apart.
    if (!at) named_like_last = true;
    bool plain = false, as_like = false;
    if (line[0] == '@') {
      plain = true;
    } else if (named_like_last && like && at < names_like_count && starts_like(line, readable, names_like[at])) {
      v.name = like->name;
      i = names_like[at].size + 1;
      plain = as_like = true;
    } else if (!value_name(line, readable, i, v.name, plain)) {
      return;
    }
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size() || line[i] != '=') return;
    ++i;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) return;
    std::uint8_t* out;
    std::size_t size = 0;
    if (line[i] == '"' || starts_with(line, i, "str")) {
      v.type = reg_type::sz;
      if (line[i] != '"') {
        i += 3;
        if (!read_type_suffix(line, i, v.type) || i >= line.size() || line[i] != '"') return;
      }
      ++i;
      out = store.bytes.room(2 * (line.size() - i) + 2 + widen_slack);
      Utf16Writer w{out};
      if (!read_quoted(line, i, w, readable) || !only_blanks(line, i)) return;
      w.push_back(0);
      size = static_cast<std::size_t>(w.p - out);
    } else if (starts_with(line, i, "dword:")) {
      i += 6;
      std::uint32_t d = 0;
      int n = 0;
      // Mostly eight digits, all at once.
      if (i + 8 <= line.size() && eight_hex_digits(line.data() + i, d)) i += 8, n = 8;
      while (i < line.size() && hex_value(line[i]) >= 0) {
        if (++n > 8) return;
        d = d * 16 + hex_value(line[i++]);
      }
      if (n == 0 || !only_blanks(line, i)) return;
      v.type = reg_type::dword;
      out = store.bytes.room(4);
      for (int k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>(d >> (8 * k));
      size = 4;
    } else if (starts_with(line, i, "hex")) {
      i += 3;
      v.type = reg_type::binary;
      if (!read_type_suffix(line, i, v.type)) return;
      // REGEDIT4 gives text as one byte per character.
      const bool widen = format == Format::Export4 &&
                         (v.type == reg_type::sz || v.type == reg_type::expand_sz || v.type == reg_type::multi_sz);
      const std::size_t most = (line.size() - i) / 2 + 1;
      out = store.bytes.room(widen ? 2 * most : most);
      if (!read_hex_bytes(line, i, out, size)) return;
      if (widen) {
        for (std::size_t k = size; k-- > 0;) out[2 * k] = out[k], out[2 * k + 1] = 0;
        size *= 2;
      }
    } else {
      return;  // a deletion ("-") or something unknown
    }
    store.bytes.keep(size);
    v.data = RegistryBytes(out, size);
    if (as_like || (named_like_last && like && same_bytes(like->name, v.name))) {
      store.append(&pending, v.type, out, size, like->name);
    } else {
      named_like_last = false;
      store.set(&pending, v, like);
    }
    if (pending.values_count > at && at < names_like_count)
      remember_name(names_like[at], line, readable, v.name, plain);
  }

  // Whether a value line starts with `name` (a value's name, quoted).
  static bool starts_like(std::string_view line, std::size_t readable, const NameLike& name) {
#ifdef __SSE2__
    if (!name.size || readable < 17 || line.size() < name.size + 1) return false;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + 1));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(name.text));
    const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
    const unsigned want = (1u << name.size) - 1;
    return (same & want) == want;
#else
    (void)line, (void)readable, (void)name;
    return false;
#endif
  }
  // Keeps the name of a value just added, `plain` when its line wrote it as
  // it stands.
  static void remember_name(NameLike& into, std::string_view line, std::size_t readable, std::string_view name,
                            bool plain) {
    into.size = 0;
    if (!plain || line[0] != '"' || name.size() + 1 > sizeof into.text || readable < 17) return;
    std::memcpy(into.text, line.data() + 1, sizeof into.text);
    into.size = static_cast<std::uint32_t>(name.size() + 1);
  }

  static bool read_hex_bytes(std::string_view s, std::size_t i, std::uint8_t* out, std::size_t& count) {
    count = 0;
    for (;;) {
      // Byte lists are mostly "hh," after "hh,": those first, without blanks,
      // sixteen at a time where the processor allows.
      for (; i + 48 <= s.size() && hex_bytes_by_sixteen(s.data() + i, out + count); i += 48) count += 16;
      // Fewer than sixteen "hh," left after sixteen or more were read: the
      // last sixteen that may be "hh," are read again as one, those read
      // before giving the same bytes.
      if (const std::size_t groups = (s.size() - i) / 3;
          count >= 16 && i + 48 > s.size() && groups &&
          hex_bytes_by_sixteen(s.data() + i + 3 * groups - 48, out + count + groups - 16)) {
        i += 3 * groups;
        count += groups;
      }
      for (; i + 3 <= s.size(); i += 3) {
        const int hi = hex_value(s[i]), lo = hex_value(s[i + 1]);
        if ((hi | lo) < 0 || s[i + 2] != ',') break;
        out[count++] = static_cast<std::uint8_t>(hi * 16 + lo);
      }
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      if (i >= s.size()) return true;
      int hi = hex_value(s[i]);
      int lo = i + 1 < s.size() ? hex_value(s[i + 1]) : -1;
      if (hi < 0 || lo < 0) return false;
      out[count++] = static_cast<std::uint8_t>(hi * 16 + lo);
      i += 2;
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      if (i >= s.size()) return true;
      if (s[i] != ',') return false;
      ++i;
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      if (i >= s.size()) return true;  // a trailing comma
    }
  }

  void run(LineSource& lines) {
    read_lines(lines);
    close_key();
  }

  void read_lines(LineSource& lines) {
    JoinedLine joined;
    std::string_view line;
    while (lines.next(line)) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::size_t lead = 0;
      while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
      line.remove_prefix(lead);
      if (line.empty()) continue;
      if (format == Format::Unknown) {
        format = format_of(line);
        if (format == Format::Unknown) return;  // not a registry text
        continue;
      }
      const char first = line[0];
      if (first == '[') {
        header(line);
        continue;
      }
      if (first == '#') {
        if (line == "#arch=win32") arch32 = true;
        continue;
      }
      if (first != '@' && first != '"') continue;  // comments and stray lines
      if (continues(line) && line.find("hex") != std::string_view::npos) {
        joined.assign(line);
        std::string_view next;
        while (continues(joined.view()) && lines.next(next)) {
          joined.drop_continuation();
          if (!next.empty() && next.back() == '\r') next.remove_suffix(1);
          while (!next.empty() && (next[0] == ' ' || next[0] == '\t')) next.remove_prefix(1);
          joined.append(next);
        }
        if (continues(joined.view())) continue;  // cut off at the end of the text
        value(joined.view(), joined.readable());
        continue;
      }
      value(line, lines.readable(line.data()));
    }
  }
};

// A large text is read in ranges by several threads, each range into a store
// of its own (but the first, read into the registry's); the stores are taken
// into the registry's in the text's order (RegistryStore::merge). A range
// starts at a key line, so that no key's values are split; at one that no
// byte list running on over lines (which takes in whatever lines follow a
// backslash) can take in.

// Bytes of a text in memory or of a file, a window at a time: for finding
// where to cut it.
class TextWindows {
 public:
  explicit TextWindows(std::string_view text) : text_(text), size_(text.size()) {}
  TextWindows(int fd, std::size_t size) : fd_(fd), size_(size) {}

  std::size_t size() const { return size_; }
  // Up to `n` bytes from `at` on; fewer at the end, or where a file was cut
  // short. Valid until the next window is asked for.
  std::string_view at(std::size_t at, std::size_t n) {
    if (at >= size_) return {};
    n = std::min(n, size_ - at);
    if (fd_ < 0) return text_.substr(at, n);
    buffer_.resize(n);
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd_, buffer_.data() + got, n - got, static_cast<off_t>(at + got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    return {buffer_.data(), got};
  }

 private:
  std::string_view text_;
  int fd_ = -1;
  std::size_t size_ = 0;
  std::string buffer_;
};

constexpr std::size_t cut_window = 64u << 10;
// The windows a cut is looked for in: a key line mostly comes within a few
// hundred bytes, and every cut is looked for before the first range is read.
constexpr std::size_t cut_search_window = 2u << 10;
// How far before a cut's offset its search starts, to see the line before
// its first key line whole (where that line is longer, the cut moves on to
// a key line after one seen whole).
constexpr std::size_t cut_lookback = 1u << 10;

// The format of the first line of the text from `from` on that is not blank
// and where the line after it starts (`body`); false when that line is not
// in the first window or names no format.
bool first_line(TextWindows& text, std::size_t from, Format& format, std::size_t& body) {
  const std::string_view head = text.at(from, cut_window);
  for (std::size_t i = 0;;) {
    const std::size_t lf = head.find('\n', i);
    if (lf == std::string_view::npos) return false;
    std::string_view line = head.substr(i, lf - i);
    i = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
    if (line.empty()) continue;
    format = format_of(line);
    body = from + i;
    return format != Format::Unknown;
  }
}

// What a line (without its line feed) does to a byte list running on over
// lines, whatever came before it: it ends any, or goes on with one (it ends
// in a backslash), or is blank and leaves it as it was (a list whose line
// ends in two backslashes goes on past a blank line).
enum class ListLine { blank, ends, goes_on };
ListLine list_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
  if (line.empty()) return ListLine::blank;
  return continues(line) ? ListLine::goes_on : ListLine::ends;
}

// The first offset in [from, until) where a range may start: just after a
// line feed, at a '[', the last line before it that is not blank ending any
// byte list. `until` when there is none. `body - 1` is the line feed that
// ends the text's first line.
std::size_t find_cut(TextWindows& text, std::size_t from, std::size_t until, std::size_t body) {
  std::size_t at = std::max(body - 1, from > cut_lookback ? from - cut_lookback : 0);
  bool at_line_feed = at == body - 1;
  // What the lines seen whole so far leave: unknown until one is.
  enum { unknown, ended, going_on } lists = at_line_feed ? ended : unknown;
  while (at < until) {
    const std::string_view window = text.at(at, cut_search_window);
    std::size_t last = at_line_feed ? 0 : std::string_view::npos;  // the last line feed seen
    for (std::size_t i = window.find('\n', at_line_feed ? 1 : 0); i != std::string_view::npos;
         i = window.find('\n', i + 1)) {
      if (i + 1 == window.size()) break;  // what follows is in the next window
      if (last != std::string_view::npos) {
        const ListLine line = list_line(window.substr(last + 1, i - last - 1));
        if (line != ListLine::blank) lists = line == ListLine::ends ? ended : going_on;
      }
      last = i;
      const std::size_t cut = at + i + 1;
      if (cut >= until) return until;
      if (cut >= from && lists == ended && window[i + 1] == '[') return cut;
    }
    if (window.size() < cut_search_window) return until;  // the text ends in this window
    // On from the last line feed seen, or past a line longer than a window.
    if (last != std::string_view::npos && last > 0) {
      at += last;
      at_line_feed = true;
    } else {
      at += window.size();
      at_line_feed = false;
      lists = unknown;
    }
  }
  return until;
}

// Where the ranges of the text from `from` on start: there, then at the
// first place each offset of `near` (or after) where a range may start.
// One range when the text's format is not known from its first window.
std::vector<std::size_t> plan_ranges(TextWindows& text, std::size_t from, std::span<const std::size_t> near,
                                     Format& format) {
  std::vector<std::size_t> starts{from};
  std::size_t body = 0;
  if (near.empty() || !first_line(text, from, format, body)) return starts;
  std::vector<std::size_t> points(near.begin(), near.end());
  std::sort(points.begin(), points.end());
  for (std::size_t k = 0; k < points.size(); ++k) {
    const std::size_t start = std::max(points[k], starts.back() + 1);
    const std::size_t until = k + 1 < points.size() ? std::max(points[k + 1], start) : text.size();
    if (const std::size_t cut = find_cut(text, start, until, body); cut < until) starts.push_back(cut);
  }
  return starts;
}

// A text of at least two of `least_range` is read in ranges on up to
// most_threads threads, one processor at least left to the rest of the
// program and the machine (the load is short, and each thread more shortens
// it). After the first ones the ranges get smaller as the text goes on, each
// a share of what is left (`range_share` of it for each thread), down to
// `last_range`: the threads, which take them as they come free, go on with
// long ones, and whichever is held up (started late, taken off its
// processor) holds up the others at the end for a short one only. The first
// ranges, one for each thread, which the threads start on all at once, grow
// from one to the next up to such a share of the whole text (the k-th of N
// threads' is k / N of it, `first_least` at least): they end one after the
// other, so that each is taken into the tree while the next are read, and
// the joins do not all wait on the last of them.
constexpr std::size_t least_range = 1u << 20;
constexpr std::size_t last_range = 128u << 10;
constexpr std::size_t first_least = 64u << 10;
constexpr std::size_t range_share = 2;
constexpr std::size_t most_threads = 12;

std::size_t threads_to_use() {
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp<std::size_t>(processors - 1, 1, most_threads);
}

// The offsets near which a text of `size` bytes, read from `from` on, is cut.
std::vector<std::size_t> cuts_for(std::size_t from, std::size_t size) {
  const std::size_t length = size > from ? size - from : 0;
  const std::size_t threads = threads_to_use();
  std::vector<std::size_t> near;
  if (threads < 2 || length < 2 * least_range) return near;
  const std::size_t first_share = length / (range_share * threads);
  for (std::size_t at = from, left = length;;) {
    const std::size_t k = near.size();
    const std::size_t range = k < threads ? std::max(first_share * (k + 1) / threads, first_least)
                                          : std::max(left / (range_share * threads), last_range);
    if (left < range + last_range) return near;
    at += range;
    left -= range;
    near.push_back(at);
  }
}

// The helper threads' stacks. The C library keeps the stacks of ended
// threads for the next ones, up to some tens of megabytes in all: every one
// of these, but only a few of its default stacks. On default stacks every
// load mapped most of its helpers' stacks anew, and mapping memory waits on
// the page faults of the threads already reading: making eleven helpers took
// about 1.8 ms instead of 0.4.
constexpr std::size_t helper_stack = 1u << 20;

// Reads the ranges starting at `starts` (the last ending at `end`) into
// `store`: the first into it straight away, each of the others into a store
// of its own, taken into `store` in the text's order. The ranges are read by
// this thread and up to threads_to_use() - 1 others, each taking the next
// range not yet taken; whichever thread has just read a range takes into the
// registry's tree every range that is read and whose turn it is, one thread
// at a time, so that no range waits on a thread busy reading another.
// `lines(from, to)` gives a range's lines. A range cut short (its file shrank
// while being read) ends the text: the ranges after it are dropped. Gives
// whether the ranges read said "#arch=win32".
template <class Lines>
bool read_ranges(detail::RegistryStore& store, RegistryRoot root, Format format, std::span<const std::size_t> starts,
                 std::size_t end, Lines&& lines) {
  const std::size_t n = starts.size();
  struct Range {
    std::unique_ptr<detail::RegistryStore> store;
    bool arch32 = false;
    bool cut = false;
    std::exception_ptr failed;
    std::atomic<bool> done{false};
  };
  std::vector<Range> ranges(n);
  std::atomic<std::size_t> next{0};
  // What a thread keeps from range to range: the blocks the keys and values
  // of its ranges but the first go into (kept by `store`) and its read
  // buffer. The first range and what the joins add go into the registry's
  // own blocks.
  struct Reader {
    detail::RegistryBlocks* blocks;
    LineSource::Buffer buffer;
  };
  auto read = [&](std::size_t k, Reader& reader) {
    Range& range = ranges[k];
    try {
      const std::size_t to = k + 1 < n ? starts[k + 1] : end;
      if (k) {
        range.store = std::make_unique<detail::RegistryStore>(reader.blocks);
        range.store->list_made = true;
        range.store->index.take_tables_from(&range.store->bytes);
        // A key line and its values take a few hundred bytes: room for a key
        // every 128 mostly saves growing the lists through every size.
        range.store->made_keys.reserve((to - starts[k]) / 128);
        range.store->made_marks.reserve((to - starts[k]) / 128);
      }
      detail::RegistryStore& into = k ? *range.store : store;
      // The registry's tree takes in every range: sized for the whole text
      // (its subkey table otherwise grows through every size, each time
      // while a join holds up the ranges after it).
      if (!k) into.expect_text(end - starts[0]);
      auto source = lines(starts[k], to);
      source.lend(std::move(reader.buffer));
      Parser p{into, root};
      if (k) p.format = format;
      p.run(source);
      reader.buffer = source.give_back();
      range.arch32 = p.arch32;
      range.cut = source.cut();
    } catch (...) {
      range.failed = std::current_exception();
    }
    range.done.store(true);
  };

  // The joins: `joining` is held by the thread taking ranges in; `joined`
  // ranges are in the tree; `stopped` once one failed or was cut short (the
  // ranges after it are neither read nor taken in).
  std::atomic<bool> joining{false};
  std::atomic<std::size_t> joined{0};
  bool stopped = false;  // while joining
  bool arch32 = false;   // while joining
  std::exception_ptr failed;
  auto join_ready = [&] {
    for (;;) {
      if (joining.exchange(true)) return;  // the thread joining sees this range when it lets go
      std::size_t k = joined.load();
      while (!stopped && k < n && ranges[k].done.load()) {
        Range& range = ranges[k];
        if (range.failed) {
          failed = range.failed;
          stopped = true;
          break;
        }
        try {
          if (k) store.merge(std::move(range.store));
        } catch (...) {
          failed = std::current_exception();
          stopped = true;
          break;
        }
        arch32 = arch32 || range.arch32;
        joined.store(++k);
        if (range.cut) stopped = true;
      }
      if (stopped) next.store(n);
      const bool more = !stopped && k < n;
      joining.store(false);
      // A range read while this thread was letting go is taken in here.
      if (!more || !ranges[k].done.load()) return;
    }
  };
  auto read_on = [&](Reader& reader) {
    for (std::size_t k; (k = next.fetch_add(1)) < n;) {
      read(k, reader);
      join_ready();
    }
  };

  const std::size_t helpers = std::min(threads_to_use(), n) - 1;
  const std::size_t length = end - starts[0];
  detail::BlockPool* pool = nullptr;
  if (helpers && length >= detail::huge_page) {
    // The tree mostly takes about twice the text, and each of the arenas a
    // block more; beyond that the arenas map their own.
    pool = store.pools
               .emplace_back(std::make_unique<detail::BlockPool>(2 * length + 2 * (helpers + 2) * detail::huge_page))
               .get();
    store.blocks.start_large(pool);
  }
  std::vector<Reader> readers;
  readers.reserve(helpers + 1);
  for (std::size_t t = 0; t < helpers + 1; ++t) {
    auto& blocks = store.kept.emplace_back(std::make_unique<detail::RegistryBlocks>());
    if (length >= detail::huge_page) blocks->start_large(pool);
    readers.push_back({blocks.get(), {}});
  }
  {
    std::vector<std::unique_ptr<StackThread>> threads;
    threads.reserve(helpers);
    for (std::size_t t = 1; t < readers.size(); ++t) {
      try {
        threads.push_back(
            std::make_unique<StackThread>(helper_stack, [&read_on, &reader = readers[t]] { read_on(reader); }));
      } catch (const std::system_error&) {
        break;  // no more threads: the others read the rest
      }
    }
    read_on(readers[0]);
  }
  // Every thread has let go: what is left to take in is taken in here.
  join_ready();
  if (failed) std::rethrow_exception(failed);
  return arch32;
}

std::string utf16le_to_utf8(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  std::string out;
  out.reserve(units.size());
  append_utf16_as_utf8(out, units);
  return out;
}

}  // namespace

std::optional<std::string> registry_text(const RegistryValue& value) {
  if (value.type != reg_type::sz && value.type != reg_type::expand_sz && value.type != reg_type::multi_sz)
    return std::nullopt;
  std::u16string units;
  units.reserve(value.data.size() / 2);
  for (std::size_t i = 0; i + 1 < value.data.size(); i += 2)
    units.push_back(static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8)));
  while (!units.empty() && units.back() == 0) units.pop_back();
  std::string out;
  out.reserve(units.size());
  append_utf16_as_utf8(out, units);
  if (value.type == reg_type::multi_sz)
    for (auto& c : out)
      if (c == '\0') c = '\n';
  return out;
}

std::string_view RegistryKey::name() const { return node_->name; }

std::vector<std::string> RegistryKey::subkey_names() const {
  std::vector<std::string> names;
  names.reserve(node_->child_count);
  for (const RegistryNode* c = node_->first_child; c; c = c->next_sibling) names.emplace_back(c->name);
  return names;
}

std::span<const RegistryValue> RegistryKey::values() const { return store_->values_of(node_); }

std::optional<RegistryKey> RegistryKey::open(std::string_view relative_path) const {
  const RegistryNode* node = walk(*store_, node_, relative_path);
  if (!node) return std::nullopt;
  return RegistryKey(store_, node);
}

const RegistryValue* RegistryKey::value(std::string_view name) const { return store_->value(node_, name); }

std::optional<std::string> RegistryKey::text(std::string_view name) const {
  const RegistryValue* v = value(name);
  return v ? registry_text(*v) : std::nullopt;
}

std::optional<std::uint32_t> RegistryKey::dword(std::string_view name) const {
  const RegistryValue* v = value(name);
  if (!v || v->type != reg_type::dword || v->data.size() != 4) return std::nullopt;
  return v->data[0] | (v->data[1] << 8) | (v->data[2] << 16) | (std::uint32_t{v->data[3]} << 24);
}

std::optional<std::uint64_t> RegistryKey::qword(std::string_view name) const {
  const RegistryValue* v = value(name);
  if (!v || v->type != reg_type::qword || v->data.size() != 8) return std::nullopt;
  std::uint64_t q = 0;
  for (int k = 7; k >= 0; --k) q = (q << 8) | v->data[k];
  return q;
}

std::optional<std::vector<std::uint8_t>> RegistryKey::binary(std::string_view name) const {
  const RegistryValue* v = value(name);
  if (!v || v->type != reg_type::binary) return std::nullopt;
  return v->data.to_vector();
}

MemoryRegistry::MemoryRegistry() : store_(std::make_shared<detail::RegistryStore>()) {}
MemoryRegistry::~MemoryRegistry() = default;

std::shared_ptr<MemoryRegistry> MemoryRegistry::empty() { return std::make_shared<MemoryRegistry>(); }

std::shared_ptr<MemoryRegistry> MemoryRegistry::from_export_text(std::string_view text) {
  auto reg = empty();
  reg->load_text(text, RegistryRoot::LocalMachine);
  return reg;
}

namespace {

// Loads `text` cut near `near`, or by its size when there is none.
std::size_t load_text_into(detail::RegistryStore& store, std::string_view text, RegistryRoot root,
                           const std::span<const std::size_t>* near) {
  std::string converted;
  std::size_t from = 0;
  std::vector<std::size_t> by_size;
  if (text.starts_with("\xFF\xFE")) {
    converted = utf16le_to_utf8(text.substr(2));
    text = converted;
    near = nullptr;  // read whole
  } else {
    if (text.starts_with("\xEF\xBB\xBF")) from = 3;
    if (!near) by_size = cuts_for(from, text.size());
  }
  TextWindows windows(text);
  Format format = Format::Unknown;
  const auto starts = plan_ranges(windows, from, near ? *near : std::span<const std::size_t>(by_size), format);
  const bool arch32 = read_ranges(store, root, format, starts, text.size(),
                                  [&](std::size_t a, std::size_t b) { return LineSource(text.substr(a, b - a)); });
  if (arch32) store.arch32 = true;
  return starts.size();
}

Result<std::size_t> load_file_into(detail::RegistryStore& store, const std::filesystem::path& file, RegistryRoot root,
                                   std::size_t cap, const std::span<const std::size_t>* near) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(file.string() + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return err(file.string() + ": not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > cap) return err(file.string() + ": larger than the registry file limit");
  // Read as it was when opened: a file that grows meanwhile is read no
  // further, one cut short as far as it goes.
  const auto size = static_cast<std::size_t>(st.st_size);
  TextWindows windows(fd, size);
  const std::string head(windows.at(0, 3));
  if (head.starts_with("\xFF\xFE")) {
    // UTF-16 export text is converted whole.
    LineSource all(fd, 0, size);
    return load_text_into(store, all.take_all(), root, nullptr);
  }
  const std::size_t from = head == "\xEF\xBB\xBF" ? 3 : 0;
  std::vector<std::size_t> by_size;
  if (!near) by_size = cuts_for(from, size);
  Format format = Format::Unknown;
  const auto starts = plan_ranges(windows, from, near ? *near : std::span<const std::size_t>(by_size), format);
  const bool arch32 = read_ranges(store, root, format, starts, size,
                                  [&](std::size_t a, std::size_t b) { return LineSource(fd, a, b - a); });
  if (arch32) store.arch32 = true;
  return starts.size();
}

}  // namespace

void MemoryRegistry::load_text(std::string_view text, RegistryRoot root) {
  load_text_into(*store_, text, root, nullptr);
}

Status MemoryRegistry::load_file(const std::filesystem::path& file, RegistryRoot root, std::size_t cap) {
  PQ_TRY_STATUS(load_file_into(*store_, file, root, cap, nullptr));
  return {};
}

std::size_t MemoryRegistry::load_text_in_ranges(std::string_view text, RegistryRoot root,
                                                std::span<const std::size_t> cut_near) {
  return load_text_into(*store_, text, root, &cut_near);
}

Result<std::size_t> MemoryRegistry::load_file_in_ranges(const std::filesystem::path& file, RegistryRoot root,
                                                        std::span<const std::size_t> cut_near, std::size_t cap) {
  return load_file_into(*store_, file, root, cap, &cut_near);
}

bool MemoryRegistry::is_32_bit_only() const { return store_->arch32; }

std::optional<RegistryKey> MemoryRegistry::open(RegistryRoot root, std::string_view path,
                                                RegistryBitness bitness) const {
  const RegistryNode* node = &store_->roots[static_cast<int>(root)];
  std::size_t index = 0;
  const bool redirect = bitness == RegistryBitness::View32 && root == RegistryRoot::LocalMachine && !store_->arch32;
  bool failed = false;
  for_each_component(path, [&](std::string_view c) {
    if (failed) return;
    node = store_->find(node, c);
    if (node && redirect && index == 0 && equals_ignore_ascii_case(c, "Software"))
      node = store_->find(node, "Wow6432Node");
    if (!node) failed = true;
    ++index;
  });
  if (failed) return std::nullopt;
  return RegistryKey(store_, node);
}

}  // namespace pq::platform
