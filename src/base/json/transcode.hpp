#pragma once
// A value's JSON text read as T and written as T's codec writes it, without
// the value in between: the bytes are those of reading the text into a T and
// writing that T (compact), in a fraction of the time and without an
// allocation per member.
//
// The text goes through the pull reader exactly as Codec<T>::read takes it
// (the same grammar, escapes, UTF-8 checks, depth limit, key recognition,
// unknown keys skipped). What is written is made from what was read: a
// string without escapes is copied as it stood (the writer would give those
// bytes back), any other string, number, UUID, time or enum is written from
// its decoded value by the writer's own functions, and a record's members
// are put in declaration order, an absent one written as its rule makes it.
//
// A text this does not carry over answers false: a failure of any kind (the
// failure's text is the decoder's business), the array form of a record, an
// enum as an object, a record with omission rules, flattened members, or a
// catch-all of undeclared members declared anywhere but last. A catch-all
// declared last keeps the undeclared members as the record does: each read
// whole, the last of a key given twice, written after the declared ones in
// key order as its value tree is. The caller then decodes and writes instead, which gives the same
// bytes or the failure text. Types with a codec of their own are decoded and
// written in place.
//
// A hook sees the decoded text of each string member of a record before it
// is written and may write another text instead:
//   bool rewrite(M C::*member, int level, std::string_view text, std::string& out)
// for M std::string or std::optional<std::string>; LEVEL counts the records
// around C (0 for the document's own record). It answers true when it wrote
// the member's value (a JSON string) itself.
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/time.hpp"
#include "core/uuid.hpp"
#include "json/codec.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pq::json {

// Leaves every string as it is.
struct NoRewrite {
  template <class C, class M>
  bool rewrite(M C::*, int, std::string_view, std::string&) {
    return false;
  }
};

// The buffers one transcode after another reuses: one per level of records,
// where a record's members wait for their declared order.
class Transcoder {
 public:
  // Records nested deeper than this are decoded and written instead.
  static constexpr int kLevels = 24;

  template <class T, class Hook = NoRewrite>
  bool transcode(std::string_view text, std::string& out, Hook&& hook = {});

 private:
  std::array<std::string, kLevels> levels_;
};

namespace detail {

template <class Hook>
struct TranscodeRun {
  Reader& r;
  std::string_view text;
  std::array<std::string, Transcoder::kLevels>& levels;
  Hook& hook;
  int level = 0;
};

inline void append_integer(std::string& out, auto v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Whether the 36 bytes at P are a UUID in its written form: lower-case hex
// digits with dashes at 8, 13, 18 and 23.
inline bool written_uuid(const char* p) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
#ifdef __SSE2__
  // Sixteen bytes at a time: a mask of the hex digits and one of the dashes.
  auto masks = [](const char* at, int& digits, int& dashes) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    auto below = [&](__m128i x, char first, int count) {
      return _mm_cmplt_epi8(_mm_xor_si128(_mm_sub_epi8(x, _mm_set1_epi8(first)), flip),
                            _mm_set1_epi8(static_cast<char>(0x80 + count)));
    };
    digits = _mm_movemask_epi8(_mm_or_si128(below(v, '0', 10), below(v, 'a', 6)));
    dashes = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
  };
  int digits = 0, dashes = 0;
  masks(p, digits, dashes);
  if (dashes != 0x2100 || digits != (0xFFFF ^ 0x2100)) return false;
  masks(p + 16, digits, dashes);
  if (dashes != 0x0084 || digits != (0xFFFF ^ 0x0084)) return false;
  return hex(p[32]) && hex(p[33]) && hex(p[34]) && hex(p[35]);
#else
  for (std::size_t i = 0; i < Uuid::kTextSize; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? p[i] != '-' : !hex(p[i])) return false;
  }
  return true;
#endif
}

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
struct is_record_desc : std::false_type {};
template <class C, class... Fs>
struct is_record_desc<RecordDesc<C, Fs...>> : std::true_type {};
template <class T>
struct is_enum_desc : std::false_type {};
template <class E, std::size_t N>
struct is_enum_desc<EnumDesc<E, N>> : std::true_type {};

