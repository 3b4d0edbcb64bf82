#include "bindings/catalogue_json.hpp"

#include <fmt/format.h>

#include "json/value.hpp"
#include "json/writer.hpp"

namespace pq::bindings {

namespace {

using json::Array;
using json::Object;
using json::Value;

constexpr std::string_view kKinds[] = {"any",    "primitive", "list",  "map",      "nullable",
                                       "struct", "enum",      "tuple", "reference"};
constexpr std::string_view kRepresentations[] = {"untagged", "external", "internal", "adjacent"};
constexpr std::string_view kForms[] = {"unit", "unnamed", "named"};

Value key_value(const TypeKey& key) {
  return Object{{"name", Value(key.name)}, {"id", Value(fmt::format("{:016x}", key.id))}};
}

Value shape_value(const TypeShape& s);

Value field_value(const ShapeField& f) {
  Object o{{"doc", Value(f.doc)},
           {"optional", Value(f.optional)},
           {"flatten", Value(f.flatten)},
           {"type", f.type_shape() ? shape_value(*f.type_shape()) : Value(nullptr)}};
  if (!f.name.empty()) o.emplace("name", Value(f.name));
  return o;
}

Value fields_value(const std::vector<ShapeField>& fields) {
  Array a;
  for (const auto& f : fields) a.push_back(field_value(f));
  return a;
}

Value shape_value(const TypeShape& s) {
  Object o{{"kind", Value(kKinds[static_cast<int>(s.kind)])}};
  switch (s.kind) {
    case ShapeKind::Any:
      break;
    case ShapeKind::Primitive:
      o.emplace("primitive", Value(primitive_name(s.primitive)));
      break;
    case ShapeKind::List:
    case ShapeKind::Nullable:
      o.emplace("inner", shape_value(s.inner[0]));
      break;
    case ShapeKind::Map:
      o.emplace("key", shape_value(s.inner[0]));
      o.emplace("value", shape_value(s.inner[1]));
      break;
    case ShapeKind::Tuple: {
      Array a;
      for (const auto& e : s.inner) a.push_back(shape_value(e));
      o.emplace("elements", std::move(a));
      break;
    }
    case ShapeKind::Reference:
      o.emplace("reference", key_value(s.reference.key));
      break;
    case ShapeKind::Struct:
      o.emplace("key", key_value(s.reference.key));
      o.emplace("fields", fields_value(s.fields));
      break;
    case ShapeKind::Enum: {
      o.emplace("key", key_value(s.reference.key));
      o.emplace("representation", Value(kRepresentations[static_cast<int>(s.representation)]));
      if (!s.tag.empty()) o.emplace("tag", Value(s.tag));
      if (!s.content.empty()) o.emplace("content", Value(s.content));
      Array variants;
      for (const auto& v : s.variants)
        variants.push_back(Object{{"name", Value(v.name)},
                                  {"doc", Value(v.doc)},
                                  {"form", Value(kForms[static_cast<int>(v.form)])},
                                  {"fields", fields_value(v.fields)}});
      o.emplace("variants", std::move(variants));
      break;
    }
  }
  return o;
}

}  // namespace

std::string catalogue_json(std::span<const CommandSignature> catalogue, std::span<const EventSignature> events,
                           const TypeSet& types) {
  Array commands;
  for (const auto& sig : catalogue) {
    Object c{{"name", Value(sig.name)},
             {"async", Value(sig.is_async)},
             {"docs", Value(sig.docs)},
             {"described", Value(sig.has_body)}};
    Array args;
    for (const auto& a : sig.arguments) args.push_back(Object{{"name", Value(a.name)}, {"type", shape_value(a.type)}});
    c.emplace("arguments", std::move(args));
    if (!sig.result) {
      c.emplace("result", Value(nullptr));
    } else if (sig.result->form == CommandResult::Form::Value) {
      c.emplace("result", Object{{"value", shape_value(sig.result->ok)}});
    } else {
      c.emplace("result", Object{{"ok", shape_value(sig.result->ok)}, {"error", shape_value(sig.result->error)}});
    }
    commands.push_back(std::move(c));
  }
  Array emitted;
  for (const auto& e : events)
    emitted.push_back(Object{{"name", Value(e.name)}, {"docs", Value(e.docs)}, {"payload", shape_value(e.payload)}});
  Array defs;
  for (const auto* d : types.descriptions())
    defs.push_back(Object{{"name", Value(d->name)},
                          {"doc", Value(d->doc)},
                          {"key", key_value(d->key)},
                          {"location", Value(d->location)},
                          {"shape", shape_value(d->shape)}});
  return json::to_compact(
      Object{{"commands", std::move(commands)}, {"events", std::move(emitted)}, {"types", std::move(defs)}});
}

}  // namespace pq::bindings
