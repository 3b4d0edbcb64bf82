#pragma once
// The heuristic save-folder search detection falls back on: folders named
// like the game under the usual save roots of this device's Windows
// environment and the install folder's usual save sub-folders, read through
// the shared folder index.
#include <functional>
#include <memory>

#include "game_folders/folder_index.hpp"
#include "platform/windows_env.hpp"
#include "save_sync/detection/detection_context.hpp"

namespace pq::save_sync {

// The environment is asked on every search (unset: the process's own), so a
// prefix set up later is seen.
FolderSearch make_folder_search(std::shared_ptr<game_folders::FolderIndexCache> index,
                                std::function<platform::WindowsEnvironment()> environment = {});

}  // namespace pq::save_sync
