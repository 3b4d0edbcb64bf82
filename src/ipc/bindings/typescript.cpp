#include "bindings/typescript.hpp"

#include <fmt/format.h>

#include <map>

namespace pq::bindings {

namespace {

class Writer {
 public:
  explicit Writer(const TypeSet& types) {
    // Every type is exported under its own name, or the one it declares
    // when it shares its name with another; what still clashes is refused.
    std::map<std::string_view, const TypeDescription*> owner;
    for (const auto* d : types.descriptions()) {
      auto name = d->exported_name();
      auto [at, fresh] = owner.emplace(name, d);
      if (!fresh && clash_.empty())
        clash_ = fmt::format(
            "two types are exported as {}: {} declared at {} and {} declared at {}; give one an exported name "
            "beside its descriptor (exported_type_name)",
            name, at->second->name, at->second->location, d->name, d->location);
      names_[d->key] = std::string(name);
    }
  }

  const std::string& clash() const { return clash_; }

  std::string name_of(const TypeKey& key) const {
    auto it = names_.find(key);
    return it == names_.end() ? "unknown" : it->second;
  }

  std::string type(const TypeShape& s) const {
    switch (s.kind) {
      case ShapeKind::Any:
        return "unknown";
      case ShapeKind::Primitive:
        switch (s.primitive) {
          case PrimitiveKind::Bool:
            return "boolean";
          case PrimitiveKind::String:
          case PrimitiveKind::Char:
            return "string";
          default:
            return "number";
        }
      case ShapeKind::Nullable:
        return type(s.inner[0]) + " | null";
      case ShapeKind::List: {
        std::string e = type(s.inner[0]);
        return (e.find(' ') != std::string::npos ? "(" + e + ")" : e) + "[]";
      }
      case ShapeKind::Map:
        return fmt::format("Partial<Record<{}, {}>>", type(s.inner[0]), type(s.inner[1]));
      case ShapeKind::Tuple: {
        if (s.inner.empty()) return "null";
        std::string out = "[";
        for (std::size_t i = 0; i < s.inner.size(); ++i) out += (i ? ", " : "") + type(s.inner[i]);
        return out + "]";
      }
      case ShapeKind::Reference:
        return name_of(s.reference.key);
      case ShapeKind::Struct:
        return object(s.fields, "", {});
      case ShapeKind::Enum:
        return enumeration(s);
    }
    return "unknown";
  }

  // An object type of named fields, an optional tag entry first.
  std::string object(const std::vector<ShapeField>& fields, std::string_view tag, std::string_view tag_value,
                     const std::string& indent = "") const {
    std::string out = "{\n";
    std::string in = indent + "  ";
    if (!tag.empty()) out += fmt::format("{}{}: {};\n", in, quote_key(tag), quote(tag_value));
    for (const auto& f : fields) {
      out += doc(f.doc, in);
      if (f.flatten || !f.type_shape()) {
        out += in + "[key: string]: unknown;\n";
        continue;
      }
      out += fmt::format("{}{}{}: {};\n", in, quote_key(f.name), f.optional ? "?" : "", type(*f.type_shape()));
    }
    return out + indent + "}";
  }

  std::string variant_content(const ShapeVariant& v) const {
    switch (v.form) {
      case FieldsForm::Unit:
        return "null";
      case FieldsForm::Named:
        return object(v.fields, "", {}, "  ");
      case FieldsForm::Unnamed:
        if (v.fields.size() == 1 && v.fields[0].type_shape()) return type(*v.fields[0].type_shape());
        {
          std::string out = "[";
          for (std::size_t i = 0; i < v.fields.size(); ++i)
            out += (i ? ", " : "") + (v.fields[i].type_shape() ? type(*v.fields[i].type_shape()) : "unknown");
          return out + "]";
        }
    }
    return "unknown";
  }

  std::string enumeration(const TypeShape& s) const {
    if (s.variants.empty()) return "never";
    std::string out;
    for (const auto& v : s.variants) {
      std::string one;
      switch (s.representation) {
        case EnumRepresentation::External:
          one = v.form == FieldsForm::Unit ? quote(v.name)
                                           : fmt::format("{{ {}: {} }}", quote_key(v.name), variant_content(v));
          break;
        case EnumRepresentation::Untagged:
          one = variant_content(v);
          break;
        case EnumRepresentation::Internal:
          if (v.form == FieldsForm::Named)
            one = object(v.fields, s.tag, v.name, "  ");
          else if (v.form == FieldsForm::Unit)
            one = fmt::format("{{ {}: {} }}", quote_key(s.tag), quote(v.name));
          else
            one = fmt::format("({{ {}: {} }} & {})", quote_key(s.tag), quote(v.name), variant_content(v));
          break;
        case EnumRepresentation::Adjacent:
          one = fmt::format("{{ {}: {}; {}: {} }}", quote_key(s.tag), quote(v.name), quote_key(s.content),
                            variant_content(v));
          break;
      }
      out += "\n" + doc(v.doc, "  ") + "  | " + one;
    }
    return out;
  }

  static std::string quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    return out + "\"";
  }

