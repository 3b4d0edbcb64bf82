#include "program/catalogue.hpp"

#include "program/events.hpp"
#include "save_sync/records/cloud_records.hpp"
#include "save_sync/records/state_records.hpp"
#include "save_sync/records/sync_records.hpp"

namespace pq::program {

ipc::CommandCatalogue describe_commands(const ipc::CommandTable& table) {
  ipc::CommandCatalogue out;
  out.commands = ipc::describe_table(table, out.types);
  out.events = describe_events(out.types);
  save_sync::describe_state_records(out.types);
  save_sync::describe_sync_records(out.types);
  save_sync::describe_cloud_records(out.types);
  return out;
}

}  // namespace pq::program