// Whether T's codec is the one its descriptor makes (not a codec of its own).
template <class T>
constexpr bool declared_codec() {
  if constexpr (!Described<T>) {
    return false;
  } else {
    using Desc = std::decay_t<decltype(descriptor<T>)>;
    using Base = RecordCodec<Desc>;
    if constexpr (!std::is_base_of_v<Base, Codec<T>>) {
      return false;
    } else {
      return &Codec<T>::template read<TextSource> == &Base::template read<TextSource> &&
             &Codec<T>::write == &Base::write;
    }
  }
}

template <class T, class Run>
bool carry(Run& run, std::string& out);

// The next string, written as the writer writes its decoded text unless
// REWRITE(decoded) wrote another.
template <class Run, class Rewrite>
bool carry_text(Run& run, std::string& out, Rewrite&& rewrite) {
  Kind k;
  if (!run.r.peek(k) || k != Kind::String) return false;
  const std::size_t start = run.r.offset();
  std::string_view decoded;
  if (!run.r.read_peeked_string(decoded)) return false;
  const std::size_t end = run.r.offset();
  if (rewrite(decoded)) return true;
  // Without an escape the quoted bytes are what the writer gives back: they
  // hold no quote, backslash or control character.
  if (decoded.data() == run.text.data() + start + 1 && decoded.size() == end - start - 2) {
    out.append(run.text.data() + start, end - start);
  } else {
    append_quoted(out, decoded);
  }
  return true;
}

// One record member's value; strings pass by the hook.
template <class C, class M, class Run>
bool carry_member(Run& run, M C::*member, std::string& out) {
  if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>) {
    if constexpr (std::is_same_v<M, std::optional<std::string>>) {
      Kind k;
      if (!run.r.peek(k)) return false;
      if (k == Kind::Null) {
        out += "null";
        return run.r.read_null();
      }
    }
    // The level of C: the member's own level is one deeper.
    const int level = run.level - 1;
    return carry_text(run, out,
                      [&](std::string_view decoded) { return run.hook.rewrite(member, level, decoded, out); });
  } else {
    return carry<M>(run, out);
  }
}

// Whether a record's special members are one catch-all of the
// undeclared members (an `extra` Object), declared last: its writer puts
// them after every declared member, so they can follow the carried ones.
template <class C, class... Fs>
constexpr bool keeps_rest_last() {
  constexpr std::size_t kFields = sizeof...(Fs);
  constexpr std::size_t kSpecials = (std::size_t{is_special_field<Fs>::value} + ... + 0);
  if constexpr (kSpecials != 1) {
    return false;
  } else {
    using Last = field_type_at<kFields - 1, FieldList<Fs...>>;
    if constexpr (!is_special_field<Last>::value || !std::is_same_v<typename Last::Member, Object>) {
      return false;
    } else {
      return field_at<kFields - 1>(descriptor<C>.fields).role == FieldRole::Extra;
    }
  }
}

// The undeclared members a record keeps, as its writer puts them: in key
// order after the declared ones, each value as its tree is written.
inline void append_rest(std::string& out, const Object& rest) {
  if (rest.empty()) return;
  std::string value;
  for (const auto& [key, v] : rest) {
    out += ',';
    append_quoted(out, key);
    out += ':';
    value.clear();
    {
      Writer w(value);
      w.value(v);
    }
    out += value;
  }
}

