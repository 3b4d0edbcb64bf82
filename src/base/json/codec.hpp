#pragma once
// Record codecs: declare a record once, get its readers and writers.
//
// A record is a plain struct plus one descriptor, returned by a constexpr
// function `json_describe(pq::json::Of<T>)` declared next to the struct (it is
// found by argument-dependent lookup):
//
//   namespace pq::library {
//   struct RankedCandidate {
//     std::string candidate_id;
//     std::optional<std::string> root_option_id;
//   };
//   constexpr auto json_describe(json::Of<RankedCandidate>) {
//     using R = RankedCandidate;
//     return json::record<R>("RankedCandidate",
//         json::required("candidate_id", &R::candidate_id).doc("The candidate's id."),
//         json::defaulted("root_option_id", &R::root_option_id));
//   }
//
//   enum class StorageType { Ssd, Hdd };
//   constexpr auto json_describe(json::Of<StorageType>) {
//     return json::unit_enum<StorageType>("StorageType",
//         {{StorageType::Ssd, "SSD"}, {StorageType::Hdd, "HDD"}});
//   }
//   }  // namespace pq::library
//
//   auto r = pq::json::from_text<RankedCandidate>(text);   // Result<RankedCandidate>
//   std::string body = pq::json::to_text(r.value());      // compact text
//   pq::json::Value v = pq::json::build_value(r.value()); // keys in byte order
//
// Field rules: `required` (missing key fails), `optional` (std::optional
// member; missing or null is absent), `defaulted` (missing takes the default:
// the type's own, or the one a third argument returns). Chain `.doc(text)`,
// `.omit_if_absent()`, `.omit_if_empty()`, `.omit_if_false()`, `.alias(key)`,
// `.optional_in_catalogue()` on any field. The catalogue's optional flag (the
// key may be absent) is set for `defaulted` fields and for those chained with
// `.optional_in_catalogue()`; an `optional` field without it is only nullable. `flatten(&R::m)` hands every undeclared
// key to a record or tagged enum member; `extra(&R::m)` keeps them in a json::Object. Enums with data: `tagged<T>(name,
// tag_key, &T::value, {wire names...})` and `untagged<T>(name, &T::value)` over a std::variant member whose
// alternatives are records (declare those with `variant_record`). Structs
// nested in the enum's own struct cannot use default member initialisers in
// its first alternative (the variant must be default-constructible there).
//
// From one descriptor come: the key recogniser, readers from JSON text, from
// a Value and from a buffered Content (object and array forms, with the exact
// failure texts), the compact and pretty writers, the Value builder, and
// `field_infos<T>()` for the type catalogue.
//
// Other types: std::string, bool, 8- to 64-bit integers, float, double,
// std::optional, std::vector, std::map<std::string, X>, Value, Uuid and
// UtcTime. A type with an irregular form specialises `Codec<T>` itself.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "json/reader.hpp"
#include "json/source.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace pq::json {

template <class T>
struct Of {};

// Where a descriptor entry was declared (file and line of the call).
struct SourceLocation {
  const char* file = "";
  unsigned line = 0;
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    return SourceLocation{file, line};
  }
  constexpr const char* file_name() const { return file; }
};

template <class T>
struct Codec;  // specialised below for every supported type

// ---------------------------------------------------------------------------
// Descriptors

enum class Absence { Required, Optional, Defaulted };
enum class Omit { Never, IfAbsent, IfEmpty, IfFalse };
enum class FieldRole { Plain, Flatten, Extra };

struct TypeDefault {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class C, class M, class D = TypeDefault>
struct Field {
  using Class = C;
  using Member = M;
  static constexpr FieldRole role = FieldRole::Plain;

  std::string_view key;
  M C::*member;
  Absence absence;
  D make_default{};
  std::string_view doc_text{};
  SourceLocation where{};
  Omit omit_rule = Omit::Never;
  std::string_view alias_key{};
  // The catalogue marks the key as one that may be absent (its optional
  // flag), as it does for every defaulted field.
  bool listed_optional = false;

  constexpr Field doc(std::string_view text) const {
    Field f = *this;
    f.doc_text = text;
    return f;
  }
  constexpr Field omit_if_absent() const {
    Field f = *this;
    f.omit_rule = Omit::IfAbsent;
    return f;
  }
  constexpr Field omit_if_empty() const {
    Field f = *this;
    f.omit_rule = Omit::IfEmpty;
    return f;
  }
  constexpr Field omit_if_false() const {
    Field f = *this;
    f.omit_rule = Omit::IfFalse;
    return f;
  }
  // For an `optional` field whose key the catalogue lists as one that may be
  // absent: the reading does not change (null or missing is none, and the
  // array form still needs its place).
  constexpr Field optional_in_catalogue() const {
    Field f = *this;
    f.listed_optional = true;
    return f;
  }
  constexpr Field alias(std::string_view other_key) const {
    Field f = *this;
    f.alias_key = other_key;
    return f;
  }
  M default_value() const {
    if constexpr (std::is_same_v<D, TypeDefault>) {
      return M{};
    } else {
      return M(make_default());
    }
  }
};

template <class C, class M>
constexpr Field<C, M> required(std::string_view key, M C::*member, SourceLocation where = SourceLocation::current()) {
  return Field<C, M>{key, member, Absence::Required, {}, {}, where};
}

template <class C, class M>
constexpr Field<C, M> optional(std::string_view key, M C::*member, SourceLocation where = SourceLocation::current()) {
  static_assert(is_optional<M>::value, "an optional field holds a std::optional");
  return Field<C, M>{key, member, Absence::Optional, {}, {}, where};
}

template <class C, class M>
constexpr Field<C, M> defaulted(std::string_view key, M C::*member, SourceLocation where = SourceLocation::current()) {
  return Field<C, M>{key, member, Absence::Defaulted, {}, {}, where};
}

template <class C, class M, class D>
requires std::is_invocable_v<D>
constexpr Field<C, M, D> defaulted(std::string_view key, M C::*member, D make_default,
                                   SourceLocation where = SourceLocation::current()) {
  return Field<C, M, D>{key, member, Absence::Defaulted, make_default, {}, where};
}

// Every key the record does not declare goes to this member.
template <class C, class M>
struct SpecialField {
  using Class = C;
  using Member = M;
  FieldRole role;
  M C::*member;
  std::string_view doc_text{};
  SourceLocation where{};
  constexpr SpecialField doc(std::string_view text) const {
    SpecialField f = *this;
    f.doc_text = text;
    return f;
  }
};

template <class C, class M>
constexpr SpecialField<C, M> flatten(M C::*member, SourceLocation where = SourceLocation::current()) {
  return SpecialField<C, M>{FieldRole::Flatten, member, {}, where};
}

template <class C>
constexpr SpecialField<C, Object> extra(Object C::*member, SourceLocation where = SourceLocation::current()) {
  return SpecialField<C, Object>{FieldRole::Extra, member, {}, where};
}

template <class F>
struct is_special_field : std::false_type {};
template <class C, class M>
struct is_special_field<SpecialField<C, M>> : std::true_type {};

enum class RecordKind { Struct, StructVariant };

// A declared name; converting the literal records where it was declared.
struct DeclaredName {
  std::string_view text;
  SourceLocation where;
  constexpr DeclaredName(const char* name, SourceLocation at = SourceLocation::current())  // NOLINT
      : text(name), where(at) {}
};

// A record's fields, in declaration order: one plain aggregate holding each
// field in a slot of its own. A std::tuple would do the same, but building
// one costs its constructors' overload resolution for every record of every
// header a unit includes; this costs next to nothing.
namespace detail {
template <std::size_t I, class F>
struct FieldSlot {
  F field;
};
template <class Seq, class... Fs>
struct FieldSlots;
template <std::size_t... I, class... Fs>
struct FieldSlots<std::index_sequence<I...>, Fs...> : FieldSlot<I, Fs>... {};
template <std::size_t I, class F>
constexpr const F& slot_field(const FieldSlot<I, F>& slot) {
  return slot.field;
}
template <std::size_t I, class F>
F slot_type(const FieldSlot<I, F>&);
}  // namespace detail

template <class... Fs>
struct FieldList : detail::FieldSlots<std::index_sequence_for<Fs...>, Fs...> {
  static constexpr std::size_t size = sizeof...(Fs);
};

// Field I of a list.
template <std::size_t I, class... Fs>
constexpr const auto& field_at(const FieldList<Fs...>& list) {
  return detail::slot_field<I>(list);
}
// The type of field I of LIST.
template <std::size_t I, class List>
using field_type_at = decltype(detail::slot_type<I>(std::declval<const List&>()));

// f(field...) over every field of a list, in declaration order.
template <class F, class... Fs>
constexpr decltype(auto) apply_fields(F&& f, const FieldList<Fs...>& list) {
  return [&]<std::size_t... I>(std::index_sequence<I...>)->decltype(auto) {
    return std::forward<F>(f)(detail::slot_field<I>(list)...);
  }
  (std::index_sequence_for<Fs...>{});
}

template <class C, class... Fs>
struct RecordDesc;
template <class D>
struct is_record_desc : std::false_type {};
template <class C, class... Fs>
struct is_record_desc<RecordDesc<C, Fs...>> : std::true_type {};

template <class C, class... Fs>
struct RecordDesc {
  using Type = C;
  std::string_view name;
  RecordKind kind;
  FieldList<Fs...> fields;
  std::string_view doc_text{};
  SourceLocation where{};

