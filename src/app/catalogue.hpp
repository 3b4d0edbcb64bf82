#pragma once
// The typed description of the program's commands, built from the command
// table's own registrations. Its texts refer into `table`, which must outlive it.
#include <vector>

#include "app/dispatcher.hpp"
#include "bindings/command_catalogue.hpp"

namespace pq::app {

struct CommandCatalogue {
  bindings::TypeSet types;
  std::vector<bindings::CommandSignature> commands;
};

CommandCatalogue describe_commands(const CommandTable& table);

}  // namespace pq::app
