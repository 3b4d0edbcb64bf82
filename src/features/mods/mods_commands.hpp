#pragma once
// The mod commands: a game's catalogue with the user's install state, the
// trending mods, one mod's detail, install / uninstall / enable / update,
// the load order and profiles, reviews and helpful votes. Each call is one
// backend request; the install state lives on the backend, no mod file is
// touched here.
#include "ipc/dispatcher.hpp"

namespace pq::mods {

// get_game_mods, get_trending_mods, get_mod_detail, install_mod,
// uninstall_mod, set_mod_active, apply_mod_update, reorder_mods,
// set_mods_profile, add_mod_review and vote_mod_review_helpful; all
// asynchronous, on the api::FeatureContext managed by the application.
void register_mods_commands(ipc::CommandTable& table);

}  // namespace pq::mods
