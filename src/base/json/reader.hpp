#pragma once
// Pull reader over JSON text.
//
// The reader walks the text once, token by token. Every failure is one text
// ending in " at line {} column {}" (lines from 1, the column counting bytes
// within the line up to the last byte the reader looked at). Containers may
// nest 127 levels; opening the 128th fails with "recursion limit exceeded".
// Strings must be valid UTF-8; escapes are resolved, surrogate pairs joined and
// lone surrogates refused.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "json/value.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// The reader's hottest steps are forced inline where the build optimises;
// an unoptimised build calls its one copy instead of repeating the step in
// every field's reader.
#if defined(__OPTIMIZE__)
#define PQ_JSON_HOT [[gnu::always_inline]]
#else
#define PQ_JSON_HOT
#endif

namespace pq::json {

inline constexpr int kMaxDepth = 128;

namespace detail {
// The kind of value each byte starts, or kNoValue.
inline constexpr std::uint8_t kNoValue = 0xFF;
constexpr std::array<std::uint8_t, 256> value_starts() {
  std::array<std::uint8_t, 256> t{};
  t.fill(kNoValue);
  t['n'] = static_cast<std::uint8_t>(Kind::Null);
  t['t'] = t['f'] = static_cast<std::uint8_t>(Kind::Bool);
  t['"'] = static_cast<std::uint8_t>(Kind::String);
  t['['] = static_cast<std::uint8_t>(Kind::Array);
  t['{'] = static_cast<std::uint8_t>(Kind::Object);
  t['-'] = static_cast<std::uint8_t>(Kind::Number);
  for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] = static_cast<std::uint8_t>(Kind::Number);
  return t;
}
inline constexpr std::array<std::uint8_t, 256> kValueStarts = value_starts();
}  // namespace detail

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::string take_error() { return std::move(error_); }

  // Failures. Each sets the error once (the first one stays) and returns false.
  // fail: position after the last consumed byte. fail_peeked: position at the
  // byte that was looked at but not consumed. fail_plain: no position.
  bool fail(std::string_view msg) { return fail_at(msg, pos_); }
  bool fail_peeked(std::string_view msg) { return fail_at(msg, pos_ < s_.size() ? pos_ + 1 : pos_); }
  bool fail_plain(std::string msg);
  // " at line {} column {}" for the given byte offset.
  std::string position_suffix(std::size_t offset) const;

  // Skips white space and names the kind of the next value without consuming
  // it. Fails at the end of the text or on a byte that starts no value.
  // (Inline: it runs before every value read.)
  PQ_JSON_HOT bool peek(Kind& kind) {
    // A value is mostly peeked again by the read that follows its peek:
    // the place and kind of the last one peeked answer that at once.
    if (pos_ == peeked_at_) {
      kind = peeked_kind_;
      return true;
    }
    // Mostly the value starts right here (the text is compact).
    if (pos_ < s_.size()) {
      const std::uint8_t starts = kStarts[static_cast<unsigned char>(s_[pos_])];
      if (starts != kNoValue) {
        kind = static_cast<Kind>(starts);
        peeked_at_ = pos_;
        peeked_kind_ = kind;
        return true;
      }
    }
    return peek_slow(kind);
  }
  bool read_null();
  bool read_bool(bool& out);
  bool read_number(Number& out);
  // Right after peek named a number: whether it is a whole number without
  // sign, fraction or exponent, of at most 19 digits (none of them a
  // leading zero) and at most MAX: then it is read into OUT and consumed;
  // else nothing is, and read_number gives its value or its failure. (Inline:
  // counts and sizes are such, and read_number's checks cost more than the
  // digits.)
  PQ_JSON_HOT bool take_plain_whole(std::uint64_t max, std::uint64_t& out) {
    const char* const first = s_.data() + pos_;
    const std::size_t left = s_.size() - pos_;
    const std::size_t limit = left < 19 ? left : 19;
    std::uint64_t v = 0;
    std::size_t n = 0;
    for (; n < limit; ++n) {
      const unsigned d = static_cast<unsigned char>(first[n]) - unsigned{'0'};
      if (d > 9) break;
      v = v * 10 + d;
    }
    if (n == 0 || (n > 1 && first[0] == '0') || v > max) return false;
    if (n < left) {
      const char c = first[n];
      if ((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E') return false;
    }
    out = v;
    pos_ += n;
    return true;
  }
  // The text of the next string: a view into the input when it holds no
  // escape, else into a scratch buffer valid until the next string is read.
  bool read_string(std::string_view& out);
  // read_string right after peek named a string (a short plain one viewed
  // in place without a call).
  PQ_JSON_HOT bool read_peeked_string(std::string_view& out) {
    return take_short_plain_string(out) || parse_string(out);
  }
  // Right after peek named a string: whether it is a UUID in the hyphenated
  // form, quoted with nothing else inside (so no escape): then it is read
  // into OUT and consumed; else nothing is, OUT untouched.
  bool take_hyphenated_uuid(Uuid& out) {
    constexpr std::size_t kQuoted = Uuid::kTextSize + 2;
    if (s_.size() - pos_ < kQuoted || s_[pos_ + kQuoted - 1] != '"' || !read_hyphenated_uuid(s_.data() + pos_ + 1, out))
      return false;
    pos_ += kQuoted;
    return true;
  }

  // Arrays: begin_array consumes "["; next_element says whether another
  // element follows (pass first = true for the first call).
  bool begin_array();
  bool next_element(bool& has, bool first);
  // Closes an array whose expected elements were all read: "]" ends it, more
  // elements fail with "trailing characters" ("trailing comma" for ",]").
  bool end_array_exactly();

  // Objects: begin_object consumes "{"; next_key reads the next key (not the
  // colon), colon() then consumes ":".
  bool begin_object();
  bool next_key(bool& has, bool first, std::string_view& key);
  // Whether the next key is KEY standing plainly with its colon right after
  // it ("KEY":, no escape), which KEY's bytes must allow (no quote,
  // backslash, control or non-ASCII byte): then both are consumed as
  // next_key and colon would; else nothing is.
  bool next_member_is(bool first, std::string_view key) {
    std::size_t p = pos_;
    auto skip = [&] {
      while (p < s_.size() && (s_[p] == ' ' || s_[p] == '\n' || s_[p] == '\t' || s_[p] == '\r')) ++p;
    };
    skip();
    if (!first) {
      if (p >= s_.size() || s_[p] != ',') return false;
      ++p;
      skip();
    }
    if (s_.size() - p < key.size() + 3 || s_[p] != '"' || s_[p + 1 + key.size()] != '"' ||
        s_[p + 2 + key.size()] != ':')
      return false;
    // Keys are short: eight bytes at a time, then byte by byte, beats a call.
    const char* at = s_.data() + p + 1;
    std::size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, at + i, 8);
      std::memcpy(&b, key.data() + i, 8);
      if (a != b) return false;
    }
    for (; i < key.size(); ++i)
      if (at[i] != key[i]) return false;
    pos_ = p + key.size() + 3;
    return true;
  }
  // Whether the text holds PIECE right where the reader stands (no white
  // space first): then it is consumed. A record's reader takes its declared
  // keys with their separator and colon so (,"KEY": or "KEY":), in one
  // comparison of a length known when it is compiled.
  template <std::size_t N>
  PQ_JSON_HOT bool take_exact(const char* piece) {
    if (s_.size() - pos_ < N) return false;
    const char* at = s_.data() + pos_;
    // Eight bytes at a time, the last word overlapping the one before.
    if constexpr (N >= 8) {
      std::uint64_t diff = 0;
      std::size_t i = 0;
      for (; i + 8 <= N; i += 8) diff |= word(at + i) ^ word(piece + i);
      if constexpr (N % 8 != 0) diff |= word(at + N - 8) ^ word(piece + N - 8);
      if (diff != 0) return false;
    } else {
      for (std::size_t i = 0; i < N; ++i)
        if (at[i] != piece[i]) return false;
    }
    pos_ += N;
    return true;
  }
  bool colon();
  // Closes an object that must end here: "}" ends it, anything else fails
  // with "expected value" where the reader stopped.
  bool end_object_exactly();

  // Reads any value whole: dropping it, as a Value, or as buffered Content.
  // A dropped value is checked by the grammar only: an escape such as a lone
  // surrogate, which no text could hold, is well-formed JSON there.
  bool skip_value();
  bool read_value(Value& out);
  bool read_content(Content& out);

  // Only white space may follow the document.
  bool finish();

  // Where the reader stands, to read the same text again from there. A
  // rewind forgets the failure met since.
  struct Mark {
    std::size_t pos = 0;
    std::size_t peeked_at = 0;
    Kind peeked_kind = Kind::Null;
    int depth = 0;
  };
  Mark mark() const { return {pos_, peeked_at_, peeked_kind_, depth_}; }
  void rewind(const Mark& mark) {
    pos_ = mark.pos;
    peeked_at_ = mark.peeked_at;
    peeked_kind_ = mark.peeked_kind;
    depth_ = mark.depth;
    error_.clear();
  }

  // Containers open around the reader's position.
  int depth() const { return depth_; }
  std::size_t offset() const { return pos_; }
  std::size_t size() const { return s_.size(); }

 private:
  // Right after peek named a string: whether it ends within the 64 bytes
  // after its opening quote with nothing before its closing one to resolve
  // or check (no backslash, control or non-ASCII byte): then OUT views its
  // text in place and it is consumed; else nothing is. (Inline: most strings
  // of a record are such, and the full reading is a call.)
  PQ_JSON_HOT bool take_short_plain_string(std::string_view& out) {
#ifdef __SSE2__
    const std::size_t left = s_.size() - pos_;
    if (left < 17) return false;
    const char* const text = s_.data() + pos_ + 1;
    // Sixteen bytes at a time, each block within the text.
    const std::size_t blocks = (left - 1) / 16 < kShortBlocks ? (left - 1) / 16 : kShortBlocks;
    const __m128i last_control = _mm_set1_epi8(0x1F);
    for (std::size_t b = 0; b < blocks; ++b) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * b));
      const unsigned quote = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))));
      const unsigned other = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))) |
          _mm_movemask_epi8(v));
      if (quote == 0) {
        if (other != 0) return false;
        continue;
      }
      // The bytes up to the first quote, that quote included, must hold no
      // other stop: (quote - 1) & ~quote marks those before it.
      if ((other & (quote - 1) & ~quote) != 0) return false;
      const std::size_t len = 16 * b + static_cast<std::size_t>(std::countr_zero(quote));
      out = std::string_view(text, len);
      pos_ += len + 2;
      return true;
    }
    return false;
