#pragma once
// The forum commands: followed and found forums, a game forum's overview,
// threads and posts, the official and community tabs (poll votes, event
// sign-ups, looking-for-group joins) and the gallery of creations. Each call
// is one backend request; the forum keeps no state here, and every answer is
// passed on as the backend decided it.
#include "ipc/dispatcher.hpp"

namespace pq::forum {

// The nineteen forum commands, all asynchronous, on the api::FeatureContext
// managed by the application.
void register_forum_commands(ipc::CommandTable& table);

}  // namespace pq::forum
