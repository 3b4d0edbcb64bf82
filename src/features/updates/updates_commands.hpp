#pragma once
// The game update commands: a game's updates, one update with its game,
// the recent updates across games (also signed out) and the download of an
// update's full changelog from a public https host.
#include "ipc/dispatcher.hpp"

namespace pq::updates {

// get_game_updates, get_update_detail and get_recent_updates, on the
// api::FeatureContext managed by the application, and
// fetch_changelog_markdown, which needs nothing of it; all asynchronous.
void register_updates_commands(ipc::CommandTable& table);

}  // namespace pq::updates