  constexpr RecordDesc doc(std::string_view text) const {
    RecordDesc d = *this;
    d.doc_text = text;
    return d;
  }
};

template <class C, class... Fs>
constexpr RecordDesc<C, Fs...> record(DeclaredName name, Fs... fields) {
  return RecordDesc<C, Fs...>{name.text, RecordKind::Struct, FieldList<Fs...>{{{fields}...}}, {}, name.where};
}

// A record that is one variant of a tagged or untagged enum: NAME is
// "Enum::Variant", and its failures expect "struct variant Enum::Variant".
template <class C, class... Fs>
constexpr RecordDesc<C, Fs...> variant_record(DeclaredName name, Fs... fields) {
  return RecordDesc<C, Fs...>{name.text, RecordKind::StructVariant, FieldList<Fs...>{{{fields}...}}, {}, name.where};
}

template <class E, std::size_t N>
struct EnumDesc {
  using Type = E;
  std::string_view name;
  std::array<std::pair<E, std::string_view>, N> variants;
  std::string_view doc_text{};
  SourceLocation where{};
  constexpr EnumDesc doc(std::string_view text) const {
    EnumDesc d = *this;
    d.doc_text = text;
    return d;
  }
};

template <class E, std::size_t N>
constexpr EnumDesc<E, N> unit_enum(DeclaredName name, const std::pair<E, std::string_view> (&variants)[N]) {
  EnumDesc<E, N> d{name.text, {}, {}, name.where};
  for (std::size_t i = 0; i < N; ++i) d.variants[i] = variants[i];
  return d;
}

template <class T, class V, std::size_t N>
struct TaggedDesc {
  using Type = T;
  std::string_view name;
  std::string_view tag;
  V T::*value;
  std::array<std::string_view, N> names;
  std::string_view doc_text{};
  SourceLocation where{};
  constexpr TaggedDesc doc(std::string_view text) const {
    TaggedDesc d = *this;
    d.doc_text = text;
    return d;
  }
};

template <class T, class V, std::size_t N>
constexpr TaggedDesc<T, V, N> tagged(DeclaredName name, std::string_view tag, V T::*value,
                                     const std::string_view (&names)[N]) {
  static_assert(std::variant_size_v<V> == N, "one wire name per alternative");
  TaggedDesc<T, V, N> d{name.text, tag, value, {}, {}, name.where};
  for (std::size_t i = 0; i < N; ++i) d.names[i] = names[i];
  return d;
}

template <class T, class V>
struct UntaggedDesc {
  using Type = T;
  std::string_view name;
  V T::*value;
  std::string_view doc_text{};
  SourceLocation where{};
  constexpr UntaggedDesc doc(std::string_view text) const {
    UntaggedDesc d = *this;
    d.doc_text = text;
    return d;
  }
};

template <class T, class V>
constexpr UntaggedDesc<T, V> untagged(DeclaredName name, V T::*value) {
  return UntaggedDesc<T, V>{name.text, value, {}, name.where};
}

template <class T>
concept Described = requires {
  json_describe(Of<T>{});
};

template <Described T>
inline constexpr auto descriptor = json_describe(Of<T>{});

// ---------------------------------------------------------------------------
// Shared failure texts

namespace detail {

// The texts are built in codec.cpp: every record's reader calls the one copy.
std::string backquoted_list(const std::string_view* names, std::size_t n);
std::string unknown_variant(std::string_view found, const std::string_view* names, std::size_t n);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "struct NAME" or "struct variant NAME".
std::string record_expecting(bool variant, std::string_view name);
// The same "with N elements" (a record read from an array).
std::string record_array_expecting(bool variant, std::string_view name, std::size_t fields);
// "invalid length INDEX, expected " and the text above.
std::string invalid_length(std::size_t index, bool variant, std::string_view name, std::size_t fields);
// Sets member KEY of O to V (the value builders' one copy of the insertion).
void put_member(Object& o, std::string_view key, Value&& v);

template <class Src>
bool read_number_as(Src& src, Number& n, std::string_view expecting) {
  Kind k;
  if (!src.peek(k)) return false;
  if (k != Kind::Number) return src.invalid_type(expecting);
  return src.number(n);
}

template <class Src, class F>
bool for_each_element(Src& src, F&& f) {
  bool has = false;
  for (bool first = true;; first = false) {
    if (!src.seq_next(has, first)) return false;
    if (!has) return true;
    if (!f()) return false;
  }
}

// Runs f(field I) for the one I equal to INDEX.
template <class List, class F, std::size_t... I>
bool visit_at(const List& list, std::size_t index, F&& f, std::index_sequence<I...>) {
  bool result = false;
  (void)((I == index ? (result = f(field_at<I>(list)), true) : false) || ...);
  return result;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Codecs of plain types

namespace detail {
// The string the codec's peek has just named: from text without peeking
// again.
template <class Src>
PQ_JSON_HOT inline bool peeked_string(Src& src, std::string_view& s) {
  if constexpr (requires { src.peeked_string(s); }) {
    return src.peeked_string(s);
  } else {
    return src.string(s);
  }
}
}  // namespace detail

template <>
struct Codec<std::string> {
  template <class Src>
  static bool read(Src& src, std::string& out) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k != Kind::String) return src.invalid_type("a string");
    std::string_view s;
    if (!detail::peeked_string(src, s)) return false;
    // A string without the room takes fresh storage of the text's size at
    // once (growing an empty one costs a step of its own); a fresh string
    // with the room (as nearly always) takes the text without assign's
    // checks.
    if (out.capacity() < s.size()) {
      out = std::string(s);
    } else if (out.empty()) {
      out.append(s.data(), s.size());
    } else {
      out.assign(s);
    }
    return true;
  }
  static void write(Writer& w, const std::string& v) { w.string_of(v); }
  static Value build(const std::string& v) { return Value(v); }
};

template <>
struct Codec<bool> {
  template <class Src>
  static bool read(Src& src, bool& out) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k != Kind::Bool) return src.invalid_type("a boolean");
    return src.boolean(out);
  }
  static void write(Writer& w, bool v) { w.boolean(v); }
  static Value build(bool v) { return Value(v); }
};

namespace detail {
template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
}
}  // namespace detail

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> &&
         sizeof(I) <= 8) struct Codec<I> {
  static constexpr std::string_view kName = detail::int_name<I>();
  template <class Src>
  static bool read(Src& src, I& out) {
    // From text a plain whole number in range is read where it stands;
    // anything else (a sign, a fraction, out of range, not a number) takes
    // the road below and its failures.
    if constexpr (requires(std::uint64_t u) { src.plain_whole(u, u); }) {
      Kind k;
      if (!src.peek(k)) return false;
      std::uint64_t u;
      if (k == Kind::Number && src.plain_whole(static_cast<std::uint64_t>(std::numeric_limits<I>::max()), u)) {
        out = static_cast<I>(u);
        return true;
      }
    }
    Number n;
    if (!detail::read_number_as(src, n, kName)) return false;
    const std::string_view expecting = kName;
    if (n.type == Number::Type::F64)
      return src.fail("invalid type: " + describe_number(n) + ", expected " + std::string(expecting));
    bool in_range;
    if (n.type == Number::Type::U64) {
      in_range = n.u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max());
      if (in_range) out = static_cast<I>(n.u);
    } else {
      in_range = std::is_signed_v<I> && n.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min());
      if (in_range) out = static_cast<I>(n.i);
    }
    if (!in_range) return src.fail("invalid value: " + describe_number(n) + ", expected " + std::string(expecting));
    return true;
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.i64(v);
    } else {
      w.u64(v);
    }
  }
  static Value build(I v) {
    if constexpr (std::is_signed_v<I>) {
      return Value(Number::from_i64(v));
    } else {
      return Value(Number::from_u64(v));
    }
  }
};