// A string, optional string or whole number member whose key piece (PIECE,
// taken at PIECE_AT) was just taken, without a hook: where the value's text
// is what the writer gives back (a string without escapes, null, a plain
// whole number in range), the piece and the value are copied in one step
// as they stand. 1 when written, -1 when the value is not carried, 0 when
// the member is left to carry_member (nothing taken).
template <class M, class Run>
int carry_scalar_after(Run& run, std::string& out, std::size_t piece_at, const char* piece, std::size_t piece_size) {
  Reader& r = run.r;
  if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::optional<std::string>>) {
    Kind k;
    if (!r.peek(k)) return -1;
    if constexpr (std::is_same_v<M, std::optional<std::string>>) {
      if (k == Kind::Null) {
        if (!r.read_null()) return -1;
        out.append(run.text.data() + piece_at, r.offset() - piece_at);
        return 1;
      }
    }
    if (k != Kind::String) return -1;
    const std::size_t start = r.offset();
    std::string_view decoded;
    if (!r.read_peeked_string(decoded)) return -1;
    const std::size_t end = r.offset();
    if (decoded.data() == run.text.data() + start + 1 && decoded.size() == end - start - 2) {
      out.append(run.text.data() + piece_at, end - piece_at);
    } else {
      out.append(piece, piece_size);
      append_quoted(out, decoded);
    }
    return 1;
  } else if constexpr (std::is_integral_v<M> && !std::is_same_v<M, bool> && !std::is_same_v<M, char> &&
                       sizeof(M) <= 8) {
    Kind k;
    if (!r.peek(k) || k != Kind::Number) return -1;
    std::uint64_t plain = 0;
    if (!r.take_plain_whole(static_cast<std::uint64_t>(std::numeric_limits<M>::max()), plain)) return 0;
    out.append(run.text.data() + piece_at, r.offset() - piece_at);
    return 1;
  } else {
    (void)r;
    (void)out;
    (void)piece_at;
    (void)piece;
    (void)piece_size;
    return 0;
  }
}

// Member I of a record read while the text holds the declared members in
// declared order as the record's writer puts them (each key with its
// separator and colon in one comparison): carried straight into OUT after
// the same piece. 1 when carried, 0 when the text holds something else here
// (nothing taken), -1 when the member's value is not carried.
template <std::size_t I, class C, class... Fs, class Run>
int carry_next_in_order(Run& run, std::string& out, const RecordDesc<C, Fs...>& desc) {
  using F = field_type_at<I, FieldList<Fs...>>;
  if constexpr (is_special_field<F>::value) {
    return 0;
  } else {
    using Pieces = KeyPieces<C>;
    constexpr std::size_t kSize = Pieces::template kReadSize<I>;
    if constexpr (kSize <= 1) {
      return 0;
    } else {
      const std::size_t piece_at = run.r.offset();
      if (!run.r.template take_exact<kSize>(Pieces::template kReadText<I>)) return 0;
      if constexpr (I == 0) out += '{';
      using M = typename F::Member;
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(run.hook)>, NoRewrite>) {
        const int carried = carry_scalar_after<M>(run, out, piece_at, Pieces::template kReadText<I>, kSize);
        if (carried != 0) return carried;
      }
      out.append(Pieces::template kReadText<I>, kSize);
      ++run.level;
      const bool ok = carry_member(run, field_at<I>(desc.fields).member, out);
      --run.level;
      return ok ? 1 : -1;
    }
  }
}
// The members from the first while they stand so; DONE counts them. False
// once a member's value is not carried.
template <class C, class... Fs, class Run, std::size_t... I>
bool carry_in_order(Run& run, std::string& out, const RecordDesc<C, Fs...>& desc, std::size_t& done,
                    std::index_sequence<I...>) {
  int state = 1;
  (void)((state = carry_next_in_order<I>(run, out, desc), state == 1 ? (++done, true) : false) && ...);
  return state >= 0;
}

