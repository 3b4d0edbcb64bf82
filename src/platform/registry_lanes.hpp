#pragma once
// The registry reader's SIMD lanes, inside the platform library only: runs of
// plain bytes, hex byte lists and digits, common prefixes, backslashes and
// line feeds, sixteen bytes at a time where the processor allows, each with
// its plain loop beside it.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#ifdef __SSE2__
#include <cpuid.h>
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include "core/hex_lanes.hpp"

namespace pq::platform::detail {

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

// How many bytes from `i` on are plain: ASCII, neither a quote nor a
// backslash. Sixteen at a time where the processor allows; `readable` bytes
// from s.data() on may be read (s.size() or more: a line is read in its
// buffer, whose bytes past the line's end are read but not taken).
inline std::size_t plain_run(std::string_view s, std::size_t i, std::size_t readable) {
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
inline std::size_t append_plain(std::string_view s, std::size_t i, Utf16Buffer& out, std::size_t readable) {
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
inline std::size_t append_plain(std::string_view s, std::size_t i, Utf16Writer& out, std::size_t readable) {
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
__attribute__((target("ssse3"))) inline bool sixteen_hex_bytes_shuffled(const char* s, std::uint8_t* out) {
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

inline bool has_byte_shuffles() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3);
}
inline const bool byte_shuffles = has_byte_shuffles();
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

// The line feeds of p[0, 64) as bits, the first byte's lowest.
inline std::uint64_t line_feeds_of_64(const char* p) {
#ifdef __SSE2__
  const __m128i lf = _mm_set1_epi8('\n');
  const auto bits = [&](int k) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)), lf))));
  };
  return bits(0) | bits(1) << 16 | bits(2) << 32 | bits(3) << 48;
#else
  std::uint64_t m = 0;
  for (int k = 0; k < 64; ++k) m |= std::uint64_t{p[k] == '\n'} << k;
  return m;
#endif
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

// Where the first '[' or '#' of p[0, n) is; n when there is none. Both are
// rare in a registry text (at the starts of key lines and comments), so it
// looks at sixty-four bytes a step, and where one of them is only then.
inline std::size_t find_bracket_or_hash(const char* p, std::size_t n) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i bracket = _mm_set1_epi8('['), hash = _mm_set1_epi8('#');
  const auto hits = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    return _mm_or_si128(_mm_cmpeq_epi8(v, bracket), _mm_cmpeq_epi8(v, hash));
  };
  for (; i + 64 <= n; i += 64) {
    const __m128i a = hits(i), b = hits(i + 16), c = hits(i + 32), d = hits(i + 48);
    if (!_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)))) continue;
    const std::uint64_t mask = static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(a))) |
                               static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << 16 |
                               static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c))) << 32 |
                               static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d))) << 48;
    return i + static_cast<std::size_t>(std::countr_zero(mask));
  }
  for (; i + 16 <= n; i += 16)
    if (const int mask = _mm_movemask_epi8(hits(i)))
      return i + static_cast<std::size_t>(std::countr_zero(unsigned(mask)));
#endif
  for (; i < n; ++i)
    if (p[i] == '[' || p[i] == '#') return i;
  return n;
}

}  // namespace pq::platform::detail
