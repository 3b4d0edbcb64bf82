#include "bindings/describe.hpp"

namespace pq::bindings::detail {

std::vector<ShapeField> fields_of(const FieldRow* rows, std::size_t n, TypeSet& set) {
  std::vector<ShapeField> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const FieldRow& row = rows[i];
    ShapeField field;
    field.doc = row.doc;
    if (row.shape == nullptr) {
      field.flatten = true;
    } else {
      field.name = row.key;
      field.optional = row.optional;
      field.type.push_back(row.shape(set));
    }
    out.push_back(std::move(field));
  }
  return out;
}

TypeKey declared_type_key(std::string_view name, const char* file, unsigned line) {
  return named_type_id(name, declaring_location(file, line, kDeclarationColumn).declaring_text());
}

TypeShape enter_named(TypeSet& set, const TypeReference& ref, const NamedEntry& entry, TypeShape (*shape)(TypeSet&)) {
  if (set.reserve(ref.key)) {
    TypeShape built = shape(set);
    set.fill(TypeDescription{entry.name, entry.doc, ref.key,
                             declaring_location(entry.file, entry.line, kDeclarationColumn).location_text(),
                             std::move(built), entry.exported});
  }
  return TypeShape::to(ref);
}

}  // namespace pq::bindings::detail
