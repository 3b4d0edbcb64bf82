/*
 * Declares the single function that adds the download commands to a table.
 */
#pragma once
#include "ipc/dispatcher.hpp"

namespace pq::downloads {

void register_downloads_commands(ipc::CommandTable& table);

}  // namespace pq::downloads
