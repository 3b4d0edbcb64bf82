/*
 * Builds the values that describe types, gives named types their identity, and keeps the set of
 * those reached. declaring_location turns a compiler's file name into a module path,
 * declaring_text renders that as one string, and named_type_id hashes it with the name into the
 * key a TypeSet sorts by. In the set, a key is reserved before its type's shape is built and
 * filled afterwards, so a type that reaches itself finds its slot taken.
 */
#include "bindings/type_model.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/hash.hpp"

namespace pq::bindings {

namespace {
// Leads every module path and so enters the hashed declaring text: changing it changes the ids
// made from that text.
constexpr std::string_view kRootModule = "pylora_quenfel_desktop_lib";
// Indexed by the enum's value, so the entries must keep the order of PrimitiveKind.
constexpr std::string_view kPrimitiveNames[] = {"i8",  "i16",  "i32",   "i64", "i128", "isize", "u8",   "u16",   "u32",
                                                "u64", "u128", "usize", "f32", "f64",  "bool",  "char", "string"};
}  // namespace

std::string_view primitive_name(PrimitiveKind kind) { return kPrimitiveNames[static_cast<int>(kind)]; }

bool operator<(const TypeKey& a, const TypeKey& b) {
  // string_view compares as unsigned bytes (char_traits<char>::compare).
  int c = a.name.compare(b.name);
  if (c != 0) return c < 0;
  return a.id < b.id;
}

// The key keeps a view of the name, not a copy, so the characters must outlive it.
TypeKey named_type_id(std::string_view name, std::string_view declaring_text) {
  std::string bytes;
  bytes.reserve(name.size() + declaring_text.size());
  bytes.append(name).append(declaring_text);
  return TypeKey{name, fnv1a64(bytes)};
}

std::string DeclaringLocation::declaring_text() const { return fmt::format("::{}:{}:{}", module_path, line, column); }

std::string DeclaringLocation::location_text() const { return fmt::format("{}:{}:{}", source_path, line, column); }

// For example, "/work/src/commands/store.hpp" gives the source path "src\commands\store.hpp" and a
// module path ending in "::commands::store".
DeclaringLocation declaring_location(std::string_view file, unsigned line, unsigned column) {
  // The part from the source folder on; a header reached through a
  // library's include folder of the build, from that folder on (the
  // compiler names it from wherever the unit was built: absolute, or
  // relative with "../" steps, so that one declaration gives one key in every
  // program); a path that has neither is taken whole.
  std::string_view rel = file;
  // rfind with position 0 matches only at the start, so this is a prefix test.
  if (rel.rfind("src/", 0) != 0) {
    // The last "/src/" wins, so a checkout that itself lies below a folder named src does not
    // alter the key.
    auto at = rel.rfind("/src/");
    if (at != std::string_view::npos) {
      rel.remove_prefix(at + 1);
    } else if (rel.rfind("include/", 0) != 0) {
      auto inc = rel.rfind("/include/");
      if (inc != std::string_view::npos) rel.remove_prefix(inc + 1);
    }
  }
  DeclaringLocation loc;
  loc.line = line;
  loc.column = column;
  loc.source_path = std::string(rel);
  std::replace(loc.source_path.begin(), loc.source_path.end(), '/', '\\');

  std::string_view below = rel;
  // Only "src/" is dropped; "include/" stays and becomes the first folder of the module path.
  if (below.rfind("src/", 0) == 0) below.remove_prefix(4);
  auto dot = below.rfind('.');
  auto slash = below.rfind('/');
  // A dot before the last slash belongs to a folder name and is no extension.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) below = below.substr(0, dot);
  std::vector<std::string_view> parts;
  while (!below.empty()) {
    auto cut = below.find('/');
    parts.push_back(below.substr(0, cut));
    if (cut == std::string_view::npos) break;
    below.remove_prefix(cut + 1);
  }
  if (!parts.empty() && parts.back() == "mod") parts.pop_back();
  loc.module_path = std::string(kRootModule);
  for (auto p : parts) loc.module_path.append("::").append(p);
  return loc;
}

// Fields and shapes contain each other, so the comparisons are defined where all three types are
// complete. References compare by name and key without being followed, so recursive types end.
bool ShapeField::operator==(const ShapeField&) const = default;
bool ShapeVariant::operator==(const ShapeVariant&) const = default;
bool TypeShape::operator==(const TypeShape&) const = default;

TypeShape::TypeShape() = default;
TypeShape::TypeShape(const TypeShape&) = default;
TypeShape::TypeShape(TypeShape&&) noexcept = default;
TypeShape& TypeShape::operator=(const TypeShape&) = default;
TypeShape& TypeShape::operator=(TypeShape&&) noexcept = default;
TypeShape::~TypeShape() = default;

TypeShape TypeShape::any() { return TypeShape{}; }

TypeShape TypeShape::of(PrimitiveKind kind) {
  TypeShape s;
  s.kind = ShapeKind::Primitive;
  s.primitive = kind;
  return s;
}

TypeShape TypeShape::nullable(TypeShape inner) {
  TypeShape s;
  s.kind = ShapeKind::Nullable;
  s.inner.push_back(std::move(inner));
  return s;
}

TypeShape TypeShape::list(TypeShape element) {
  TypeShape s;
  s.kind = ShapeKind::List;
  s.inner.push_back(std::move(element));
  return s;
}

TypeShape TypeShape::map(TypeShape key, TypeShape value) {
  TypeShape s;
  s.kind = ShapeKind::Map;
  s.inner.reserve(2);
  s.inner.push_back(std::move(key));
  s.inner.push_back(std::move(value));
  return s;
}

// An empty list gives the unit shape.
TypeShape TypeShape::tuple(std::vector<TypeShape> elements) {
  TypeShape s;
  s.kind = ShapeKind::Tuple;
  s.inner = std::move(elements);
  return s;
}

TypeShape TypeShape::to(TypeReference ref) {
  TypeShape s;
  s.kind = ShapeKind::Reference;
  s.reference = ref;
  return s;
}

// A struct stores its own identity in `reference`, so `kind` must be read to tell it from a mere
// reference.
TypeShape TypeShape::record(TypeReference self, std::vector<ShapeField> fields) {
  TypeShape s;
  s.kind = ShapeKind::Struct;
  s.reference = self;
  s.fields = std::move(fields);
  return s;
}

TypeShape TypeShape::enumeration(TypeReference self, EnumRepresentation representation,
                                 std::vector<ShapeVariant> variants, std::string_view tag, std::string_view content) {
  TypeShape s;
  s.kind = ShapeKind::Enum;
  s.reference = self;
  s.representation = representation;
  s.variants = std::move(variants);
  s.tag = tag;
  s.content = content;
  return s;
}

// try_emplace leaves an existing slot untouched, whether filled or still a placeholder.
bool TypeSet::reserve(const TypeKey& key) { return slots_.try_emplace(key).second; }

void TypeSet::fill(TypeDescription description) {
  TypeKey key = description.key;
  // Creates the slot if it was never reserved and replaces a description already there.
  slots_[key] = std::move(description);
}

// Map nodes stay in place, so the pointer survives later insertions.
const TypeDescription* TypeSet::find(const TypeKey& key) const {
  auto it = slots_.find(key);
  return it == slots_.end() || !it->second ? nullptr : &*it->second;
}

bool TypeSet::has_placeholders() const {
  return std::any_of(slots_.begin(), slots_.end(), [](const auto& s) { return !s.second; });
}

// The pointers lead into this set and must not outlive it; placeholders are left out.
std::vector<const TypeDescription*> TypeSet::descriptions() const {
  std::vector<const TypeDescription*> out;
  for (const auto& [key, slot] : slots_)
    if (slot) out.push_back(&*slot);
  return out;
}

}  // namespace pq::bindings
