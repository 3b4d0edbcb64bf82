#pragma once
// Shapes of C++ types. A record or enum declared with a JSON descriptor
// (json/codec.hpp) gets its named definition from that one descriptor:
// fields, keys, optional and nullable marks, doc texts and its declaring
// location. Everything else is described structurally.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "bindings/type_model.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "json/codec.hpp"

namespace pq::bindings {

// Descriptors record the file and line of a declaration; the column is
// always taken as the first one.
inline constexpr unsigned kDeclarationColumn = 1;

template <class T, class = void>
struct ShapeOf;

// The shape of T; named types are entered into `set` on the way.
template <class T>
TypeShape shape_of(TypeSet& set) {
  return ShapeOf<std::remove_cvref_t<T>>::build(set);
}

namespace detail {

template <class T>
struct is_record_desc : std::false_type {};
template <class C, class... Fs>
struct is_record_desc<json::RecordDesc<C, Fs...>> : std::true_type {};
template <class T>
struct is_enum_desc : std::false_type {};
template <class E, std::size_t N>
struct is_enum_desc<json::EnumDesc<E, N>> : std::true_type {};
template <class T>
struct is_tagged_desc : std::false_type {};
template <class T, class V, std::size_t N>
struct is_tagged_desc<json::TaggedDesc<T, V, N>> : std::true_type {};
template <class T>
struct is_untagged_desc : std::false_type {};
template <class T, class V>
struct is_untagged_desc<json::UntaggedDesc<T, V>> : std::true_type {};

template <class T>
using desc_t = std::remove_cvref_t<decltype(json::descriptor<T>)>;

// One declared field as the catalogue lists it; SHAPE builds its type
// (none for flattened and catch-all members).
struct FieldRow {
  std::string_view key;
  std::string_view doc;
  bool optional = false;
  TypeShape (*shape)(TypeSet&) = nullptr;
};

// The fields of ROWS in order, their types entered into SET on the way.
std::vector<ShapeField> fields_of(const FieldRow* rows, std::size_t n, TypeSet& set);

template <class F>
constexpr FieldRow field_row(const F& f) {
  if constexpr (json::is_special_field<F>::value) {
    // Undeclared keys land here: no type of its own.
    return FieldRow{{}, f.doc_text, false, nullptr};
  } else {
    // Optional in the catalogue means the key may be absent: every defaulted
    // field, and an `optional` one marked so. An `optional` field without the
    // mark is only nullable.
    return FieldRow{f.key, f.doc_text, f.absence == json::Absence::Defaulted || f.listed_optional,
                    &shape_of<typename F::Member>};
  }
}

template <class T>
std::vector<ShapeField> record_fields(TypeSet& set) {
  static constexpr auto kRows = json::apply_fields(
      [](const auto&... f) { return std::array<FieldRow, sizeof...(f)>{field_row(f)...}; }, json::descriptor<T>.fields);
  return fields_of(kRows.data(), kRows.size(), set);
}

// The wire name of an enum variant declared as "Enum::Variant".
constexpr std::string_view variant_name(std::string_view declared) {
  auto at = declared.rfind("::");
  return at == std::string_view::npos ? declared : declared.substr(at + 2);
}

// One alternative of a tagged or untagged enum: a variant record gives its
// fields inline; any other type is the variant's one unnamed field.
template <class A>
ShapeVariant alternative(std::string_view name, TypeSet& set) {
  ShapeVariant v;
  v.name = name;
  if constexpr (json::Described<A> && is_record_desc<desc_t<A>>::value) {
    if (json::descriptor<A>.kind == json::RecordKind::StructVariant) {
      v.doc = json::descriptor<A>.doc_text;
      v.form = FieldsForm::Named;
      v.fields = record_fields<A>(set);
      return v;
    }
  }
  v.form = FieldsForm::Unnamed;
  ShapeField only;
  only.type.push_back(shape_of<A>(set));
  v.fields.push_back(std::move(only));
  return v;
}

template <class A>
std::string_view alternative_name() {
  if constexpr (json::Described<A>)
    return variant_name(json::descriptor<A>.name);
  else
    return {};
}

}  // namespace detail

// The key of a described type: its name and declaring location.
namespace detail {
// The key of the type NAME declared in FILE at LINE.
TypeKey declared_type_key(std::string_view name, const char* file, unsigned line);

// What the catalogue lists of a named type beside its shape.
struct NamedEntry {
  std::string_view name;
  std::string_view doc;
  const char* file;
  unsigned line;
  std::string_view exported;
};
// Enters the type REF names into SET once (a placeholder while SHAPE builds
// its shape, so a type that reaches itself ends there) and answers the
// reference shape.
TypeShape enter_named(TypeSet& set, const TypeReference& ref, const NamedEntry& entry, TypeShape (*shape)(TypeSet&));
}  // namespace detail

template <json::Described T>
const TypeKey& type_key() {
  static const TypeKey key = detail::declared_type_key(json::descriptor<T>.name, json::descriptor<T>.where.file,
                                                       json::descriptor<T>.where.line);
  return key;
}

// The name the web interface's bindings export T under. A type that shares
// its name with another one declares its own beside its descriptor,
//   constexpr std::string_view exported_type_name(json::Of<T>) { return "..."; }
// so that neither its declaring location nor the order of registration
// decides which of the two the plain name means.
template <class T>
constexpr std::string_view exported_name() {
  if constexpr (requires { exported_type_name(json::Of<T>{}); })
    return exported_type_name(json::Of<T>{});
  else
    return {};
}

template <json::Described T>
TypeReference type_ref() {
  return TypeReference{json::descriptor<T>.name, type_key<T>()};
}

// The shape of a described type itself (a struct or enum shape).
template <json::Described T>
TypeShape named_shape(TypeSet& set) {
  using D = detail::desc_t<T>;
  const auto& d = json::descriptor<T>;
  TypeReference self = type_ref<T>();
  if constexpr (detail::is_record_desc<D>::value) {
    return TypeShape::record(self, detail::record_fields<T>(set));
  } else if constexpr (detail::is_enum_desc<D>::value) {
    std::vector<ShapeVariant> variants;
    for (const auto& [value, wire] : d.variants) variants.push_back(ShapeVariant{wire, {}, FieldsForm::Unit, {}});
    // The variants' doc texts, in variant order, sit beside the descriptor:
    //   constexpr std::array<std::string_view, N> variant_docs(json::Of<E>)
    if constexpr (requires { variant_docs(json::Of<T>{}); }) {
      constexpr auto docs = variant_docs(json::Of<T>{});
      static_assert(docs.size() == std::tuple_size_v<decltype(d.variants)>, "one doc text per variant");
      for (std::size_t i = 0; i < docs.size(); ++i) variants[i].doc = docs[i];
    }
    return TypeShape::enumeration(self, EnumRepresentation::External, std::move(variants));
  } else if constexpr (detail::is_tagged_desc<D>::value) {
    using V = std::remove_cvref_t<decltype(std::declval<T>().*(d.value))>;
    std::vector<ShapeVariant> variants;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (variants.push_back(detail::alternative<std::variant_alternative_t<I, V>>(d.names[I], set)), ...);
    }
    (std::make_index_sequence<std::variant_size_v<V>>{});
    return TypeShape::enumeration(self, EnumRepresentation::Internal, std::move(variants), d.tag);
  } else {
    static_assert(detail::is_untagged_desc<D>::value);
    using V = std::remove_cvref_t<decltype(std::declval<T>().*(d.value))>;
    std::vector<ShapeVariant> variants;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (variants.push_back(detail::alternative<std::variant_alternative_t<I, V>>(
           detail::alternative_name<std::variant_alternative_t<I, V>>(), set)),
       ...);
    }
    (std::make_index_sequence<std::variant_size_v<V>>{});
    return TypeShape::enumeration(self, EnumRepresentation::Untagged, std::move(variants));
  }
}

