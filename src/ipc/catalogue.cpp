/*
 * Turns a command table into catalogue signatures; both steps fill the one type set passed in.
 */
#include "ipc/catalogue.hpp"

namespace pq::ipc {

std::vector<bindings::CommandSignature> describe_table(const CommandTable& table, bindings::TypeSet& types) {
  auto describers = table.describers();
  auto out = bindings::build_command_catalogue(describers, types);
  table.describe_types(types);
  return out;
}

}  // namespace pq::ipc
