/*
 * Builds the catalogue by letting commands and events enter their payload types into one shared
 * set.
 */
#include "program/catalogue.hpp"

#include "program/events.hpp"

namespace pq::program {

ipc::CommandCatalogue describe_commands(const ipc::CommandTable& table) {
  ipc::CommandCatalogue out;
  out.commands = ipc::describe_table(table, out.types);
  out.events = describe_events(out.types);
  return out;
}

}  // namespace pq::program
