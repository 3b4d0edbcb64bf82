#pragma once
// The registry's store, inside the platform library only (registry.cpp and
// the reading in registry_threads.cpp): keys, their names, values and bytes
// in large arena blocks, each key's subkeys found by a hash index when it has
// many, and the merge of a range's store into the registry's.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/large_pages.hpp"
#include "platform/registry.hpp"

namespace pq::platform::detail {

// A key. Keys, their names, their values and the values' bytes live in the
// store's arenas, so that loading a file allocates in large blocks, not per
// key or per value.
struct UnreadValues;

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
  std::uint32_t unread_size = 0;  // (below)
  // The range's store whose index has this key's subkeys (it had many of them
  // there); none: the registry's own.
  const RegistryStore* indexed_in = nullptr;
  // The stretches of text that hold the key's values, not read yet: a load
  // finds the keys only, and a key's values are read the first time they
  // are asked for (RegistryStore::values_of), in the order of the stretches,
  // onto the values it has. `unread` is set while there are any. The first
  // is kept here (`unread_text`, `unread_size` bytes, in `unread_format`),
  // any others (a key named again) in the list `unread_more`: a record of
  // its own for every key was an eighth of the tree's memory, written fresh
  // at every load.
  const char* unread_text = nullptr;
  UnreadValues* unread_more = nullptr;
  std::atomic<bool> unread{false};
  std::uint8_t unread_format = 0;
};

// One stretch of a key's unread values: the lines after one of its key
// lines, up to the next key line, in a text the store keeps.
struct UnreadValues {
  const char* text;
  std::size_t size;
  UnreadValues* next;
  std::uint64_t format;  // the text's (Format)
};

// Eight bytes with the bit that tells an ASCII capital from its small letter
// set in each: names alike but for the case of their letters give the same
// words. So do a few names that are not alike ("@" for "`", "[" for "{", NUL
// for a blank, a UTF-8 byte for another): the hash only narrows the search,
// and the names found are compared.
inline std::uint64_t fold_word(std::uint64_t w) { return w | 0x2020202020202020ull; }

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

// A name's hash, the same for names alike but for the case of ASCII letters,
// eight bytes at a time.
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
  static std::pair<std::uint8_t*, std::size_t> take(std::size_t size);
  // Keeps a mapping of `size` bytes, or unmaps the smallest of those kept and
  // this one when all places are taken; unmaps it at once when its pages
  // cannot be given back lazily or no thread can be started to unmap it later.
  static void give(std::uint8_t* at, std::size_t size);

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
  static State& shared();
  // Whether a thread unmaps what has been kept long enough, started if need
  // be; none is left while nothing is kept.
  static bool start_releasing(State& state);
  static void release_old();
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
std::pair<std::uint8_t*, std::size_t> map_huge_aligned(std::size_t size, int flags);

// A block the loader is about to fill. Taking its pages one fault at a time
// as they are first written costs more than the parsing (many times more on
// a virtual machine), and so do the TLB misses of a large tree in small
// pages. A large block is therefore mapped on its own, aligned for huge
// pages, whatever the state of the heap; a middling one has its pages mapped
// in one call.
Block new_block(std::size_t size);

// Huge pages for the arenas of the threads reading one text, cut from one
// mapping made at the start: mapping each block on its own would have every
// thread's page faults wait behind the others' mappings. What is never taken
// is never touched; the mapping goes when its registry does.
class BlockPool {
 public:
  explicit BlockPool(std::size_t size);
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

// A list of plain records in pieces of `page_share` bytes, from a thread's
// huge pages while its pool has room (else blocks of its own). A list of the
// heap, sized for each range anew, took its pages fresh from the kernel at
// every load, a fault each, on every thread reading a range.
template <class T>
class PieceList {
  static_assert(std::is_trivially_copyable_v<T> && std::has_single_bit(sizeof(T)) && sizeof(T) <= page_share);

 public:
  void take_pieces_from(PageShare* share) { share_ = share; }
  [[gnu::always_inline]] void push_back(const T& v) {
    if (size_ % per_piece == 0) [[unlikely]]
      grow();
    pieces_.back()[size_++ % per_piece] = v;
  }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return pieces_[i / per_piece][i % per_piece]; }
  const T& operator[](std::size_t i) const { return pieces_[i / per_piece][i % per_piece]; }
  // Forgets the records (their pieces go with the blocks they came from).
  void clear() {
    pieces_ = {};
    size_ = 0;
  }

