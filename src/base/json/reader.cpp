/*
 * Reads JSON by pulling values from a text view: a cursor moves forward over the bytes, and each
 * reader checks the kind of the next value before consuming it. Failures return false up the call
 * chain, and the first message recorded is the one kept, with its line and column. Callers walk
 * containers by entering one, asking repeatedly for the next element or key, and reading or
 * skipping each value in between; the closing bracket is consumed by the call that reports the
 * end. The tree builders and the skipper are recursive users of those same steps, so they share
 * one grammar and one depth limit. Decoded strings may sit in a shared scratch buffer, so they
 * must be copied before another string is parsed.
 */
#include "json/reader.hpp"

#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>
#include "core/encoding.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pq::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The largest whole number every smaller one of which a double holds
// exactly (2^53), and the powers of ten a double holds exactly.
constexpr std::uint64_t kExactWhole = std::uint64_t{1} << 53;
// 10^22 is 2^22 times 5^22, and 5^22 is below 2^53, so it still fits a double's significand; 5^23
// does not.
constexpr int kExactPowers = 22;
constexpr double kPowersOfTen[kExactPowers + 1] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Length of the valid UTF-8 sequence starting at s[i] (a byte >= 0x80), 0 when
// invalid, -1 when the text ends inside it.
int utf8_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  int len;
  // Only the second byte has a range that depends on the lead byte; later ones are plain 0x80 to
  // 0xBF. The narrowed bounds reject overlong forms (after E0 and F0), surrogates (after ED) and
  // code points above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (int k = 1; k < len; ++k) {
    // Reached only when the bytes so far were valid, so -1 means a truncated sequence and not a
    // malformed one.
    if (i + k >= s.size()) return -1;
    unsigned char x = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (x < l || x > h) return 0;
  }
  return len;
}