template <class F>
requires std::is_floating_point_v<F>
struct Codec<F> {
  template <class Src>
  static bool read(Src& src, F& out) {
    Number n;
    if (!detail::read_number_as(src, n, std::is_same_v<F, float> ? "f32" : "f64")) return false;
    out = static_cast<F>(n.as_f64());
    return true;
  }
  static void write(Writer& w, F v) {
    if constexpr (std::is_same_v<F, float>) {
      w.f32(v);
    } else {
      w.f64(static_cast<double>(v));
    }
  }
  // Held as a double; a float shows its double expansion when written later.
  static Value build(F v) { return Value(static_cast<double>(v)); }
};

template <>
struct Codec<Uuid> {
  template <class Src>
  static bool read(Src& src, Uuid& out) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k != Kind::String) return src.invalid_type("a UUID string");
    // From text the usual form is read where it stands, without the string's
    // own scan; anything else takes the road below and its failures.
    if constexpr (requires { src.hyphenated_uuid(out); }) {
      if (src.hyphenated_uuid(out)) return true;
    }
    std::string_view s;
    if (!detail::peeked_string(src, s)) return false;
    auto r = parse_uuid(s);
    if (!r.ok()) return src.fail("UUID parsing failed: " + r.error());
    out = *r;
    return true;
  }
  static void write(Writer& w, const Uuid& v) {
    char text[Uuid::kTextSize];
    v.write_text(text);
    w.string(std::string_view(text, sizeof text));
  }
  static Value build(const Uuid& v) { return Value(v.to_string()); }
};

template <>
struct Codec<UtcTime> {
  template <class Src>
  static bool read(Src& src, UtcTime& out) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k != Kind::String) return src.invalid_type("an RFC 3339 formatted date and time string");
    std::string_view s;
    if (!detail::peeked_string(src, s)) return false;
    auto r = parse_rfc3339(s);
    if (!r.ok()) return src.fail(r.error());
    out = *r;
    return true;
  }
  static void write(Writer& w, const UtcTime& v) { w.string(format_rfc3339(v)); }
  static Value build(const UtcTime& v) { return Value(format_rfc3339(v)); }
};

// A path travels as the JSON string of its text; one that is not UTF-8
// cannot be written.
template <>
struct Codec<std::filesystem::path> {
  static constexpr std::string_view kNotUtf8 = "path contains invalid UTF-8 characters";
  template <class Src>
  static bool read(Src& src, std::filesystem::path& out) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k != Kind::String) return src.invalid_type("path string");
    std::string_view s;
    if (!src.string(s)) return false;
    out = std::filesystem::path(std::string(s));
    return true;
  }
  static void write(Writer& w, const std::filesystem::path& p) {
    const std::string& text = p.native();
    if (!is_valid_utf8(text)) w.set_error(std::string(kNotUtf8));
    w.string(text);
  }
  // The value form has no failure channel: such a path is built lossily.
  static Value build(const std::filesystem::path& p) { return Value(utf8_lossy(p.native())); }
};

template <>
struct Codec<Value> {
  template <class Src>
  static bool read(Src& src, Value& out) {
    return src.value(out);
  }
  static void write(Writer& w, const Value& v) { w.value(v); }
  static Value build(const Value& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  template <class Src>
  static bool read(Src& src, std::optional<T>& out) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k == Kind::Null) {
      out.reset();
      return src.null();
    }
    out.emplace();
    return Codec<T>::read(src, *out);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::write(w, *v);
    } else {
      w.null();
    }
  }
  static Value build(const std::optional<T>& v) { return v ? Codec<T>::build(*v) : Value(); }
};

template <class T>
struct Codec<std::vector<T>> {
  template <class Src>
  static bool read(Src& src, std::vector<T>& out) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k != Kind::Array) return src.invalid_type("a sequence");
    if (!src.seq_begin()) return false;
    out.clear();
    if constexpr (std::is_same_v<Src, TextSource>) {
      if (src.depth() == 1) return read_document_list(src, out);
      // The text does not say how many elements follow: room for a few
      // small ones is taken with the first, then doubled (short lists of
      // small elements, the most common, take one step instead of up to
      // three). Large elements take room for one (a list of one large
      // element is common, and more room would cost more than it saves),
      // then for four with the second.
      return detail::for_each_element(src, [&] {
        if (out.size() == out.capacity() && out.size() < kRoom) out.reserve(out.empty() ? kFirstRoom : kRoom);
        out.emplace_back();
        return Codec<T>::read(src, out.back());
      });
    } else {
      if constexpr (requires { src.seq_size(); }) out.reserve(src.seq_size());
      return detail::for_each_element(src, [&] {
        out.emplace_back();
        return Codec<T>::read(src, out.back());
      });
    }
  }
  static constexpr std::size_t kRoom = 4;
  static constexpr std::size_t kFirstRoom = std::clamp<std::size_t>(128 / sizeof(T), 1, kRoom);
  // The document's own list: the rest of the text is the rest of the list,
  // so once the first element is read the storage is sized from its length
  // (a little over, never more than twice the bytes left), and a long list
  // of large records is not moved again and again as it grows.
  static bool read_document_list(TextSource& src, std::vector<T>& out) {
    const std::size_t begin = src.offset();
    bool has = false;
    if (!src.seq_next(has, true)) return false;
    if (!has) return true;
    out.emplace_back();
    if (!Codec<T>::read(src, out.back())) return false;
    const std::size_t used = src.offset() - begin + 1;
    const std::size_t left = src.text_size() - src.offset();
    const std::size_t guess = left / used;
    out.reserve(1 + std::min(guess + guess / 8 + 1, 2 * left / sizeof(T)));
    for (;;) {
      if (!src.seq_next(has, false)) return false;
      if (!has) return true;
      out.emplace_back();
      if (!Codec<T>::read(src, out.back())) return false;
    }
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
  static Value build(const std::vector<T>& v) {
    Array a;
    a.reserve(v.size());
    for (const T& e : v) a.push_back(Codec<T>::build(e));
    return Value(std::move(a));
  }
};

// A map of text to X: a JSON object; a key given twice keeps its last value.
template <class T, class Compare>
struct Codec<std::map<std::string, T, Compare>> {
  using Map = std::map<std::string, T, Compare>;
  template <class Src>
  static bool read(Src& src, Map& out) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k != Kind::Object) return src.invalid_type("a map");
    if (!src.map_begin()) return false;
    out.clear();
    bool has = false;
    std::string_view key;
    std::size_t last_size = 0;
    for (bool first = true;; first = false) {
      if (!src.map_next_key(has, key, first)) return false;
      if (!has) return true;
      std::string owned(key);
      T v{};
      // Lists side by side under the keys of one map (the sections of a
      // page) mostly hold as many elements each: a list takes room for as
      // many as the one before it held, instead of growing step by step.
      if constexpr (is_vector<T>::value) v.reserve(last_size);
      if (!src.map_value() || !Codec<T>::read(src, v)) return false;
      if constexpr (is_vector<T>::value) last_size = v.size();
      out.insert_or_assign(std::move(owned), std::move(v));
    }
  }
  static void write(Writer& w, const Map& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(k);
      Codec<T>::write(w, v);
    }
    w.end_object();
  }
  static Value build(const Map& m) {
    Object o;
    for (const auto& [k, v] : m) o.emplace(k, Codec<T>::build(v));
    return Value(std::move(o));
  }
};

// ---------------------------------------------------------------------------
// Records

template <class T>
std::string expecting_text();

