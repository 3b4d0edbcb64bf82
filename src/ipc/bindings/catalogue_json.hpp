#pragma once
// The catalogue as canonical JSON: compact, object keys in byte order.
#include <span>
#include <string>

#include "bindings/command_catalogue.hpp"
#include "bindings/event_catalogue.hpp"

namespace pq::bindings {

std::string catalogue_json(std::span<const CommandSignature> catalogue, std::span<const EventSignature> events,
                           const TypeSet& types);

}  // namespace pq::bindings