// Decimal exponent of the first significant digit of a number lexeme whose
// digits are not all zero (used to tell overflow from underflow).
long long scientific_exponent(std::string_view lexeme) {
  std::size_t i = 0;
  if (i < lexeme.size() && lexeme[i] == '-') ++i;
  long long int_digits = 0;
  long long first_nonzero_int = -1;
  for (; i < lexeme.size() && is_digit(lexeme[i]); ++i) {
    if (first_nonzero_int < 0 && lexeme[i] != '0') first_nonzero_int = int_digits;
    ++int_digits;
  }
  long long sci = 0;
  bool found = false;
  if (first_nonzero_int >= 0) {
    sci = int_digits - first_nonzero_int - 1;
    found = true;
  }
  if (i < lexeme.size() && lexeme[i] == '.') {
    ++i;
    long long k = 0;
    for (; i < lexeme.size() && is_digit(lexeme[i]); ++i, ++k) {
      if (!found && lexeme[i] != '0') {
        sci = -(k + 1);
        found = true;
      }
    }
  }
  long long exp = 0;
  if (i < lexeme.size() && (lexeme[i] == 'e' || lexeme[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < lexeme.size() && (lexeme[i] == '+' || lexeme[i] == '-')) neg = lexeme[i++] == '-';
    for (; i < lexeme.size() && is_digit(lexeme[i]); ++i) {
      // Digits stop being added once exp reaches a billion, which keeps it far from overflowing
      // while its sign and rough size stay right. The remaining digits are still stepped over.
      if (exp < 1'000'000'000LL) exp = exp * 10 + (lexeme[i] - '0');
    }
    if (neg) exp = -exp;
  }
  return sci + exp;
}

}  // namespace

// Returns false so that a caller can fail in one return statement. A message already set is left
// alone, so the innermost, earliest failure survives while callers unwind.
bool Reader::fail_at(std::string_view msg, std::size_t offset) {
  if (error_.empty()) {
    error_.assign(msg);
    error_ += position_suffix(offset);
  }
  return false;
}

bool Reader::fail_plain(std::string msg) {
  if (error_.empty()) error_ = std::move(msg);
  return false;
}

std::string Reader::position_suffix(std::size_t offset) const {
  if (offset > s_.size()) offset = s_.size();
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (s_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format(" at line {} column {}", line, offset - line_start);
}

// Looks only at the first byte after whitespace and leaves the cursor on it. The kind is
// remembered together with its position, so the memory applies only while pos_ equals peeked_at_.
bool Reader::peek_slow(Kind& kind) {
  skip_ws();
  if (pos_ >= s_.size()) return fail("EOF while parsing a value");
  const std::uint8_t starts = kStarts[static_cast<unsigned char>(s_[pos_])];
  if (starts == kNoValue) return fail_peeked("expected value");
  kind = static_cast<Kind>(starts);
  peeked_at_ = pos_;
  peeked_kind_ = kind;
  return true;
}

// Takes the letters after the first, stopping at the first mismatch so that the failure points
// there. What follows the word is not checked: in "nullx" the x is left for whoever reads next.
bool Reader::literal(std::string_view rest) {
  ++pos_;  // the first letter was peeked already
  for (char want : rest) {
    if (pos_ >= s_.size()) return fail("EOF while parsing a value");
    if (s_[pos_] != want) return fail_peeked("expected ident");
    ++pos_;
  }
  return true;
}

// Requires p to be no greater than the text's size, since the subtraction is unsigned and would
// wrap, and word to have four readable bytes. Copying with memcpy permits unaligned positions, and
// as both sides are loaded alike, byte order doesn't matter.
bool Reader::four_at(std::size_t p, const char* word) const {
  if (s_.size() - p < 4) return false;
  std::uint32_t a, b;
  std::memcpy(&a, s_.data() + p, 4);
  std::memcpy(&b, word, 4);
  return a == b;
}

bool Reader::read_null() {
  Kind k;
  if (!peek(k)) return false;
  if (k != Kind::Null) return fail_peeked("expected value");
  // The whole word in one comparison, as it nearly always stands; anything
  // else letter by letter, for the failure's place.
  if (four_at(pos_, "null")) {
    pos_ += 4;
    return true;
  }
  return literal("ull");
}

bool Reader::read_bool(bool& out) {
  Kind k;
  if (!peek(k)) return false;
  if (k != Kind::Bool) return fail_peeked("expected value");
  // Set from the first letter, before the rest is verified, so out may have changed even when the
  // call fails.
  out = s_[pos_] == 't';
  // As for null (the first letter was peeked: "false" is f and four more).
  if (out ? four_at(pos_, "true") : four_at(pos_ + 1, "alse")) {
    pos_ += out ? 4 : 5;
    return true;
  }
  return literal(out ? "rue" : "alse");
}

// A number without fraction or exponent stays an integer if it fits: unsigned when positive,
// signed when negative. Everything else becomes a double, first by the quick exact route and
// otherwise through std::from_chars. The cursor is past the lexeme on success.
bool Reader::read_number(Number& out) {
  Kind k;
  if (!peek(k)) return false;
  if (k != Kind::Number) return fail_peeked("expected value");
  const std::size_t start = pos_;
  const std::size_t n = s_.size();
  bool neg = false;
  if (s_[pos_] == '-') {
    neg = true;
    ++pos_;
  }
  if (pos_ >= n) return fail("EOF while parsing a value");
  std::uint64_t mag = 0;
  bool overflow = false;
  bool nonzero = false;  // any significant digit
  // A leading zero must stand alone in the integer part: "0" and "0.5" pass, "01" fails.
  if (s_[pos_] == '0') {
    ++pos_;
    if (pos_ < n && is_digit(s_[pos_])) return fail_peeked("invalid number");
  } else if (is_digit(s_[pos_])) {
    while (pos_ < n && is_digit(s_[pos_])) {
      unsigned d = static_cast<unsigned>(s_[pos_] - '0');
      // Tests before multiplying, so mag never wraps. With mag at 1844674407370955161, a next
      // digit of 5 gives exactly the 64-bit maximum and is accepted, while 6 sets overflow. From
      // then on mag is frozen and the loop only consumes digits.
      if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      if (!overflow) mag = mag * 10 + d;
      nonzero = true;
      ++pos_;
    }
  } else {
    return fail_peeked("invalid number");
  }
  bool is_float = false;
  // The digits as one whole number SIG times ten to the power SCALE, while
  // they are few enough to be exact (see below).
  std::uint64_t sig = mag;
  int scale = 0;
  // Whether sig still holds every digit read. Once false it stays false, and the number goes to
  // the full conversion.
  bool exact = !overflow && mag <= kExactWhole;
  if (pos_ < n && s_[pos_] == '.') {
    ++pos_;
    is_float = true;
    if (pos_ >= n) return fail("EOF while parsing a value");
    if (!is_digit(s_[pos_])) return fail_peeked("invalid number");
    for (; pos_ < n && is_digit(s_[pos_]); ++pos_) {
      nonzero = nonzero || s_[pos_] != '0';
      if (exact) {
        // "1.25" ends with sig 125 and scale -2. sig cannot wrap here, since it was at most 2^53
        // before the step, and exceeding that afterwards ends the accumulation.
        sig = sig * 10 + static_cast<unsigned>(s_[pos_] - '0');
        --scale;
        exact = sig <= kExactWhole;
      }
    }
  }
  if (pos_ < n && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    is_float = true;
    bool neg_exp = false;
    if (pos_ < n && (s_[pos_] == '+' || s_[pos_] == '-')) neg_exp = s_[pos_++] == '-';
    if (pos_ >= n) return fail("EOF while parsing a value");
    if (!is_digit(s_[pos_])) return fail_peeked("invalid number");
    // An exponent beyond the 32-bit range overflows at once unless the
    // number is zero or the exponent negative (then the value is zero).
    std::int64_t exp = 0;
    for (; pos_ < n && is_digit(s_[pos_]); ++pos_) {
      exp = exp * 10 + (s_[pos_] - '0');
      if (exp > std::numeric_limits<std::int32_t>::max()) {
        if (nonzero && !neg_exp) {
          ++pos_;
          return fail("number out of range");
        }
        // Holding exp at the 32-bit maximum keeps the next multiplication by ten within 64 bits,
        // however many digits follow.
        exp = std::numeric_limits<std::int32_t>::max();
      }
    }
    // The limit is twice the table's reach because fraction digits can cancel part of a positive
    // exponent: "0.0001e25" has scale -4 + 25 = 21, which still qualifies. It also keeps the cast
    // to int in range.
    if (exp > 2 * kExactPowers) {
      exact = false;
    } else {
      scale += static_cast<int>(neg_exp ? -exp : exp);
    }
  }
  if (!is_float && !overflow) {
    // An integer has no negative zero, so "-0" becomes a double to keep its sign.
    if (neg && mag == 0) {
      out = Number::from_f64(-0.0);
      return true;
    }
    if (!neg) {
      out = Number::from_u64(mag);
      return true;
    }
    // Negative integers reach down to -2^63, one more in magnitude than the positive limit.
    // Negating in unsigned arithmetic avoids signed overflow for that last value. Larger
    // magnitudes fall through and become doubles.
    if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      out = Number::from_i64(mag == 0 ? 0 : static_cast<std::int64_t>(0 - mag));
      return true;
    }
  }
  // A whole number of up to 53 bits and a power of ten up to 10^22 are both
  // exact doubles, so one multiplication or division rounds their product
  // or quotient correctly: the double the full conversion would give.
  if (exact && scale >= -kExactPowers && scale <= kExactPowers) {
    double d = static_cast<double>(sig);
    // Negative scales divide because negative powers of ten are not exact doubles: 1.25 is
    // computed as 125 / 100, with a single rounding.
    d = scale < 0 ? d / kPowersOfTen[-scale] : d * kPowersOfTen[scale];
    out = Number::from_f64(neg ? -d : d);
    return true;
  }
  std::string_view lexeme = s_.substr(start, pos_ - start);
  double d = 0;
  auto r = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // The range error alone does not say which way the value went. "1e400" has exponent 400 and
    // fails, whereas "1e-400" has -400 and becomes a zero with the sign of the text.
    if (scientific_exponent(lexeme) > 0) return fail("number out of range");
    d = neg ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || r.ptr != lexeme.data() + lexeme.size()) {
    return fail("invalid number");
  }
  out = Number::from_f64(d);
  return true;
}