namespace detail {

template <class Desc>
struct RecordCodec;

// A record's per-field tables, for the steps that do not depend on its type.
struct FieldTables {
  std::size_t fields;
  const std::string_view* keys;     // empty for flattened and catch-all members
  const std::string_view* aliases;  // empty where a field has none
  const bool* declared;
  // The declared field whose key follows each one's in byte order (fields
  // after the last); at FIELDS, the first.
  const std::size_t* next_by_bytes;
  // Each field's rule for a missing key, and the record's name and kind
  // (for the array form's failures).
  const Absence* absences;
  std::string_view name;
  bool variant;
};

// The declared field KEY names (by its key or its alias), or FIELDS: the
// field at HINT, then at BYTE_HINT, then each in turn.
std::size_t recognise_key(const FieldTables& t, std::string_view key, std::size_t hint, std::size_t byte_hint);

template <class Src>
using ReadField = bool (*)(Src&, void*, std::size_t);
using SettleFields = std::string_view (*)(void*, const bool*);

// A record read from a parsed value or a buffered copy: each member's key
// recognised from the tables, its value read by the record's READ_FIELD,
// the undeclared ones skipped, then the absent fields settled. SEEN has
// room for every field and starts false.
template <class Src>
bool read_tree_object(Src& src, void* out, const FieldTables& t, bool* seen, ReadField<Src> read_field,
                      SettleFields settle) {
  if (!src.map_begin()) return false;
  bool has = false;
  std::string_view key;
  std::size_t hint = 0;
  std::size_t byte_hint = t.next_by_bytes[t.fields];
  for (bool first = true;; first = false) {
    if (!src.map_next_key(has, key, first)) return false;
    if (!has) break;
    const std::size_t index = recognise_key(t, key, hint, byte_hint);
    hint = index + 1;
    if (index == t.fields) {
      if (!src.map_value() || !src.skip()) return false;
      continue;
    }
    byte_hint = t.next_by_bytes[index];
    if (seen[index]) return src.fail(duplicate_field(t.keys[index]));
    seen[index] = true;
    if (!src.map_value() || !read_field(src, out, index)) return false;
  }
  const std::string_view missing = settle(out, seen);
  if (!missing.empty()) return src.fail(missing_field(missing));
  return true;
}
using TakeAbsent = void (*)(void*, std::size_t);

// A record read from an array: the fields in declaration order; where the
// array ends early, each field left takes its default, and one without a
// default fails.
template <class Src>
bool read_array_fields(Src& src, void* out, const FieldTables& t, ReadField<Src> read_field, TakeAbsent take_absent) {
  if (!src.seq_begin()) return false;
  std::size_t i = 0;
  for (; i < t.fields; ++i) {
    bool has = false;
    if (!src.seq_next(has, i == 0)) return false;
    if (!has) break;
    if (!read_field(src, out, i)) return false;
  }
  if (i == t.fields) return src.seq_end_exact(t.fields);
  for (; i < t.fields; ++i) {
    if (t.absences[i] != Absence::Defaulted) return src.fail(invalid_length(i, t.variant, t.name, t.fields));
    take_absent(out, i);
  }
  return true;
}
extern template bool read_array_fields<TextSource>(TextSource&, void*, const FieldTables&, ReadField<TextSource>,
                                                   TakeAbsent);
extern template bool read_array_fields<ValueSource>(ValueSource&, void*, const FieldTables&, ReadField<ValueSource>,
                                                    TakeAbsent);
extern template bool read_array_fields<ContentSource>(ContentSource&, void*, const FieldTables&,
                                                      ReadField<ContentSource>, TakeAbsent);
extern template bool read_tree_object<ValueSource>(ValueSource&, void*, const FieldTables&, bool*,
                                                   ReadField<ValueSource>, SettleFields);
extern template bool read_tree_object<ContentSource>(ContentSource&, void*, const FieldTables&, bool*,
                                                     ReadField<ContentSource>, SettleFields);

// Whether a key can stand in the text without an escape (no quote,
// backslash, control or non-ASCII byte).
constexpr bool plain_key(std::string_view key) {
  for (const char c : key)
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80)
      return false;
  return true;
}

// Each plain declared key of record C as the compact writer puts it after
// an earlier member: ,"key": (the piece without its comma starts a record).
template <class C>
struct KeyPieces {
  static constexpr std::size_t kFields = std::decay_t<decltype(descriptor<C>.fields)>::size;
  static constexpr std::size_t bytes() {
    std::size_t n = 0;
    apply_fields(
        [&](const auto&... f) {
          (
              [&](const auto& field) {
                if constexpr (!is_special_field<std::decay_t<decltype(field)>>::value)
                  if (plain_key(field.key)) n += field.key.size() + 4;
              }(f),
              ...);
        },
        descriptor<C>.fields);
    return n;
  }
  struct Table {
    std::array<char, bytes() + 1> text{};
    std::array<std::size_t, kFields + 1> at{};
    std::array<std::size_t, kFields + 1> size{};
  };
  static constexpr Table make() {
    Table t;
    std::size_t n = 0, i = 0;
    apply_fields(
        [&](const auto&... f) {
          (
              [&](const auto& field) {
                if constexpr (!is_special_field<std::decay_t<decltype(field)>>::value) {
                  if (plain_key(field.key)) {
                    t.at[i] = n;
                    t.text[n++] = ',';
                    t.text[n++] = '"';
                    for (const char c : field.key) t.text[n++] = c;
                    t.text[n++] = '"';
                    t.text[n++] = ':';
                    t.size[i] = n - t.at[i];
                  }
                }
                ++i;
              }(f),
              ...);
        },
        descriptor<C>.fields);
    return t;
  }
  static constexpr Table kTable = make();
  // The piece of field I, empty when its key must be escaped.
  template <std::size_t I>
  static constexpr std::string_view piece() {
    return std::string_view(kTable.text.data() + kTable.at[I], kTable.size[I]);
  }
  template <std::size_t I>
  static constexpr std::string_view kPiece = piece<I>();
  // The same piece as the reader takes it: without its comma for the first
  // field. (Plain constants, so a field's reader keeps no copy of its own.)
  template <std::size_t I>
  static constexpr std::size_t kLeading = I == 0 && kTable.size[I] > 0 ? 1 : 0;
  template <std::size_t I>
  static constexpr const char* kReadText = kTable.text.data() + kTable.at[I] + kLeading<I>;
  template <std::size_t I>
  static constexpr std::size_t kReadSize = kTable.size[I] - kLeading<I>;
};

template <class C, class... Fs>
struct RecordCodec<RecordDesc<C, Fs...>> {
  static constexpr const RecordDesc<C, Fs...>& desc() { return descriptor<C>; }
  static constexpr std::size_t kFields = sizeof...(Fs);
  static constexpr bool kSpecial = (is_special_field<Fs>::value || ...);
  using Seq = std::index_sequence_for<Fs...>;

  // The entry points (read, write, build and their parts a flattening record
  // or a tagged enum calls) are defined below the class, not inline: a unit
  // that sees the record's PQ_JSON_DECLARE_CODEC then calls the one instance
  // instead of compiling its own copy for inlining.
  static std::string expecting();
  static std::string array_expecting() {
    return record_array_expecting(desc().kind != RecordKind::Struct, desc().name, kFields);
  }

  // VALUE of each declared field, at its index; flattened and catch-all
  // members (their keys are never declared) and the end keep T's default.
  template <class T, class Value>
  static consteval std::array<T, kFields + 1> of_declared_fields(Value value) {
    std::array<T, kFields + 1> out{};
    std::size_t i = 0;
    apply_fields(
        [&](const auto&... f) {
          (
              [&](const auto& field) {
                if constexpr (!is_special_field<std::decay_t<decltype(field)>>::value) out[i] = value(field);
                ++i;
              }(f),
              ...);
        },
        desc().fields);
    return out;
  }

  // For each field, the declared field whose key follows its key in byte
  // order (kFields after the last); at kFields, the first one.
  static consteval std::array<std::size_t, kFields + 1> next_by_bytes() {
    const auto keys = of_declared_fields<std::string_view>([](const auto& f) { return f.key; });
    const auto declared = of_declared_fields<bool>([](const auto&) { return true; });
    std::array<std::size_t, kFields> order{};
    std::size_t n = 0;
    for (std::size_t i = 0; i < kFields; ++i)
      if (declared[i]) order[n++] = i;
    for (std::size_t a = 1; a < n; ++a)
      for (std::size_t b = a; b > 0 && keys[order[b]] < keys[order[b - 1]]; --b) std::swap(order[b], order[b - 1]);
    std::array<std::size_t, kFields + 1> next{};
    next.fill(kFields);
    if (n > 0) next[kFields] = order[0];
    for (std::size_t k = 0; k + 1 < n; ++k) next[order[k]] = order[k + 1];
    return next;
  }

  // Each field's key where the text can hold it unescaped (empty for a key
  // with a quote, backslash, control or non-ASCII byte, and for flattened
  // and catch-all members).
  static consteval std::array<std::string_view, kFields + 1> plain_keys() {
    auto keys = of_declared_fields<std::string_view>([](const auto& f) { return f.key; });
    for (auto& key : keys)
      if (!plain_key(key)) key = {};
    return keys;
  }

  // Each field's declared key and alias (empty for flattened and catch-all
  // members, which are never named by a key).
  static constexpr std::array<std::string_view, kFields + 1> kKeys =
      of_declared_fields<std::string_view>([](const auto& f) { return f.key; });
  static constexpr std::array<std::string_view, kFields + 1> kAliases =
      of_declared_fields<std::string_view>([](const auto& f) { return f.alias_key; });
  static constexpr std::array<bool, kFields + 1> kDeclared = of_declared_fields<bool>([](const auto&) { return true; });

