#include "app/catalogue.hpp"

namespace pq::app {

CommandCatalogue describe_commands(const CommandTable& table) {
  CommandCatalogue out;
  auto describers = table.describers();
  out.commands = bindings::build_command_catalogue(describers, out.types);
  return out;
}

}  // namespace pq::app