// The view points either into the input text or into scratch_. It therefore needs the text to stay
// alive, and it should be copied before another string is parsed.
bool Reader::read_string(std::string_view& out) {
  Kind k;
  if (!peek(k)) return false;
  if (k != Kind::String) return fail_peeked("expected value");
  return parse_string(out);
}

bool Reader::parse_escape(std::string& buf) {
  // pos_ is just after the backslash.
  if (pos_ >= s_.size()) return fail("EOF while parsing a string");
  char c = s_[pos_++];
  switch (c) {
    case '"':
      buf += '"';
      return true;
    case '\\':
      buf += '\\';
      return true;
    case '/':
      buf += '/';
      return true;
    case 'b':
      buf += '\b';
      return true;
    case 'f':
      buf += '\f';
      return true;
    case 'n':
      buf += '\n';
      return true;
    case 'r':
      buf += '\r';
      return true;
    case 't':
      buf += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail("invalid escape");
  }
  // Four bytes are taken first; then all four must be hex digits.
  auto hex4 = [&](std::uint32_t& v) {
    if (s_.size() - pos_ < 4) return fail_at("EOF while parsing a string", s_.size());
    v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(s_[pos_ + static_cast<std::size_t>(i)]);
      if (h < 0) {
        pos_ += 4;
        return fail("invalid escape");
      }
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    pos_ += 4;
    return true;
  };
  std::uint32_t cp = 0;
  if (!hex4(cp)) return false;
  if (skipping_) return true;  // the text is dropped: four hex digits are all the grammar asks
  // A low surrogate is valid only as the second half of a pair, which is consumed below, so
  // meeting one first is an error.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (pos_ >= s_.size()) return fail("EOF while parsing a string");
    if (s_[pos_] != '\\') return fail_peeked("unexpected end of hex escape");
    ++pos_;
    if (pos_ >= s_.size()) return fail("EOF while parsing a string");
    if (s_[pos_] != 'u') return fail_peeked("unexpected end of hex escape");
    ++pos_;
    std::uint32_t low = 0;
    if (!hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
    // Each half carries ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(buf, cp);
  return true;
}

// Expects pos_ on the opening quote and leaves it after the closing one. Plain runs are scanned
// quickly; without escapes the result is a slice of the input, and with them the runs and decoded
// characters are joined in scratch_.
bool Reader::parse_string(std::string_view& out) {
  ++pos_;  // opening quote
  const std::size_t n = s_.size();
  // Start of the run not yet copied to scratch_. It moves only after an escape, so valid non-ASCII
  // sequences remain part of the current run.
  std::size_t start = pos_;
  bool escaped = false;
  bool bad_utf8 = false;  // reported once the string has ended
  while (true) {
    bool stopped = false;  // pos_ is at a byte the loop below must look at
#ifdef __SSE2__
    // Sixteen bytes at a time while none is a quote, a backslash, a control
    // character or non-ASCII, where the processor allows.
    {
      const __m128i last_control = _mm_set1_epi8(0x1F);
      const __m128i quote = _mm_set1_epi8('"');
      const __m128i backslash = _mm_set1_epi8('\\');
      while (pos_ + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + pos_));
        // SSE2 has no unsigned byte comparison, so control characters are found through the
        // maximum: it equals 0x1F exactly when the byte is 0x1F or less.
        const __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control),
                                          _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        // The second movemask collects the top bit of each byte, which marks non-ASCII. The lowest
        // set bit of the combined mask is the index of the first byte to examine.
        if (const int mask = _mm_movemask_epi8(stop) | _mm_movemask_epi8(v)) {
          pos_ += static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
          stopped = true;
          break;
        }
        pos_ += 16;
      }
    }
