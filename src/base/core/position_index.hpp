#pragma once
// Positions (of items in a caller's list) found by a text key the caller keeps
// with each position: open addressing, one slot of two 32-bit words a
// position, no node and no copy of the key. `key_of(position)` gives the key
// kept for a position; the caller hashes the keys, the same way for every call.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace pq {

class PositionIndex {
 public:
  // Room for `positions` without growing.
  void reserve(std::size_t positions) {
    std::size_t capacity = 16;
    while (capacity < 2 * positions) capacity *= 2;
    if (capacity > slots_.size()) rehash(capacity);
  }

  // The position kept under `key`; none when none is.
  template <class KeyOf>
  std::optional<std::size_t> find(std::string_view key, std::uint32_t hash, const KeyOf& key_of) const {
    if (size_ == 0) return std::nullopt;
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Slot& s = slots_[at];
      if (s.position == kEmpty) return std::nullopt;
      if (s.hash == hash && key_of(s.position) == key) return s.position;
    }
  }

  // Adds `position` under `key` unless the key is there already (the first
  // position of a key is kept); gives the position the key has and whether
  // it was added.
  template <class KeyOf>
  std::pair<std::size_t, bool> insert(std::string_view key, std::uint32_t hash, std::size_t position,
                                      const KeyOf& key_of) {
    if (2 * (size_ + 1) > slots_.size()) rehash(std::max<std::size_t>(16, 2 * slots_.size()));
    std::size_t at = hash & mask_;
    for (;; at = (at + 1) & mask_) {
      const Slot& s = slots_[at];
      if (s.position == kEmpty) break;
      if (s.hash == hash && key_of(s.position) == key) return {s.position, false};
    }
    slots_[at] = {hash, static_cast<std::uint32_t>(position)};
    ++size_;
    return {position, true};
  }

 private:
  // Positions are below this marker.
  static constexpr std::uint32_t kEmpty = std::uint32_t(-1);
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t position = kEmpty;
  };

  void rehash(std::size_t capacity) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
    mask_ = capacity - 1;
    for (const Slot& s : old) {
      if (s.position == kEmpty) continue;
      std::size_t at = s.hash & mask_;
      while (slots_[at].position != kEmpty) at = (at + 1) & mask_;
      slots_[at] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  std::size_t mask_ = 0;
};

}  // namespace pq
