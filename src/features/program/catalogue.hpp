#pragma once
// The typed description of the program's commands and events, built from the
// command table's own registrations and the event list. Its texts refer into
// `table`, which must outlive it.
#include "ipc/catalogue.hpp"

namespace pq::program {

ipc::CommandCatalogue describe_commands(const ipc::CommandTable& table);

}  // namespace pq::program