#endif
    if (!stopped) {
      // Eight bytes at a time while none is a quote, a backslash, a control
      // character or non-ASCII; the byte loop below sorts out the rest.
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
      constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
      while (pos_ + 8 <= n) {
        std::uint64_t x;
        std::memcpy(&x, s_.data() + pos_, 8);
        const std::uint64_t quote = x ^ (kOnes * '"');
        const std::uint64_t backslash = x ^ (kOnes * '\\');
        // The high bit of a byte gets set if it matches the quote or backslash, is below 0x20, or
        // is non-ASCII. Borrows can spill from such a byte into higher ones, so the result proves
        // that the block contains a special byte but not where; the byte loop finds it.
        const std::uint64_t special =
            ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | (x - kOnes * 0x20) | x;
        if (special & kHighs) break;
        pos_ += 8;
      }
      while (pos_ < n) {
        unsigned char c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
    }
    if (pos_ >= n) return fail("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(s_[pos_]);
    if (c == '"') {
      // Because this waits for the closing quote, a bad escape, a control character or the end of
      // the text met after the bad bytes is reported instead.
      if (bad_utf8) {
        ++pos_;
        return fail("invalid unicode code point");
      }
      if (escaped) {
        scratch_.append(s_.data() + start, pos_ - start);
        out = scratch_;
      } else {
        out = s_.substr(start, pos_ - start);
      }
      ++pos_;
      return true;
    }
    if (c == '\\') {
      // Cleared only at a string's first escape, so a string without escapes leaves the previous
      // contents of scratch_ untouched.
      if (!escaped) {
        scratch_.clear();
        escaped = true;
      }
      // Copies the run before the backslash; the escape then adds its own character and a new run
      // starts behind it. For a\nb the buffer receives "a", a newline and, at the closing quote,
      // "b".
      scratch_.append(s_.data() + start, pos_ - start);
      ++pos_;
      if (!parse_escape(scratch_)) return false;
      start = pos_;
      continue;
    }
    if (c < 0x20) return fail_peeked("control character (\\u0000-\\u001F) found while parsing a string");
    int len = utf8_sequence(s_, pos_);
    if (len <= 0) {
      bad_utf8 = true;
      // Stepping one byte guarantees progress and lets the scan resume, so a quote right after a
      // broken sequence still ends the string.
      ++pos_;
    } else {
      pos_ += static_cast<std::size_t>(len);
    }
  }
}

