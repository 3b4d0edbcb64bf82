#pragma once
// A game's in-game store (its catalogue, purchase history, soft-currency
// purchases, membership and top-up packs for the cart), the user's devices
// with this computer's hardware and a game's frame rate on it, and this
// machine's hardware figures.
//
// `buy_in_game_soft` and `subscribe_in_game_membership` go through
// api::InFlightGuard: an equal call while one is on its way joins it (a
// double click buys once); another membership change for the same game is
// refused until the first has its answer. A lost answer is found out by the
// game's store, in a later run too (add_held_revivers).
#include <memory>

#include "api/feature_context.hpp"
#include "api/in_flight.hpp"

namespace pq::ipc {
class CommandTable;
}

namespace pq::in_game {

void register_in_game_commands(ipc::CommandTable& table);

// The reads that find out, in a later run, a purchase or membership held on disk.
void add_held_revivers(api::InFlightGuard& guard, std::weak_ptr<api::FeatureContext> features);

}  // namespace pq::in_game
