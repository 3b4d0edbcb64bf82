#pragma once
#include "ipc/dispatcher.hpp"

namespace pq::store {

// The store: home, browse, game and DLC pages, reviews, tags, wishlist, cart.
void register_store_commands(ipc::CommandTable& table);

}  // namespace pq::store