// Consumes the opening bracket and counts one level; the matching leave() happens where the
// closing bracket is consumed. The limit bounds how deep the recursive readers can go on nested
// input, and the check comes before any change to depth_ or pos_.
bool Reader::enter() {
  if (depth_ + 1 >= kMaxDepth) return fail_peeked("recursion limit exceeded");
  ++depth_;
  ++pos_;
  return true;
}

bool Reader::begin_array() {
  Kind k;
  if (!peek(k)) return false;
  if (k != Kind::Array) return fail_peeked("expected value");
  return enter();
}

bool Reader::begin_object() {
  Kind k;
  if (!peek(k)) return false;
  if (k != Kind::Object) return fail_peeked("expected value");
  return enter();
}

// Call with first true right after begin_array, then with false after each element. When has comes
// back true the caller must read or skip one value before calling again; when false, the bracket
// is consumed and the level is closed.
bool Reader::next_element(bool& has, bool first) {
  skip_ws();
  if (pos_ >= s_.size()) return fail("EOF while parsing a list");
  char c = s_[pos_];
  if (c == ']') {
    ++pos_;
    leave();
    has = false;
    return true;
  }
  if (!first) {
    if (c != ',') return fail_peeked("expected `,` or `]`");
    ++pos_;
    skip_ws();
    if (pos_ >= s_.size()) return fail("EOF while parsing a value");
    // After a comma another element must follow, so "[1,]" fails here and not as a missing value.
    if (s_[pos_] == ']') return fail_peeked("trailing comma");
  }
  has = true;
  return true;
}

