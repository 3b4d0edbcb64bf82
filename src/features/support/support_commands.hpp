#pragma once
// The support commands: the user's tickets (list, read, open, answer,
// close), the purchases a ticket can name, the unread count, the machine
// snapshot for a new ticket, and the fixed bug reports with their
// acknowledgement. Each backend call is one authenticated request; the
// tickets live at the backend and nothing is kept here between calls.
#include "ipc/dispatcher.hpp"

namespace pq::support {

// list_support_tickets, get_support_ticket, create_support_ticket,
// reply_support_ticket, close_support_ticket, get_support_purchases,
// get_support_unread_count, collect_support_diagnostics,
// list_fixed_bug_reports and acknowledge_fixed_bug_report; all asynchronous.
void register_support_commands(ipc::CommandTable& table);

}  // namespace pq::support
