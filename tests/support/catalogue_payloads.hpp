#pragma once
// Payloads for calling catalogue commands from their described signatures:
// a value of each argument's shape that its reader takes.
#include <stdexcept>
#include <string>

#include "bindings/command_catalogue.hpp"
#include "bindings/typescript.hpp"
#include "json/value.hpp"

namespace pq::testing {

using bindings::EnumRepresentation;
using bindings::FieldsForm;
using bindings::PrimitiveKind;
using bindings::ShapeKind;
using bindings::TypeSet;
using bindings::TypeShape;

inline const bindings::TypeDescription& described(const TypeSet& types, const TypeShape& ref) {
  const auto* d = types.find(ref.reference.key);
  if (!d) throw std::runtime_error("no definition for " + std::string(ref.reference.name));
  return *d;
}

// A value of `shape` its reader takes: the least of each kind, the first
// variant of an enum, a record with every field that must be present.
inline json::Value valid_value(const TypeSet& types, const TypeShape& shape) {
  switch (shape.kind) {
    case ShapeKind::Any:
    case ShapeKind::Nullable:
      return json::Value(nullptr);
    case ShapeKind::Primitive:
      if (shape.primitive == PrimitiveKind::Bool) return json::Value(false);
      if (shape.primitive == PrimitiveKind::String || shape.primitive == PrimitiveKind::Char)
        return json::Value("00000000-0000-4000-8000-000000000000");
      return json::Value(std::int64_t{0});
    case ShapeKind::List:
      return json::Value(json::Array{});
    case ShapeKind::Map:
      return json::Value(json::Object{});
    case ShapeKind::Tuple: {
      json::Array out;
      for (const auto& e : shape.inner) out.push_back(valid_value(types, e));
      return shape.inner.empty() ? json::Value(nullptr) : json::Value(std::move(out));
    }
    case ShapeKind::Reference:
      return valid_value(types, described(types, shape).shape);
    case ShapeKind::Struct: {
      json::Object out;
      for (const auto& f : shape.fields)
        if (!f.optional && !f.flatten && f.type_shape()) out.emplace(f.name, valid_value(types, *f.type_shape()));
      return json::Value(std::move(out));
    }
    case ShapeKind::Enum: {
      const auto& v = shape.variants.front();
      if (shape.representation == EnumRepresentation::External && v.form == FieldsForm::Unit)
        return json::Value(v.name);
      if (shape.representation == EnumRepresentation::Internal) {
        json::Object out{{std::string(shape.tag), json::Value(v.name)}};
        for (const auto& f : v.fields)
          if (!f.optional && f.type_shape()) out.emplace(f.name, valid_value(types, *f.type_shape()));
        return json::Value(std::move(out));
      }
      throw std::runtime_error("no least value of " + std::string(shape.reference.name));
    }
  }
  return json::Value(nullptr);
}

// The payload of `sig` with a least value under each argument's key.
inline json::Value valid_payload(const TypeSet& types, const bindings::CommandSignature& sig) {
  json::Object out;
  for (const auto& a : sig.arguments) out.emplace(bindings::camel_case(a.name), valid_value(types, a.type));
  return json::Value(std::move(out));
}

}  // namespace pq::testing
