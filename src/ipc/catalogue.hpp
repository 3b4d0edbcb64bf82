#pragma once
// The typed description of the program's commands and events, built from the
// command table's own registrations and the event list. Its texts refer into
// `table`, which must outlive it.
#include <vector>

#include "bindings/command_catalogue.hpp"
#include "bindings/event_catalogue.hpp"
#include "ipc/dispatcher.hpp"

namespace pq::ipc {

struct CommandCatalogue {
  bindings::TypeSet types;
  std::vector<bindings::CommandSignature> commands;
  std::vector<bindings::EventSignature> events;
};

// The table's commands as catalogue signatures, their records entered into
// `types` in registration order, then the types the features list beside
// their commands.
std::vector<bindings::CommandSignature> describe_table(const CommandTable& table, bindings::TypeSet& types);

}  // namespace pq::ipc