// Enters T into `set` once (a placeholder while its shape is built, so a
// type that reaches itself ends there) and answers the reference shape.
template <json::Described T>
TypeShape type_reference(TypeSet& set) {
  const auto& d = json::descriptor<T>;
  return detail::enter_named(set, type_ref<T>(),
                             detail::NamedEntry{d.name, d.doc_text, d.where.file, d.where.line, exported_name<T>()},
                             &named_shape<T>);
}

// ---- structural shapes ----

template <class T>
struct PrimitiveShape {
  static TypeShape build(TypeSet&) {
    if constexpr (std::is_same_v<T, bool>)
      return TypeShape::of(PrimitiveKind::Bool);
    else if constexpr (std::is_same_v<T, float>)
      return TypeShape::of(PrimitiveKind::F32);
    else if constexpr (std::is_same_v<T, double>)
      return TypeShape::of(PrimitiveKind::F64);
    else if constexpr (std::is_signed_v<T>) {
      if constexpr (sizeof(T) == 1)
        return TypeShape::of(PrimitiveKind::I8);
      else if constexpr (sizeof(T) == 2)
        return TypeShape::of(PrimitiveKind::I16);
      else if constexpr (sizeof(T) == 4)
        return TypeShape::of(PrimitiveKind::I32);
      else
        return TypeShape::of(PrimitiveKind::I64);
    } else {
      if constexpr (sizeof(T) == 1)
        return TypeShape::of(PrimitiveKind::U8);
      else if constexpr (sizeof(T) == 2)
        return TypeShape::of(PrimitiveKind::U16);
      else if constexpr (sizeof(T) == 4)
        return TypeShape::of(PrimitiveKind::U32);
      else
        return TypeShape::of(PrimitiveKind::U64);
    }
  }
};

