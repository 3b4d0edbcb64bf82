#pragma once
// A first guess at where a game keeps its saves, from its title and, when
// known, its install folder: at most 16 ranked candidates from the install
// folder's usual save sub-folders and from folders named like the title
// under Saved Games, My Games, Documents and the application-data folders.
// Reads the file system only (through the folder index cache) and never
// fails; an empty list is a normal answer.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game_folders/folder_index.hpp"
#include "game_folders/save_evidence.hpp"

namespace pq::platform {
class WindowsEnvironment;
}

namespace pq::game_folders {

struct SaveSearchRoot {
  std::filesystem::path folder;
  std::string reason;
};

// The base folders of the environment's known folders, in search order;
// a folder that cannot be resolved drops its roots.
std::vector<SaveSearchRoot> save_search_roots(const platform::WindowsEnvironment& env);

// One candidate for a folder and everything below it: the summed
// statistics of the index, else one listing of the folder itself.
SavePathCandidate summarize_save_folder(const FolderIndex* index, const std::filesystem::path& folder,
                                        std::string_view reason, std::string_view match_kind);

std::vector<SavePathCandidate> find_save_folder_candidates(std::string_view title,
                                                           const std::optional<std::filesystem::path>& install,
                                                           const std::vector<SaveSearchRoot>& roots,
                                                           FolderIndexCache& cache);

}  // namespace pq::game_folders