template <class C, class... Fs, class Run>
bool carry_record(Run& run, std::string& out, const RecordDesc<C, Fs...>& desc) {
  using RC = RecordCodec<RecordDesc<C, Fs...>>;
  constexpr std::size_t kFields = sizeof...(Fs);
  constexpr bool kKeepsRest = keeps_rest_last<C, Fs...>();
  if constexpr ((is_special_field<Fs>::value || ...) && !kKeepsRest) {
    return false;
  } else {
    bool plain = true;
    apply_fields(
        [&](const auto&... f) {
          (
              [&](const auto& field) {
                if constexpr (!is_special_field<std::decay_t<decltype(field)>>::value)
                  plain = plain && field.omit_rule == Omit::Never;
              }(f),
              ...);
        },
        desc.fields);
    if (!plain) return false;
    Kind k;
    if (!run.r.peek(k) || k != Kind::Object) return false;
    if (run.level >= Transcoder::kLevels) return false;
    std::string& held = run.levels[static_cast<std::size_t>(run.level)];
    held.clear();
    std::array<std::uint32_t, kFields + 1> begin{};
    std::array<std::uint32_t, kFields + 1> end{};
    std::array<bool, kFields + 1> seen{};
    if (!run.r.begin_object()) return false;
    Object rest;
    bool has = false;
    std::string_view key;
    std::size_t hint = 0;
    static constexpr std::array<std::size_t, kFields + 1> kNextByBytes = RC::next_by_bytes();
    std::size_t byte_hint = kNextByBytes[kFields];
    bool declared_first = false;
    // The members the text holds in declared order go straight into OUT.
    std::size_t done = 0;
    if (!carry_in_order(run, out, desc, done, std::index_sequence_for<Fs...>{})) return false;
    for (std::size_t at = 0; at < done; ++at) seen[at] = true;
    if (done > 0) {
      hint = done;
      byte_hint = kNextByBytes[done - 1];
      declared_first = true;
    }
    // The declared keys, for the guesses of the next key below.
    static constexpr auto kKeyNames = [] {
      std::array<std::string_view, kFields + 1> keys{};
      std::size_t at = 0;
      apply_fields(
          [&](const auto&... f) {
            (
                [&](const auto& field) {
                  if constexpr (!is_special_field<std::decay_t<decltype(field)>>::value) keys[at] = field.key;
                  ++at;
                }(f),
                ...);
          },
          descriptor<C>.fields);
      // A key the text must escape is never guessed.
      for (auto& key : keys)
        for (const char c : key)
          if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80)
            key = {};
      return keys;
    }();
    for (bool first = done == 0;; first = false) {
      std::size_t index;
      bool colon = false;
      // The key after the last in byte order (a text written from a value
      // tree, as the cache's are) or in declared order (one the record's own
      // writer wrote, as the backend's answers are): the order the last key
      // followed is tried first.
      const std::size_t guesses[2] = {declared_first ? hint : byte_hint, declared_first ? byte_hint : hint};
      index = kFields;
      for (int g = 0; g < 2 && index == kFields; ++g) {
        const std::size_t guess = guesses[g];
        if (guess < kFields && (g == 0 || guess != guesses[0]) && !kKeyNames[guess].empty() &&
            run.r.next_member_is(first, kKeyNames[guess])) {
          index = guess;
          declared_first = guess == hint;
        }
      }
      if (index < kFields) {
        colon = true;
      } else {
        if (!run.r.next_key(has, first, key)) return false;
        if (!has) break;
        index = RC::recognise(key, hint, byte_hint);
      }
      hint = index + 1;
      if (index < kFields) byte_hint = kNextByBytes[index];
      if (index == kFields) {
        if constexpr (kKeepsRest) {
          // Kept as the record keeps it: read whole, a key given twice
          // holding its last value. (The key's text may not outlive the
          // reader's next step.)
          std::string owned(key);
          Value v;
          if (!run.r.colon() || !run.r.read_value(v)) return false;
          rest.insert_or_assign(std::move(owned), std::move(v));
          continue;
        }
        if (!run.r.colon() || !run.r.skip_value()) return false;
        continue;
      }
      if (seen[index] || (!colon && !run.r.colon())) return false;
      seen[index] = true;
      begin[index] = static_cast<std::uint32_t>(held.size());
      ++run.level;
      const bool ok = visit_at(
          desc.fields, index,
          [&](const auto& f) {
            if constexpr (is_special_field<std::decay_t<decltype(f)>>::value) {
              return false;
            } else {
              return carry_member(run, f.member, held);
            }
          },
          std::index_sequence_for<Fs...>{});
      --run.level;
      if (!ok) return false;
      end[index] = static_cast<std::uint32_t>(held.size());
    }
    // The members in declared order; an absent one as its rule makes it.
    // Each key goes with its separator in one piece, as the writer puts it.
    static const std::array<std::string, kFields> kKeys = [&] {
      std::array<std::string, kFields> keys;
      std::size_t at = 0;
      apply_fields(
          [&](const auto&... f) {
            (
                [&](const auto& field) {
                  if constexpr (!is_special_field<std::decay_t<decltype(field)>>::value) {
                    keys[at] = at == 0 ? "{" : ",";
                    append_quoted(keys[at], field.key);
                    keys[at] += ':';
                  }
                  ++at;
                }(f),
                ...);
          },
          desc.fields);
      return keys;
    }();
    // The catch-all is never seen; the others are declared before it. The
    // first DONE members are in OUT already, in their order.
    constexpr std::size_t kDeclaredFields = kKeepsRest ? kFields - 1 : kFields;
    bool all_seen = true;
    for (std::size_t at = done; at < kDeclaredFields; ++at) all_seen = all_seen && seen[at];
    if (kDeclaredFields > 0 && all_seen) {
      // Every member there (as the cache writes its texts): the record's
      // size is known, and its pieces go in without a check each.
      std::size_t size = 1;
      for (std::size_t at = done; at < kDeclaredFields; ++at) size += kKeys[at].size() + (end[at] - begin[at]);
      const std::size_t start = out.size();
      out.resize(start + size);
      char* p = out.data() + start;
      for (std::size_t at = done; at < kDeclaredFields; ++at) {
        std::memcpy(p, kKeys[at].data(), kKeys[at].size());
        p += kKeys[at].size();
        std::memcpy(p, held.data() + begin[at], end[at] - begin[at]);
        p += end[at] - begin[at];
      }
      if (rest.empty()) {
        *p = '}';
        return true;
      }
      out.pop_back();
      append_rest(out, rest);
      out += '}';
      return true;
    }
    std::size_t i = 0;
    bool ok = true;
    apply_fields(
        [&](const auto&... f) {
          (
              [&](const auto& field) {
                if constexpr (is_special_field<std::decay_t<decltype(field)>>::value) {
                  return;
                } else {
                  if (!ok) return;
                  const std::size_t at = i++;
                  if (at < done) return;
                  out += kKeys[at];
                  if (seen[at]) {
                    out.append(held, begin[at], end[at] - begin[at]);
                    return;
                  }
                  switch (field.absence) {
                    case Absence::Required:
                      ok = false;
                      return;
                    case Absence::Optional:
                      out += "null";
                      return;
                    case Absence::Defaulted: {
                      Writer w(out);
                      Codec<typename std::decay_t<decltype(field)>::Member>::write(w, field.default_value());
                      if (w.failed()) ok = false;
                      return;
                    }
                  }
                }
              }(f),
              ...);
        },
        desc.fields);
    if constexpr (kDeclaredFields == 0) out += '{';
    if (!ok) return false;
    if constexpr (kKeepsRest) {
      if constexpr (kDeclaredFields == 0) {
        // No declared member before the first kept one: no separator.
        std::string kept;
        append_rest(kept, rest);
        if (!kept.empty()) out.append(kept, 1, std::string::npos);
      } else {
        append_rest(out, rest);
      }
    }
    out += '}';
    return true;
  }
}