#else
    (void)out;
    return false;
#endif
  }
  // The blocks of sixteen bytes take_short_plain_string looks at.
  static constexpr std::size_t kShortBlocks = 4;
  bool fail_at(std::string_view msg, std::size_t offset);
  // peek past white space, or failing.
  bool peek_slow(Kind& kind);
  static constexpr std::uint8_t kNoValue = detail::kNoValue;
  static constexpr const std::array<std::uint8_t, 256>& kStarts = detail::kValueStarts;
  static std::uint64_t word(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  void skip_ws() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++pos_;
    }
  }
  bool literal(std::string_view rest);
  // Whether the four bytes at P (within the text) are WORD's.
  bool four_at(std::size_t p, const char* word) const;
  bool parse_string(std::string_view& out);
  bool parse_escape(std::string& buf);
  bool skip_any();
  bool enter();
  void leave() { --depth_; }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t peeked_at_ = static_cast<std::size_t>(-1);  // no value peeked yet
  Kind peeked_kind_ = Kind::Null;
  int depth_ = 0;
  std::string scratch_;
  std::string error_;
  bool skipping_ = false;  // inside skip_value: escapes are not resolved
};

// Whole documents: one value, then only white space.
Result<Value> parse(std::string_view text);
Result<Content> parse_content(std::string_view text);

}  // namespace pq::json
