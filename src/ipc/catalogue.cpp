#include "ipc/catalogue.hpp"

namespace pq::ipc {

std::vector<bindings::CommandSignature> describe_table(const CommandTable& table, bindings::TypeSet& types) {
  auto describers = table.describers();
  return bindings::build_command_catalogue(describers, types);
}

}  // namespace pq::ipc