  static constexpr std::array<std::size_t, kFields + 1> kNextByBytes = next_by_bytes();
  // Each field's rule for a missing key (flattened and catch-all members
  // take none: their keys are never declared).
  static constexpr std::array<Absence, kFields + 1> kAbsence =
      of_declared_fields<Absence>([](const auto& f) { return f.absence; });
  static constexpr FieldTables kTables{kFields,
                                       kKeys.data(),
                                       kAliases.data(),
                                       kDeclared.data(),
                                       kNextByBytes.data(),
                                       kAbsence.data(),
                                       desc().name,
                                       desc().kind != RecordKind::Struct};

  // The index of the declared field KEY names, or kFields. Keys mostly come
  // in declaration order, or in byte order (texts written from a Value, such
  // as the cache's payloads): the field after the previous one in each order
  // is tried before all of them.
  // (Inline: the text reader asks it for each member out of order.)
  static std::size_t recognise(std::string_view key, std::size_t hint, std::size_t byte_hint = kFields) {
    if (hint < kFields && names_field(hint, key)) return hint;
    if (byte_hint < kFields && byte_hint != hint && names_field(byte_hint, key)) return byte_hint;
    for (std::size_t i = 0; i < kFields; ++i)
      if (names_field(i, key)) return i;
    return kFields;
  }
  // Whether KEY names declared field INDEX (by its key or its alias).
  static bool names_field(std::size_t index, std::string_view key) {
    return kDeclared[index] && (key == kKeys[index] || (!kAliases[index].empty() && key == kAliases[index]));
  }
  static std::size_t recognise(std::string_view key) { return recognise_key(kTables, key, kFields, kFields); }
  // The key a field is declared under: a field given twice is named so,
  // whichever of its spellings (key or alias) came second.
  static std::string_view declared_key(std::size_t index) { return kKeys[index]; }

  template <class F>
  static consteval bool takes_part_in_array() {
    return !is_special_field<F>::value;
  }

  template <class Src>
  static bool read_field_value(Src& src, C& out, std::size_t index) {
    return visit_at(
        desc().fields, index,
        [&](const auto& f) {
          using F = std::decay_t<decltype(f)>;
          if constexpr (is_special_field<F>::value) {
            return false;
          } else {
            return Codec<typename F::Member>::read(src, out.*(f.member));
          }
        },
        Seq{});
  }

  // Field INDEX, whose key is missing, takes its rule: none for an
  // optional field, its default for a defaulted one.
  static void take_absent(C& out, std::size_t index) { take_absent_at(out, index, Seq{}); }
  template <std::size_t... I>
  static void take_absent_at(C& out, std::size_t index, std::index_sequence<I...>) {
    (void)((I == index ? (take_absent_of<I>(out), true) : false) || ...);
  }
  // (The rule is known where the field is declared: a required field's
  // step is empty.)
  template <std::size_t I>
  static void take_absent_of(C& out) {
    using F = field_type_at<I, FieldList<Fs...>>;
    if constexpr (!is_special_field<F>::value) {
      constexpr const F& f = field_at<I>(desc().fields);
      if constexpr (f.absence == Absence::Optional) {
        out.*(f.member) = typename F::Member{};
      } else if constexpr (f.absence == Absence::Defaulted) {
        out.*(f.member) = f.default_value();
      }
    }
  }

  // After the object: absent fields take their rule, in declaration order
  // up to the first missing required key, which is returned (or an empty
  // view).
  static std::string_view settle(C& out, const bool* seen) {
    for (std::size_t i = 0; i < kFields; ++i) {
      if (seen[i] || !kDeclared[i]) continue;
      if (kAbsence[i] == Absence::Required) return kKeys[i];
      take_absent(out, i);
    }
    return {};
  }

  template <class Src>
  static bool read(Src& src, C& out);

  // The text's members while they are the declared fields in declared order,
  // written compactly (as this system writes them): each key taken with its
  // separator and colon in one comparison, its value read by its own codec.
  // Stops at the first member that is not the next field so (a missing or
  // reordered key, white space, an escaped key), leaving the reader where
  // that member starts; DONE counts the fields read. False once a value's
  // read failed.
  template <std::size_t I>
  static int read_next_in_order(TextSource& src, C& out) {
    using F = field_type_at<I, FieldList<Fs...>>;
    if constexpr (is_special_field<F>::value) {
      return 0;
    } else {
      using Pieces = KeyPieces<C>;
      if constexpr (Pieces::template kReadSize<I> <= 1) {
        return 0;
      } else {
        if (!src.template take_exact<Pieces::template kReadSize<I>>(Pieces::template kReadText<I>)) return 0;
        return Codec<typename F::Member>::read(src, out.*(field_at<I>(desc().fields).member)) ? 1 : -1;
      }
    }
  }
  template <std::size_t... I>
  static bool read_in_order(TextSource& src, C& out, std::size_t& done, std::index_sequence<I...>) {
    int state = 1;
    (void)((state = read_next_in_order<I>(src, out), state == 1 ? (++done, true) : false) && ...);
    return state >= 0;
  }

  template <class Src>
  static bool read_field_at(Src& src, void* out, std::size_t index) {
    return read_field_value(src, *static_cast<C*>(out), index);
  }
  static std::string_view settle_at(void* out, const bool* seen) { return settle(*static_cast<C*>(out), seen); }

  // REST, when given, takes the undeclared members in source order, each
  // read whole; without it they are skipped.
  template <class Src>
  static bool read_object(Src& src, C& out, std::vector<Content::Member>* rest = nullptr) {
    if constexpr (!std::is_same_v<Src, TextSource>) {
      std::array<bool, kFields + 1> seen{};
      return read_tree_object(src, &out, kTables, seen.data(), &read_field_at<Src>, &settle_at);
    } else {
      if (!src.map_begin()) return false;
      std::array<bool, kFields + 1> seen{};
      bool has = false;
      std::string_view key;
      std::size_t hint = 0;
      std::size_t byte_hint = kNextByBytes[kFields];
      static constexpr std::array<std::string_view, kFields + 1> kPlainKeys = plain_keys();
      std::size_t done = 0;
      if constexpr (std::is_same_v<Src, TextSource>) {
        if (!read_in_order(src, out, done, Seq{})) return false;
        for (std::size_t i = 0; i < done; ++i) seen[i] = true;
        if (done > 0) {
          hint = done;
          byte_hint = kNextByBytes[done - 1];
        }
      }
      for (bool first = done == 0;; first = false) {
        if constexpr (std::is_same_v<Src, TextSource>) {
          // The key the text most likely holds next (the one after the last in
          // declared order, then in byte order), taken with its colon in one
          // step where it stands plainly; a key already seen goes the long way,
          // which names the duplicate where the key ends.
          std::size_t guessed = kFields;
          if (hint < kFields && !seen[hint] && !kPlainKeys[hint].empty() && src.member_is(first, kPlainKeys[hint])) {
            guessed = hint;
          } else if (byte_hint < kFields && byte_hint != hint && !seen[byte_hint] && !kPlainKeys[byte_hint].empty() &&
                     src.member_is(first, kPlainKeys[byte_hint])) {
            guessed = byte_hint;
          }
          if (guessed < kFields) {
            hint = guessed + 1;
            byte_hint = kNextByBytes[guessed];
            seen[guessed] = true;
            if (!read_field_value(src, out, guessed)) return false;
            continue;
          }
        }
        if (!src.map_next_key(has, key, first)) return false;
        if (!has) break;
        std::size_t index = recognise(key, hint, byte_hint);
        hint = index + 1;
        if (index < kFields) byte_hint = kNextByBytes[index];
        if (index == kFields) {
          if constexpr (std::is_same_v<Src, TextSource>) {
            if (rest) {
              // The key's text may not outlive the reader's next step.
              Content::Member& member = rest->emplace_back(std::string(key), Content{});
              if (!src.map_value() || !src.content(member.second)) return false;
              continue;
            }
          }
          if (!src.map_value() || !src.skip()) return false;
          continue;
        }
        if (seen[index]) return src.fail(duplicate_field(declared_key(index)));
        seen[index] = true;
        if (!src.map_value() || !read_field_value(src, out, index)) return false;
      }
      std::string_view missing = settle(out, seen.data());
      if (!missing.empty()) return src.fail(missing_field(missing));
      return true;
    }
  }

