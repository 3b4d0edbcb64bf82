#pragma once
// The guide commands: a game's guides, the popular guides (also signed out),
// one guide's body, bookmarks, helpful votes and views; and the editor's
// create, load, save, publish, unpublish, delete and image upload. Each call
// is one backend request; nothing is kept here.
#include <cstddef>

#include "ipc/dispatcher.hpp"

namespace pq::guides {

// The longest image `data` sent: the Base64 text of 4 MiB.
inline constexpr std::size_t kMaxImageDataChars = 5'592'408;
inline constexpr const char* kImageTooLarge = "Image is larger than 4 MB. Pick a smaller file.";

// The thirteen guide commands, all asynchronous, on the api::FeatureContext
// managed by the application.
void register_guide_commands(ipc::CommandTable& table);

}  // namespace pq::guides
