#pragma once
// Hex digits sixteen at a time, where the processor has the instructions
// (x86-64 always does): each byte's value and whether it is a digit.
#ifdef __SSE2__
#include <emmintrin.h>

namespace pq {

struct HexLanes {
  __m128i values;  // each hex digit's value (either case); other bytes' are 0
  __m128i digits;  // all ones where the byte is a hex digit
};

inline HexLanes hex_lanes(__m128i v) {
  // A digit is at most 9 above '0'; a letter, its case bit set, at most 5
  // above 'a' (bytes wrap below the base, so anything under it is far above).
  const __m128i digit = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  return {
      _mm_or_si128(_mm_and_si128(is_digit, digit), _mm_and_si128(is_letter, _mm_add_epi8(letter, _mm_set1_epi8(10)))),
      _mm_or_si128(is_digit, is_letter)};
}

}  // namespace pq
#endif