// For a caller that has already read as many elements as it wants: only the closing bracket is
// accepted. "[1,2,]" is reported as a trailing comma, while a further element counts as trailing
// characters.
bool Reader::end_array_exactly() {
  skip_ws();
  if (pos_ >= s_.size()) return fail("EOF while parsing a list");
  char c = s_[pos_];
  if (c == ']') {
    ++pos_;
    leave();
    return true;
  }
  if (c == ',') {
    ++pos_;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') return fail_peeked("trailing comma");
    return fail_peeked("trailing characters");
  }
  return fail_peeked("trailing characters");
}

// Works like next_element, but also parses the key. The caller must then call colon() and consume
// the value. The key may live in scratch_, so it has to be used or copied before the value is
// read.
bool Reader::next_key(bool& has, bool first, std::string_view& key) {
  skip_ws();
  if (pos_ >= s_.size()) return fail("EOF while parsing an object");
  char c = s_[pos_];
  if (c == '}') {
    ++pos_;
    leave();
    has = false;
    return true;
  }
  if (!first) {
    if (c != ',') return fail_peeked("expected `,` or `}`");
    ++pos_;
    skip_ws();
    if (pos_ >= s_.size()) return fail("EOF while parsing a value");
    c = s_[pos_];
    if (c == '}') return fail_peeked("trailing comma");
  }
  if (c != '"') return fail_peeked("key must be a string");
  has = true;
  return parse_string(key);
}

// Accepts only whitespace and the closing brace. Even a comma fails, so it suits a point where no
// further member is allowed.
bool Reader::end_object_exactly() {
  skip_ws();
  if (pos_ >= s_.size()) return fail("EOF while parsing an object");
  if (s_[pos_] != '}') return fail("expected value");
  ++pos_;
  leave();
  return true;
}

bool Reader::colon() {
  skip_ws();
  if (pos_ >= s_.size()) return fail("EOF while parsing an object");
  if (s_[pos_] != ':') return fail_peeked("expected `:`");
  ++pos_;
  return true;
}

bool Reader::skip_value() {
  // The earlier flag is put back on success and failure alike, so a skip leaves the mode as it
  // found it. Nested values recurse through skip_any and run under the one setting made here.
  const bool outer = skipping_;
  skipping_ = true;
  const bool ok = skip_any();
  skipping_ = outer;
  return ok;
}

bool Reader::skip_any() {
  Kind k;
  if (!peek(k)) return false;
  switch (k) {
    case Kind::Null:
      return literal("ull");
    case Kind::Bool:
      return literal(s_[pos_] == 't' ? "rue" : "alse");
    case Kind::Number: {
      Number n;
      // The number is converted in full and dropped, so one that is out of range fails even when
      // skipped.
      return read_number(n);
    }
    case Kind::String: {
      std::string_view v;
      return parse_string(v);
    }
    case Kind::Array: {
      if (!enter()) return false;
      bool has = false;
      for (bool first = true;; first = false) {
        if (!next_element(has, first)) return false;
        if (!has) return true;
        if (!skip_any()) return false;
      }
    }
    case Kind::Object: {
      if (!enter()) return false;
      bool has = false;
      std::string_view key;
      for (bool first = true;; first = false) {
        if (!next_key(has, first, key)) return false;
        if (!has) return true;
        if (!colon() || !skip_any()) return false;
      }
    }
  }
  return false;
}