  // The fields in declaration order (records with flattened or catch-all
  // members are never read so).
  template <class Src>
  static bool read_array(Src& src, C& out) {
    return read_array_fields(src, &out, kTables, &read_field_at<Src>, &take_absent_at);
  }
  static void take_absent_at(void* out, std::size_t index) { take_absent(*static_cast<C*>(out), index); }

  // Whether the record's only special fields are catch-alls of undeclared
  // members.
  template <class F>
  static constexpr bool catch_all_or_plain(const F& f) {
    if constexpr (!is_special_field<F>::value)
      return true;
    else if constexpr (!std::is_same_v<typename F::Member, Object>)
      return false;
    else
      return f.role == FieldRole::Extra;
  }
  static consteval bool catch_alls_only() {
    return apply_fields([](const auto&... f) { return (catch_all_or_plain(f) && ...); }, desc().fields);
  }

  // A record whose undeclared members are kept, read from the text as it
  // stands: its declared members straight into their places, the others
  // buffered one by one and handed on in source order, as read_special
  // hands them on. False (the reader left where it failed) where the text
  // does not read so; the buffered reading then gives its own failure.
  static bool read_keeping_rest(TextSource& src, C& out) requires kSpecial {
    std::vector<Content::Member> rest;
    if (!read_object(src, out, &rest)) return false;
    std::vector<const Content::Member*> members;
    members.reserve(rest.size());
    for (const Content::Member& m : rest) members.push_back(&m);
    std::string error;
    bool ok = true;
    apply_fields([&](const auto&... f) { ((ok = ok && fill_special(f, out, members, error)), ...); }, desc().fields);
    return ok;
  }

  // Records with a flattened member or a catch-all: read from a buffered
  // object, undeclared members handed on in source order.
  static bool read_special(const Content& c, C& out, std::string& error) requires kSpecial {
    if (c.kind != Kind::Object) {
      ContentSource s(c);
      s.invalid_type(expecting());
      error = s.take_error();
      return false;
    }
    std::array<bool, kFields + 1> seen{};
    std::vector<const Content::Member*> rest;
    for (const Content::Member& m : c.members) {
      std::size_t index = recognise(m.first);
      if (index == kFields) {
        rest.push_back(&m);
        continue;
      }
      if (seen[index]) {
        error = duplicate_field(declared_key(index));
        return false;
      }
      seen[index] = true;
      ContentSource s(m.second);
      if (!read_field_value(s, out, index)) {
        error = s.take_error();
        return false;
      }
    }
    std::string_view missing = settle(out, seen.data());
    if (!missing.empty()) {
      error = missing_field(missing);
      return false;
    }
    bool ok = true;
    apply_fields([&](const auto&... f) { ((ok = ok && fill_special(f, out, rest, error)), ...); }, desc().fields);
    return ok;
  }
  template <class F>
  static bool fill_special(const F& f, C& out, const std::vector<const Content::Member*>& rest, std::string& error) {
    if constexpr (!is_special_field<F>::value) {
      return true;
    } else if (f.role == FieldRole::Extra) {
      if constexpr (std::is_same_v<typename F::Member, Object>) {
        Object& extra = out.*(f.member);
        extra.clear();
        for (const Content::Member* m : rest) extra.insert_or_assign(m->first, to_value(m->second));
      }
      return true;
    } else {
      std::vector<Content::Member> members;
      members.reserve(rest.size());
      for (const Content::Member* m : rest) members.push_back(*m);
      const Content leftover = Content::object(std::move(members));
      ContentSource s(leftover);
      if (Codec<typename F::Member>::read(s, out.*(f.member))) return true;
      error = s.take_error();
      return false;
    }
  }

  static bool omitted(const auto& f, const C& v) {
    using F = std::decay_t<decltype(f)>;
    using M = typename F::Member;
    const M& m = v.*(f.member);
    switch (f.omit_rule) {
      case Omit::Never:
        return false;
      case Omit::IfAbsent:
        if constexpr (is_optional<M>::value) return !m.has_value();
        return false;
      case Omit::IfEmpty:
        if constexpr (requires { m.empty(); }) return m.empty();
        return false;
      case Omit::IfFalse:
        if constexpr (std::is_same_v<M, bool>) return !m;
        return false;
    }
    return false;
  }

  // The members without the braces (also used where this record is flattened
  // into another or is the variant of a tagged enum).
  static void write_members(Writer& w, const C& v);
  template <std::size_t... I>
  static void write_each(Writer& w, const C& v, std::index_sequence<I...>) {
    (write_one<I>(w, field_at<I>(desc().fields), v), ...);
  }
  template <std::size_t I, class F>
  static void write_one(Writer& w, const F& f, const C& v) {
    if constexpr (is_special_field<F>::value) {
      if constexpr (std::is_same_v<typename F::Member, Object>) {
        if (f.role == FieldRole::Extra) {
          for (const auto& [k, e] : v.*(f.member)) {
            w.key(k);
            w.value(e);
          }
          return;
        }
      }
      if constexpr (requires { Codec<typename F::Member>::write_members(w, v.*(f.member)); }) {
        Codec<typename F::Member>::write_members(w, v.*(f.member));
      }
    } else {
      // (Most fields are never left out: their writers do not ask.)
      if constexpr (field_at<I>(desc().fields).omit_rule != Omit::Never) {
        if (omitted(f, v)) return;
      }
      if constexpr (KeyPieces<C>::kTable.size[I] == 0) {
        w.key(f.key);
      } else {
        w.plain_key<KeyPieces<C>::kTable.size[I]>(f.key, KeyPieces<C>::kTable.text.data() + KeyPieces<C>::kTable.at[I]);
      }
      Codec<typename F::Member>::write(w, v.*(f.member));
    }
  }
  static void write(Writer& w, const C& v);

  static void build_members(Object& o, const C& v);
  template <class F>
  static void build_one(Object& o, const F& f, const C& v) {
    if constexpr (is_special_field<F>::value) {
      Value inner = Codec<typename F::Member>::build(v.*(f.member));
      if (inner.is_object()) {
        for (auto& [k, e] : inner.as_object()) o.insert_or_assign(k, std::move(e));
      }
    } else {
      if (omitted(f, v)) return;
      put_member(o, f.key, Codec<typename F::Member>::build(v.*(f.member)));
    }
  }
  static Value build(const C& v);
};

template <class C, class... Fs>
std::string RecordCodec<RecordDesc<C, Fs...>>::expecting() {
  return record_expecting(desc().kind != RecordKind::Struct, desc().name);
}

template <class C, class... Fs>
template <class Src>
bool RecordCodec<RecordDesc<C, Fs...>>::read(Src& src, C& out) {
  if constexpr (kSpecial) {
    // An object read from text whose only special fields are catch-alls is
    // read without buffering the whole of it first; where that fails, from
    // where it began, buffered, so every failure is the buffered reading's.
    if constexpr (std::is_same_v<Src, TextSource> && catch_alls_only()) {
      Kind k;
      if (src.ok() && src.peek(k) && k == Kind::Object) {
        const TextSource::Mark mark = src.mark();
        if (read_keeping_rest(src, out)) return true;
        src.rewind(mark);
      }
    }
    return src.buffered([&](const Content& c, std::string& error) { return read_special(c, out, error); });
  } else {
    Kind k;
    if (!src.peek(k)) return false;
    if (k == Kind::Object) return read_object(src, out);
    if (k == Kind::Array) return read_array(src, out);
    return src.invalid_type(expecting());
  }
}

template <class C, class... Fs>
void RecordCodec<RecordDesc<C, Fs...>>::write_members(Writer& w, const C& v) {
  write_each(w, v, Seq{});
}

template <class C, class... Fs>
void RecordCodec<RecordDesc<C, Fs...>>::write(Writer& w, const C& v) {
  w.begin_object();
  write_members(w, v);
  w.end_object();
}

template <class C, class... Fs>
void RecordCodec<RecordDesc<C, Fs...>>::build_members(Object& o, const C& v) {
  apply_fields([&](const auto&... f) { (build_one(o, f, v), ...); }, desc().fields);
}

template <class C, class... Fs>
Value RecordCodec<RecordDesc<C, Fs...>>::build(const C& v) {
  Object o;
  build_members(o, v);
  return Value(std::move(o));
}

template <class E, std::size_t N>
struct RecordCodec<EnumDesc<E, N>> {
  static constexpr const EnumDesc<E, N>& desc() { return descriptor<E>; }

  static std::string expecting() { return "enum " + std::string(desc().name); }

