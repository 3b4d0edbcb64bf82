#pragma once
// The data export commands: asking for the user's personal data export,
// reading the current one's state, choosing the folder to save it in and
// downloading it there. The backend prepares the export; nothing is kept
// here between calls but the downloads under way.
#include "ipc/dispatcher.hpp"

namespace pq::data_export {

// request_data_export, get_data_export, pick_data_export_folder and
// download_data_export (download.hpp); all asynchronous.
void register_data_export_commands(ipc::CommandTable& table);

}  // namespace pq::data_export
