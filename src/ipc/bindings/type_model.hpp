#pragma once
// The typed description of what crosses the boundary to the web interface:
// shapes of values, named type definitions keyed by name and declaring
// location, and the ordered collection of named types reached from the
// commands. Built once at start-up; the bindings are generated from it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pq::bindings {

enum class PrimitiveKind {
  I8,
  I16,
  I32,
  I64,
  I128,
  Isize,
  U8,
  U16,
  U32,
  U64,
  U128,
  Usize,
  F32,
  F64,
  Bool,
  Char,
  String
};
std::string_view primitive_name(PrimitiveKind kind);

// The identity of a named type: its name and a 64-bit hash of the name and
// its declaring text. Equal names from two declarations have two keys.
struct TypeKey {
  std::string_view name;
  std::uint64_t id = 0;
  bool operator==(const TypeKey&) const = default;
};
// Name bytes first (unsigned, a prefix first), then the id.
bool operator<(const TypeKey& a, const TypeKey& b);

// FNV-1a 64 over the name followed by the declaring text
// ("::" module path ":" line ":" column).
TypeKey named_type_id(std::string_view name, std::string_view declaring_text);

// Where a named type is declared: the root module, then the source path
// below src/ with its folders joined by "::" (a folder's "mod" file stands
// for the folder), and the line and column of the declaration.
struct DeclaringLocation {
  std::string module_path;  // "pylora_quenfel_desktop_lib::commands::store"
  std::string source_path;  // "src\commands\store.hpp"
  unsigned line = 0;
  unsigned column = 0;
  std::string declaring_text() const;  // "::" module ":" line ":" column
  std::string location_text() const;   // source path ":" line ":" column
};
// The location of a declaration in `file` (as the compiler names it) at
// line and column.
DeclaringLocation declaring_location(std::string_view file, unsigned line, unsigned column);

struct TypeReference {
  std::string_view name;
  TypeKey key;
  bool operator==(const TypeReference&) const = default;
};

enum class ShapeKind { Any, Primitive, List, Map, Nullable, Struct, Enum, Tuple, Reference };
enum class EnumRepresentation { Untagged, External, Internal, Adjacent };
enum class FieldsForm { Unit, Unnamed, Named };

struct TypeShape;

// One field of a record or of an enum variant; unnamed fields have an empty
// name. A field may have no type (a catch-all of undeclared keys).
struct ShapeField {
  std::string_view name;
  std::string_view doc;
  std::vector<TypeShape> type;  // zero or one
  bool optional = false;        // the key may be absent
  bool flatten = false;         // its keys sit at the level of the record
  const TypeShape* type_shape() const { return type.empty() ? nullptr : type.data(); }
  bool operator==(const ShapeField&) const;
};

struct ShapeVariant {
  std::string_view name;
  std::string_view doc;
  FieldsForm form = FieldsForm::Unit;
  std::vector<ShapeField> fields;
  bool operator==(const ShapeVariant&) const;
};

// A shape is a value: copying it copies everything it holds.
struct TypeShape {
  ShapeKind kind = ShapeKind::Any;
  PrimitiveKind primitive = PrimitiveKind::String;
  std::vector<TypeShape> inner;  // nullable/list: 1, map: key and value, tuple: elements
  TypeReference reference;       // reference; name and key of a struct or enum
  std::vector<ShapeField> fields;
  EnumRepresentation representation = EnumRepresentation::External;
  std::string_view tag;
  std::string_view content;
  std::vector<ShapeVariant> variants;

  // Shapes nest: their copies and destruction are compiled once, here, not
  // in every file that describes a type.
  TypeShape();
  TypeShape(const TypeShape&);
  TypeShape(TypeShape&&) noexcept;
  TypeShape& operator=(const TypeShape&);
  TypeShape& operator=(TypeShape&&) noexcept;
  ~TypeShape();

  static TypeShape any();
  static TypeShape of(PrimitiveKind kind);
  static TypeShape nullable(TypeShape inner);
  static TypeShape list(TypeShape element);
  static TypeShape map(TypeShape key, TypeShape value);
  static TypeShape tuple(std::vector<TypeShape> elements);
  static TypeShape unit() { return tuple({}); }
  static TypeShape to(TypeReference ref);
  static TypeShape record(TypeReference self, std::vector<ShapeField> fields);
  static TypeShape enumeration(TypeReference self, EnumRepresentation representation,
                               std::vector<ShapeVariant> variants, std::string_view tag = {},
                               std::string_view content = {});

  bool is_unit() const { return kind == ShapeKind::Tuple && inner.empty(); }
  bool operator==(const TypeShape&) const;
};

struct TypeDescription {
  std::string_view name;
  std::string_view doc;
  TypeKey key;
  std::string location;  // source path ":" line ":" column
  TypeShape shape;
  std::string_view exported;  // the name the bindings use when not `name`
  std::string_view exported_name() const { return exported.empty() ? name : exported; }
  bool operator==(const TypeDescription&) const = default;
};

// The named types reached so far, in key order. A slot is a placeholder
// while its type's shape is being built further up the call chain.
class TypeSet {
 public:
  bool contains(const TypeKey& key) const { return slots_.count(key) != 0; }
  // Enters a placeholder; false when the key already has a slot.
  bool reserve(const TypeKey& key);
  void fill(TypeDescription description);
  // The description under `key`, nullptr when absent or still a placeholder.
  const TypeDescription* find(const TypeKey& key) const;
  bool has_placeholders() const;
  std::size_t size() const { return slots_.size(); }
  // The filled descriptions in key order.
  std::vector<const TypeDescription*> descriptions() const;

 private:
  std::map<TypeKey, std::optional<TypeDescription>> slots_;
};

}  // namespace pq::bindings
