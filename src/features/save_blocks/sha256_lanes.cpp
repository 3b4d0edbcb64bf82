/*
 * Computes SHA-256 with the x86 SHA instructions, for one lane or for two at once, and can
 * interleave that work with the gear hash scan that looks for chunk boundaries. A lane holds the
 * digest state, a partly filled block and the byte total; updates top up the partial block,
 * compress whole blocks straight from the input and keep the remainder, and finishing pads,
 * outputs and resets the lane. The vector functions do not test the processor themselves, so
 * sha256_lanes_available must have returned true before any of them is called. On other
 * architectures it returns false and the rest do no hashing.
 */
#include "save_blocks/sha256_lanes.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define PQ_SHA_LANES 1
#endif

namespace pq::save_blocks {

namespace {

constexpr std::array<std::uint32_t, 8> kInitial{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

}  // namespace

// The pending bytes are left as they are: with pending_size at 0 none of them is read.
void Sha256Lane::reset() {
  state = kInitial;
  pending_size = 0;
  total = 0;
}

#ifdef PQ_SHA_LANES

namespace {

// The shuffles by their builtins: their last operand must be a constant,
// which the intrinsics' inline forms do not pass on in an unoptimised build.
#define PQ_ALIGNR(a, b, n) ((__m128i)__builtin_ia32_palignr128((__v2di)(a), (__v2di)(b), (n)*8))
#define PQ_SHUFFLE32(a, n) ((__m128i)__builtin_ia32_pshufd((__v4si)(a), (n)))
#define PQ_BLEND16(a, b, n) ((__m128i)__builtin_ia32_pblendw128((__v8hi)(a), (__v8hi)(b), (n)))

// The 16-byte alignment is required by the aligned load in one_block, which takes four constants
// at a time.
alignas(16) constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Helpers with this attribute are inlined into their callers, so each outermost caller has to
// carry the same target attribute, as compress_one and both_beside_gear do.
#define PQ_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline

// A digest's state in the order the rounds take it.
PQ_SHA_TARGET void load_state(const std::uint32_t* state, __m128i& abef, __m128i& cdgh) {
  // The SHA instructions want the eight words a to h split as a, b, e, f in one register and c, d,
  // g, h in the other, highest word first. store_state undoes this.
  const __m128i dcba = PQ_SHUFFLE32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  const __m128i efgh = PQ_SHUFFLE32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  abef = PQ_ALIGNR(dcba, efgh, 8);
  cdgh = PQ_BLEND16(efgh, dcba, 0xF0);
}

PQ_SHA_TARGET void store_state(std::uint32_t* state, __m128i abef, __m128i cdgh) {
  const __m128i feba = PQ_SHUFFLE32(abef, 0x1B);
  const __m128i dchg = PQ_SHUFFLE32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), PQ_BLEND16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), PQ_ALIGNR(dchg, feba, 8));
}

// One block of 64 bytes into each of N digests, digest l reading from
// data[l]. The N digests' steps are written one after the other at every
// round so that their waits overlap; `between(i)` runs after the i-th of the
// 16 groups of four rounds, for other work to fill the same waits.
template <int N, class Between>
PQ_SHA_TARGET void one_block(__m128i* abef, __m128i* cdgh, const std::uint8_t* const* data, Between&& between) {
  // Reverses the bytes within each 32-bit word, since SHA-256 reads its message words big-endian.
  const __m128i order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // w is a ring of the last four groups of message words; group i lives in w[l][i % 4] and
  // overwrites group i - 4. The input state is kept for the addition at the end of the block.
  __m128i w[N][4], abef_in[N], cdgh_in[N];
  for (int l = 0; l < N; ++l) {
    abef_in[l] = abef[l];
    cdgh_in[l] = cdgh[l];
  }
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    const __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * i));
    for (int l = 0; l < N; ++l) {
      if (i < 4) w[l][i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data[l] + 16 * i)), order);
      __m128i m = _mm_add_epi32(w[l][i % 4], k);
      // Each instruction does two rounds with the low two words of m. Its result is the new abef
      // while the old abef becomes the new cdgh, so the two variables swap roles here and swap
      // back in the second call.
      cdgh[l] = _mm_sha256rnds2_epu32(cdgh[l], abef[l], m);
      // Completes group i + 1, needed in the next turn: i from 3 to 14 yields groups 4 to 15. t
      // holds the words seven places back, taken from groups i - 1 and i, so it has to be read
      // before the msg1 step below overwrites group i - 1.
      if (i >= 3 && i <= 14) {
        const __m128i t = PQ_ALIGNR(w[l][i % 4], w[l][(i + 3) % 4], 4);
        w[l][(i + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(w[l][(i + 1) % 4], t), w[l][i % 4]);
      }
      // Moves the upper two words down for the second pair of rounds.
      m = PQ_SHUFFLE32(m, 0x0E);
      abef[l] = _mm_sha256rnds2_epu32(abef[l], cdgh[l], m);
      // Starts group i + 3 in the slot of group i - 1; the msg2 step two turns later finishes it.
      if (i >= 1 && i <= 12) w[l][(i + 3) % 4] = _mm_sha256msg1_epu32(w[l][(i + 3) % 4], w[l][i % 4]);
    }
    between(i);
  }
  for (int l = 0; l < N; ++l) {
    abef[l] = _mm_add_epi32(abef[l], abef_in[l]);
    cdgh[l] = _mm_add_epi32(cdgh[l], cdgh_in[l]);
  }
}

