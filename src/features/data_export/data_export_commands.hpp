#pragma once
// The data export commands: asking for the user's personal data export,
// reading the current one's state and choosing the folder to save it in.
// The backend prepares the export; nothing is kept here between calls.
#include "ipc/dispatcher.hpp"

namespace pq::data_export {

// request_data_export, get_data_export and pick_data_export_folder; all
// asynchronous.
void register_data_export_commands(ipc::CommandTable& table);

}  // namespace pq::data_export