  static bool match(std::string_view name, E& out) {
    for (const auto& [value, wire] : desc().variants) {
      if (wire == name) {
        out = value;
        return true;
      }
    }
    return false;
  }
  static std::string unknown(std::string_view name) {
    std::array<std::string_view, N> names{};
    for (std::size_t i = 0; i < N; ++i) names[i] = desc().variants[i].second;
    return unknown_variant(name, names.data(), N);
  }

  template <class Src>
  static bool read(Src& src, E& out);

  // The value beside a variant name: null (in a buffered copy also {}).
  template <class Src>
  static bool read_unit(Src& src) {
    Kind k;
    if (!src.peek(k)) return false;
    if (k == Kind::Null) return src.null();
    if constexpr (std::is_same_v<Src, ContentSource>) {
      if (k == Kind::Object && src.map_size() == 0) {
        bool has = false;
        std::string_view key;
        return src.map_begin() && src.map_next_key(has, key, true);
      }
    }
    return src.invalid_type("unit");
  }

  static std::string_view wire_name(E v) {
    for (const auto& [value, wire] : desc().variants) {
      if (value == v) return wire;
    }
    return {};
  }
  static void write(Writer& w, E v);
  static Value build(E v);
};

template <class E, std::size_t N>
template <class Src>
bool RecordCodec<EnumDesc<E, N>>::read(Src& src, E& out) {
  Kind k;
  if (!src.peek(k)) return false;
  if (k == Kind::String) {
    std::string_view s;
    if (!detail::peeked_string(src, s)) return false;
    return match(s, out) || src.fail(unknown(s));
  }
  if (k != Kind::Object) return src.enum_kind_error();
  // An object whose single key names the variant, with a null value.
  if constexpr (!Src::kText) {
    if (src.map_size() != 1) return src.fail("invalid value: map, expected map with a single key");
  }
  if (!src.map_begin()) return false;
  bool has = false;
  std::string_view key;
  if (!src.map_next_key(has, key, true)) return false;
  // In JSON text an empty object, or a second member, is no variant name.
  constexpr std::string_view kNotSingle =
      Src::kText ? "expected value" : "invalid value: map, expected map with a single key";
  if (!has) return src.fail(kNotSingle);
  if (!match(key, out)) return src.fail(unknown(key));
  if (!src.map_value() || !read_unit(src)) return false;
  if constexpr (Src::kText) {
    return src.map_end_single();
  } else {
    if (!src.map_next_key(has, key, false)) return false;
    if (has) return src.fail(kNotSingle);
    return true;
  }
}

template <class E, std::size_t N>
void RecordCodec<EnumDesc<E, N>>::write(Writer& w, E v) {
  w.string(wire_name(v));
}

template <class E, std::size_t N>
Value RecordCodec<EnumDesc<E, N>>::build(E v) {
  return Value(wire_name(v));
}

template <class T, class V, std::size_t N>
struct RecordCodec<TaggedDesc<T, V, N>> {
  static constexpr const TaggedDesc<T, V, N>& desc() { return descriptor<T>; }
  using Seq = std::make_index_sequence<N>;

  static std::string expecting() { return "internally tagged enum " + std::string(desc().name); }

  template <class Src>
  static bool read(Src& src, T& out);

  static bool read_buffered(const Content& c, T& out, std::string& error) {
    if (c.kind != Kind::Object) {
      ContentSource s(c);
      s.invalid_type(expecting());
      error = s.take_error();
      return false;
    }
    const Content* tag = nullptr;
    std::vector<Content::Member> rest;
    rest.reserve(c.members.size());
    for (const Content::Member& m : c.members) {
      if (m.first != desc().tag) {
        rest.push_back(m);
        continue;
      }
      if (tag != nullptr) {
        error = duplicate_field(desc().tag);
        return false;
      }
      tag = &m.second;
    }
    if (tag == nullptr) {
      error = missing_field(desc().tag);
      return false;
    }
    if (tag->kind != Kind::String) {
      error = "invalid type: " + describe(*tag) + ", expected variant identifier";
      return false;
    }
    std::size_t index = N;
    for (std::size_t i = 0; i < N; ++i) {
      if (desc().names[i] == tag->text) {
        index = i;
        break;
      }
    }
    if (index == N) {
      error = unknown_variant(tag->text, desc().names.data(), N);
      return false;
    }
    const Content fields = Content::object(std::move(rest));
    return read_alternative(fields, out, index, error, Seq{});
  }
  template <std::size_t... I>
  static bool read_alternative(const Content& fields, T& out, std::size_t index, std::string& error,
                               std::index_sequence<I...>) {
    bool ok = false;
    (void)((I == index ? (ok = read_one<I>(fields, out, error), true) : false) || ...);
    return ok;
  }
  template <std::size_t I>
  static bool read_one(const Content& fields, T& out, std::string& error) {
    using Alt = std::variant_alternative_t<I, V>;
    Alt alt{};
    ContentSource s(fields);
    if (!Codec<Alt>::read(s, alt)) {
      error = s.take_error();
      return false;
    }
    (out.*(desc().value)).template emplace<I>(std::move(alt));
    return true;
  }

  static void write_members(Writer& w, const T& v);
  static void write(Writer& w, const T& v);
  static Value build(const T& v);
};

template <class T, class V, std::size_t N>
template <class Src>
bool RecordCodec<TaggedDesc<T, V, N>>::read(Src& src, T& out) {
  return src.buffered([&](const Content& c, std::string& error) { return read_buffered(c, out, error); });
}

template <class T, class V, std::size_t N>
void RecordCodec<TaggedDesc<T, V, N>>::write_members(Writer& w, const T& v) {
  const V& var = v.*(desc().value);
  w.key(desc().tag);
  w.string(desc().names[var.index()]);
  std::visit([&](const auto& alt) { Codec<std::decay_t<decltype(alt)>>::write_members(w, alt); }, var);
}

template <class T, class V, std::size_t N>
void RecordCodec<TaggedDesc<T, V, N>>::write(Writer& w, const T& v) {
  w.begin_object();
  write_members(w, v);
  w.end_object();
}

template <class T, class V, std::size_t N>
Value RecordCodec<TaggedDesc<T, V, N>>::build(const T& v) {
  const V& var = v.*(desc().value);
  Value out = std::visit([&](const auto& alt) { return Codec<std::decay_t<decltype(alt)>>::build(alt); }, var);
  out[desc().tag] = Value(desc().names[var.index()]);
  return out;
}

template <class T, class V>
struct RecordCodec<UntaggedDesc<T, V>> {
  static constexpr const UntaggedDesc<T, V>& desc() { return descriptor<T>; }
  static constexpr std::size_t N = std::variant_size_v<V>;

  template <class Src>
  static bool read(Src& src, T& out);
  template <std::size_t... I>
  static bool try_each(const Content& c, T& out, std::index_sequence<I...>) {
    return (try_one<I>(c, out) || ...);
  }
  template <std::size_t I>
  static bool try_one(const Content& c, T& out) {
    ContentSource s(c);
    return read_as<I>(s, out);
  }
  // Reads the value from `src` as form I; `out` is left alone when it fails.
  template <std::size_t I, class S>
  static bool read_as(S& src, T& out) {
    using Alt = std::variant_alternative_t<I, V>;
    Alt alt{};
    if (!Codec<Alt>::read(src, alt)) return false;
    (out.*(desc().value)).template emplace<I>(std::move(alt));
    return true;
  }
  // Whether a value of kind `k` may be read as the form at all, for forms
  // whose kinds are known: a text; a record with no special fields (an
  // object, or its array form). Any other form may take any kind.
  template <class Alt>
  static constexpr bool may_take(Kind k) {
    if constexpr (std::is_same_v<Alt, std::string>) {
      return k == Kind::String;
    } else if constexpr (is_plain_record<Alt>()) {
      return k == Kind::Object || k == Kind::Array;
    } else {
      return true;
    }
  }
  template <class Alt>
  static constexpr bool is_plain_record() {
    if constexpr (Described<Alt>) {
      using D = std::decay_t<decltype(descriptor<Alt>)>;
      if constexpr (is_record_desc<D>::value) return !RecordCodec<D>::kSpecial;
    }
    return false;
  }
  // Reads the value as the one form that may take kind `k`; false when no
  // form or more than one may, or the reading failed.
  template <std::size_t... I>
  static bool read_sole_fit(TextSource& src, Kind k, T& out, std::index_sequence<I...>) {
    const std::size_t fits = (std::size_t{may_take<std::variant_alternative_t<I, V>>(k)} + ...);
    if (fits != 1) return false;
    bool ok = false;
    (void)((may_take<std::variant_alternative_t<I, V>>(k) ? (ok = read_as<I>(src, out), true) : false) || ...);
    return ok;
  }

