#pragma once
#include "core/text.hpp"
// The web interface's bindings, written from the catalogue: one function per
// described command in catalogue order, with typed arguments sent under their
// camelCase keys and the result forms of the catalogue; each described
// command's arguments and answer by name (for stand-ins of the native side);
// the emitted events with their payload types; and the TypeScript types of
// every named type the commands and events reach.
#include <span>
#include <string>
#include <string_view>

#include "bindings/command_catalogue.hpp"
#include "bindings/event_catalogue.hpp"
#include "core/result.hpp"

namespace pq::bindings {

// snake_case to lowerCamelCase: split at underscores, upper-case the first
// letter of every word after the first.
inline std::string camel_case(std::string_view snake) { return camel_case_key(snake); }

// kebab-case to lowerCamelCase: "auth-session-lost" is authSessionLost.
std::string event_key(std::string_view name);

// Fails, naming both declarations, when two named types would be exported
// under one name.
Result<std::string> render_typescript(std::span<const CommandSignature> catalogue,
                                      std::span<const EventSignature> events, const TypeSet& types);

}  // namespace pq::bindings