  static std::string quote_key(std::string_view key) {
    bool plain = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
    for (char c : key)
      if (!(c == '_' || c == '$' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
        plain = false;
    return plain ? std::string(key) : quote(key);
  }

  static std::string doc(std::string_view text, const std::string& indent) {
    if (text.empty()) return {};
    std::string out = indent + "/**\n";
    while (true) {
      auto cut = text.find('\n');
      std::string line(text.substr(0, cut));
      for (std::size_t at; (at = line.find("*/")) != std::string::npos;) line.replace(at, 2, "*\\/");
      out += indent + " *" + line + "\n";
      if (cut == std::string_view::npos) break;
      text.remove_prefix(cut + 1);
    }
    return out + indent + " */\n";
  }

 private:
  std::map<TypeKey, std::string> names_;
  std::string clash_;
};

}  // namespace

std::string event_key(std::string_view name) {
  std::string out;
  bool upper = false;
  for (char c : name) {
    if (c == '-') {
      upper = !out.empty();
      continue;
    }
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

Result<std::string> render_typescript(std::span<const CommandSignature> catalogue,
                                      std::span<const EventSignature> events, const TypeSet& types) {
  Writer w(types);
  if (!w.clash().empty()) return err(w.clash());
  std::string out =
      "// Generated by the bindings tool from the native command and event catalogue. Do not edit.\n"
      "/* eslint-disable */\n\n"
      "import { invokePlain, invokeResult, type CommandResult } from \"../result\";\n\n";

  for (const auto* d : types.descriptions()) {
    out += Writer::doc(d->doc, "");
    std::string t = w.type(d->shape);
    // A union starts on its own line, one member a line.
    out += fmt::format("export type {} ={}{};\n\n", w.name_of(d->key), t.starts_with('\n') ? "" : " ", t);
  }

  out += "export const commands = {\n";
  for (const auto& sig : catalogue) {
    if (!sig.has_body) continue;
    std::string params, keys;
    for (const auto& a : sig.arguments) {
      std::string key = camel_case(a.name);
      params += fmt::format("{}{}: {}", params.empty() ? "" : ", ", key, w.type(a.type));
      keys += fmt::format("{}{}", keys.empty() ? "" : ", ", key);
    }
    std::string payload = keys.empty() ? "" : fmt::format(", {{ {} }}", keys);
    std::string fn = camel_case(sig.name);
    out += Writer::doc(sig.docs, "  ");
    if (!sig.result) {
      out += fmt::format("  {}: async ({}): Promise<void> => {{\n    await invokePlain<unknown>(\"{}\"{});\n  }},\n",
                         fn, params, sig.name, payload);
    } else if (sig.result->form == CommandResult::Form::Value) {
      std::string t = w.type(sig.result->ok);
      out +=
          fmt::format("  {}: ({}): Promise<{}> => invokePlain<{}>(\"{}\"{}),\n", fn, params, t, t, sig.name, payload);
    } else {
      std::string t = w.type(sig.result->ok);
      out += fmt::format("  {}: ({}): Promise<CommandResult<{}>> => invokeResult<{}>(\"{}\"{}),\n", fn, params, t, t,
                         sig.name, payload);
    }
  }
  out += "};\n\n";

  // The same commands by name, for stand-ins of the native side: what each
  // takes under its payload keys, and what it answers when it succeeds.
  out += "/** The payload each described command is sent, by command name. */\n";
  out += "export type CommandArguments = {\n";
  for (const auto& sig : catalogue) {
    if (!sig.has_body) continue;
    std::string fields;
    for (const auto& a : sig.arguments)
      fields += fmt::format("{}{}: {}", fields.empty() ? " " : "; ", camel_case(a.name), w.type(a.type));
    out += fmt::format("  {}: {};\n", Writer::quote_key(sig.name),
                       fields.empty() ? "Record<string, never>" : "{" + fields + " }");
  }
  out += "};\n\n";
  out += "/** The value each described command answers with when it succeeds, by command name. */\n";
  out += "export type CommandAnswers = {\n";
  for (const auto& sig : catalogue)
    if (sig.has_body)
      out += fmt::format("  {}: {};\n", Writer::quote_key(sig.name), sig.result ? w.type(sig.result->ok) : "null");
  out += "};\n\n";

  out += "/** The payload of each event the native side emits, by event name. */\n";
  out += "export type EventPayloads = {\n";
  for (const auto& e : events) {
    out += Writer::doc(e.docs, "  ");
    out += fmt::format("  {}: {};\n", Writer::quote(e.name), w.type(e.payload));
  }
  out += "};\n\n";
  out += "/** The events the native side emits. */\n";
  out += "export const nativeEvents = {\n";
  for (const auto& e : events) out += fmt::format("  {}: {},\n", event_key(e.name), Writer::quote(e.name));
  out += "} as const;\n\n";

  out += "/** Every command of the catalogue, in order; those not in `commands` have no body yet. */\n";
  out += "export const commandNames = [\n";
  for (const auto& sig : catalogue) out += fmt::format("  \"{}\",\n", sig.name);
  out += "] as const;\n\n";
  out += "/** The commands that run on the main thread. */\n";
  out += "export const synchronousCommandNames = [\n";
  for (const auto& sig : catalogue)
    if (!sig.is_async) out += fmt::format("  \"{}\",\n", sig.name);
  out += "] as const;\n";
  return out;
}

}  // namespace pq::bindings