  static void write(Writer& w, const T& v);
  static Value build(const T& v);
};

template <class T, class V>
template <class Src>
bool RecordCodec<UntaggedDesc<T, V>>::read(Src& src, T& out) {
  // From text, a value that only one form can take by its kind is read as
  // that form from the text itself; where that fails, from where it began,
  // buffered, so every failure is the buffered reading's.
  if constexpr (std::is_same_v<Src, TextSource>) {
    if (!src.ok()) return false;
    const TextSource::Mark mark = src.mark();
    Kind k;
    if (src.peek(k) && read_sole_fit(src, k, out, std::make_index_sequence<N>{})) return true;
    src.rewind(mark);
  }
  return src.buffered([&](const Content& c, std::string& error) {
    if (try_each(c, out, std::make_index_sequence<N>{})) return true;
    error = "data did not match any variant of untagged enum " + std::string(desc().name);
    return false;
  });
}

template <class T, class V>
void RecordCodec<UntaggedDesc<T, V>>::write(Writer& w, const T& v) {
  std::visit([&](const auto& alt) { Codec<std::decay_t<decltype(alt)>>::write(w, alt); }, v.*(desc().value));
}

template <class T, class V>
Value RecordCodec<UntaggedDesc<T, V>>::build(const T& v) {
  return std::visit([&](const auto& alt) { return Codec<std::decay_t<decltype(alt)>>::build(alt); }, v.*(desc().value));
}

}  // namespace detail

template <Described T>
struct Codec<T> : detail::RecordCodec<std::decay_t<decltype(descriptor<T>)>> {};

// The text that names T in "invalid type: {}, expected {}".
template <class T>
std::string expecting_text() {
  return Codec<T>::expecting();
}

// ---------------------------------------------------------------------------
// Entry points

namespace detail {
// The steps around reading or writing a whole document, compiled once in
// codec.cpp: each type hands in only its own reader or writer.
template <class Src>
using ReadInto = bool (*)(Src&, void*);
using WriteFrom = void (*)(Writer&, const void*);
template <class T, class Src>
bool read_into(Src& src, void* out) {
  return Codec<T>::read(src, *static_cast<T*>(out));
}
template <class T>
void write_from(Writer& w, const void* v) {
  Codec<T>::write(w, *static_cast<const T*>(v));
}
// Each sets ERROR and returns false where the reading fails.
bool read_whole_text(std::string_view text, void* out, ReadInto<TextSource> read, std::string& error);
bool read_whole_value(const Value& v, void* out, ReadInto<ValueSource> read, std::string& error);
bool read_whole_content(const Content& c, void* out, ReadInto<ContentSource> read, std::string& error);
std::string write_compact_text(const void* v, WriteFrom write);
std::string write_pretty_text(const void* v, WriteFrom write);
}  // namespace detail

// Reads one T from a whole document; only white space may follow it.
template <class T>
Result<T> from_text(std::string_view text) {
  T out{};
  std::string error;
  if (!detail::read_whole_text(text, &out, &detail::read_into<T, TextSource>, error)) return err(std::move(error));
  return out;
}

// As from_text, into OUT (a fresh T, say one just placed in a list): a large
// record is then not moved after reading. On failure OUT holds what was read.
template <class T>
Status read_text(std::string_view text, T& out) {
  Reader r(text);
  TextSource src(r);
  if (!Codec<T>::read(src, out) || !r.finish()) return err(r.take_error());
  return {};
}

// Reads T from a parsed value: members in key order, failures without position.
template <class T>
Result<T> from_value(const Value& v) {
  T out{};
  std::string error;
  if (!detail::read_whole_value(v, &out, &detail::read_into<T, ValueSource>, error)) return err(std::move(error));
  return out;
}

// Reads T from a buffered copy.
template <class T>
Result<T> from_content(const Content& c) {
  T out{};
  std::string error;
  if (!detail::read_whole_content(c, &out, &detail::read_into<T, ContentSource>, error)) return err(std::move(error));
  return out;
}

// Compact text: members in declaration order, no white space.
template <class T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

template <class T>
std::string to_text(const T& v) {
  return detail::write_compact_text(&v, &detail::write_from<T>);
}

// As to_text, into a buffer made CAPACITY bytes large up front: a large text
// whose size is known roughly (say, from the stored texts it was read from)
// then does not grow by doubling through fresh memory.
template <class T>
std::string to_text_reserved(const T& v, std::size_t capacity) {
  std::string out;
  out.reserve(capacity);
  Writer w(out);
  Codec<T>::write(w, v);
  return out;
}

// Pretty text: two-space indentation.
template <class T>
std::string to_pretty_text(const T& v) {
  return detail::write_pretty_text(&v, &detail::write_from<T>);
}

// As to_text and to_pretty_text, failing for a value JSON cannot hold as
// declared ("path contains invalid UTF-8 characters").
template <class T>
Result<std::string> try_to_text(const T& v, Writer::Style style = Writer::Style::Compact) {
  std::string out;
  out.reserve(128);
  Writer w(out, style);
  Codec<T>::write(w, v);
  if (w.failed()) return err(w.error());
  return out;
}

// A command answer that is a list: the bare array of the elements.
template <class T>
std::string serialize_list(const std::vector<T>& list) {
  return to_text(list);
}

// The in-memory value: objects order their keys by bytes.
template <class T>
Value build_value(const T& v) {
  return Codec<T>::build(v);
}

// ---------------------------------------------------------------------------
// Instantiating a record's codecs once
//
// Put PQ_JSON_DECLARE_CODEC(T) in the header after T's descriptor and
// PQ_JSON_DEFINE_CODEC(T) in the feature's own source file (both at global
// scope, T fully qualified): other translation units then use the one
// instance instead of compiling their own.

#define PQ_JSON_CODEC_INSTANCES_(prefix, T)                                                                      \
  prefix template struct ::pq::json::detail::RecordCodec<std::decay_t<decltype(::pq::json::descriptor<T>)>>;     \
  prefix template bool ::pq::json::detail::RecordCodec<std::decay_t<decltype(::pq::json::descriptor<T>)>>::read( \
      ::pq::json::TextSource&, T&);                                                                              \
  prefix template bool ::pq::json::detail::RecordCodec<std::decay_t<decltype(::pq::json::descriptor<T>)>>::read( \
      ::pq::json::ValueSource&, T&);                                                                             \
  prefix template bool ::pq::json::detail::RecordCodec<std::decay_t<decltype(::pq::json::descriptor<T>)>>::read( \
      ::pq::json::ContentSource&, T&);                                                                           \
  prefix template ::pq::Result<T> pq::json::from_text<T>(std::string_view);                                      \
  prefix template ::pq::Result<T> pq::json::from_value<T>(const ::pq::json::Value&);                             \
  prefix template ::pq::Result<T> pq::json::from_content<T>(const ::pq::json::Content&);                         \
  prefix template std::string pq::json::to_text<T>(const T&);                                                    \
  prefix template std::string pq::json::to_pretty_text<T>(const T&);                                             \
  prefix template ::pq::json::Value pq::json::build_value<T>(const T&)

#define PQ_JSON_DECLARE_CODEC(T) PQ_JSON_CODEC_INSTANCES_(extern, T)
#define PQ_JSON_DEFINE_CODEC(T) PQ_JSON_CODEC_INSTANCES_(, T)

// ---------------------------------------------------------------------------
// Catalogue view of a record's fields

struct FieldInfo {
  std::string_view key;  // empty for flattened and catch-all members
  FieldRole role = FieldRole::Plain;
  Absence absence = Absence::Required;
  Omit omit = Omit::Never;
  bool nullable = false;  // the member may hold nothing (std::optional)
  std::string_view doc;
  SourceLocation where;
};

// The fields of record T in declaration order. The C++ member types are
// std::decay_t<decltype(field_at<I>(descriptor<T>.fields))>::Member.
template <class T>
std::vector<FieldInfo> field_infos() {
  std::vector<FieldInfo> out;
  apply_fields(
      [&](const auto&... f) {
        (
            [&] {
              using F = std::decay_t<decltype(f)>;
              FieldInfo info;
              if constexpr (is_special_field<F>::value) {
                info.role = f.role;
                info.absence = Absence::Defaulted;
              } else {
                info.key = f.key;
                info.absence = f.absence;
                info.omit = f.omit_rule;
                info.nullable = is_optional<typename F::Member>::value;
              }
              info.doc = f.doc_text;
              info.where = f.where;
              out.push_back(info);
            }(),
            ...);
      },
      descriptor<T>.fields);
  return out;
}

}  // namespace pq::json
