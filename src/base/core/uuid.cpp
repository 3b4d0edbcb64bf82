#include "core/uuid.hpp"

#include "core/encoding.hpp"

#include <openssl/rand.h>

#include <fmt/format.h>

#include "core/hex_lanes.hpp"

namespace pq {
namespace {

#ifdef __SSE2__
// Sixteen digit values to eight bytes, each pair's first the high half, in
// the low byte of each 16-bit lane.
__m128i join_nibbles(__m128i n) {
  return _mm_or_si128(_mm_and_si128(_mm_slli_epi16(n, 4), _mm_set1_epi16(0xFF)), _mm_srli_epi16(n, 8));
}
#endif

}  // namespace

bool read_hyphenated_uuid(const char* text, Uuid& out) {
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
#ifdef __SSE2__
  auto at = [text](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)); };
  // The 32 digits in two blocks, the hyphens left out: 0-7 and 9-12, 14-17;
  // then 19-22 and 24-35. Each part comes from a load that starts where the
  // part lands in its block.
  const __m128i first_four = _mm_set_epi32(0, 0, 0, -1);
  const __m128i second = _mm_or_si128(_mm_and_si128(at(9), first_four), _mm_andnot_si128(first_four, at(10)));
  const __m128i low = _mm_unpacklo_epi64(at(0), second);
  const __m128i high = _mm_or_si128(_mm_and_si128(at(19), first_four), _mm_andnot_si128(first_four, at(20)));
  const HexLanes first = hex_lanes(low), last = hex_lanes(high);
  if (_mm_movemask_epi8(_mm_and_si128(first.digits, last.digits)) != 0xFFFF) return false;
  const __m128i bytes = _mm_packus_epi16(join_nibbles(first.values), join_nibbles(last.values));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out.bytes.data()), bytes);
  return true;
#else
  static constexpr std::array<std::uint8_t, 16> kAt = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  Uuid u;
  int bad = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = hex_value(text[kAt[i]]);
    const int lo = hex_value(text[kAt[i] + 1]);
    bad |= hi | lo;
    u.bytes[i] = static_cast<std::uint8_t>(((hi & 15) << 4) | (lo & 15));
  }
  if (bad < 0) return false;
  out = u;
  return true;
#endif
}

namespace {

// Reads 32 hex digits, skipping hyphens exactly at the 8-4-4-4-12 places when
// `hyphenated`. `offset` is added to reported positions (the stripped prefix).
Result<Uuid> read_digits(std::string_view s, bool hyphenated, std::size_t offset) {
  Uuid u;
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool hyphen_place = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_place) {
      if (c != '-') {
        return err(fmt::format("expected `-` at position {}, found `{}`", i + offset + 1, std::string(1, c)));
      }
      continue;
    }
    int v = hex_value(c);
    if (v < 0) {
      return err(fmt::format("invalid character `{}` at position {}: expected a hex digit",
                             c == '\0' ? std::string("\\0") : std::string(1, c), i + offset + 1));
    }
    u.bytes[nibble / 2] |= static_cast<std::uint8_t>(nibble % 2 ? v : v << 4);
    ++nibble;
  }
  return u;
}

}  // namespace

bool Uuid::is_nil() const {
  for (auto b : bytes)
    if (b) return false;
  return true;
}

void Uuid::write_text(char* out) const {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    *out++ = kHex[bytes[i] >> 4];
    *out++ = kHex[bytes[i] & 15];
  }
}

std::string Uuid::to_string() const {
  std::string out(kTextSize, '\0');
  write_text(out.data());
  return out;
}

Result<Uuid> parse_uuid(std::string_view text) {
  // The hyphenated form, as nearly every UUID arrives: read whole, without
  // the per-character bookkeeping the failure texts below need.
  if (Uuid u; text.size() == Uuid::kTextSize && read_hyphenated_uuid(text.data(), u)) return u;
  std::string_view s = text;
  std::size_t offset = 0;
  constexpr std::string_view kUrn = "urn:uuid:";
  if (s.size() == 32) return read_digits(s, false, 0);
  if (s.size() == 45 && s.substr(0, kUrn.size()) == kUrn) {
    s.remove_prefix(kUrn.size());
    offset = kUrn.size();
  } else if (s.size() == 38 && s.front() == '{') {
    if (s.back() != '}') return err("expected a closing `}` after a braced UUID");
    s = s.substr(1, 36);
    offset = 1;
  }
  if (s.size() != 36) {
    return err(
        fmt::format("invalid length {}: expected 32 hex digits or the 36-character hyphenated form", text.size()));
  }
  return read_digits(s, true, offset);
}

Uuid random_uuid_v4() {
  Uuid u;
  if (RAND_bytes(u.bytes.data(), static_cast<int>(u.bytes.size())) != 1) {
    // The system's random source failing is not recoverable.
    std::abort();
  }
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u;
}

}  // namespace pq