// `blocks` blocks of 64 bytes into each of N digests, digest l reading from
// data[l].
template <int N>
PQ_SHA_TARGET void compress(std::uint32_t* const* states, const std::uint8_t* const* data, std::size_t blocks) {
  // The states stay in register order across all blocks and are written back once, so the N states
  // must be distinct or one result would overwrite another.
  __m128i abef[N], cdgh[N];
  for (int l = 0; l < N; ++l) load_state(states[l], abef[l], cdgh[l]);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint8_t* at[N];
    for (int l = 0; l < N; ++l) at[l] = data[l] + 64 * b;
    one_block<N>(abef, cdgh, at, [](int) {});
  }
  for (int l = 0; l < N; ++l) store_state(states[l], abef[l], cdgh[l]);
}

__attribute__((target("sha,sse4.1,ssse3"))) void compress_one(std::uint32_t* state, const std::uint8_t* data,
                                                              std::size_t blocks) {
  compress<1>(&state, &data, blocks);
}

__attribute__((target("sha,sse4.1,ssse3"))) void compress_two(std::uint32_t* a, const std::uint8_t* a_data,
                                                              std::uint32_t* b, const std::uint8_t* b_data,
                                                              std::size_t blocks) {
  std::uint32_t* const states[2] = {a, b};
  const std::uint8_t* const data[2] = {a_data, b_data};
  compress<2>(states, data, blocks);
}

bool detect() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // Read before the second query, which overwrites c. The SHA extensions are bit 29 of ebx in leaf
  // 7.
  const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return ssse3 && sse41 && (b & (1u << 29));
}

// Tops up the lane's pending block from the front of the input and hashes it
// once full; returns the bytes taken.
std::size_t top_up(Sha256Lane& lane, const std::uint8_t* data, std::size_t size) {
  // With nothing pending no byte is copied, and the caller can hash whole blocks directly from the
  // input. Afterwards pending_size is non-zero only if the input ran out first. The lane's total
  // is left to the caller.
  if (lane.pending_size == 0) return 0;
  const std::size_t take = std::min(size, 64 - lane.pending_size);
  std::memcpy(lane.pending.data() + lane.pending_size, data, take);
  lane.pending_size += take;
  if (lane.pending_size == 64) {
    compress_one(lane.state.data(), lane.pending.data(), 1);
    lane.pending_size = 0;
  }
  return take;
}

// Replaces the pending block from its start, so it may only run when nothing is pending, and with
// fewer than 64 bytes.
void keep_tail(Sha256Lane& lane, const std::uint8_t* data, std::size_t size) {
  std::memcpy(lane.pending.data(), data, size);
  lane.pending_size = size;
}

// Two pairs of the gear's tests (feed()'s, bytes q[0] to q[3]); `any` is
// set when one of them passes.
inline void gear_two_pairs(const GearChunker::Scan& scan, const std::uint8_t* q, std::uint64_t& h, std::uint64_t& any) {
  for (int t = 0; t < 2; ++t) {
    // Advances the hash by two bytes in one step. `first` is the hash after the first byte,
    // already one place further left, which is why it has its own table and mask.
    const std::uint64_t first = (h << 2) + scan.gear_shifted[q[2 * t]];
    h = first + scan.gear[q[2 * t + 1]];
    // A hit is only recorded, not located: the caller rewinds the whole 64-byte step.
    if (__builtin_expect((first & scan.mask_shifted) == 0, 0)) any = 1;
    if (__builtin_expect((h & scan.mask) == 0, 0)) any = 1;
  }
}

