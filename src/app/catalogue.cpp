/*
 * Collects everything in one type set: the command describers, the event list and the save-sync
 * records each add their types to `out.types`.
 */
#include "app/catalogue.hpp"

#include "app/events.hpp"
#include "game_folders/folder_listing.hpp"
#include "save_sync/cloud_records.hpp"
#include "save_sync/state_records.hpp"
#include "save_sync/sync_records.hpp"

namespace pq::app {

CommandCatalogue describe_commands(const CommandTable& table) {
  CommandCatalogue out;
  auto describers = table.describers();
  out.commands = bindings::build_command_catalogue(describers, out.types);
  out.events = describe_events(out.types);
  // From here on only the type set grows; no command or event is added.
  save_sync::describe_state_records(out.types);
  save_sync::describe_sync_records(out.types);
  (void)bindings::shape_of<game_folders::SaveFolderListing>(out.types);  // until scan_save_folder is registered
  save_sync::describe_cloud_records(out.types);
  return out;
}

}  // namespace pq::app
