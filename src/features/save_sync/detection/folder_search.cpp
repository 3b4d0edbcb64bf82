/*
 * Packs the title-based save-folder search into a callable that owns its index and environment
 * source, so it can outlive the call that made it.
 */
#include "save_sync/detection/folder_search.hpp"

#include <utility>

#include "game_folders/save_search.hpp"

namespace pq::save_sync {

FolderSearch make_folder_search(std::shared_ptr<game_folders::FolderIndexCache> index,
                                std::function<platform::WindowsEnvironment()> environment) {
  return [index = std::move(index), environment = std::move(environment)](
             std::string_view title, const std::optional<std::filesystem::path>& install) {
    const platform::WindowsEnvironment env =
        environment ? environment() : platform::WindowsEnvironment::process_default();
    // Without an index there is nothing to look through, so the search finds no folders instead of
    // failing.
    if (!index) return std::vector<records::SavePathCandidate>{};
    return game_folders::find_save_folder_candidates(title, install, game_folders::save_search_roots(env), *index);
  };
}

}  // namespace pq::save_sync