// N digests of the same bytes beside the gear's tests.
template <int N>
PQ_SHA_TARGET BesideGear beside_gear(Sha256Lane* const* lanes, const std::uint8_t* data, std::size_t steps,
                                     GearChunker::Scan& scan) {
  // Each lane tops up its pending block once the gear has passed the first
  // 64 bytes, then takes whole blocks that end before the step the gear is
  // at: block j of a lane beside the gear's step j + 2.
  std::size_t top[N];
  // Bytes missing from each lane's pending block: 40 pending gives 24, none pending gives 0. It is
  // at most 63, so the top-up lies within the first step.
  for (int l = 0; l < N; ++l) top[l] = lanes[l]->pending_size ? 64 - lanes[l]->pending_size : 0;
  BesideGear out{0, 0, 0};
  std::uint64_t h = scan.hash;
  __m128i abef[N] = {}, cdgh[N] = {};
  bool loaded = false;
  std::size_t blocks = 0;
  for (std::size_t k = 0; k < steps; ++k) {
    const std::uint8_t* p = data + 64 * k;
    const std::uint64_t h_before = h;
    std::uint64_t any = 0;
    // The lanes are first touched here, when step 0 is known to hold no hit. The top-up may
    // compress into the stored state, so the state is loaded after it.
    if (k == 1) {
      for (int l = 0; l < N; ++l) {
        top_up(*lanes[l], data, top[l]);
        load_state(lanes[l]->state.data(), abef[l], cdgh[l]);
      }
      loaded = true;
    }
    if (k >= 2) {
      const std::uint8_t* at[N];
      // The block ends at top + 64 * (k - 1), before step k begins. A hit in step k therefore
      // never calls for hashed bytes to be taken back. With top 24 and k 2, bytes 24 to 87 are
      // hashed while the gear reads 128 to 191.
      for (int l = 0; l < N; ++l) at[l] = data + top[l] + 64 * (k - 2);
      one_block<N>(abef, cdgh, at, [&](int i) { gear_two_pairs(scan, p + 4 * i, h, any); });
      ++blocks;
    } else {
      for (int i = 0; i < 16; ++i) gear_two_pairs(scan, p + 4 * i, h, any);
    }
    if (any) {
      // Puts the hash back to the start of this step, which is not counted in `scanned`. The SHA
      // block done beside it still counts.
      h = h_before;
      break;
    }
    out.scanned = 64 * (k + 1);
  }
  // Not loaded when there were fewer than two steps or step 0 had a hit; the lanes are then
  // unchanged and both hashed counts are 0.
  if (loaded) {
    for (int l = 0; l < N; ++l) {
      store_state(lanes[l]->state.data(), abef[l], cdgh[l]);
      lanes[l]->total += top[l] + 64 * blocks;
    }
    // Hashing trails the scan, so the caller must go on feeding each lane from its own count. Ten
    // steps without a hit and top 24 give 8 blocks: 536 bytes hashed, 640 scanned. With one lane,
    // b_hashed repeats a_hashed.
    out.a_hashed = top[0] + 64 * blocks;
    out.b_hashed = top[N - 1] + 64 * blocks;
  }
  scan.hash = h;
  return out;
}

__attribute__((target("sha,sse4.1,ssse3"))) BesideGear both_beside_gear(Sha256Lane& a, Sha256Lane& b,
                                                                        const std::uint8_t* data, std::size_t steps,
                                                                        GearChunker::Scan& scan) {
  Sha256Lane* const lanes[2] = {&a, &b};
  return beside_gear<2>(lanes, data, steps, scan);
}

__attribute__((target("sha,sse4.1,ssse3"))) BesideGear one_beside_gear(Sha256Lane& lane, const std::uint8_t* data,
                                                                       std::size_t steps, GearChunker::Scan& scan) {
  Sha256Lane* const lanes[1] = {&lane};
  return beside_gear<1>(lanes, data, steps, scan);
}

}  // namespace

BesideGear sha256_both_beside_gear(Sha256Lane& a, Sha256Lane& b, const std::uint8_t* data, std::size_t steps,
                                   GearChunker::Scan& scan) {
  return both_beside_gear(a, b, data, steps, scan);
}

BesideGear sha256_one_beside_gear(Sha256Lane& lane, const std::uint8_t* data, std::size_t steps,
                                  GearChunker::Scan& scan) {
  return one_beside_gear(lane, data, steps, scan);
}

bool sha256_lanes_available() {
  // The processor is queried on the first call only; initialisation of a local static is
  // thread-safe.
  static const bool available = detect();
  return available;
}