template <class T, class Run>
bool carry(Run& run, std::string& out) {
  Reader& r = run.r;
  if constexpr (std::is_same_v<T, std::string>) {
    return carry_text(run, out, [](std::string_view) { return false; });
  } else if constexpr (std::is_same_v<T, bool>) {
    Kind k;
    bool b = false;
    if (!r.peek(k) || k != Kind::Bool || !r.read_bool(b)) return false;
    out += b ? "true" : "false";
    return true;
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, char> && sizeof(T) <= 8) {
    Kind k;
    if (!r.peek(k) || k != Kind::Number) return false;
    // A plain whole number in range is written as its own digits.
    const std::size_t start = r.offset();
    std::uint64_t plain = 0;
    if (r.take_plain_whole(static_cast<std::uint64_t>(std::numeric_limits<T>::max()), plain)) {
      out.append(run.text.data() + start, r.offset() - start);
      return true;
    }
    Number n;
    if (!r.read_number(n)) return false;
    if (n.type == Number::Type::F64) return false;
    if (n.type == Number::Type::U64) {
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
      if constexpr (std::is_signed_v<T>) {
        append_integer(out, static_cast<std::int64_t>(static_cast<T>(n.u)));
      } else {
        append_integer(out, static_cast<std::uint64_t>(static_cast<T>(n.u)));
      }
      return true;
    }
    if constexpr (std::is_signed_v<T>) {
      if (n.i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return false;
      append_integer(out, static_cast<std::int64_t>(static_cast<T>(n.i)));
      return true;
    } else {
      return false;
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    Kind k;
    Number n;
    if (!r.peek(k) || k != Kind::Number || !r.read_number(n)) return false;
    const T v = static_cast<T>(n.as_f64());
    if constexpr (std::is_same_v<T, float>) {
      append_f32(out, v);
    } else {
      append_f64(out, static_cast<double>(v));
    }
    return true;
  } else if constexpr (std::is_same_v<T, Uuid>) {
    Kind k;
    std::string_view s;
    if (!r.peek(k) || k != Kind::String) return false;
    const std::size_t start = r.offset();
    if (!r.read_peeked_string(s)) return false;
    // The written form itself (lower-case hex, dashes in their places) is
    // copied; any other the parser takes is parsed and written.
    bool written_form = s.size() == Uuid::kTextSize && s.data() == run.text.data() + start + 1;
    if (written_form) written_form = written_uuid(s.data());
    if (written_form) {
      out.append(run.text.data() + start, Uuid::kTextSize + 2);
      return true;
    }
    auto id = parse_uuid(s);
    if (!id.ok()) return false;
    char text[Uuid::kTextSize];
    id->write_text(text);
    append_quoted(out, std::string_view(text, sizeof text));
    return true;
  } else if constexpr (std::is_same_v<T, UtcTime>) {
    Kind k;
    std::string_view s;
    if (!r.peek(k) || k != Kind::String || !r.read_peeked_string(s)) return false;
    auto t = parse_rfc3339(s);
    if (!t.ok()) return false;
    append_quoted(out, format_rfc3339(*t));
    return true;
  } else if constexpr (is_optional<T>::value) {
    Kind k;
    if (!r.peek(k)) return false;
    if (k == Kind::Null) {
      out += "null";
      return r.read_null();
    }
    return carry<typename T::value_type>(run, out);
  } else if constexpr (is_vector<T>::value) {
    Kind k;
    if (!r.peek(k) || k != Kind::Array || !r.begin_array()) return false;
    out += '[';
    bool has = false;
    for (bool first = true;; first = false) {
      if (!r.next_element(has, first)) return false;
      if (!has) break;
      if (!first) out += ',';
      if (!carry<typename T::value_type>(run, out)) return false;
    }
    out += ']';
    return true;
  } else if constexpr (declared_codec<T>() && is_record_desc<std::decay_t<decltype(descriptor<T>)>>::value) {
    return carry_record(run, out, descriptor<T>);
  } else if constexpr (declared_codec<T>() && is_enum_desc<std::decay_t<decltype(descriptor<T>)>>::value) {
    Kind k;
    std::string_view s;
    if (!r.peek(k) || k != Kind::String || !r.read_peeked_string(s)) return false;
    T v{};
    if (!Codec<T>::match(s, v)) return false;
    append_quoted(out, Codec<T>::wire_name(v));
    return true;
  } else {
    // A codec of its own: decoded and written.
    TextSource src(r);
    T v{};
    if (!Codec<T>::read(src, v)) return false;
    Writer w(out);
    Codec<T>::write(w, v);
    return !w.failed();
  }
}

}  // namespace detail

template <class T, class Hook>
bool Transcoder::transcode(std::string_view text, std::string& out, Hook&& hook) {
  const std::size_t size = out.size();
  Reader r(text);
  detail::TranscodeRun<std::remove_reference_t<Hook>> run{r, text, levels_, hook};
  if (detail::carry<T>(run, out) && r.finish()) return true;
  out.resize(size);
  return false;
}

}  // namespace pq::json