// Containers are built in local variables and moved into out once closed, so a failure inside an
// array or object leaves out as it was.
bool Reader::read_value(Value& out) {
  Kind k;
  if (!peek(k)) return false;
  switch (k) {
    case Kind::Null:
      out = Value();
      return literal("ull");
    case Kind::Bool: {
      bool b;
      if (!read_bool(b)) return false;
      out = Value(b);
      return true;
    }
    case Kind::Number: {
      Number n;
      if (!read_number(n)) return false;
      out = Value(n);
      return true;
    }
    case Kind::String: {
      std::string_view v;
      if (!parse_string(v)) return false;
      out = Value(std::string(v));
      return true;
    }
    case Kind::Array: {
      if (!enter()) return false;
      Array items;
      bool has = false;
      for (bool first = true;; first = false) {
        if (!next_element(has, first)) return false;
        if (!has) break;
        items.emplace_back();
        if (!read_value(items.back())) return false;
      }
      out = Value(std::move(items));
      return true;
    }
    case Kind::Object: {
      if (!enter()) return false;
      Object members;
      bool has = false;
      std::string_view key;
      for (bool first = true;; first = false) {
        if (!next_key(has, first, key)) return false;
        if (!has) break;
        // Copied before the value is read, because a string with escapes inside that value would
        // overwrite the scratch_ the key may point into.
        std::string owned(key);
        Value v;
        if (!colon() || !read_value(v)) return false;
        // A repeated key replaces the earlier value: {"a":1,"a":2} yields 2 for "a".
        members.insert_or_assign(std::move(owned), std::move(v));
      }
      out = Value(std::move(members));
      return true;
    }
  }
  return false;
}

// Unlike read_value, this fills out in place, so after a failure it can hold a partly read
// container.
bool Reader::read_content(Content& out) {
  Kind k;
  if (!peek(k)) return false;
  switch (k) {
    case Kind::Null:
      out = Content::null();
      return literal("ull");
    case Kind::Bool: {
      bool b;
      if (!read_bool(b)) return false;
      out = Content::boolean(b);
      return true;
    }
    case Kind::Number: {
      Number n;
      if (!read_number(n)) return false;
      out = Content::num(n);
      return true;
    }
    case Kind::String: {
      std::string_view v;
      if (!parse_string(v)) return false;
      out = Content::string(std::string(v));
      return true;
    }
    case Kind::Array: {
      if (!enter()) return false;
      out = Content::array();
      bool has = false;
      for (bool first = true;; first = false) {
        if (!next_element(has, first)) return false;
        if (!has) return true;
        out.items.emplace_back();
        if (!read_content(out.items.back())) return false;
      }
    }
    case Kind::Object: {
      if (!enter()) return false;
      out = Content::object();
      bool has = false;
      std::string_view key;
      for (bool first = true;; first = false) {
        if (!next_key(has, first, key)) return false;
        if (!has) return true;
        // Members are appended without looking for an equal key, so duplicates and the order of
        // the text are both kept.
        out.members.emplace_back(std::string(key), Content());
        if (!colon() || !read_content(out.members.back().second)) return false;
      }
    }
  }
  return false;
}

// Call after the top-level value: only whitespace may remain, so "1 2" fails at the 2.
bool Reader::finish() {
  skip_ws();
  if (pos_ < s_.size()) return fail_peeked("trailing characters");
  return true;
}

// GCC 12 at -O2 reports the moved-from Value inside the Result as possibly
// uninitialised; it is not (the variant always holds one alternative).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
Result<Value> parse(std::string_view text) {
  Reader r(text);
  Value v;
  // finish() runs only if the value was read, and either failure leaves its message in the reader
  // for take_error().
  if (!r.read_value(v) || !r.finish()) return err(r.take_error());
  return v;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Choose this over parse when duplicate keys or member order matter to the caller.
Result<Content> parse_content(std::string_view text) {
  Reader r(text);
  Content c;
  if (!r.read_content(c) || !r.finish()) return err(r.take_error());
  return c;
}

}  // namespace pq::json
