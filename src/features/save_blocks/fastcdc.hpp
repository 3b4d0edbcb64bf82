#pragma once
// Content-defined chunking, FastCDC 2020: a gear hash rolled two bytes per
// step, cut points skipped below the smallest size, and normalised chunking
// with a harder mask before the average size and an easier one after it.
//
// The chunker is incremental: it is fed the bytes of a stream in slices of any
// size and tells where each block ends, so that a caller can hash and release
// every byte as it passes instead of keeping a block in memory.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result.hpp"

namespace pq::save_blocks {

enum class Normalization : std::uint32_t { Level0 = 0, Level1 = 1, Level2 = 2, Level3 = 3 };

struct ChunkerParams {
  std::uint32_t min_size = 0;
  std::uint32_t avg_size = 0;
  std::uint32_t max_size = 0;
  Normalization level = Normalization::Level1;
  std::uint64_t seed = 0;  // XORed into every gear table entry
};

// The block sizes of cloud saves: 1 MiB, 4 MiB and 16 MiB, level 1, seed 0.
inline constexpr ChunkerParams kSaveBlockParams{1'048'576, 4'194'304, 16'777'216, Normalization::Level1, 0};

// Accepted ranges of the sizes; the smallest may not exceed the average, nor
// the average the largest.
inline constexpr std::uint32_t kMinSizeLow = 64, kMinSizeHigh = 1'048'576;
inline constexpr std::uint32_t kAvgSizeLow = 256, kAvgSizeHigh = 4'194'304;
inline constexpr std::uint32_t kMaxSizeLow = 1024, kMaxSizeHigh = 16'777'216;

// Masks by number of bits, with the bits spread over the word.
extern const std::array<std::uint64_t, 26> kCutMasks;
// The gear table: for each byte value b, the first 8 bytes (big-endian) of the
// MD5 digest of 64 bytes equal to b.
extern const std::array<std::uint64_t, 256> kGearTable;

// log2 of the value rounded to the nearest integer; picks the mask bits.
std::uint32_t rounded_log2(std::uint32_t value);

Status check_chunker_params(const ChunkerParams& params);

struct CutMasks {
  std::uint64_t small;  // used before the average size: more bits, fewer cuts
  std::uint64_t large;  // used after it
};
// Requires valid params.
CutMasks cut_masks(const ChunkerParams& params);

class GearChunker {
 public:
  // Requires params that pass check_chunker_params.
  explicit GearChunker(const ChunkerParams& params);

  struct Step {
    std::size_t consumed;  // bytes at the front of the input that belong to the current block
    bool block_ends;       // the current block ends after those bytes
  };
  // Scans the input from its start. When block_ends is false, every byte of
  // the input except possibly the last one was consumed; an unconsumed byte
  // must lead the next call's input. When block_ends is true, the rest of the
  // input starts the next block and must be fed again.
  Step feed(std::span<const std::uint8_t> input);

  // Length of the current block so far.
  std::uint64_t block_length() const { return position_; }
  // The gear hash at the last cut test of the current block (0 when none ran);
  // after a cut, the value at that cut until the next feed.
  std::uint64_t gear_hash() const { return hash_; }
  // Forgets the current block (after the caller took it at the end of data).
  void start_block();

  // For a scan run beside other work: the tables, the mask pair that holds
  // for the next `bytes` bytes (a multiple of 64; 0 before the smallest size,
  // after a cut, or where fewer than 64 bytes of tests lie before the average
  // or the largest size) and the hash so far. The tests of those bytes are
  // feed()'s; a scan that finds none passing hands the bytes over with
  // take_scanned(), one that finds one leaves them to feed().
  struct Scan {
    const std::uint64_t* gear;
    const std::uint64_t* gear_shifted;
    std::uint64_t mask, mask_shifted;
    std::uint64_t hash;
    std::uint64_t bytes;
  };
  Scan scan_ahead(std::size_t available) const;
  void take_scanned(std::uint64_t bytes, std::uint64_t hash) {
    position_ += bytes;
    hash_ = hash;
  }

 private:
  std::array<std::uint64_t, 256> gear_;
  std::array<std::uint64_t, 256> gear_shifted_;
  std::uint64_t mask_small_, mask_large_, mask_small_shifted_, mask_large_shifted_;
  std::uint64_t skip_;    // first tested position: the smallest size, rounded down to even
  std::uint64_t center_;  // positions below this use the small mask
  std::uint64_t max_;
  std::uint64_t position_ = 0;
  std::uint64_t hash_ = 0;
  bool block_done_ = false;
};

}  // namespace pq::save_blocks