 private:
  static constexpr std::size_t per_piece = page_share / sizeof(T);
  [[gnu::noinline]] void grow() {
    std::uint8_t* at = share_ && share_->pool ? share_->take() : nullptr;
    if (!at) at = own_.emplace_back(new_block(page_share)).get();
    pieces_.push_back(reinterpret_cast<T*>(at));
  }

  PageShare* share_ = nullptr;
  std::vector<T*> pieces_;
  std::vector<Block> own_;
  std::size_t size_ = 0;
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

// Two names of the same size, ignoring the case of ASCII letters.
[[gnu::noinline]] inline bool same_name_folded(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Names are compared often while loading: sizes first, then the bytes, both
// inline; ignoring case only when they are not written alike.
[[gnu::always_inline]] inline bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (same_bytes(a, b) || same_name_folded(a, b));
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
    if ((used_ + 1) * 2 > size_) grow();
    place(Slot{node, key});
    ++used_;
  }
  // find() of `node`'s name under `parent`, and when there is none `node`
  // put in at the slot the search ended at, as insert() would: one probe
  // where a join looks for a key and then adds it. `node` is that subkey,
  // its path key `key`, about to be linked under `parent`.
  template <class Name>
  const RegistryNode* find_or_insert(const RegistryNode* parent, Name&& name, std::uint64_t key, RegistryNode* node) {
    if ((used_ + 1) * 2 > size_) grow();
    const std::uint8_t want = tag_of(key);
    std::size_t i = key & mask_;
    for (;; i = (i + 1) & mask_) {
      const std::uint8_t tag = tags_[i];
      if (!tag) break;
      if (tag != want) continue;
      const Slot& slot = slots_[i];
      if (slot.key == key && slot.node->parent == parent && same_name(slot.node->name, name())) return slot.node;
    }
    slots_[i] = Slot{node, key};
    tags_[i] = want;
    ++used_;
    return nullptr;
  }