template <class T>
struct ShapeOf<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, char>>> : PrimitiveShape<T> {};

template <class T>
struct ShapeOf<T, std::enable_if_t<std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                                   std::is_same_v<T, Uuid> || std::is_same_v<T, UtcTime> ||
                                   std::is_same_v<T, std::filesystem::path>>> {
  // UUIDs, time stamps and paths travel as text.
  static TypeShape build(TypeSet&) { return TypeShape::of(PrimitiveKind::String); }
};

template <>
struct ShapeOf<json::Value> {
  static TypeShape build(TypeSet&) { return TypeShape::any(); }
};

template <>
struct ShapeOf<std::monostate> {
  static TypeShape build(TypeSet&) { return TypeShape::unit(); }
};

template <class T>
struct ShapeOf<std::optional<T>> {
  static TypeShape build(TypeSet& set) { return TypeShape::nullable(shape_of<T>(set)); }
};

template <class T>
struct ShapeOf<std::vector<T>> {
  static TypeShape build(TypeSet& set) { return TypeShape::list(shape_of<T>(set)); }
};

template <class V, class C>
struct ShapeOf<std::map<std::string, V, C>> {
  static TypeShape build(TypeSet& set) {
    TypeShape key = TypeShape::of(PrimitiveKind::String);
    return TypeShape::map(std::move(key), shape_of<V>(set));
  }
};

template <class... Ts>
struct ShapeOf<std::tuple<Ts...>> {
  static TypeShape build(TypeSet& set) {
    std::vector<TypeShape> elements;
    (elements.push_back(shape_of<Ts>(set)), ...);
    return TypeShape::tuple(std::move(elements));
  }
};
template <class A, class B>
struct ShapeOf<std::pair<A, B>> : ShapeOf<std::tuple<A, B>> {};

template <json::Described T>
struct ShapeOf<T, std::enable_if_t<!std::is_arithmetic_v<T>>> {
  static TypeShape build(TypeSet& set) { return type_reference<T>(set); }
};

}  // namespace pq::bindings

// Put PQ_BINDINGS_DECLARE_SHAPE(T) in a record's header next to its codec
// declaration and PQ_BINDINGS_DEFINE_SHAPE(T) in its source file (global
// scope, T fully qualified): every command file that names the record then
// uses the one catalogue description instead of compiling its own.
#define PQ_BINDINGS_SHAPE_INSTANCE_(prefix, T) \
  prefix template ::pq::bindings::TypeShape pq::bindings::type_reference<T>(::pq::bindings::TypeSet&)
#define PQ_BINDINGS_DECLARE_SHAPE(T) PQ_BINDINGS_SHAPE_INSTANCE_(extern, T)
#define PQ_BINDINGS_DEFINE_SHAPE(T) PQ_BINDINGS_SHAPE_INSTANCE_(, T)
