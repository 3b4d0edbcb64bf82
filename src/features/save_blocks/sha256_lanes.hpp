#pragma once
// SHA-256 whose rounds run on the processor's SHA instructions, two digests
// side by side: a round of one digest waits for the round before it, so a
// second digest's rounds fill some of the wait and two digests (a block's and
// its whole file's, or two files') cost less than two apart (1.7-1.9 times
// one on the processors measured). Only where the processor has those
// instructions (sha256_lanes_available()); the digests are those of any
// other SHA-256.
#include <array>
#include <cstddef>
#include <cstdint>

#include "save_blocks/fastcdc.hpp"

namespace pq::save_blocks {

struct Sha256Lane {
  std::array<std::uint32_t, 8> state;
  std::array<std::uint8_t, 64> pending;  // the bytes of the block not yet full
  std::size_t pending_size;
  std::uint64_t total;  // bytes fed

  Sha256Lane() { reset(); }
  void reset();
};

bool sha256_lanes_available();

// Requires sha256_lanes_available().
void sha256_update(Sha256Lane& lane, const std::uint8_t* data, std::size_t size);
// Two inputs, each into its own digest, side by side as far as both go.
void sha256_update_pair(Sha256Lane& a, const std::uint8_t* a_data, std::size_t a_size, Sha256Lane& b,
                        const std::uint8_t* b_data, std::size_t b_size);
// The same bytes into both digests, whatever each was fed before.
void sha256_update_both(Sha256Lane& a, Sha256Lane& b, const std::uint8_t* data, std::size_t size);
// The same bytes into both digests while the gear's tests run over them,
// in one pass: `steps` steps of 64 bytes from `data` (at most the scan's
// bytes), the digests taking what the gear has passed. Stops before the
// first step in which a test passes. Gives the bytes the gear passed (the
// scan's hash then the gear's after them) and how many of them each digest
// took; the caller hands each digest the rest of the passed bytes.
struct BesideGear {
  std::size_t scanned;
  std::size_t a_hashed, b_hashed;
};
BesideGear sha256_both_beside_gear(Sha256Lane& a, Sha256Lane& b, const std::uint8_t* data, std::size_t steps,
                                   GearChunker::Scan& scan);
// The same with one digest (its count in a_hashed).
BesideGear sha256_one_beside_gear(Sha256Lane& lane, const std::uint8_t* data, std::size_t steps,
                                  GearChunker::Scan& scan);
// The digest of what the lane was fed; the lane starts over.
std::array<std::uint8_t, 32> sha256_finish(Sha256Lane& lane);

}  // namespace pq::save_blocks
