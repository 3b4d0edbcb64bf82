#pragma once
// The typed description of the program's commands and events, built from the
// command table's own registrations and the event list. Its texts refer into
// `table`, which must outlive it.
#include <vector>

#include "app/dispatcher.hpp"
#include "bindings/command_catalogue.hpp"
#include "bindings/event_catalogue.hpp"

namespace pq::app {

struct CommandCatalogue {
  bindings::TypeSet types;
  std::vector<bindings::CommandSignature> commands;
  std::vector<bindings::EventSignature> events;
};

CommandCatalogue describe_commands(const CommandTable& table);

}  // namespace pq::app