void sha256_update(Sha256Lane& lane, const std::uint8_t* data, std::size_t size) {
  lane.total += size;
  const std::size_t at = top_up(lane, data, size);
  // The input is used up and the block still partial; going on would let keep_tail overwrite it.
  // Otherwise, with 50 bytes pending and 100 given, 14 fill the block, 64 are hashed directly and
  // 22 are kept.
  if (lane.pending_size) return;
  const std::size_t blocks = (size - at) / 64;
  if (blocks) compress_one(lane.state.data(), data + at, blocks);
  keep_tail(lane, data + at + 64 * blocks, size - at - 64 * blocks);
}

void sha256_update_pair(Sha256Lane& a, const std::uint8_t* a_data, std::size_t a_size, Sha256Lane& b,
                        const std::uint8_t* b_data, std::size_t b_size) {
  a.total += a_size;
  b.total += b_size;
  const std::size_t a_at = top_up(a, a_data, a_size);
  const std::size_t b_at = top_up(b, b_data, b_size);
  // A lane whose pending block is still not full took every byte.
  const std::size_t a_blocks = a.pending_size ? 0 : (a_size - a_at) / 64;
  const std::size_t b_blocks = b.pending_size ? 0 : (b_size - b_at) / 64;
  const std::size_t paired = std::min(a_blocks, b_blocks);
  // Only the block count common to both lanes runs in parallel: with 5 and 3 blocks, 3 go together
  // and the last 2 of `a` alone.
  if (paired) compress_two(a.state.data(), a_data + a_at, b.state.data(), b_data + b_at, paired);
  if (a_blocks > paired) compress_one(a.state.data(), a_data + a_at + 64 * paired, a_blocks - paired);
  if (b_blocks > paired) compress_one(b.state.data(), b_data + b_at + 64 * paired, b_blocks - paired);
  if (!a.pending_size) keep_tail(a, a_data + a_at + 64 * a_blocks, a_size - a_at - 64 * a_blocks);
  if (!b.pending_size) keep_tail(b, b_data + b_at + 64 * b_blocks, b_size - b_at - 64 * b_blocks);
}

// The lanes may have different amounts pending, so their blocks can start at different offsets in
// the same data. They must be two distinct lanes.
void sha256_update_both(Sha256Lane& a, Sha256Lane& b, const std::uint8_t* data, std::size_t size) {
  sha256_update_pair(a, data, size, b, data, size);
}

std::array<std::uint8_t, 32> sha256_finish(Sha256Lane& lane) {
  // total counts the pending bytes too, as the padding must state the length of the whole message.
  const std::uint64_t bits = lane.total * 8;
  std::array<std::uint8_t, 128> tail{};
  std::memcpy(tail.data(), lane.pending.data(), lane.pending_size);
  tail[lane.pending_size] = 0x80;
  // The marker byte and the 8-byte length must fit behind the pending bytes: 55 + 1 + 8 fills one
  // block exactly, 56 needs a second. The zeroed tail supplies the padding between.
  const std::size_t blocks = lane.pending_size < 56 ? 1 : 2;
  // Writes the bit length big-endian, its lowest byte last.
  for (int i = 0; i < 8; ++i) tail[64 * blocks - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  compress_one(lane.state.data(), tail.data(), blocks);
  std::array<std::uint8_t, 32> out;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(lane.state[i] >> (24 - 8 * j));
  // The lane is ready for a new message after this.
  lane.reset();
  return out;
}

#undef PQ_SHA_TARGET
#undef PQ_ALIGNR
#undef PQ_SHUFFLE32
#undef PQ_BLEND16

#else

bool sha256_lanes_available() { return false; }
BesideGear sha256_both_beside_gear(Sha256Lane&, Sha256Lane&, const std::uint8_t*, std::size_t, GearChunker::Scan&) {
  return {};
}
BesideGear sha256_one_beside_gear(Sha256Lane&, const std::uint8_t*, std::size_t, GearChunker::Scan&) { return {}; }
void sha256_update(Sha256Lane&, const std::uint8_t*, std::size_t) {}
void sha256_update_pair(Sha256Lane&, const std::uint8_t*, std::size_t, Sha256Lane&, const std::uint8_t*, std::size_t) {}
void sha256_update_both(Sha256Lane&, Sha256Lane&, const std::uint8_t*, std::size_t) {}
// The result here is 32 zero bytes, not a digest.
std::array<std::uint8_t, 32> sha256_finish(Sha256Lane& lane) {
  lane.reset();
  return {};
}

#endif

}  // namespace pq::save_blocks
