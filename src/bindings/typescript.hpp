#pragma once
#include "core/text.hpp"
// The web interface's command bindings, written from the catalogue: one
// function per described command in catalogue order, with typed arguments
// sent under their camelCase keys, the result forms of the catalogue, and
// the TypeScript types of every named type the commands reach.
#include <span>
#include <string>
#include <string_view>

#include "bindings/command_catalogue.hpp"

namespace pq::bindings {

// snake_case to lowerCamelCase: split at underscores, upper-case the first
// letter of every word after the first.
inline std::string camel_case(std::string_view snake) { return camel_case_key(snake); }

std::string render_typescript(std::span<const CommandSignature> catalogue, const TypeSet& types);

}  // namespace pq::bindings
