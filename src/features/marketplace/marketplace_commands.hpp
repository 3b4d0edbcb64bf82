#pragma once
// The marketplace's commands: browsing the grouped listings (signed in or
// not) and their tags, the user's own listings and cancelling one, a game's
// sale prediction and price history, and listing a game for resale.
#include "ipc/dispatcher.hpp"

namespace pq::marketplace {

// All seven are asynchronous; each is one backend request (two after a 401
// and a refresh), list_game two requests around the user's consent.
void register_marketplace_commands(ipc::CommandTable& table);

}  // namespace pq::marketplace