 private:
  struct Slot {
    RegistryNode* node;
    std::uint64_t key;
  };
  // Twice the slots (or the first ones), the used ones placed anew.
  [[gnu::noinline]] void grow() {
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

static_assert(sizeof(RegistryNode) % alignof(RegistryValue) == 0 && sizeof(RegistryValue) % alignof(RegistryNode) == 0);
static_assert(sizeof(UnreadValues) % alignof(RegistryNode) == 0 && alignof(UnreadValues) <= alignof(RegistryNode));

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
  // The texts loaded, which the keys' unread values are read from, and the
  // lock under which they are read (by readers of the tree, which may be on
  // several threads).
  std::vector<Block> texts;
  mutable std::mutex reading;
  // A range's store lists its keys in the order it makes them, for merge,
  // each with where its parent is in that list (or which root it is,
  // counted down from the largest index) and its name's hash and path key:
  // merge learns from these alone whether it needs a key at all, and finds
  // where a key it needs goes without reading the key itself (written by
  // another thread, it is mostly in no cache of this one). `into` is the key
  // of the tree it became there: none for one that moved over whole or is
  // below one that did.
  struct Made {
    RegistryNode* node;
    RegistryNode* into;
    std::uint64_t path_key;
    std::uint32_t parent;
    std::uint32_t hash;
  };
  bool list_made = false;
  PieceList<Made> made_keys;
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

  // A key made keeps a copy of `name`, or (not `copy_name`) `name` itself,
  // which lives as long as the store.
  RegistryNode* find_or_add(RegistryNode* parent, std::string_view name, std::uint32_t hash, std::uint64_t key,
                            bool copy_name = true) {
    if (parent->first_child)
      if (const RegistryNode* found = find(parent, name, hash, key)) return const_cast<RegistryNode*>(found);
    // Each field from its initialiser: zeroing the whole record first was a
    // string operation, slow to start, for every key.
    auto* made = new (nodes.take(sizeof(RegistryNode))) RegistryNode;
    made->name = copy_name ? bytes.copy(name) : name;
    made->parent = parent;
    made->hash = hash;
    made->path_key = key;
    link(parent, made);
    if (list_made) {
      made->made_at = static_cast<std::uint32_t>(made_keys.size());
      made_keys.push_back({made, nullptr, key,
                           parent == &roots[0]   ? made_root
                           : parent == &roots[1] ? made_root - 1
                                                 : parent->made_at,
                           hash});
    }
    return made;
  }

  // Makes `child` the last subkey of `parent`.
  void link(RegistryNode* parent, RegistryNode* child) { link(parent, child, child->path_key); }
  // The same, `key` being the child's path key.
  void link(RegistryNode* parent, RegistryNode* child, std::uint64_t key) {
    append_child(parent, child);
    if (parent->child_count == index_from) {
      for (RegistryNode* c = parent->first_child; c; c = c->next_sibling) index.insert(c, c->path_key);
      if (list_made) parent->indexed_in = this;
    } else if (parent->child_count > index_from) {
      index.insert(child, key);
    }
  }

  // `child` after the subkeys of `parent`, counted but not put in the table.
  static void append_child(RegistryNode* parent, RegistryNode* child) {
    child->parent = parent;
    child->next_sibling = nullptr;
    if (parent->last_child)
      parent->last_child->next_sibling = child;
    else
      parent->first_child = child;
    parent->last_child = child;
    ++parent->child_count;
  }

  // Takes the keys of `part`, read from text that follows all this store has
  // read, into this tree, as if this store had read that text itself: a key
  // this tree has takes the part's values (one named again replaces its own
  // in place) and then its subkeys after its own; any other key moves over
  // whole, with all below it. The part's keys are gone through in the order
  // they were made (`made_keys`), parents before their subkeys and subkeys in
  // their order, so that no list of subkeys is followed key by key.
  void merge(std::unique_ptr<RegistryStore> part);

  void take_values(RegistryNode* into, const RegistryNode* from) {
    take_unread(into, from);
    if (!from->values_count) return;
    if (!into->values_count) {
      into->values = from->values;
      into->values_count = from->values_count;
      into->values_capacity = from->values_capacity;
      return;
    }
    for (std::uint32_t k = 0; k < from->values_count; ++k) set(into, from->values[k], &from->values[k]);
  }

  // A key's values, read first if they are not yet.
  std::span<const RegistryValue> values_of(const RegistryNode* node) const {
    if (node->unread.load(std::memory_order_acquire)) [[unlikely]]
      read_values(node);
    return {node->values, node->values_count};
  }
  const RegistryValue* value(const RegistryNode* node, std::string_view name) const {
    for (const auto& v : values_of(node))
      if (same_name(v.name, name)) return &v;
    return nullptr;
  }
  // Reads the unread values of `node` onto those it has (registry.cpp).
  void read_values(const RegistryNode* node) const;

  // `size` bytes of `text` (kept by this store or the one it is merged
  // into) hold values of `node`, to be read after those it has.
  void add_unread(RegistryNode* node, const char* text, std::size_t size, std::uint64_t format) {
    if (!node->unread_text && !node->unread_more && size <= UINT32_MAX) [[likely]] {
      node->unread_text = text;
      node->unread_size = static_cast<std::uint32_t>(size);
      node->unread_format = static_cast<std::uint8_t>(format);
    } else {
      append_unread(node, new (values.take(sizeof(UnreadValues))) UnreadValues{text, size, nullptr, format});
    }
    node->unread.store(true, std::memory_order_relaxed);
  }
  // The unread values of `from` go after those of `into`.
  void take_unread(RegistryNode* into, const RegistryNode* from) {
    if (!from->unread_text && !from->unread_more) return;
    if (!into->unread_text && !into->unread_more) {
      into->unread_text = from->unread_text;
      into->unread_size = from->unread_size;
      into->unread_format = from->unread_format;
      into->unread_more = from->unread_more;
    } else {
      if (from->unread_text)
        append_unread(into, new (values.take(sizeof(UnreadValues)))
                                UnreadValues{from->unread_text, from->unread_size, nullptr, from->unread_format});
      if (from->unread_more) append_unread(into, from->unread_more);
    }
    into->unread.store(true, std::memory_order_relaxed);
  }
  // `more` (a list) after the stretches listed for `node`: few keys are named
  // more than once.
  static void append_unread(RegistryNode* node, UnreadValues* more) {
    UnreadValues** end = &node->unread_more;
    while (*end) end = &(*end)->next;
    *end = more;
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

}  // namespace pq::platform::detail
