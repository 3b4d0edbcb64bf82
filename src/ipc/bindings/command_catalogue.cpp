#include "bindings/command_catalogue.hpp"

#include <map>

namespace pq::bindings {

const CatalogueEntry* find_catalogue_entry(std::string_view name) {
  static const auto index = [] {
    std::map<std::string_view, const CatalogueEntry*> m;
    for (const auto& e : command_catalogue_entries()) m.emplace(e.name, &e);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

std::vector<CommandSignature> build_command_catalogue(std::span<const CommandDescriber> registered, TypeSet& types) {
  std::map<std::string_view, const CommandDescriber*> by_name;
  for (const auto& d : registered) by_name.emplace(d.name, &d);

  std::vector<CommandSignature> out;
  out.reserve(command_catalogue_entries().size());
  auto describe = [&](const CommandDescriber& d) {
    CommandSignature sig;
    sig.name = d.name;
    sig.is_async = d.is_async;
    sig.docs = d.doc;
    sig.has_body = true;
    d.describe(sig, types);
    out.push_back(std::move(sig));
  };
  for (const auto& entry : command_catalogue_entries()) {
    auto it = by_name.find(entry.name);
    if (it != by_name.end()) {
      describe(*it->second);
      by_name.erase(it);
      continue;
    }
    CommandSignature sig;
    sig.name = entry.name;
    sig.is_async = !entry.sync;
    sig.docs = entry.doc;
    out.push_back(std::move(sig));
  }
  for (const auto& d : registered)
    if (by_name.count(d.name)) describe(d);
  return out;
}

}  // namespace pq::bindings
