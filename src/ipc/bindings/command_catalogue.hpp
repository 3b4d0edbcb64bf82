#pragma once
// The command catalogue: one signature per command the web interface may
// invoke, in catalogue order, with the named types the signatures reach.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bindings/type_model.hpp"

namespace pq::bindings {

struct CommandArgument {
  std::string_view name;  // snake_case; sent under its camelCase form
  TypeShape type;
  bool operator==(const CommandArgument&) const = default;
};

struct CommandResult {
  enum class Form { Value, Fallible };
  Form form = Form::Fallible;
  TypeShape ok;     // the value of either form
  TypeShape error;  // Fallible only: always string
  bool operator==(const CommandResult&) const = default;
};

struct CommandSignature {
  std::string_view name;
  bool is_async = false;
  std::vector<CommandArgument> arguments;
  std::optional<CommandResult> result;  // absent: the command declares none
  std::string_view docs;
  bool has_body = false;  // false while the command is only named
};

// How a registered command describes its arguments and result. `describe`
// fills them, entering every named type it reaches into the set.
struct CommandDescriber {
  std::string_view name;
  bool is_async = false;
  std::string_view doc;  // from the registration
  std::function<void(CommandSignature&, TypeSet&)> describe;
};

// One row of the catalogue's data table: every command in catalogue order.
// The doc text is that of a command not built yet; a registered command's
// row holds its place and flag, its doc text comes with its registration.
struct CatalogueEntry {
  std::string_view name;
  bool sync;
  std::string_view doc;
};
std::span<const CatalogueEntry> command_catalogue_entries();
// The row named `name`, nullptr when the catalogue has none.
const CatalogueEntry* find_catalogue_entry(std::string_view name);

// The catalogue in order: a registered command gets its full signature and
// the doc text of its registration, a command that has no body yet its name,
// flag and doc text from its row. A registered command missing from the
// catalogue's table follows at the end.
std::vector<CommandSignature> build_command_catalogue(std::span<const CommandDescriber> registered, TypeSet& types);

}  // namespace pq::bindings
