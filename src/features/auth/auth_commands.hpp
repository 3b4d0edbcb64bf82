#pragma once
// The commands that finish a sign-in, ask about the session and change the
// profile.
#include "ipc/dispatcher.hpp"

namespace pq::auth {

// handle_callback, the session queries and the profile and avatar commands.
void register_auth_commands(ipc::CommandTable& table);

}  // namespace pq::auth
