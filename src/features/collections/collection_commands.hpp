#pragma once
// The library collection commands: list, create, update, delete, replace
// the hand-picked items of, and preview the user's collections. Each is one
// authenticated backend call; nothing is kept or cached on this side, and
// which games belong to a collection is the backend's to decide.
#include "ipc/dispatcher.hpp"

namespace pq::collections {

// get_library_collections, create_library_collection,
// update_library_collection, delete_library_collection,
// set_collection_items and preview_library_collection; all asynchronous.
// They need the api::FeatureContext managed by the application.
void register_collection_commands(ipc::CommandTable& table);

}  // namespace pq::collections
